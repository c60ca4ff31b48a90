#include "standalone/HalvekStandaloneApp.h"

#include "platform/FakeAudioDevice.h"
#include "platform/FileNames.h"
#include "platform/FreeMemory.h"
#include "platform/KnownFolders.h"
#include "processor/DiagLog.h"
#include "processor/DrumProcessor.h"
#include "settings/StandaloneOptions.h"
#include "standalone/SettingsFileCheck.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace juce
{
namespace
{
constexpr int minimumBufferSize = 64;

// Moves the settings file from where an older build kept it, unless the new place already has one. Failures
// leave the older file where it is.
void moveOlderSettings(const File& older, const File& current)
{
    if (! older.existsAsFile() || current.exists())
        return;
    if (! current.getParentDirectory().createDirectory())
        return;
    if (older.copyFileTo(current))
        older.deleteFile();
}

void pinSampleRate(AudioDeviceManager& deviceManager, const StringArray& arguments,
                   const std::function<void(const std::string&)>& printError)
{
    const String option = "--audio-sample-rate=";
    for (const auto& argument : arguments)
    {
        if (! argument.startsWith(option))
            continue;
        const double wanted = argument.fromFirstOccurrenceOf("=", false, false).getDoubleValue();
        auto setup = deviceManager.getAudioDeviceSetup();
        if (wanted > 0.0 && wanted != setup.sampleRate)
        {
            setup.sampleRate = wanted;
            const auto error = deviceManager.setAudioDeviceSetup(setup, true);
            const double got = deviceManager.getAudioDeviceSetup().sampleRate;
            if (error.isNotEmpty() || got != wanted)
            {
                char line[512];
                std::snprintf(line, sizeof line,
                              "halvek: could not pin audio sample rate to %.0f Hz (got %.0f Hz%s%s)\n", wanted, got,
                              error.isEmpty() ? "" : ", ", error.toRawUTF8());
                printError(line);
            }
        }
        return;
    }
}

// When the holder opened no device: the first device type, in the framework's order, that lists an output
// device and opens one.
void openAnyDevice(AudioDeviceManager& deviceManager)
{
    if (deviceManager.getCurrentAudioDevice() != nullptr)
        return;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        if (type->getDeviceNames(false).isEmpty())
            continue;
        deviceManager.setCurrentAudioDeviceType(type->getTypeName(), false);
        if (deviceManager.getCurrentAudioDevice() != nullptr)
            return;
    }
}
} // namespace

HalvekStandaloneApp::HalvekStandaloneApp() : HalvekStandaloneApp(Outside{}) {}

HalvekStandaloneApp::HalvekStandaloneApp(Outside o) : outside(std::move(o))
{
    if (! outside.quit)
        outside.quit = [] { JUCEApplicationBase::quit(); };
    if (! outside.printError)
        outside.printError = [](const std::string& line) { std::cerr << line << std::flush; };

    settingsFileOptions = settingsOptions();
    moveOlderSettings(olderSettingsFile(), settingsFileOptions.getDefaultFile());
}

HalvekStandaloneApp::~HalvekStandaloneApp()
{
    shutdown();
}

PropertiesFile::Options HalvekStandaloneApp::settingsOptions()
{
    PropertiesFile::Options options;
    options.applicationName = "Tavu Drums";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    const auto folder = halvek::platform::productFolder(halvek::platform::KnownFolder::applicationData,
                                                        options.applicationName.toStdString());
    options.folderName = folder.empty() ? "Halvek/" + File::createLegalFileName(options.applicationName)
                                        : halvek::platform::shownText(folder);
    return options;
}

File HalvekStandaloneApp::olderSettingsFile()
{
    auto options = settingsOptions();
    options.folderName = "~/.config";
    return options.getDefaultFile();
}

