#include "standalone/HalvekStandaloneApp.h"

#include "content/KitManagerModel.h"
#include "processor/DiagLog.h"
#include "processor/DrumProcessor.h"
#include "product/TavuEditor.h"
#include "settings/AboutPanel.h"
#include "settings/AudioSettingsCard.h"
#include "settings/SettingsMenu.h"
#include "settings/StandaloneOptions.h"
#include "standalone/PluginFilter.h"
#include "standalone/SettingsFileCheck.h"
#include "support/FakeMidiPorts.h"
#include "support/MessagePump.h"
#include "support/RealWindow.h"
#include "support/ScopedEnv.h"
#include "support/TaggedComponents.h"
#include "support/TempDir.h"
#include "tools/DemoKitWriter.h"
#include "ui/DialogOverlay.h"
#include "ui/DrumEditor.h"
#include "ui/LookAndFeel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvek::test
{
namespace
{
// One device type "Fake" with one device; rates and buffer sizes as given.
std::string script(const char* rates, const char* bufferSizes, const char* extra = "")
{
    return std::string(R"({"types": [{"name": "Fake", "devices": [{"name": "Box", "outputs": 8, "rates": )") + rates +
           R"(, "bufferSizes": )" + bufferSizes + extra + "}]}]}";
}

// Pixels whose colours differ by more than 2 in a channel; every pixel when the sizes differ.
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return std::max(1, a.getWidth() * a.getHeight());
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y);
            const auto q = b.getPixelAt(x, y);
            differing += std::abs(p.getRed() - q.getRed()) > 2 || std::abs(p.getGreen() - q.getGreen()) > 2 ||
                                 std::abs(p.getBlue() - q.getBlue()) > 2
                             ? 1
                             : 0;
        }
    return differing;
}

// The program started in-process on the test's display with its own home, the fake audio driver and fake MIDI
// inputs; quitting only records the request, so that the test's message loop keeps running.
class StandaloneApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This program stands in for the standalone program: the framework then sets up its window system as
        // it does for an application (among others, X errors of requests that a server without a window
        // manager refuses are ignored instead of ending the process).
        juce::JUCEApplicationBase::createInstance = [] { return (juce::JUCEApplicationBase*)nullptr; };
        juce::MessageManager::getInstance();
        auto& o = standaloneOptions();
        o.midiInputs.referTo(juce::Value(juce::var("all")));
        o.mainOutputs.referTo(juce::Value(juce::var("0,1")));
        o.multiOutput = false;
        o.minimumBufferSize = 0;
        pluginFactory() = nullptr;
    }

    void TearDown() override
    {
        app.reset();
        pluginFactory() = nullptr;
    }

    juce::HalvekStandaloneApp& makeApp()
    {
        juce::HalvekStandaloneApp::Outside outside;
        outside.midiPorts = [this]
        {
            auto made = std::make_unique<FakeMidiPorts>();
            made->inputs = inputs;
            ports = made.get();
            return made;
        };
        outside.quit = [this] { ++quits; };
        outside.printError = [this](const std::string& line) { errors += line; };
        app = std::make_unique<juce::HalvekStandaloneApp>(std::move(outside));
        return *app;
    }

    // Starts the program and runs the window's first messages.
    juce::HalvekStandaloneWindow& start(const juce::StringArray& arguments)
    {
        makeApp().start(arguments);
        pumpMessages(50);
        return *app->window();
    }

    // Starts the program with a fresh state and dresses its editor in the program's look, at a size the cards fit in,
    // as the product's editor has them; the editor, or null when the program made no drum processor or no editor.
    juce::AudioProcessorEditor* startForCards()
    {
        auto& window = start({"--fresh-state"});
        auto* processor = dynamic_cast<drums::DrumProcessor*>(window.pluginHolder().processor.get());
        auto* editor = processor != nullptr ? processor->getActiveEditor() : nullptr;
        if (editor == nullptr)
            return nullptr;
        look = std::make_unique<LookAndFeel>();
        editor->setLookAndFeel(look.get());
        window.setContentComponentSize(1100, 720);
        window.centreWithSize(window.getWidth(), window.getHeight());
        pumpMessages(100);
        return editor;
    }

    // As startForCards, with the page of a small kit that plays under the cards (the kit manager opens over it) and
    // the window holding the keyboard; the product's editor, or null once a failure is recorded.
    TavuEditor* startCardsOverAKit()
    {
        auto* editor = dynamic_cast<TavuEditor*>(startForCards());
        auto* processor = editor != nullptr ? dynamic_cast<drums::DrumProcessor*>(&editor->processor) : nullptr;
        auto* peer = app != nullptr && app->window() != nullptr ? app->window()->getPeer() : nullptr;
        if (processor == nullptr || peer == nullptr)
        {
            ADD_FAILURE() << "no product editor in a window";
            return nullptr;
        }
        const auto kit = fixtures::writeDemoKit(home.path().string(), fixtures::smallKitOptions("Card Kit", 0.05));
        processor->kitSession().loadKit(juce::String(kit.description));
        if (! pumpUntil([&] { return processor->kitSession().isKitReady() && editor->kitPage() != nullptr; }, 30000))
        {
            ADD_FAILURE() << "the kit's page did not come up";
            return nullptr;
        }
        peer->grabFocus();
        if (! pumpUntil([&] { return peer->isFocused(); }, 3000))
        {
            ADD_FAILURE() << "the window did not get the keyboard";
            return nullptr;
        }
        return editor;
    }

    // Starts the program with no arguments on the fake audio device and loads a small kit named `name`: the
    // product's editor once the kit's page has made the window resizable, or null once a failure is recorded.
    drums::DrumEditor* startOnASmallKit(const char* name)
    {
        fakeAudio.emplace("HALVEK_FAKE_AUDIO", "1");
        auto& window = start({});
        auto* processor = dynamic_cast<drums::DrumProcessor*>(window.pluginHolder().processor.get());
        if (processor == nullptr)
        {
            ADD_FAILURE() << "no product processor in the window";
            return nullptr;
        }
        const auto kit = fixtures::writeDemoKit(home.path().string(), fixtures::smallKitOptions(name, 0.05));
        processor->kitSession().loadKit(juce::String(kit.description));
        if (! pumpUntil([&] { return processor->kitSession().isKitReady() && window.isResizable(); }, 30000))
        {
            ADD_FAILURE() << "the kit's page did not make the window resizable";
            return nullptr;
        }
        pumpMessages(300);
        auto* editor = dynamic_cast<drums::DrumEditor*>(processor->getActiveEditor());
        if (editor == nullptr)
            ADD_FAILURE() << "no product editor in the window";
        return editor;
    }

    // Quits as the close button does, then shuts down.
    void quit()
    {
        app->window()->closeButtonPressed();
        EXPECT_EQ(quits, 1);
        app->shutdown();
    }

    juce::File settingsFile() const { return juce::HalvekStandaloneApp::settingsOptions().getDefaultFile(); }

    std::unique_ptr<juce::PropertiesFile> readSettings() const
    {
        return std::make_unique<juce::PropertiesFile>(juce::HalvekStandaloneApp::settingsOptions());
    }

    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().c_str()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", (home.path() / ".config").c_str()};
    juce::Array<juce::MidiDeviceInfo> inputs{juce::MidiDeviceInfo("Keys", "keys-1")};
    FakeMidiPorts* ports = nullptr;
    int quits = 0;
    std::string errors;
    // A look that outlives the window, for a test that dresses the editor in one.
    std::unique_ptr<juce::LookAndFeel> look;
    std::unique_ptr<juce::HalvekStandaloneApp> app;
    // Set by a test that starts on the fake audio device, for the rest of the test.
    std::optional<ScopedEnv> fakeAudio;
};

