/*
 * Draws the footer and keeps its readout current. Each call of refreshReadout polls the
 * processor's counters, turns them into the readout text and the dot's state, and repaints
 * readoutArea only when one of the two changed. resized places the readout and the Keys button
 * from the right edge inwards, and paint takes its areas from those results. The alert, status and
 * detail texts and the progress are inherited from the base class.
 */
#include "product/TavuFooter.h"

#include "processor/DrumProcessor.h"
#include "ui/ComponentProperties.h"
#include "ui/LookAndFeel.h"
#include "ui/TestHooks.h"
#include "ui/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace tavu
{
namespace
{
constexpr double activityMs = 100.0;
constexpr double readoutEveryMs = 250.0;
// The bytes are not ASCII, so they go through fromUTF8; juce::String's plain const char*
// constructor expects ASCII.
const juce::String separator = juce::String::fromUTF8(" \xc2\xb7 ");

// The width of one line in the font with every digit as wide as the widest.
float tabularWidth(const juce::String& text, const juce::Font& font)
{
    juce::AttributedString string;
    string.setWordWrap(juce::AttributedString::none);
    string.append(text, font);
    juce::TextLayout layout;
    layout.createLayout(string, 1.0e6f);
    // The digits are widened before the width is read, so the result holds for the widened line.
    halvek::detail::makeDigitsTabular(layout);
    return layout.getWidth();
}

} // namespace

juce::Font footerFont(float height)
{
    return juce::Font(halvek::regularTypeface()).withHeight(height);
}

TavuFooter::KeysButton::KeysButton() : juce::Button("Keys") {}

void TavuFooter::KeysButton::paintButton(juce::Graphics& g, bool over, bool down)
{
    const int w = getWidth(), h = getHeight();
    const bool toggled = getToggleState();
    // The half-pixel offset puts the 1 px outline on whole pixels. With h = 32 the outline runs
    // from y = 5.5 to 26.5 and covers rows 5 to 26.
    const juce::Rectangle<float> body(0.5f, (float)((h - 22) / 2) + 0.5f, (float)std::max(w - 1, 0), 21.0f);
    g.setColour(juce::Colour(down ? 0xff33363bu : toggled ? 0xff2c2e33u : over ? 0xff2a2c31u : 0xff222428u));
    g.fillRoundedRectangle(body, 4.0f);
    g.setColour(juce::Colour(over ? (toggled ? 0xff5c6067u : 0xff4a4d53u) : (toggled ? 0xff4d5056u : 0xff3a3d42u)));
    g.drawRoundedRectangle(body, 4.0f, 1.0f);

    const auto ink = over      ? juce::Colour(lightText)
                     : toggled ? juce::Colour(iconGrey)
                               : juce::Colour(iconGrey).withAlpha(0.6f);
    g.setColour(ink);
    // The glyph is 25 by 15 pixels: in a 36 by 32 button it starts at (5, 8). Four lines, 5 px
    // apart, divide it into five white keys.
    const int ex = (w - 25) / 2, ey = (h - 22) / 2 + 3;
    g.drawRoundedRectangle((float)ex + 0.5f, (float)ey + 0.5f, 24.0f, 14.0f, 1.5f, 1.0f);
    for (int i = 1; i <= 4; ++i)
        g.fillRect(ex + 5 * i, ey, 1, 15);
    // Each black key is 3 px wide and centred on a dividing line; the third line stays bare, as
    // between E and F.
    for (int j : {1, 2, 4})
        g.fillRect(ex + 5 * j - 1, ey, 3, 9);
}

TavuFooter::TavuFooter(halvek::drums::DrumProcessor& p) : processor(p)
{
    keys.setTooltip("Show or hide the keyboard");
    keys.onClick = [this]
    {
        if (onKeysClicked)
            onKeysClicked();
    };
    halvek::e2e::tagComponent(keys, "footer.keys");
    addAndMakeVisible(keys);
    // Starting from the current total keeps notes played before the footer existed from lighting
    // the dot.
    noteTotalSeen = processor.blockRenderer().notesPlayed.load(std::memory_order_relaxed);
    refreshReadout(0.0);
}

void TavuFooter::mouseUp(const juce::MouseEvent& e)
{
    // An alert takes precedence over the status click. A drag, a missing hook or an empty detail
    // text also leaves the event to the base class.
    if (alertText.isEmpty() && detailText.isNotEmpty() && onStatusClicked && ! e.mouseWasDraggedSinceMouseDown())
    {
        onStatusClicked(e);
        return;
    }
    FooterBar::mouseUp(e);
}

void TavuFooter::refreshReadout(double nowMs)
{
    // Stored first because activityLit compares against it, here and in paint; between two
    // refreshes the dot therefore keeps its state.
    now = nowMs;
    const bool clickable = alertText.isNotEmpty() || (detailText.isNotEmpty() && onStatusClicked != nullptr);
    setMouseCursor(clickable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    auto& renderer = processor.blockRenderer();
    bool changed = false;
    // Any difference counts as new notes, so the total need not grow. A change seen at 1000 ms
    // lights the dot until 1100 ms, and a further change extends that.
    if (const auto total = renderer.notesPlayed.load(std::memory_order_relaxed); total != noteTotalSeen)
    {
        noteTotalSeen = total;
        activityUntil = nowMs + activityMs;
    }
    if (const bool lit = activityLit(); lit != activityWasLit)
    {
        activityWasLit = lit;
        changed = true;
    }

    if (nowMs - lastReadoutMs >= readoutEveryMs)
    {
        lastReadoutMs = nowMs;
        const auto bytes = processor.sampleMemoryBytes();
        const auto cpu = juce::roundToInt(processor.loadMeter().loadPercent.load(std::memory_order_relaxed));
        const auto voices = renderer.activeVoiceCount.load(std::memory_order_relaxed);
        // Decimal megabytes, rounded: 123,456,789 bytes show as "123 MB".
        const auto megabytes = (long long)std::llround((double)bytes / 1000000.0);
        const auto line = "CPU " + juce::String(cpu) + "%" + separator + "Voices " + juce::String(voices) + separator +
                          juce::String(megabytes) + " MB";
        if (line != readoutText)
        {
            readoutText = line;
            changed = true;
        }
    }
    if (changed)
        repaint(readoutArea);
}

void TavuFooter::resized()
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // The width is reserved for a long sample, so the layout stays still while the figures change.
    // Of the extra 18 px, 16 hold the dot and its gap.
    const auto sample = "CPU 100%" + separator + "Voices 999" + separator + "9999 MB";
    const int readoutWidth = (int)std::ceil(tabularWidth(sample, footerFont(13.0f))) + 18;
    // "a" is the width still free, and each part takes at most that much, so no width turns
    // negative. With w = 800 and a 200 px readout, the readout starts at 588, the button at 540,
    // and the left area is 528 wide.
    int a = std::max(w - 12, 0);
    const int g = std::min(a, readoutWidth);
    readoutArea = {x + a - g, y, g, h};
    a -= g;
    a -= std::min(a, 12);
    const int k = std::min(a, 36);
    keys.setBounds(x + a - k, y, k, h);
    const juce::Rectangle<int> left(x, y, std::max(a - k - 12, 0), h);

    juce::Array<juce::var> areas;
    for (const auto& r : {readoutArea, left})
        areas.add(juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " " +
                  juce::String(r.getHeight()));
    getProperties().set(halvek::properties::parityVolatile, areas);
}

void TavuFooter::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    g.fillAll(juce::Colour(0xff17181b));
    g.setColour(juce::Colour(0xff0b0b0d));
    g.fillRect(0, 0, w, 1);
    const auto font = footerFont(13.0f);

    juce::String left;
    juce::Colour leftColour;
    if (alertText.isNotEmpty())
        left = alertText, leftColour = juce::Colour(0xffe5534b);
    else if (statusText.isNotEmpty())
        left = statusText, leftColour = juce::Colour(lightText);
    else if (detailText.isNotEmpty())
        left = detailText, leftColour = juce::Colour(0xffdfe1e5);
    const juce::Rectangle<int> leftArea(x + 12, y, std::max(keys.getX() - 12 - (x + 12), 0), h);
    if (left.isNotEmpty() && ! leftArea.isEmpty())
        halvek::detail::drawTabularLine(g, left, leftArea.toFloat(), font, leftColour,
                                        juce::Justification::centredLeft);

    // A negative progress means no bar, and values above 1 fill the full width. A status text
    // replaces the detail text but leaves the bar: 0.25 of 800 px draws 200 px.
    if (alertText.isEmpty() && detailText.isNotEmpty() && progress >= 0.0f)
    {
        g.setColour(juce::Colour(accent));
        g.fillRect(0.0f, (float)(h - 2), (float)w * std::clamp(progress, 0.0f, 1.0f), 2.0f);
    }

    const auto r = readoutArea;
    g.setColour(activityLit() ? juce::Colour(accent) : juce::Colour(0xff3a3b40));
    g.fillEllipse((float)(r.getX() + (r.getWidth() < 7 ? (r.getWidth() - 7) / 2 : 0)),
                  (float)(r.getY() + (r.getHeight() - 7) / 2), 7.0f, 7.0f);
    // Normally 7 px for the dot plus a 9 px gap. A readout 10 px wide gives the gap the remaining
    // 3 px and draws no text.
    const int offset = std::min(r.getWidth(), 7) + std::min(r.getWidth() - 7, 9);
    const juce::Rectangle<int> text(r.getX() + offset, r.getY(), r.getWidth() - offset, r.getHeight());
    if (! text.isEmpty())
        halvek::detail::drawTabularLine(g, readoutText, text.toFloat(), font, juce::Colour(readoutGrey),
                                        juce::Justification::centredLeft);
}
} // namespace tavu