void HalvekStandaloneApp::initialise(const String&)
{
    halvek::platform::keepOneHeap();
    // Without a display the program says so and ends with 1 instead of running on without a window: a process
    // that plays on with nothing to see and nothing to close looks hung to whoever started it.
    if (Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        outside.printError("halvek: no display to open the Tavu Drums window on\n");
        setApplicationReturnValue(1);
        outside.quit();
        return;
    }
    start(getCommandLineParameterArray());
}

void HalvekStandaloneApp::start(const StringArray& arguments)
{
    const bool freshState = arguments.contains("--fresh-state");
    const auto settingsCheck =
        freshState ? halvek::SettingsFileCheck{} : halvek::checkSettingsFile(settingsFileOptions.getDefaultFile());
    const bool useSettings = ! freshState && (settingsCheck.refusal.isEmpty() || settingsCheck.setAside);
    PropertySet* settingsToUse = useSettings ? settings() : nullptr;
    auto holder = std::make_unique<StandalonePluginHolder>(settingsToUse, false, String(), nullptr,
                                                           Array<StandalonePluginHolder::PluginInOuts>(), false);
    auto& deviceManager = holder->deviceManager;

    String scriptError;
    if (const auto script = halvek::platform::FakeAudioScript::fromEnvironment(scriptError))
    {
        halvek::platform::useFakeAudio(deviceManager, *script);
        holder->reloadAudioDeviceState(holder->getNumInputChannels() > 0, String(), nullptr);
    }
    else if (scriptError.isNotEmpty())
        outside.printError("halvek: " + scriptError.toStdString() + "\n");

    auto* processor = holder->processor.get();
    if (settingsCheck.refusal.isNotEmpty())
    {
        outside.printError("halvek: " + settingsCheck.refusal.toStdString() + "\n");
        if (auto* drum = dynamic_cast<halvek::drums::DrumProcessor*>(processor))
            drum->messageCenter().report(settingsCheck.notice);
    }
    if (auto* in = processor != nullptr ? processor->getBus(true, 0) : nullptr;
        in != nullptr && in->getNumberOfChannels() > 1)
    {
        auto* out = processor->getBus(false, 0);
        holder->channelConfiguration = {{1, (short)(out != nullptr ? out->getNumberOfChannels() : 0)}};
        holder->reloadAudioDeviceState(true, String(), nullptr);
    }

    openAnyDevice(deviceManager);
    pinSampleRate(deviceManager, arguments, outside.printError);

    halvek::standaloneOptions().minimumBufferSize = minimumBufferSize;
    halvek::raiseBufferSizeTo(deviceManager, minimumBufferSize);

    quitRequests.reset();
    mainWindow.reset();
    const auto background = LookAndFeel::getDefaultLookAndFeel().findColour(ResizableWindow::backgroundColourId);
    mainWindow = std::make_unique<HalvekStandaloneWindow>(getApplicationName(), background, std::move(holder),
                                                          outside.midiPorts ? outside.midiPorts() : nullptr);
    // The session names the map in effect: once a user map's file changed, a crash must not bring back an older
    // session than that file.
    if (auto* drum = dynamic_cast<halvek::drums::DrumProcessor*>(mainWindow->pluginHolder().processor.get()))
        drum->onMapChoiceKept = [this] { keepSession(); };
    quitRequests = std::make_unique<QuitRequests>(
        [this](bool bySignal)
        {
            if (bySignal)
                quitOnSignal();
            else
                systemRequestedQuit();
        });
    heldEvents = std::make_unique<HeldWindowEvents>();
    quitRequests->watchWindow(mainWindow.get(),
                              [window = Component::SafePointer<HalvekStandaloneWindow>(mainWindow.get())]
                              { return window != nullptr ? window->frameLimits() : nullptr; });
    mainWindow->onLimitsChanged = [this]
    {
        if (quitRequests != nullptr)
            quitRequests->limitsChanged();
    };
}