TEST_F(StandaloneApp, TheWindowShowsTheEditorPlaysMidiFromAnInputAndQuittingWritesTheSettings)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", "1");
    auto& window = start({});

    EXPECT_EQ(window.getName(), "Tavu Drums");
    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_TRUE(window.isShowing());
    auto* processor = dynamic_cast<drums::DrumProcessor*>(window.pluginHolder().processor.get());
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    ASSERT_NE(processor->getActiveEditor(), nullptr);
    EXPECT_EQ(window.getContentComponent(), processor->getActiveEditor());
    EXPECT_EQ(window.getContentComponent()->getWidth(), processor->getActiveEditor()->getWidth());

    // The screen shows the editor where the window put it, as the editor paints itself.
    auto* editor = processor->getActiveEditor();
    const auto area = editor->getScreenBounds();
    ASSERT_TRUE(screenBounds().contains(area)) << area.toString();
    // Pixels of a picture that differ from its corner's colour: a window mapped but not yet painted shows none.
    const auto drawnPixels = [](const juce::Image& picture)
    {
        juce::Image blank(juce::Image::RGB, picture.getWidth(), picture.getHeight(), false);
        juce::Graphics(blank).fillAll(picture.getPixelAt(0, 0));
        return differingPixels(picture, blank);
    };
    const int someDrawn = area.getWidth() * area.getHeight() / 100;
    // Two reads in a row that agree, once the editor has painted: before its first paint the screen shows the same
    // empty window twice as well.
    juce::Image shot;
    const bool settled = pumpUntil(
        [&]
        {
            const auto again = screenshotOfScreen(area);
            const bool same = shot.isValid() && differingPixels(again, shot) == 0 && drawnPixels(again) > someDrawn;
            shot = again;
            return same;
        },
        10000);
    ASSERT_TRUE(settled) << "the window never showed a stable, painted picture";
    const auto painted = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    // Inside its rounded edge, whose smoothed pixels the snapshot draws over nothing.
    const auto inner = shot.getBounds().reduced(16, 4);
    // The layer's fractional scale places text edges a little differently on the screen than in the snapshot.
    EXPECT_LE(differingPixels(shot.getClippedImage(inner), painted.getClippedImage(inner)),
              area.getWidth() * area.getHeight() / 25);

    auto& options = standaloneOptions();
    EXPECT_EQ(options.deviceManager, &window.pluginHolder().deviceManager);
    EXPECT_EQ(options.midiPorts, &window.midiPorts());
    EXPECT_TRUE(options.acceptsMidi);
    EXPECT_FALSE(options.producesMidi);
    EXPECT_EQ(options.outputChannels, 2);
    EXPECT_EQ(options.minimumBufferSize, 64);
    EXPECT_TRUE(options.multiOutput);
    ASSERT_NE(window.multiOutPlayer(), nullptr);
    auto* device = window.pluginHolder().deviceManager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getTypeName(), "Fake");
    EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(), 8) << "every output enabled";

    // Mode "all" enabled the input; with a kit loaded, a note from it plays.
    auto small = fixtures::smallKitOptions("Window Kit", 0.1);
    const auto kit = fixtures::writeDemoKit(home.path().string(), small);
    processor->kitSession().loadKit(juce::String(kit.description));
    ASSERT_TRUE(pumpUntil([&] { return processor->kitSession().isKitReady(); }, 30000)) << "the kit never loaded";
    ASSERT_NE(ports, nullptr);
    EXPECT_TRUE(ports->isInputEnabled("keys-1"));
    const int before = processor->playedCount(38);
    ASSERT_TRUE(ports->send("keys-1", juce::MidiMessage::noteOn(1, 38, (juce::uint8)100)));
    EXPECT_TRUE(pumpUntil([&] { return processor->playedCount(38) > before; }, 5000)) << "the note never played";

    options.mainOutputs = "2,3";
    pumpMessages(50);
    EXPECT_EQ(window.multiOutPlayer()->mainLeft(), 2);

    EXPECT_FALSE(settingsFile().existsAsFile());
    quit();
    EXPECT_EQ(options.deviceManager, nullptr);
    EXPECT_EQ(options.midiPorts, nullptr);
    EXPECT_FALSE(options.multiOutput);
    ASSERT_TRUE(settingsFile().existsAsFile());
    const auto saved = readSettings();
    EXPECT_TRUE(saved->getValue("filterState").isNotEmpty());
    EXPECT_NE(saved->getXmlValue("audioSetup"), nullptr);
    EXPECT_TRUE(saved->containsKey("shouldMuteInput"));
    EXPECT_FALSE(saved->containsKey("midiInputs")) << "the mode never changed";
    EXPECT_EQ(saved->getValue("mainOutputs"), "2,3");
    EXPECT_TRUE(errors.empty()) << errors;
}

