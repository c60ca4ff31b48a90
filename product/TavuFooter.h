#pragma once

#include "ui/FooterBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace halvek::drums
{
class DrumProcessor;
}

namespace tavu
{
// The product footer's typeface (the embedded Montserrat Regular) at a height. Any thread.
juce::Font footerFont(float height);

// The product's footer: the footer texts in the product's look, the "Keys" button that shows or hides the keys
// strip, an activity dot that lights for 100 ms when notes arrive, and a readout of CPU load, voices and sample
// memory rebuilt at most every 250 ms. The editor's tick drives it through refreshReadout with the editor's time.
// Thread contract: message thread only; the processor outlives it.
class TavuFooter : public halvek::drums::FooterBar
{
public:
    // The "Keys" button: a small keyboard glyph; its toggle state shows whether the keys strip is open.
    class KeysButton : public juce::Button
    {
    public:
        KeysButton();
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    };

    explicit TavuFooter(halvek::drums::DrumProcessor& processor);

    // The Keys button's action; set by the product editor.
    std::function<void()> onKeysClicked;
    // Clicking the detail text while no alert shows; set by the product editor while a download status shows.
    std::function<void(const juce::MouseEvent&)> onStatusClicked;

    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    int barHeight() override { return 32; }
    void refreshReadout(double nowMs) override;

    KeysButton& keysButton() { return keys; }
    const juce::String& readout() const { return readoutText; }
    bool activityLit() const { return activityUntil > now; }
    juce::Rectangle<int> readoutBounds() const { return readoutArea; }

    // The footer's colours.
    static constexpr std::uint32_t accent = 0xffc9a04a, readoutGrey = 0xff7d828a, iconGrey = 0xffa3a8af,
                                   lightText = 0xffe6e8eb;

private:
    halvek::drums::DrumProcessor& processor;
    KeysButton keys;
    juce::String readoutText;
    std::int32_t noteTotalSeen = 0;
    double now = 0.0;
    double activityUntil = 0.0;
    double lastReadoutMs = -1e9;
    bool activityWasLit = false;
    juce::Rectangle<int> readoutArea;
};
} // namespace tavu
