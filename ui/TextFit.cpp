/*
 * Shortens text to a pixel width by measuring ever shorter candidates, and looks up code points in
 * a table of outlines.
 */
#include "ui/TextFit.h"

#include "platform/TextHelpers.h"

namespace halvek
{
const juce::String& ellipsis()
{
    static const juce::String mark = juce::String::charToString((juce::juce_wchar)0x2026);
    return mark;
}

juce::String fitText(const juce::String& text, const juce::Font& font, float maxWidth)
{
    if (font.getStringWidthFloat(text) <= maxWidth)
        return text;

    // Counts down from the longest candidate, so the first that fits is the one keeping most text.
    // Each pass measures a whole string, so long texts cost more.
    for (int n = text.length() - 1; n >= 1; --n)
    {
        const auto candidate = detail::shortenMiddle(text, n, ellipsis());
        if (font.getStringWidthFloat(candidate) <= maxWidth)
            return candidate;
    }
    return ellipsis();
}

const std::map<juce::juce_wchar, juce::Path>& glyphMap()
{
    static const std::map<juce::juce_wchar, juce::Path> outlines;
    return outlines;
}

bool hasGlyphs(const juce::String& text)
{
    const auto& outlines = glyphMap();
    if (outlines.empty())
        return false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (outlines.count(p.getAndAdvance()) != 0)
            return true;
    return false;
}
} // namespace halvek
