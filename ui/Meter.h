#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace halvek
{
namespace drums
{
class MeterBallistics;
}

// A multi-channel level or gain-reduction meter drawn from a level follower, with a caption or value strip, a
// clip segment, a held-peak line and scale marks. It draws through the meter hooks of halvek::LookAndFeel when
// its look is one, with its own colours otherwise. A click clears the held values. Message thread only; the
// owner advances the follower.
class Meter : public juce::Component, public juce::SettableTooltipClient
{
public:
    // The follower drawn in level mode and the one drawn in reduction mode (none: nothing but the strip).
    drums::MeterBallistics* levelSource = nullptr;
    drums::MeterBallistics* reductionSource = nullptr;
    // 1 draws gain reduction from the reduction source; anything else levels from the level source.
    int mode = 0;
    juce::String caption;
    // At most this many channels are drawn; a negative limit draws none.
    int channelLimit = 2;
    // 0: vertical bars side by side; anything else: horizontal bars stacked.
    int orientation = 0;
    // Shows the value text in the strip when there is no caption.
    bool showValue = false;
    // Keeps a clip segment at the far end of each bar.
    bool clipSegment = false;
    std::function<juce::String(float level)> valueFormatter;
    // Scale: kind 1 is linear in dB from bottom to top, any other kind linear in gain up to top.
    int scaleKind = 0;
    float bottomDb = -60.0f;
    float topDb = 0.0f;
    // dB values drawn as marks across the bars.
    std::vector<float> marks;
    // Handed to the look with each bar: the first value and the two zone thresholds in dB.
    float firstValue = 0.0f;
    float warnDb = -12.0f;
    float hotDb = -3.0f;

    // Where a dB value sits on the scale, 0..1.
    float positionOfDb(float db) const;
    // Where a linear gain sits on the scale, 0..1.
    float positionOfGain(float gain) const;
    // The strip's value text: the largest held value of the current source.
    juce::String valueText() const;

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

private:
    drums::MeterBallistics* source() const { return mode == 1 ? reductionSource : levelSource; }
};
} // namespace halvek