TEST_F(StandaloneApp, TheSampleRateOptionSaysWhenTheDeviceWouldNotTakeIt)
{
    TAVU_NEED_WINDOW_SYSTEM();
    struct Case
    {
        const char* rates;
        const char* argument;
        double rateAfter;
        const char* printed;
    };
    const Case cases[] = {
        {"[48000]", "--audio-sample-rate=44100", 48000,
         "halvek: could not pin audio sample rate to 44100 Hz (got 48000 Hz)\n"},
        {"[48000]", "--audio-sample-rate=48000", 48000, ""},
        {"[44100, 96000]", "--audio-sample-rate=96000", 96000, ""},
        {"[44100, 96000]", "--audio-sample-rate=abc", 44100, ""},
        {"[44100, 96000]", "--audio-sample-rate=0", 44100, ""},
        {"[44100, 96000]", "--Audio-Sample-Rate=96000", 44100, ""},
    };
    for (const auto& c : cases)
    {
        const ScopedEnv fake("HALVEK_FAKE_AUDIO", script(c.rates, "[256]").c_str());
        errors.clear();
        auto& window = start({"--fresh-state", c.argument});
        auto* device = window.pluginHolder().deviceManager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr) << c.argument;
        EXPECT_EQ(device->getCurrentSampleRate(), c.rateAfter) << c.rates << " " << c.argument;
        EXPECT_EQ(errors, c.printed) << c.rates << " " << c.argument;
        app.reset();
    }
}

TEST_F(StandaloneApp, FreshStateNeitherReadsNorWritesTheSettingsFile)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", "1");
    {
        auto stored = readSettings();
        stored->setValue("mainOutputs", "4,5");
        stored->setValue("midiInputs", "chosen");
        ASSERT_TRUE(stored->save());
    }
    const auto before = settingsFile().loadFileAsString();

    auto& window = start({"--fresh-state"});
    EXPECT_EQ(window.multiOutPlayer()->mainLeft(), 0) << "the stored main outputs were read";
    standaloneOptions().mainOutputs = "6,7";
    standaloneOptions().midiInputs = "chosen";
    pumpMessages(50);
    EXPECT_EQ(window.multiOutPlayer()->mainLeft(), 6) << "the change applies all the same";
    quit();
    EXPECT_EQ(settingsFile().loadFileAsString(), before);
}

TEST_F(StandaloneApp, ChosenMidiInputsWithNoneEnabledBecomeAll)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", "1");
    {
        auto stored = readSettings();
        stored->setValue("midiInputs", "chosen");
        ASSERT_TRUE(stored->save());
    }
    inputs.add({"Pads", "pads-1"});
    auto& window = start({});
    EXPECT_TRUE(pumpUntil([] { return standaloneOptions().midiInputs.toString() == "all"; }, 2000));
    EXPECT_TRUE(pumpUntil([&] { return ports->isInputEnabled("keys-1") && ports->isInputEnabled("pads-1"); }, 2000));
    EXPECT_EQ(app->settings()->getValue("midiInputs"), "all");

    // An input that appears later is enabled by the next look at the list; one the user chose stays the only one.
    ports->inputs.add({"Drums", "drums-1"});
    window.pollMidiInputs();
    EXPECT_TRUE(ports->isInputEnabled("drums-1"));
    ports->setInputEnabled("keys-1", false);
    ports->setInputEnabled("drums-1", false);
    standaloneOptions().midiInputs = "chosen";
    pumpMessages(50);
    ports->inputs.add({"Late", "late-1"});
    window.pollMidiInputs();
    EXPECT_FALSE(ports->isInputEnabled("late-1"));
    EXPECT_EQ(standaloneOptions().midiInputs.toString(), "chosen");
    quit();
    EXPECT_EQ(readSettings()->getValue("midiInputs"), "chosen");
}

