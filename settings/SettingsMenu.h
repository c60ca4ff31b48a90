#pragma once

#include "settings/SettingsCard.h"
#include "ui/FileChooserPort.h"
#include "ui/TestHooks.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvek::drums
{
class DrumHeader;
class DrumProcessor;
class KitHost;
class PluginState;

// What the engine settings card needs beyond the state fields.
struct EngineSettingsOptions
{
    // The product plays a welcome video while a kit loads: adds the "Show Welcome Video" row.
    bool welcomeVideo = false;
    // Bytes the loaded kits would take with a preload length in frames (0: whole samples); nothing when no kit
    // is loaded. Unset: the preload choices show their names only.
    std::function<std::optional<juce::int64>(int)> kitBytes{};
    // The footer's "Audio Settings..." action; unset, the card has no footer button.
    std::function<void()> audioSettings{};
};

// The header's settings menu, built afresh at each opening: the editor's and the product's entries, the kit and
// sample folders, the search for missing samples, the engine settings card and the About panel; and the settings
// screens of the drum instrument. Each header owns one; the processor outlives it. Message thread only.
class SettingsMenu
{
public:
    struct Options
    {
        bool showKitFolders = false;    // the "Kit folders" submenu
        bool showSampleFolders = false; // the "Sample folders" submenu
    };

    // chooser: where folders and files are picked; the system's dialogs when null.
    explicit SettingsMenu(DrumProcessor& processor, std::unique_ptr<FileChooserPort> chooser = nullptr);
    ~SettingsMenu();

    // Gives the header a settings menu of its own: the header's settingsMenu hook shows it, with or without the
    // folder submenus as the header asks. The menu lives as long as the hook.
    static void attach(DrumHeader& header, DrumProcessor& processor,
                       std::unique_ptr<FileChooserPort> chooser = nullptr);

    // Builds the menu and shows it for anchor (the settings button); returns at once.
    void show(juce::Component& anchor, DrumHeader& header, Options options);
    // The menu show presents, and what a test driver sees of it: "Settings...", the product's entries, "About...".
    juce::PopupMenu build(juce::Component& anchor, DrumHeader& header, Options options,
                          std::vector<e2e::MenuEntry>& entries);
    // Asks for one existing folder; done runs with it only when one was chosen.
    void chooseFolder(const juce::String& title, std::function<void(const juce::File&)> done);

    // A folder path added as a line of a list field's text.
    static juce::String withLine(const juce::String& text, const juce::String& path);
    // The kit folders without the folder (compared as file paths), blank lines dropped and the rest trimmed.
    static juce::String withoutKitFolder(const juce::String& text, const juce::String& folder);
    // The sample folders without the lines that read exactly as the folder, blank lines dropped and the rest trimmed.
    static juce::String withoutSampleFolder(const juce::String& text, const juce::String& folder);

    // Shows the "Settings" card over the presentation host of anchor and returns it; null, with nothing shown,
    // when there is none. The standalone program's card has an "Audio Settings..." button.
    static SettingsCard* showEngineSettings(juce::Component& anchor, DrumProcessor& processor);
    // The memory the samples of the kit that plays and, when it is held and done loading, the standby kit would
    // take with heads of that many frames; nothing without a kit. Never waits for a kit that is loading.
    static std::optional<juce::int64> loadedKitsBytes(KitHost& kits, int frames);

    // The engine settings card's description, bound to the state's fields; anchor (may be null) finds the
    // editor whose size the Window Size row shows and whose scale Reset Defaults puts back.
    static SettingsSpec engineSettingsSpec(PluginState& state, juce::Component* anchor, EngineSettingsOptions options);
    static SettingsCardMetrics engineSettingsMetrics();

    // The preload choice of a length in frames: "Full" (3) for 0 or less, else the nearest of the first three
    // lengths by ratio, the lower winning a tie.
    static int preloadChoice(int frames);
    // Bytes in megabytes of 1,000,000: " MB" whole below 1000, else gigabytes with one decimal and " GB".
    static juce::String memoryText(juce::int64 bytes);
    // Help text of a key; empty for unknown keys.
    static juce::String describe(const juce::String& key);

private:
    juce::PopupMenu kitFolderMenu();
    juce::PopupMenu sampleFolderMenu();
    void locateSamples(const juce::String& name);

    DrumProcessor& processor;
    std::unique_ptr<FileChooserPort> chooser;
};
} // namespace halvek::drums
