#pragma once

#include "platform/MeterBallistics.h"
#include "ui/Slider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace tavu
{
// The product header's colours.
namespace headerColours
{
inline constexpr std::uint32_t accent = 0xffc9a04a; // logo mark, selected kit bar, meter gradient's end
inline constexpr std::uint32_t presetFill = 0xff141518;
inline constexpr std::uint32_t outline = 0xff3a3d43; // kit box, preset button, fader track
inline constexpr std::uint32_t muted = 0xff8b9098;   // idle kit text, pressed menu glyph, the fader's zero ticks
inline constexpr std::uint32_t kitFill = 0xff2e3035;
inline constexpr std::uint32_t clip = 0xffd75547; // clip lamp, the menu button's badge
inline constexpr std::uint32_t light = 0xffb4b8bf;
inline constexpr std::uint32_t bright = 0xfff2f2f2;
inline constexpr std::uint32_t track = 0xff0b0b0d;
inline constexpr std::uint32_t kitBox = 0xff1a1b1e;
} // namespace headerColours

// Tracking of the "TAVU DRUMS" wordmark at size 25 that makes it as wide as at size 23 with tracking 3.5. Computed
// once; any thread.
float wordmarkTracking();
// The menu button's glyph: three open strokes 16 wide, 6 apart.
const juce::Path& menuGlyph();
// The product's logo mark: a filled mark about 150.8 x 275 units with two triangular openings.
const juce::Path& logoMark();

// The master fader: a horizontal slider over a two-channel output meter with a clip lamp. The top 24 dB of its
// range take the right half of its travel. Message thread only.
class MasterFader : public halvek::Slider
{
public:
    MasterFader();

    // The follower whose levels the meter draws; may be null.
    halvek::drums::MeterBallistics* follower = nullptr;
    // What the header last asked the fader to draw: the meter widths (pixels) and the clip lamp.
    std::array<float, 2> shownWidths{0.0f, 0.0f};
    bool lampOn = false;

    // The widths of the two meter bars for the follower's levels now, in pixels (0 without a follower).
    std::array<float, 2> meterWidths() const;

    double proportionOfLengthToValue(double proportion) override;
    double valueToProportionOfLength(double value) override;
    void paint(juce::Graphics&) override;
};

// A button drawing a stroked glyph, with an optional red badge dot.
class IconButton : public juce::Button
{
public:
    IconButton(const juce::String& name, juce::Path glyph);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    juce::Path glyph;
    bool badge = false;
};

// One of the header's kit buttons: upper-case text, a fill and an accent bar along its bottom while selected.
class KitButton : public juce::Button
{
public:
    explicit KitButton(const juce::String& name);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    bool selected = false;
};

// The preset button: a dark rounded field showing its text, shortened in the middle to fit between the step
// buttons that sit over its ends.
class PresetButton : public juce::Button
{
public:
    explicit PresetButton(const juce::String& name);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    juce::String shownText;
};

// The previous (chevron left) or next (chevron right) preset button.
class StepButton : public juce::Button
{
public:
    StepButton(const juce::String& name, bool next);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    const bool next;
};

// The font the header's kit buttons and preset text use.
juce::Font kitButtonFont();
juce::Font presetFont();
} // namespace tavu