TEST_F(StandaloneApp, AProcessorWithOneOutputBusGetsNoMultiOutputPlayer)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", "1");
    pluginFactory() = [] { return new LevelProcessor({}); };
    auto& window = start({});
    EXPECT_EQ(window.multiOutPlayer(), nullptr);
    EXPECT_FALSE(standaloneOptions().multiOutput);
    standaloneOptions().mainOutputs = "3";
    pumpMessages(50);
    quit();
    EXPECT_FALSE(readSettings()->containsKey("mainOutputs"));
}

TEST_F(StandaloneApp, AMultiChannelInputBusOpensTheDeviceWithOneInput)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", script("[48000]", "[256]", R"(, "inputs": 4)").c_str());
    pluginFactory() = [] { return new LevelProcessor({2}, 2); };
    auto& window = start({"--fresh-state"});
    auto* device = window.pluginHolder().deviceManager.getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getActiveInputChannels().countNumberOfSetBits(), 1);
    EXPECT_EQ(standaloneOptions().inputChannels, 2);
    EXPECT_TRUE(standaloneOptions().feedbackRisk);
}

TEST_F(StandaloneApp, WithoutAnOpenDeviceTheDeviceTypesAreTriedInTurn)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", R"({"types": [
        {"name": "Empty", "devices": []},
        {"name": "ASIO", "devices": [{"name": "Busy", "outputs": 2, "openError": "in use"}]},
        {"name": "Fake", "devices": [{"name": "Box", "outputs": 2}]}]})");
    auto& window = start({"--fresh-state"});
    auto& manager = window.pluginHolder().deviceManager;
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(manager.getCurrentAudioDeviceType(), "Fake");
    EXPECT_EQ(manager.getCurrentAudioDevice()->getName(), "Box");
}

TEST_F(StandaloneApp, TheBufferIsRaisedToTheSmallestOfferedSizeOfAtLeast64)
{
    TAVU_NEED_WINDOW_SYSTEM();
    struct Case
    {
        const char* sizes;
        const char* start;
        int after;
    };
    const Case cases[] = {{"[32, 64, 128]", ", \"bufferSize\": 32", 64},
                          {"[16, 32, 128, 96]", ", \"bufferSize\": 16", 128},
                          {"[16, 32]", ", \"bufferSize\": 16", 16},
                          {"[128, 256]", ", \"bufferSize\": 256", 256}};
    for (const auto& c : cases)
    {
        const ScopedEnv fake("HALVEK_FAKE_AUDIO", script("[48000]", c.sizes, c.start).c_str());
        auto& window = start({"--fresh-state"});
        auto* device = window.pluginHolder().deviceManager.getCurrentAudioDevice();
        ASSERT_NE(device, nullptr) << c.sizes;
        EXPECT_EQ(device->getCurrentBufferSizeSamples(), c.after) << c.sizes;
        app.reset();
    }
}

TEST_F(StandaloneApp, AnOlderSettingsFileMovesToTheNewPlaceUnlessOneIsThere)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const auto older = juce::HalvekStandaloneApp::olderSettingsFile();
    const auto current = settingsFile();
    EXPECT_EQ(current.getFullPathName(),
              juce::String((home.path() / ".config/Halvek/Tavu Drums/Tavu Drums.settings").string()));
    EXPECT_EQ(older.getFullPathName(), juce::String((home.path() / ".config/Tavu Drums.settings").string()));

    ASSERT_TRUE(older.getParentDirectory().createDirectory());
    ASSERT_TRUE(older.replaceWithText("<PROPERTIES><VALUE name=\"mainOutputs\" val=\"2,3\"/></PROPERTIES>"));
    makeApp();
    EXPECT_FALSE(older.exists());
    ASSERT_TRUE(current.existsAsFile());
    EXPECT_EQ(app->settings()->getValue("mainOutputs"), "2,3");
    app.reset();

    // With a file at the new place, an older one is neither moved nor read.
    ASSERT_TRUE(older.replaceWithText("<PROPERTIES><VALUE name=\"mainOutputs\" val=\"9\"/></PROPERTIES>"));
    makeApp();
    EXPECT_TRUE(older.existsAsFile());
    EXPECT_EQ(app->settings()->getValue("mainOutputs"), "2,3");
}

// Whether the notice waits in the processor's notices centre or reached the editor's presenter.
bool noticeReached(juce::HalvekStandaloneWindow& window, const juce::String& id, const juce::String& title)
{
    auto* processor = dynamic_cast<drums::DrumProcessor*>(window.pluginHolder().processor.get());
    if (processor == nullptr)
        return false;
    for (const auto& notice : processor->messageCenter().pendingNotices())
        if (notice.id == id)
            return true;
    auto* editor = dynamic_cast<TavuEditor*>(processor->getActiveEditor());
    auto* presenter = editor != nullptr ? editor->noticePresenter() : nullptr;
    return presenter != nullptr && presenter->titles().contains(title);
}

