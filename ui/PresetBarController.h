#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

namespace halvek
{
class PresetManager;

// The header's preset bar over the processor's preset manager: the presets of the current kit's folder, a step
// to the previous or next of them, the menu of them anchored on a button, and the text the bar shows. Message
// thread only; the preset manager outlives it.
class PresetBarController
{
public:
    // (name, preset id text) of the presets of a kit, in menu order.
    using PresetList = std::vector<std::pair<juce::String, juce::String>>;

    explicit PresetBarController(PresetManager& presets);

    // The folder the bar shows: the presets of the kit of this name (see useKitFolders).
    std::function<juce::String()> kitName;
    // The presets of a kit, and how one of them is loaded; unset: no presets.
    std::function<PresetList(const juce::String& kitName)> presetsOfKit;
    std::function<void(const juce::String& idText)> loadPreset;

    // "Default Preset" for the default entry (or none), else the preset's name, with " *" while the slot's
    // values differ from what the preset set.
    juce::String displayText() const;
    // Loads the preset delta places from the current one in the kit's list, wrapping around.
    void step(int delta);
    // The kit's presets, the current one ticked, shown below the anchor.
    void showPresetMenu(juce::Component& anchor);

private:
    PresetList currentList() const;
    juce::String currentIdText() const;

    PresetManager& manager;
};
} // namespace halvek

namespace halvek::drums
{
// Binds the bar's folder to the kit that the function names.
void useKitFolders(PresetBarController& controller, std::function<juce::String()> kitName);
} // namespace halvek::drums
