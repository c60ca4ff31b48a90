#include "ui/PresetBarController.h"

#include "library/PresetManager.h"
#include "state/State.h"
#include "ui/PopupMenus.h"

namespace halvek
{
PresetBarController::PresetBarController(PresetManager& presets) : manager(presets) {}

juce::String PresetBarController::displayText() const
{
    auto& state = manager.presetState();
    const auto& slot = manager.slotPreset(state.activeSlot());
    if (slot.origin == SlotPreset::none || slot.origin == SlotPreset::byDefault)
        return "Default Preset";
    const bool modified = slot.reference.isValid() && ! state.writePreset().isEquivalentTo(slot.reference);
    return slot.name + (modified ? " *" : "");
}

PresetBarController::PresetList PresetBarController::currentList() const
{
    if (! presetsOfKit || ! kitName)
        return {};
    return presetsOfKit(kitName());
}

juce::String PresetBarController::currentIdText() const
{
    return manager.slotPreset(manager.presetState().activeSlot()).id().toString();
}

void PresetBarController::step(int delta)
{
    const auto list = currentList();
    if (list.empty() || ! loadPreset)
        return;
    const auto current = currentIdText();
    int index = -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].second == current)
            index = (int)i;
    const int n = (int)list.size();
    // From no preset of the list, a step forward takes the first and a step back the last.
    const int next = index < 0 ? (delta > 0 ? 0 : n - 1) : ((index + delta) % n + n) % n;
    loadPreset(list[(size_t)next].second);
}

void PresetBarController::showPresetMenu(juce::Component& anchor)
{
    juce::PopupMenu menu;
    const auto list = currentList();
    const auto current = currentIdText();
    if (list.empty())
        menu.addItem("No presets for this kit", false, false, nullptr);
    for (const auto& [name, idText] : list)
        menu.addItem(name, true, idText == current,
                     [load = loadPreset, id = idText]
                     {
                         if (load)
                             load(id);
                     });
    showMenu(std::move(menu), &anchor, nullptr);
}
} // namespace halvek

namespace halvek::drums
{
void useKitFolders(PresetBarController& controller, std::function<juce::String()> kitName)
{
    controller.kitName = std::move(kitName);
}
} // namespace halvek::drums
