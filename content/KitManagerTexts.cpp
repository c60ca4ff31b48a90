/*
 * Turns byte counts, fractions and folder paths into the short texts of the kit manager, and
 * measures and draws its text with digits of equal width. Measuring and drawing both go through
 * tabularLine(), so a text that panelTextWidth() finds to fit is drawn at that same width. The
 * path functions shorten in the middle, which keeps both ends readable, while drawPanelText() cuts
 * at the end. Nothing here keeps state between calls.
 */
#include "content/KitManagerTexts.h"

#include "platform/TextHelpers.h"
#include "ui/LookAndFeel.h"
#include "ui/TextFit.h"
#include "ui/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace tavu
{
namespace
{
constexpr double mib = 1024.0 * 1024.0;
constexpr double gib = mib * 1024.0;
constexpr int tooltipLimit = 90;
constexpr int tooltipKept = 87;

// Rounds to the nearest whole number, halves to the even neighbour (the default rounding mode).
juce::int64 roundEven(double value)
{
    return static_cast<juce::int64>(std::nearbyint(value));
}
} // namespace

int percentOf(std::int64_t done, std::int64_t total)
{
    if (total < 1)
        return 0;
    const double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    return static_cast<int>(roundEven(fraction * 100.0));
}

juce::String progressText(const KitQueue::Status& status)
{
    juce::String doneText, totalText, unit;
    // The total alone picks the unit, so both numbers share it. Half of 512 MiB reads "50%, 256 of
    // 512 MB", and half of 1.5 GiB reads "50%, 0.75 of 1.50 GB".
    if (static_cast<double>(status.total) < gib)
    {
        doneText = juce::String(roundEven(static_cast<double>(status.done) / mib));
        totalText = juce::String(roundEven(static_cast<double>(status.total) / mib));
        unit = " MB";
    }
    else
    {
        doneText = juce::String(static_cast<double>(status.done) / gib, 2);
        totalText = juce::String(static_cast<double>(status.total) / gib, 2);
        unit = " GB";
    }
    return juce::String(percentOf(status.done, status.total)) + "%, " + doneText + " of " + totalText + unit;
}

juce::String pausedText(float fraction)
{
    const double clamped = std::clamp(static_cast<double>(fraction), 0.0, 1.0);
    return "Paused at " + juce::String(roundEven(clamped * 100.0)) + "%";
}

juce::String displayPath(const juce::File& folder)
{
    const auto full = folder.getFullPathName();
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    // The separator is part of the test so that /home/menu is not taken for a folder inside
    // /home/me. The cut leaves the separator in place: /home/me/Kits becomes ~/Kits. The home
    // folder itself stays written out.
    if (home.isNotEmpty() && full.startsWith(home + juce::File::getSeparatorString()))
        return "~" + full.substring(home.length());
    return full;
}

juce::String middleEllipsis(const juce::String& text, int n)
{
    return halvek::detail::shortenMiddle(text, n, "...");
}

juce::Font panelFont(float height, bool bold)
{
    return juce::Font(bold ? halvek::mediumTypeface() : halvek::regularTypeface()).withHeight(height);
}

juce::Font folderFont()
{
    return panelFont(14.5f, false);
}

namespace
{
// One line in the font at x 0 on the baseline 0, every digit widened to the widest digit's advance with its glyph
// centred in the wider cell; width is the line's advance.
juce::GlyphArrangement tabularLine(const juce::String& text, const juce::Font& font, float& width)
{
    float widest = 0.0f;
    for (juce::juce_wchar digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, font.getStringWidthFloat(juce::String::charToString(digit)));
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    // Carries the widening of all earlier digits, so every later glyph, digit or not, moves along.
    // With a widest digit of 8, a "1" of width 5 moves 1.5 to the right and pushes what follows by
    // 3.
    float shift = 0.0f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        auto& glyph = glyphs.getGlyph(i);
        glyph.moveBy(shift, 0.0f);
        const auto c = glyph.getCharacter();
        const float extra = widest - glyph.getBounds().getWidth();
        if (c >= '0' && c <= '9' && extra > 0.0f)
        {
            glyph.moveBy(extra / 2.0f, 0.0f);
            shift += extra;
        }
    }
    width = font.getStringWidthFloat(text) + shift;
    return glyphs;
}
} // namespace

float panelTextWidth(const juce::String& text, const juce::Font& font)
{
    float width = 0.0f;
    tabularLine(text, font, width);
    return width;
}

void drawPanelText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
                   juce::Colour colour, juce::Justification justification, bool shorten)
{
    auto shown = text;
    if (shorten && panelTextWidth(text, font) > area.getWidth())
    {
        // The longest start of the text that fits with the ellipsis after it.
        int lo = 0, hi = text.length();
        while (lo < hi)
        {
            // Rounding up is what ends the search: with lo 4 and hi 5 it tries 5, whereas rounding
            // down would try 4 and set lo to 4 forever. If no start of the text fits, lo stays 0
            // and only the ellipsis is drawn.
            const int mid = (lo + hi + 1) / 2;
            if (panelTextWidth(text.substring(0, mid).trimEnd() + halvek::ellipsis(), font) <= area.getWidth())
                lo = mid;
            else
                hi = mid - 1;
        }
        shown = text.substring(0, lo).trimEnd() + halvek::ellipsis();
    }
    float width = 0.0f;
    const auto glyphs = tabularLine(shown, font, width);
    const auto box = justification.appliedToRectangle(juce::Rectangle<float>(width, font.getHeight()), area);
    g.setColour(colour);
    // The glyphs were laid out from x 0 on baseline 0, so one translation puts them in the
    // justified box.
    glyphs.draw(g, juce::AffineTransform::translation(box.getX(), halvek::detail::textBaseline(g, box, font)));
}

juce::String fitPath(const juce::String& text, float width)
{
    const auto font = folderFont();
    if (panelTextWidth(text, font) <= width)
        return text;
    // Tries lengths from the longest down and takes the first that fits. If none does, the
    // shortest form is returned without being measured and may be wider than asked.
    for (int n = text.length() - 1; n >= 3; --n)
    {
        const auto candidate = middleEllipsis(text, n);
        if (panelTextWidth(candidate, font) <= width)
            return candidate;
    }
    return middleEllipsis(text, 2);
}

// A path of 90 characters is shown whole; one of 91 is shortened with 87 as the length.
juce::String pathTooltip(const juce::String& path)
{
    return path.length() <= tooltipLimit ? path : middleEllipsis(path, tooltipKept);
}
} // namespace tavu