// Each of these stopped the program at every start: the framework's properties file hung, read past its buffer,
// overflowed the stack or wrote a null line end, or its holder threw.
TEST_F(StandaloneApp, ADamagedSettingsFileIsSetAsideAndTheProgramStartsWithDefaults)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", "1");
    std::string deep = "<PROPERTIES>";
    for (int i = 0; i < 60000; ++i)
        deep += "<VALUE>";
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"a declaration inside",
         R"(<PROPERTIES><VALUE name="mainOutputs" val="2,3"/><?xml version="1.0"?>x</PROPERTIES>)"},
        {"a byte that is no UTF-8", std::string("<.\xFA\n", 4)},
        {"60,000 nested elements", deep},
        {"the binary form with a value cut short", std::string("PROP\x01\x00\x00\x00"
                                                               "filterState\0\xFB",
                                                               21)},
        {"a state of negative size", R"(<PROPERTIES><VALUE name="filterState" val="-1.AAAAAAAA"/></PROPERTIES>)"},
        {"a device set-up with text before an element",
         R"(<PROPERTIES><VALUE name="audioSetup"><DEVICESETUP>x<MIDIINPUT identifier="a" enabled="1"/></DEVICESETUP>)"
         R"(</VALUE></PROPERTIES>)"},
    };
    for (const auto& c : cases)
    {
        const auto file = settingsFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithData(c.bytes.data(), c.bytes.size()));
        errors.clear();
        quits = 0;
        auto& window = start({});
        EXPECT_TRUE(window.isShowing()) << c.what;
        EXPECT_TRUE(juce::String(errors).contains(file.getFullPathName())) << c.what << ": " << errors;
        EXPECT_TRUE(pumpUntil(
            [&] { return noticeReached(window, "standalone-settings-damaged", "Settings could not be read"); }))
            << c.what;
        const auto aside = file.getSiblingFile("Tavu Drums.settings.damaged");
        juce::MemoryBlock kept;
        ASSERT_TRUE(aside.loadFileAsData(kept)) << c.what;
        EXPECT_EQ(kept, juce::MemoryBlock(c.bytes.data(), c.bytes.size())) << c.what << ": kept byte for byte";
        EXPECT_EQ(app->settings()->getValue("mainOutputs", "0,1"), "0,1") << c.what;

        // The program writes a fresh settings file, which the next start reads without a word.
        quit();
        app.reset();
        ASSERT_TRUE(file.existsAsFile()) << c.what;
        EXPECT_EQ(settingsFileRefusal(file), "") << c.what;
        ASSERT_TRUE(aside.deleteFile());
    }
}
} // namespace
} // namespace halvek::test

namespace halvek::test
{
namespace
{
TEST_F(StandaloneApp, AudioSettingsOpenFromTheSettingsCardOverTheEditor)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", R"({"types": [
        {"name": "Fake", "devices": [{"name": "Box", "inputs": 2, "outputs": 8, "rates": [48000],
                                      "bufferSizes": [64, 128, 256], "bufferSize": 256}]},
        {"name": "ASIO", "devices": []}]})");
    auto* editor = startForCards();
    ASSERT_NE(editor, nullptr);
    auto& window = *app->window();
    auto* processor = dynamic_cast<drums::DrumProcessor*>(&editor->processor);

    auto* engine = drums::SettingsMenu::showEngineSettings(*editor, *processor);
    ASSERT_NE(engine, nullptr);
    auto* button = engine->footerButton();
    ASSERT_NE(button, nullptr) << "the standalone program's card has the audio settings";
    ASSERT_TRUE(pumpUntil([&] { return button->isShowing(); }, 5000));
    ASSERT_TRUE(clickThroughPeer(
        *window.getContentComponent(),
        window.getContentComponent()->getLocalPoint(button, button->getLocalBounds().getCentre()).toFloat(), 200));

    AudioSettingsCard* card = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            card = dynamic_cast<AudioSettingsCard*>(findTagged(*editor, "audio-settings"));
            return card != nullptr && card->isShowing();
        },
        5000))
        << "no audio settings card";
    EXPECT_EQ(findTagged(*editor, "dialog"), nullptr) << "the engine card closed first";

    // The driver, device, channel and buffer rows are on the card, inside it.
    const auto inside = [&](juce::Component* c)
    { return c != nullptr && c->isShowing() && card->getScreenBounds().contains(c->getScreenBounds()); };
    for (const auto* label : {"Driver", "Device", "MIDI input", "Sample rate", "Buffer size"})
    {
        juce::Component* found = nullptr;
        for (const auto& r : card->allRows())
            if (r->getName() == label)
                found = r.get();
        EXPECT_TRUE(inside(found)) << label;
    }
    EXPECT_TRUE(inside(findTagged(*card, "audio-settings.outputs")));
    EXPECT_TRUE(inside(findTagged(*card, "audio-settings.outputs.1")));
    // The drum processor takes no audio in: no input list, meter or input row.
    EXPECT_EQ(findTagged(*card, "audio-settings.inputs"), nullptr);
    EXPECT_EQ(card->inputMeter(), nullptr);
    // The screen shows the card as it paints itself, over the editor.
    const auto area = card->getScreenBounds();
    ASSERT_TRUE(screenBounds().contains(area)) << area.toString();
    juce::Image shot;
    const bool settled = pumpUntil(
        [&]
        {
            const auto again = screenshotOfScreen(area);
            const bool same = shot.isValid() && differingPixels(again, shot) == 0;
            shot = again;
            return same;
        },
        10000);
    ASSERT_TRUE(settled) << "the card never showed a stable picture";
    // The card is see-through: the editor paints it over what lies behind, at the scale of the dialog layer.
    const auto cardInEditor = editor->getLocalArea(card, card->getLocalBounds());
    const auto painted =
        editor->createComponentSnapshot(cardInEditor, true, (float)area.getWidth() / (float)cardInEditor.getWidth());
    // Inside its rounded edge, whose smoothed pixels land a little differently.
    const auto inner = shot.getBounds().reduced(16, 4);
    // The layer's fractional scale places text edges a little differently on the screen than in the snapshot.
    EXPECT_LE(differingPixels(shot.getClippedImage(inner), painted.getClippedImage(inner)),
              area.getWidth() * area.getHeight() / 25);
    juce::Image blank(juce::Image::RGB, shot.getWidth(), shot.getHeight(), false);
    juce::Graphics(blank).fillAll(shot.getPixelAt(shot.getWidth() / 2, 4));
    EXPECT_GT(differingPixels(shot, blank), area.getWidth() * area.getHeight() / 50) << "an empty card";
    // Each row's label shows ink on the screen.
    for (const auto& r : card->allRows())
    {
        const auto rowArea = r->getScreenBounds().getIntersection(area) - area.getPosition();
        const auto rowShot = shot.getClippedImage(rowArea);
        juce::Image plain(juce::Image::RGB, rowShot.getWidth(), rowShot.getHeight(), false);
        juce::Graphics(plain).fillAll(rowShot.getPixelAt(rowShot.getWidth() - 1, rowShot.getHeight() / 2));
        EXPECT_GT(differingPixels(rowShot, plain), 20) << r->getName();
    }

    ASSERT_TRUE(card->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    pumpMessages(50);
    EXPECT_EQ(findTagged(*editor, "audio-settings"), nullptr);
}
// The card shown over the editor, or null; the one over all others when cards are stacked.
DialogOverlay* shownOverlay(juce::Component& editor)
{
    DialogOverlay* found = nullptr;
    std::vector<juce::Component*> open{&editor};
    while (! open.empty())
    {
        auto* c = open.back();
        open.pop_back();
        if (auto* overlay = dynamic_cast<DialogOverlay*>(c);
            overlay != nullptr && overlay->isShowing() && overlay->isCurrentlyModal(true))
            found = overlay;
        for (auto* child : c->getChildren())
            open.push_back(child);
    }
    return found;
}

