#pragma once

#include "kithost/KitList.h"
#include "platform/MeterBallistics.h"
#include "ui/Button.h"
#include "ui/DrumHeader.h"
#include "ui/Meter.h"
#include "ui/PresetBarController.h"
#include "ui/Slider.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace halvek::drums
{
class DrumProcessor;

// The header the drum editor builds for itself when the product hands it none: one 36-pixel strip with the kit
// selector, the preset bar of the kit, the A/B snapshot and undo/redo buttons, a MIDI activity light, the CPU,
// voices and memory readout, the master fader and level meter, the keys, lane and settings buttons and the
// button that collapses the editor to this bar. Message thread only; the processor outlives it.
class HeaderBar : public DrumHeader
{
public:
    explicit HeaderBar(DrumProcessor& processor);
    ~HeaderBar() override;

    // Writes a custom kit of the trimmed name the user typed and returns its file, or an empty text when nothing
    // was written; unset, the kit menu has no save entry.
    std::function<juce::String(const juce::String& name)> onSaveCustomKit;
    std::function<void()> onLane;
    std::function<void()> onKeys;

    int barHeight() override { return 36; }
    juce::Slider* masterSlider() override { return &master; }
    void refreshStatus(double nowMs) override;
    void setCollapsed(bool collapsed) override;
    void showSettingsMenu() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // The kit menu as the kit button shows it for these kits of the kit folders: ordinary kits, then custom kits
    // under their own header, then the commands.
    juce::PopupMenu buildKitMenu(const std::vector<KitEntry>& entries);
    // The save dialog's end: when accepted, saves a custom kit of the trimmed name and loads what was saved.
    void saveCustomKitNamed(bool accepted, const juce::String& typedName);

    // The parts, for the editor and for tests.
    juce::TextButton& kitButton() { return kit; }
    juce::TextButton& presetsButton() { return presets; }
    juce::TextButton& slotButton(int slot) { return slot == 0 ? slotA : slotB; }
    juce::TextButton& undoButton() { return undo; }
    juce::TextButton& redoButton() { return redo; }
    juce::TextButton& keysButton() { return keys; }
    juce::TextButton& laneButton() { return lane; }
    juce::TextButton& settingsButton() { return settings; }
    DirectionButton& collapseButton() { return collapse; }
    juce::Label& statusLabel() { return status; }
    Meter& levelMeter() { return meter; }
    MeterBallistics& levelFollower() { return follower; }
    juce::Rectangle<int> activityLight() const { return light; }
    bool activityLit() const { return litUntilMs > lastTickMs; }

    // The status line's label: its text in the look's typeface at 12 pixels with tabular digits, so that the
    // figures keep their places as they change.
    class StatusLabel : public juce::Label
    {
    public:
        juce::Font textFont() const;
        void paint(juce::Graphics&) override;
    };

private:
    void showKitMenu();
    void chooseKitFile();
    void showSaveDialog();
    juce::String loadedKitPath() const;

    DrumProcessor& processor;
    DirectionButton collapse{"collapse"};
    juce::TextButton kit, previous{"<"}, presets, next{">"}, slotA{"A"}, slotB{"B"}, undo{"Undo"}, redo{"Redo"},
        settings{"Settings"}, lane{"Lane"}, keys{"Keys"};
    PresetBarController presetBar;
    StatusLabel status;
    Slider master{juce::Slider::LinearHorizontal};
    MeterBallistics follower;
    Meter meter;
    juce::Rectangle<int> light;
    std::unique_ptr<juce::FileChooser> kitChooser;
    int notesSeen = 0;
    double litUntilMs = 0.0;
    bool dotLit = false;
    double lastTickMs = 0.0;
    double lastSlowMs = -1e9;
};
} // namespace halvek::drums
