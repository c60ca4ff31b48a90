#pragma once

#include "platform/MidiPorts.h"
#include "standalone/HalvekStandaloneWindow.h"
#include "standalone/QuitRequests.h"
#include "standalone/SettingsFile.h"
#include "ui/HeldWindowEvents.h"

#include <functional>
#include <memory>

namespace juce
{
// The standalone program: owns the settings file (moving an older one to its place), reads the command line,
// starts the framework's holder, falls back through the device types when no device opened, and opens the main
// window. Message thread.
class HalvekStandaloneApp : public JUCEApplication
{
public:
    // What the program does outside itself; tests replace it.
    struct Outside
    {
        // The MIDI inputs to play from; none: the system's.
        std::function<std::unique_ptr<halvek::platform::MidiPorts>()> midiPorts;
        // Ends the message loop; the framework's quit by default.
        std::function<void()> quit;
        // Writes a line to standard error.
        std::function<void(const std::string&)> printError;
    };

    HalvekStandaloneApp();
    explicit HalvekStandaloneApp(Outside outside);
    ~HalvekStandaloneApp() override;

    const String getApplicationName() override { return "Tavu Drums"; }
    const String getApplicationVersion() override { return TAVU_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const String&) override {}
    void systemRequestedQuit() override;

    // What initialise does once a display is known to exist, with the command-line arguments (no program path).
    void start(const StringArray& arguments);

    HalvekStandaloneWindow* window() { return mainWindow.get(); }
    // The settings file, opened (and read) at the first call; start opens it unless it runs with "--fresh-state".
    halvek::StandaloneSettingsFile* settings();

    // The settings file's options: "Tavu Drums.settings" in $XDG_CONFIG_HOME/Halvek/Tavu Drums.
    static PropertiesFile::Options settingsOptions();
    // Where the framework's own standalone wrapper kept the settings file.
    static File olderSettingsFile();

private:
    // A failed write of the settings file: standard error and a notice in the window.
    void settingsNotWritten(const String& failure, bool quitting);
    // Writes the processor's state into the settings file now (a user map the session names was saved).
    void keepSession();
    // The terminate or interrupt signal: saves what can be saved, logs what could not, and ends.
    void quitOnSignal();

    PropertiesFile::Options settingsFileOptions;
    std::unique_ptr<halvek::StandaloneSettingsFile> settingsFile;
    std::unique_ptr<HalvekStandaloneWindow> mainWindow;
    // A quit whose settings could not be written kept the program open once; the next quit ends it regardless,
    // unless the file was written in between.
    bool quitDespiteSettings = false;
    // Signals and a main window destroyed from outside quit as the close button does, except that a signal is
    // never declined.
    std::unique_ptr<QuitRequests> quitRequests;
    // Keys and clicks that a query of the window system read in passing are handled at once.
    std::unique_ptr<HeldWindowEvents> heldEvents;
    Outside outside;
};
} // namespace juce