// Escape closes a card over the editor (Settings, About, the kit manager over the page) wherever the window's keyboard
// is. Nothing in the window may hold it (the card's grab came while another window had the keyboard, and the window
// got it back with nothing to give it to): the key then goes to the window itself, past the editor the kit manager is
// in, and past a modal card, which lets the window through for its resizing. A real key of the X server that comes
// while the program waits for one of the server's answers (the menu dismisser asks where the pointer is thirty times
// a second; the framework asks which window has the keyboard) is read with that answer into Xlib's queue, off the
// socket the message loop watches: it is still handled at once, not when some later event happens to come (here
// none comes, as on a still screen).
TEST_F(StandaloneApp, EscapeClosesTheCardOverTheEditorWhereverTheWindowsKeyboardIs)
{
    TAVU_NEED_WINDOW_SYSTEM();
    auto* editor = startCardsOverAKit();
    ASSERT_NE(editor, nullptr);
    auto* processor = dynamic_cast<drums::DrumProcessor*>(&editor->processor);
    auto* peer = app->window()->getPeer();

    auto& manager = editor->kitManager();
    struct Card
    {
        const char* name;
        std::function<void()> open;
        std::function<juce::Component*()> shown; // the card while it is up, else null
    };
    const auto overlayContent = [&]() -> juce::Component*
    {
        auto* overlay = shownOverlay(*editor);
        return overlay != nullptr ? overlay->getContent() : nullptr;
    };
    const Card cards[] = {
        {"the Settings card", [&] { drums::SettingsMenu::showEngineSettings(*editor, *processor); }, overlayContent},
        {"the About card", [&] { showAbout(editor, processor); }, overlayContent},
        {"the kit manager", [&] { editor->openKitManager(); },
         [&]() -> juce::Component*
         { return manager.mode() == tavu::KitManagerModel::overlayMode && manager.isShowing() ? &manager : nullptr; }},
    };
    struct Key
    {
        const char* name;
        std::function<void(juce::Component& card)> placeKeyboard;
        // Escape comes to the window; false when it could not be sent.
        std::function<bool()> press;
    };
    // As the window system delivers the key, before anything else runs that could move the keyboard.
    const auto throughThePeer = [peer]
    { return peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey)), true; };
    const Key keys[] = {
        {"the keyboard the card's", [](juce::Component& c) { c.grabKeyboardFocus(); }, throughThePeer},
        {"the keyboard nowhere", [](juce::Component&) { juce::Component::unfocusAllComponents(); }, throughThePeer},
        {"a real key read along with an answer of the window system", [](juce::Component&) {},
         []
         {
             // The card is drawn and the screen is still.
             pumpMessages(300);
             if (! pressKey("Escape"))
                 return false;
             for (int i = 0; i < 5; ++i)
             {
                 juce::ComponentPeer::getCurrentModifiersRealtime();
                 juce::Thread::sleep(20);
             }
             return true;
         }},
    };
    for (const auto& card : cards)
        for (const auto& key : keys)
        {
            SCOPED_TRACE(std::string(card.name) + ", " + key.name);
            // The card before has gone, its overlay too.
            ASSERT_TRUE(pumpUntil([&] { return editor->dialogs().getNumChildComponents() == 0; }, 3000));
            card.open();
            juce::Component* shown = nullptr;
            ASSERT_TRUE(pumpUntil([&] { return (shown = card.shown()) != nullptr; }, 3000));
            key.placeKeyboard(*shown);
            ASSERT_TRUE(key.press());
            ASSERT_TRUE(pumpUntil([&] { return card.shown() == nullptr; }, 3000));
        }
}

