/*
 * Measures, draws, shortens and wraps the card's text, in which some code points are drawn as
 * outlines from glyphMap() instead of font characters. Drawing and measuring share walkLine(), so
 * a computed width matches what appears on screen. Text without such code points takes the shorter
 * route through the font alone. slug() stands apart and turns labels into the identifiers used for
 * component tags.
 */
#include "settings/SettingsCard.h"

#include "ui/TextFit.h"

namespace halvek
{
namespace
{
// Walks a line code point by code point: runs of ordinary characters go to run(text, x) and advance by their
// width in the font; a mapped code point goes to glyph(path, x, capHeight) and advances by its outline's width.
template <typename Run, typename Glyph>
float walkLine(const juce::Font& font, const juce::String& text, float x, Run&& run, Glyph&& glyph)
{
    // Ordinary characters are gathered into one run and flushed before each mapped glyph and at
    // the end, so everything comes out in reading order. The return value is the x after the last
    // piece, which is the width when starting at 0.
    const auto& glyphs = glyphMap();
    const float cap = capHeight(font);
    juce::String pending;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const auto found = glyphs.find(c);
        if (found == glyphs.end())
        {
            pending += juce::String::charToString(c);
            continue;
        }
        if (pending.isNotEmpty())
        {
            run(pending, x);
            x += font.getStringWidthFloat(pending);
            pending.clear();
        }
        const auto& path = found->second;
        glyph(path, x, cap);
        // Outlines are in units of cap height, and 0.16 is the spacing for both sides together.
        // drawLabel() shifts the outline by 0.08, half of that, which leaves equal space on either
        // side.
        x += (path.getBounds().getWidth() + 0.16f) * cap;
    }
    if (pending.isNotEmpty())
    {
        run(pending, x);
        x += font.getStringWidthFloat(pending);
    }
    return x;
}
} // namespace

float capHeight(const juce::Font& font)
{
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText(font, "H", 0.0f, 0.0f);
    juce::Path outline;
    arrangement.createPath(outline);
    // The "H" stands on baseline 0 and y grows downwards, so its top is negative and the sign is
    // turned. A font that yields no outline falls back to its ascent.
    return outline.isEmpty() ? font.getAscent() : -outline.getBounds().getY();
}

void SettingsCard::drawLabel(juce::Graphics& g, const juce::Font& font, const juce::String& text, float x,
                             float baselineY)
{
    g.setFont(font);
    walkLine(
        font, text, x,
        [&](const juce::String& run, float at)
        {
            juce::GlyphArrangement line;
            line.addLineOfText(font, run, at, baselineY);
            line.draw(g);
        },
        [&](const juce::Path& path, float at, float cap)
        {
            const auto bounds = path.getBounds();
            const auto placed =
                juce::AffineTransform::translation(-bounds.getX() + 0.08f, 0.0f).scaled(cap).translated(at, baselineY);
            g.fillPath(path, placed);
        });
}

float SettingsCard::labelWidth(const juce::Font& font, const juce::String& text)
{
    if (! hasGlyphs(text))
        return font.getStringWidthFloat(text);
    return walkLine(
        font, text, 0.0f, [](const juce::String&, float) {}, [](const juce::Path&, float, float) {});
}

void SettingsCard::drawValue(juce::Graphics& g, const juce::Font& font, const juce::String& text,
                             juce::Rectangle<float> area, juce::Justification justification)
{
    if (! hasGlyphs(text))
    {
        g.setFont(font);
        g.drawText(text, area, justification, false);
        return;
    }
    const float width = labelWidth(font, text);
    const float x = justification.testFlags(juce::Justification::right)                 ? area.getRight() - width
                    : justification.testFlags(juce::Justification::horizontallyCentred) ? area.getCentreX() - width / 2
                                                                                        : area.getX();
    // drawLabel() wants a baseline, so the font's height is centred in the area and the ascent
    // added: area height 40, font height 16 and ascent 12 give 24 below the top.
    drawLabel(g, font, text, x, area.getY() + (area.getHeight() - font.getHeight()) / 2.0f + font.getAscent());
}

juce::String SettingsCard::fitValue(const juce::String& text) const
{
    // This has to stay the same size and weight as valueFont() in the row code, or values would be
    // shortened for a width they are not drawn at. A valueMaxWidth of zero means no limit.
    const auto font = cardFont(*this, 14.0f, false);
    if (metrics.valueMaxWidth > 0.0f && labelWidth(font, text) > metrics.valueMaxWidth)
        return fitText(text, font, metrics.valueMaxWidth);
    return text;
}

// Fills lines word by word and puts whatever does not fit into the last line, cut with an
// ellipsis. With room for 7 equal characters, two lines and a one-character ellipsis, "one two
// three four" becomes "one two" and "three…". A maxLines below 1 counts as 1.
juce::StringArray SettingsCard::wrapTip(const juce::String& text, const juce::Font& font, float width, int maxLines)
{
    maxLines = std::max(1, maxLines);
    juce::StringArray words;
    words.addTokens(text, " \n\r", "");
    words.removeEmptyStrings();

    juce::StringArray lines;
    juce::String line;
    int next = 0;
    for (; next < words.size(); ++next)
    {
        const auto candidate = line.isEmpty() ? words[next] : line + " " + words[next];
        if (labelWidth(font, candidate) <= width)
        {
            line = candidate;
            continue;
        }
        if (line.isEmpty() || lines.size() + 1 >= maxLines)
            break;
        lines.add(line);
        line = words[next];
    }
    if (next >= words.size() && labelWidth(font, line) <= width)
    {
        if (line.isNotEmpty())
            lines.add(line);
        return lines;
    }

    // The words left over are joined on first, then characters are dropped until the line fits
    // with its ellipsis. Trimming keeps a space from standing before the ellipsis.
    for (; next < words.size(); ++next)
        line = line.isEmpty() ? words[next] : line + " " + words[next];
    while (line.isNotEmpty() && labelWidth(font, line.trimEnd() + ellipsis()) > width)
        line = line.dropLastCharacters(1);
    lines.add(line.trimEnd() + ellipsis());
    return lines;
}

// Each stretch of other characters becomes a single hyphen, written only when another letter or
// digit follows. "RAM Preload" gives "ram-preload" and "Settings..." gives "settings", with no
// hyphen at either end.
juce::String SettingsCard::slug(const juce::String& text)
{
    juce::String result;
    bool gap = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (juce::CharacterFunctions::isLetterOrDigit(c))
        {
            if (gap && result.isNotEmpty())
                result += "-";
            gap = false;
            result += juce::String::charToString(juce::CharacterFunctions::toLowerCase(c));
        }
        else
            gap = true;
    }
    return result;
}
} // namespace halvek
