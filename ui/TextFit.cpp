#include "ui/TextFit.h"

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

    const int length = text.length();
    for (int n = length - 1; n >= 1; --n)
    {
        const int headLength = (n + 1) / 2;
        const int tailLength = n / 2;
        const auto head = text.substring(0, headLength).trimEnd();
        const auto tail = text.substring(length - tailLength).trimStart();
        const auto candidate = head + ellipsis() + tail;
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