// The program ends as a person expects: the terminate and interrupt signals, Ctrl+Q and the main window destroyed
// by another client of the window system each quit as the close button does, storing the processor's state first.
TEST_F(StandaloneApp, SignalsCtrlQAndADestroyedWindowQuitAsTheCloseButtonDoes)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", "1");
    struct Case
    {
        const char* what;
        std::function<void(juce::HalvekStandaloneWindow&)> ask;
    };
    const Case cases[] = {
        {"SIGTERM", [](juce::HalvekStandaloneWindow&) { ::raise(SIGTERM); }},
        {"SIGINT", [](juce::HalvekStandaloneWindow&) { ::raise(SIGINT); }},
        {"Ctrl+Q",
         [](juce::HalvekStandaloneWindow& w)
         {
             auto* peer = w.getPeer();
             ASSERT_NE(peer, nullptr);
             peer->handleKeyPress(juce::KeyPress('q', juce::ModifierKeys::commandModifier, 'q'));
         }},
        {"window destroyed from outside",
         [](juce::HalvekStandaloneWindow& w)
         {
             auto* peer = w.getPeer();
             ASSERT_NE(peer, nullptr);
             ASSERT_TRUE(destroyWindowFromOutside(peer->getNativeHandle()));
         }},
    };
    for (const auto& c : cases)
    {
        settingsFile().deleteFile();
        quits = 0;
        auto& window = start({});
        ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }, 5000)) << c.what;
        c.ask(window);
        EXPECT_TRUE(pumpUntil([&] { return quits > 0; }, 5000)) << c.what;
        EXPECT_EQ(quits, 1) << c.what;
        app->shutdown();
        const auto saved = readSettings();
        EXPECT_TRUE(saved->getValue("filterState").isNotEmpty()) << c.what;
        EXPECT_TRUE(saved->getXmlValue("audioSetup") != nullptr) << c.what;
        app.reset();
    }
}
// A saved user map is the map of the session in the settings file at once, before any quit: a crash right after the
// save brings back the saved map, not the one chosen before.
TEST_F(StandaloneApp, ASavedMapIsTheSessionsMapInTheSettingsFileAtOnce)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", "1");
    auto& window = start({});
    auto* processor = dynamic_cast<drums::DrumProcessor*>(window.pluginHolder().processor.get());
    ASSERT_NE(processor, nullptr);
    ASSERT_TRUE(processor->kitSurface().drumMaps().saveUserMap("Rock"));

    // The session as the next start reads it from the file, put back into the running program.
    juce::MemoryBlock session;
    ASSERT_TRUE(session.fromBase64Encoding(readSettings()->getValue("filterState")));
    auto& state = processor->pluginState();
    state.mapName.set("Tavu Drums");
    state.mapUser.set(false);
    processor->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    EXPECT_TRUE(pumpUntil([&] { return state.mapName.get() == "Rock"; }, 2000)) << state.mapName.get();
    EXPECT_TRUE(state.mapUser.get());
    quit();
}

// A quit of the user's whose settings cannot be written (here a file stands where the settings folder was) keeps the
// program open once, with a notice that says why; the next quit request ends it all the same.
TEST_F(StandaloneApp, AQuitWhoseSettingsCannotBeWrittenSaysWhyInTheWindowFirst)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", "1");
    struct Case
    {
        const char* what;
        std::function<void(juce::HalvekStandaloneWindow&)> ask;
    };
    const Case cases[] = {
        {"close button", [](juce::HalvekStandaloneWindow& w) { w.closeButtonPressed(); }},
        {"Ctrl+Q",
         [](juce::HalvekStandaloneWindow& w)
         {
             auto* peer = w.getPeer();
             ASSERT_NE(peer, nullptr);
             peer->handleKeyPress(juce::KeyPress('q', juce::ModifierKeys::commandModifier, 'q'));
         }},
    };
    const auto folder = settingsFile().getParentDirectory();
    for (const auto& c : cases)
    {
        folder.deleteRecursively();
        quits = 0;
        errors.clear();
        auto& window = start({});
        ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }, 5000)) << c.what;
        auto* processor = dynamic_cast<drums::DrumProcessor*>(window.pluginHolder().processor.get());
        ASSERT_NE(processor, nullptr);
        std::vector<Notice> told;
        auto& centre = processor->messageCenter();
        centre.listener = [&told, previous = centre.listener](const Notice& n)
        {
            if (previous)
                previous(n);
            told.push_back(n);
        };
        folder.deleteRecursively();
        ASSERT_TRUE(folder.replaceWithText("a file where the settings folder was"));

        c.ask(window);
        pumpMessages(300);
        EXPECT_EQ(quits, 0) << c.what << ": quit without saying the settings were lost";
        ASSERT_EQ(told.size(), 1u) << c.what;
        EXPECT_EQ(told[0].kind, MessageCenter::mustReachUser);
        EXPECT_EQ(told[0].title, "Settings not saved");
        EXPECT_TRUE(
            told[0].text.startsWith("Couldn't write " + settingsFile().getFullPathName() + " (Not a directory)"))
            << told[0].text;
        EXPECT_NE(errors.find("Couldn't write"), std::string::npos) << c.what;

        // Room was made and the settings written: a new failure keeps the next quit open again.
        folder.deleteFile();
        app->settings()->setValue("walked", c.what);
        ASSERT_TRUE(app->settings()->writeNow().isEmpty()) << c.what;
        ASSERT_TRUE(folder.deleteRecursively() && folder.replaceWithText("a file where the settings folder was"));
        app->settings()->setValue("walked", juce::String(c.what) + " again");
        c.ask(window);
        pumpMessages(300);
        EXPECT_EQ(quits, 0) << c.what << ": a new failure after a good write quit without saying so";
        EXPECT_EQ(told.size(), 2u) << c.what;

        c.ask(window);
        EXPECT_TRUE(pumpUntil([&] { return quits > 0; }, 5000)) << c.what << ": the second request did not quit";
        app->shutdown();
        app.reset();
        EXPECT_EQ(folder.loadFileAsString(), "a file where the settings folder was");
        folder.deleteFile();
    }
}

