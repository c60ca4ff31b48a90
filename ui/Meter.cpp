/*
 * Draws a multi-channel level or reduction meter from the levels, peaks, held values and clip
 * flags of a MeterBallistics source. Painting takes the text strip off first, divides what is left
 * into one lane per channel, and in each lane cuts off the clip segment before drawing ground,
 * value, peak line and marks. Bars, zones, peaks and marks are all placed as fractions from 0 to 1
 * on the same scale. Level sources are read as linear gains, reduction sources as decibels.
 */
#include "ui/Meter.h"

#include "platform/MeterBallistics.h"
#include "ui/LookAndFeel.h"
#include "ui/TextFit.h"

#include <algorithm>
#include <cmath>

namespace halvek
{
namespace
{
constexpr float floorDb = -120.0f;

float gainToDb(float gain)
{
    // Zero and negative gains have no usable logarithm and go to the floor. A gain of 1 gives 0
    // dB, 0.5 about -6 dB.
    return gain > 0.0f ? std::max(floorDb, 20.0f * std::log10(gain)) : floorDb;
}

float largestHeld(const drums::MeterBallistics* s)
{
    // Without a source or held values the result is 0, which valueText shows as "-inf" for a level
    // and "0.0 dB" for a reduction, unless a formatter handles the level.
    if (s == nullptr || s->held.empty())
        return 0.0f;
    return *std::max_element(s->held.begin(), s->held.end());
}

juce::Colour greyed(juce::Colour c)
{
    return c.withSaturation(0.0f).withMultipliedBrightness(0.7f);
}
} // namespace

float Meter::positionOfDb(float db) const
{
    float position = 0.0f;
    // Kind 1 is linear in decibels: from -60 to 0, a value of -15 lies at 0.75. Any other kind is
    // linear in gain: with the top at 0 dB, -6 dB lies near 0.5.
    if (scaleKind == 1)
    {
        const float span = topDb - bottomDb;
        // A top at or below the bottom would divide by zero or turn the scale round, so the
        // position stays 0.
        position = span > 0.0f ? (db - bottomDb) / span : 0.0f;
    }
    else
    {
        float top = std::pow(10.0f, topDb / 20.0f);
        // A very low topDb can underflow to a gain of 0; 1 then serves as the divisor.
        top = top > 0.0f ? top : 1.0f;
        position = std::pow(10.0f, db / 20.0f) / top;
    }
    return std::clamp(position, 0.0f, 1.0f);
}

float Meter::positionOfGain(float gain) const
{
    if (scaleKind == 1)
        return positionOfDb(gainToDb(gain));
    // On the gain scale the value is divided directly, with no detour through decibels. A top of 6
    // dB is a gain of about 2, so gain 1 lies near 0.5.
    float top = std::pow(10.0f, topDb / 20.0f);
    top = top > 0.0f ? top : 1.0f;
    return std::clamp(gain / top, 0.0f, 1.0f);
}

juce::String Meter::valueText() const
{
    if (mode == 1)
        return juce::String(largestHeld(reductionSource), 1) + " dB";
    const float level = largestHeld(levelSource);
    if (valueFormatter)
        return valueFormatter(level);
    const float db = gainToDb(level);
    // The limit sits just above the floor, so silence reads "-inf" and not "-120.0 dB".
    return db <= -119.9f ? juce::String("-inf") : juce::String(db, 1) + " dB";
}

void Meter::mouseDown(const juce::MouseEvent&)
{
    if (auto* s = source())
        s->clearHeld();
    repaint();
}

void Meter::paint(juce::Graphics& g)
{
    auto* kitLook = dynamic_cast<LookAndFeel*>(&getLookAndFeel());
    const bool vertical = orientation == 0;
    // The margin is at most half the size, so a very small meter shrinks to nothing and never to a
    // negative size.
    auto inner = getLocalBounds().toFloat().reduced(std::min(2.0f, (float)getWidth() / 2.0f),
                                                    std::min(2.0f, (float)getHeight() / 2.0f));
    auto* s = source();

    // The strip: always at the bottom of a vertical meter, on a horizontal one only when it has something to say.
    if (vertical || caption.isNotEmpty() || showValue)
    {
        // Taken from inner before the lanes are laid out, so a vertical meter gives up this height
        // even when there is no text. A caption takes precedence over the value.
        const auto strip = inner.removeFromBottom(std::min(14.0f, inner.getHeight()));
        juce::String text = caption;
        if (text.isEmpty() && showValue && s != nullptr)
            text = valueText();
        if (text.isNotEmpty())
        {
            // Built once and kept, to supply the small font when the look in force is not ours.
            static const LookAndFeel fallback;
            const auto font = (kitLook != nullptr ? kitLook : &fallback)->font(11.0f);
            g.setColour(findColour(juce::Label::textColourId).withAlpha(0.6f));
            g.setFont(font);
            const auto area = strip.toNearestInt();
            g.drawText(fitText(text, font, (float)area.getWidth()), area, juce::Justification::centred, false);
        }
    }

    // Tested after the strip, so a caption still shows while no source is set.
    if (s == nullptr)
        return;
    // A negative limit counts as 0. A limit of 2 with 6 levels draws 2 lanes.
    const int count = channelLimit < 0 ? 0 : std::min(channelLimit, (int)s->levels.size());
    if (count == 0)
        return;

    const bool reduction = mode == 1;
    const float across = vertical ? inner.getWidth() : inner.getHeight();
    const float share = across / (float)count;
    // The thresholds go through the same scale as the bars and are the same for every lane.
    const MeterZones zones{(int)firstValue, positionOfDb(warnDb), positionOfDb(hotDb)};
    for (int c = 0; c < count; ++c)
    {
        auto lane =
            vertical ? juce::Rectangle<float>(inner.getX() + share * (float)c, inner.getY(), share, inner.getHeight())
                     : juce::Rectangle<float>(inner.getX(), inner.getY() + share * (float)c, inner.getWidth(), share);
        // One pixel on each side leaves two between neighbouring bars. A lane no more than two
        // pixels thick ends up empty and is skipped.
        auto bar = lane.reduced(std::min(1.0f, lane.getWidth() / 2.0f), std::min(1.0f, lane.getHeight() / 2.0f));
        if (bar.isEmpty())
            continue;
        // Bars run from the bottom up for vertical level meters, top down for vertical reduction, and from the
        // left for horizontal ones; the clip segment sits at the far end.
        const bool fromTop = vertical && reduction;
        if (clipSegment)
        {
            const float length = vertical ? bar.getHeight() : bar.getWidth();
            // The segment and a one-pixel gap come off the bar itself, so value, peak and marks
            // are scaled to the rest: a bar 100 long keeps 94.
            const float segment = std::min(5.0f, length);
            const auto clip = vertical ? bar.removeFromTop(segment) : bar.removeFromLeft(segment);
            // The flags may be fewer than the levels; a channel without one shows unlit.
            const bool lit = c < (int)s->clipped.size() && s->clipped[(size_t)c] != 0;
            if (kitLook != nullptr)
                kitLook->drawMeterGround(g, clip, lit);
            else
            {
                g.setColour(lit ? findColour(LookAndFeel::meterClipColourId)
                                : findColour(juce::Slider::backgroundColourId));
                g.fillRect(clip);
            }
            if (vertical)
                bar.removeFromTop(std::min(1.0f, bar.getHeight()));
            else
                bar.removeFromLeft(std::min(1.0f, bar.getWidth()));
        }

        g.setColour(reduction ? findColour(LookAndFeel::deepBackgroundColourId)
                              : findColour(juce::Slider::backgroundColourId));
        g.fillRect(bar);

        const float value = reduction ? positionOfDb(s->levels[(size_t)c]) : positionOfGain(s->levels[(size_t)c]);
        // Works on a copy, since removing a slice changes the rectangle and bar is still needed
        // whole for the peak and the marks.
        const auto part = [&](float position)
        {
            auto r = bar;
            if (! vertical)
                return r.removeFromLeft(r.getWidth() * position);
            return fromTop ? r.removeFromTop(r.getHeight() * position) : r.removeFromBottom(r.getHeight() * position);
        };
        // A disabled meter gets a plain grey fill under every look, with no zone colours.
        if (! isEnabled())
        {
            g.setColour(greyed(findColour(LookAndFeel::meterColourId)));
            g.fillRect(part(value));
        }
        else if (kitLook != nullptr)
        {
            if (reduction)
                kitLook->drawReductionBar(g, bar, value, zones, vertical);
            else
                kitLook->drawMeterBar(g, bar, value, zones, vertical);
        }
        else
        {
            g.setColour(findColour(LookAndFeel::meterColourId));
            g.fillRect(part(value));
        }

        // The held peak: a one-pixel line across the bar.
        const float peak = reduction ? positionOfDb(s->peaks[(size_t)c]) : positionOfGain(s->peaks[(size_t)c]);
        g.setColour(isEnabled() ? findColour(LookAndFeel::meterWarnColourId)
                                : greyed(findColour(LookAndFeel::meterColourId)).brighter(0.25f));
        if (vertical)
        {
            const float y = fromTop ? bar.getY() + bar.getHeight() * peak : bar.getBottom() - bar.getHeight() * peak;
            // The clamp keeps the whole pixel inside the bar. For a level bar from 10 to 90, a
            // peak of 0 gives y = 90, just below the bar, and is moved to 89.
            g.fillRect(bar.getX(), std::clamp(y, bar.getY(), bar.getBottom() - 1.0f), bar.getWidth(), 1.0f);
        }
        else
        {
            const float x = bar.getX() + bar.getWidth() * peak;
            g.fillRect(std::clamp(x, bar.getX(), bar.getRight() - 1.0f), bar.getY(), 1.0f, bar.getHeight());
        }

        for (const float mark : marks)
        {
            float position = positionOfDb(mark);
            // Marks are measured from the bottom, but a vertical reduction bar grows from the top.
            // A mark at 0.25 becomes 0.75 and so lies a quarter of the way down, level with a
            // reduction of that size.
            if (reduction && vertical)
                position = 1.0f - position;
            if (kitLook != nullptr)
                kitLook->drawMeterMark(g, bar, position, vertical);
            else
            {
                g.setColour(findColour(juce::Label::textColourId).withAlpha(0.25f));
                if (vertical)
                    g.fillRect(bar.getX(), bar.getBottom() - bar.getHeight() * position, bar.getWidth(), 1.0f);
                else
                    g.fillRect(bar.getX() + bar.getWidth() * position, bar.getY(), 1.0f, bar.getHeight());
            }
        }
    }
}
} // namespace halvek
