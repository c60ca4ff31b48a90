#pragma once

#include "platform/MeterBallistics.h"
#include "product/HeaderWidgets.h"
#include "ui/DrumHeader.h"
#include "ui/PresetBarController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace halvek::drums
{
class DrumProcessor;
}

namespace tavu
{
// The two factory kits the header has buttons for, in their order.
const juce::StringArray& headerKitNames();

// The bar across the top of the product's editor: logo mark and wordmark, the two kit buttons, the preset bar
// (preset button between previous and next), the master fader with its output meter and clip lamp, and the menu
// button. The product editor sets the hooks and hands it to the drum editor, whose timer calls refreshStatus.
// Thread contract: message thread only; the processor outlives it.
class TavuHeader : public halvek::drums::DrumHeader
{
public:
    explicit TavuHeader(halvek::drums::DrumProcessor& processor);
    ~TavuHeader() override;

    // Hooks; each may stay empty.
    // A kit button was clicked: the kit's full name.
    std::function<void(const juce::String&)> onKitChosen;
    // The kit shown as current; empty: the kit surface's loaded kit.
    std::function<juce::String()> currentKitName;
    // The kit whose default preset names the preset bar while no kit is loaded and the default preset applies.
    std::function<juce::String()> defaultPresetKit;
    // While it answers true, the kit, preset and step buttons are disabled.
    std::function<bool()> isBusy;
    std::function<void()> beforeSettingsMenu;
    // The current preset's identity changed.
    std::function<void()> onPresetChanged;
    // Whether the menu button shows its dot; empty: the processor's unseen news.
    std::function<bool()> badge;

    int barHeight() override { return 60; }
    juce::Slider* masterSlider() override { return &fader; }
    void refreshStatus(double nowMs) override;
    void setCollapsed(bool) override {}
    void showSettingsMenu() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void paintLogo(juce::Graphics&);

    // The preset bar's text: the controller's, with a factory title shortened and the kit's default preset named.
    juce::String presetBarText();

    // The parts, for the product editor and for tests.
    halvek::PresetBarController& presetBar() { return controller; }
    KitButton& kitButton(int index) { return *kitButtons[(size_t)index]; }
    PresetButton& presetButton() { return preset; }
    StepButton& previousButton() { return previous; }
    StepButton& nextButton() { return next; }
    MasterFader& masterFader() { return fader; }
    IconButton& menuButton() { return menu; }
    halvek::drums::MeterBallistics& meterFollower() { return meter; }
    // The word or value the master label shows, and the value text it shows while the fader is handled.
    const juce::String& masterLabel() const { return showValue ? labelText : masterWord; }
    const juce::String& masterValueText() const { return labelText; }
    bool clipLampOn() const { return lampOn; }
    juce::Rectangle<int> logoArea() const { return logoBounds; }
    juce::Rectangle<int> wordmarkArea() const { return wordmarkBounds; }
    juce::Rectangle<int> kitBoxArea() const { return kitBox; }
    juce::Rectangle<int> masterLabelArea() const { return labelBounds; }

private:
    static const juce::String masterWord;

    juce::String activeIdentity() const;
    // A text wider than the button's middle becomes its tooltip.
    void updatePresetTooltip();
    juce::String shortName(const juce::String& name, int kind) const;

    halvek::drums::DrumProcessor& processor;
    juce::String cachedDefaultKit, cachedDefaultText;
    std::array<std::unique_ptr<KitButton>, 2> kitButtons;
    PresetButton preset{"Preset"};
    StepButton previous{"Previous preset", false};
    StepButton next{"Next preset", true};
    halvek::PresetBarController controller;
    MasterFader fader;
    juce::String labelText;
    bool showValue = false, pressLatch = false;
    IconButton menu{"Menu", menuGlyph()};
    halvek::drums::MeterBallistics meter;
    double clipUntil = -1.0;
    bool lampOn = false;
    juce::String lastPresetIdentity;
    // Lays the bar out, with or without the wordmark and with the master fader shortened by faderCut pixels.
    void layOut(bool withWordmark, int faderCut);
    static constexpr int narrowestPreset = 240; // the preset bar's width below which the bar makes room for it
    static constexpr int longestFaderCut = 42;
    juce::Rectangle<int> logoBounds, wordmarkBounds, kitBox, labelBounds;
    int dividerX = 0;
};
} // namespace tavu