halvek::StandaloneSettingsFile* HalvekStandaloneApp::settings()
{
    if (settingsFile == nullptr)
    {
        settingsFile = std::make_unique<halvek::StandaloneSettingsFile>(settingsFileOptions);
        settingsFile->onWriteFailed = [this](const String& failure) { settingsNotWritten(failure, false); };
        // Once the file could be written again, a later failure is news: the next quit stays open for it again.
        settingsFile->onWritten = [this] { quitDespiteSettings = false; };
    }
    return settingsFile.get();
}

void HalvekStandaloneApp::settingsNotWritten(const String& failure, bool quitting)
{
    outside.printError("halvek: " + failure.toStdString() + "\n");
    auto* drum = mainWindow != nullptr
                     ? dynamic_cast<halvek::drums::DrumProcessor*>(mainWindow->pluginHolder().processor.get())
                     : nullptr;
    if (drum == nullptr)
        return;
    halvek::Notice notice;
    notice.kind = quitting ? 3 : 2;
    notice.id = quitting ? "standalone-settings-quit" : "standalone-settings-write";
    notice.title = "Settings not saved";
    notice.text = failure + ". The settings file was left as it was." +
                  (quitting ? String(" Quit again to close without saving them, or make room first and then quit.")
                            : String(" They are saved with the next change once the file can be written."));
    drum->messageCenter().report(notice);
}

void HalvekStandaloneApp::keepSession()
{
    if (mainWindow == nullptr || settingsFile == nullptr)
        return;
    mainWindow->pluginHolder().savePluginState();
    if (const auto failure = settingsFile->writeNow(); failure.isNotEmpty())
        settingsNotWritten(failure, false);
}

void HalvekStandaloneApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
    {
        mainWindow->pluginHolder().savePluginState();
        mainWindow->pluginHolder().saveAudioDeviceState();
    }
    // Written while the window can still say that it failed: the program then stays open once, with the reason.
    if (settingsFile != nullptr)
    {
        const auto failure = settingsFile->writeNow();
        // A window destroyed from outside can tell nothing any more: the program quits then.
        if (failure.isNotEmpty() && ! quitDespiteSettings && mainWindow != nullptr && mainWindow->isShowing())
        {
            quitDespiteSettings = true;
            settingsNotWritten(failure, true);
            if (quitRequests != nullptr)
                quitRequests->quitDeclined();
            return;
        }
    }
    outside.quit();
}

void HalvekStandaloneApp::quitOnSignal()
{
    // Whoever sent the signal (a session manager, a logout) sends it once and waits out its timeout; nobody is
    // there to answer the window. What could not be saved goes to standard error and the diagnostics log.
    auto* drum = mainWindow != nullptr
                     ? dynamic_cast<halvek::drums::DrumProcessor*>(mainWindow->pluginHolder().processor.get())
                     : nullptr;
    if (mainWindow != nullptr)
    {
        mainWindow->pluginHolder().savePluginState();
        mainWindow->pluginHolder().saveAudioDeviceState();
    }
    if (settingsFile != nullptr)
        if (const auto failure = settingsFile->writeNow(); failure.isNotEmpty())
        {
            const String lead = "Quit on a signal without saving the settings";
            outside.printError("halvek: " + (lead + ": " + failure).toStdString() + "\n");
            // Log lines are short: the reason comes on a line of its own.
            if (drum != nullptr)
            {
                halvek::drums::diagPrint(drum->diagnostics(), "%s", lead.toRawUTF8());
                halvek::drums::diagPrint(drum->diagnostics(), "%s", failure.toRawUTF8());
            }
        }
    outside.quit();
}

void HalvekStandaloneApp::shutdown()
{
    heldEvents.reset();
    quitRequests.reset();
    mainWindow.reset();
    if (settingsFile != nullptr)
    {
        settingsFile->onWriteFailed = [this](const String& failure)
        { outside.printError("halvek: " + failure.toStdString() + "\n"); };
        settingsFile.reset();
    }
}
} // namespace juce
