#pragma once

#include "settings/SettingsCard.h"

#include <functional>
#include <optional>

namespace halvek::drums
{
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
    std::function<std::optional<juce::int64>(int)> kitBytes;
    // The footer's "Audio Settings..." action; unset, the card has no footer button.
    std::function<void()> audioSettings;
};

// The settings screens of the drum instrument. Message thread only.
class SettingsMenu
{
public:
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
};
} // namespace halvek::drums