// A signal is never declined, whatever could not be saved: a session manager sends it once and waits. The program
// saves what it can, says in the log what it could not, and ends; the window is asked nothing.
TEST_F(StandaloneApp, ASignalWhoseSettingsCannotBeWrittenQuitsAndLogsWhy)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const ScopedEnv fake("HALVEK_FAKE_AUDIO", "1");
    const auto folder = settingsFile().getParentDirectory();
    for (const int signal : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(signal);
        folder.deleteRecursively();
        quits = 0;
        errors.clear();
        auto& window = start({});
        ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }, 5000));
        auto* processor = dynamic_cast<drums::DrumProcessor*>(window.pluginHolder().processor.get());
        ASSERT_NE(processor, nullptr);
        std::vector<Notice> told;
        auto& centre = processor->messageCenter();
        centre.listener = [&told, previous = centre.listener](const Notice& n)
        {
            if (previous)
                previous(n);
            told.push_back(n);
        };
        folder.deleteRecursively();
        ASSERT_TRUE(folder.replaceWithText("a file where the settings folder was"));

        ::raise(signal);
        EXPECT_TRUE(pumpUntil([&] { return quits > 0; }, 5000)) << "the signal was declined";
        EXPECT_EQ(quits, 1);
        for (const auto& n : told)
            EXPECT_FALSE(n.text.contains("Quit again")) << n.text;
        EXPECT_NE(
            errors.find("Couldn't write " + settingsFile().getFullPathName().toStdString() + " (Not a directory)"),
            std::string::npos)
            << errors;
        EXPECT_NE(errors.find("Quit on a signal without saving the settings"), std::string::npos) << errors;
        processor->diagnostics().drain();
        const auto& log = processor->diagnostics().getHistory();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                [](const juce::String& line)
                                { return line.contains("Quit on a signal without saving the settings"); }));
        app->shutdown();
        app.reset();
        EXPECT_EQ(folder.loadFileAsString(), "a file where the settings folder was");
        folder.deleteFile();
    }
}

// The window manager hears the editor's limits as the window's size hints: with a kit page, no smaller than three
// quarters of the page and no larger than the editor goes, following the page when it changes.
TEST_F(StandaloneApp, TheWindowsSizeHintsAreTheEditorsLimits)
{
    TAVU_NEED_WINDOW_SYSTEM();
    auto* editor = startOnASmallKit("Hint Kit");
    ASSERT_NE(editor, nullptr);
    auto& window = *app->window();
    ASSERT_TRUE(editor->isResizable()) << "the window follows its editor";
    auto* limits = editor->getConstrainer();
    ASSERT_NE(limits, nullptr);
    const auto hints = windowSizeHints(window.getPeer()->getNativeHandle());
    ASSERT_TRUE(hints.has_value());
    EXPECT_EQ(hints->minWidth, limits->getMinimumWidth());
    EXPECT_EQ(hints->minHeight, limits->getMinimumHeight());
    EXPECT_EQ(hints->maxWidth, limits->getMaximumWidth());
    EXPECT_EQ(hints->maxHeight, limits->getMaximumHeight());
    EXPECT_GT(hints->maxWidth, hints->minWidth);
    app->shutdown();
}

// "Collapse" in the settings menu folds the editor to its bar, which is not resizable, and "Expand" unfolds it: the
// window follows both ways. (Collapsing crashed the program: the window was made fixed while it laid out its
// resizing border.)
TEST_F(StandaloneApp, CollapsingAndExpandingTheEditorFoldsAndUnfoldsTheWindow)
{
    TAVU_NEED_WINDOW_SYSTEM();
    auto* editor = startOnASmallKit("Fold Kit");
    ASSERT_NE(editor, nullptr);
    auto& window = *app->window();
    const int unfolded = window.getHeight();

    // What the menu's row runs.
    auto& toggle = editor->headerBar().onToggleCollapsed;
    ASSERT_TRUE(toggle);
    toggle();
    ASSERT_TRUE(pumpUntil([&] { return ! editor->isResizable() && ! window.isResizable(); }, 5000));
    pumpMessages(200);
    EXPECT_LT(window.getHeight(), unfolded / 2) << "the window shows the bar alone";
    EXPECT_EQ(window.getContentComponent(), editor);

    toggle();
    ASSERT_TRUE(pumpUntil([&] { return editor->isResizable() && window.isResizable(); }, 5000));
    pumpMessages(200);
    EXPECT_EQ(window.getHeight(), unfolded);
    app->shutdown();
}
} // namespace
} // namespace halvek::test
