/*
 * Builds each embedded typeface once, in a function-local static, and makes fonts from them with
 * letter spacing given in pixels.
 */
#include "ui/Typefaces.h"

#include "BinaryData.h"

namespace halvek
{
namespace
{
juce::Typeface::Ptr embedded(const char* resource)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource(resource, size);
    jassert(data != nullptr); // the fonts are part of the program
    // Where assertions are compiled out, a missing resource ends here and gives a null typeface.
    if (data == nullptr)
        return {};
    return juce::Typeface::createSystemTypefaceFor(data, (size_t)size);
}
} // namespace

juce::Typeface::Ptr regularTypeface()
{
    static const juce::Typeface::Ptr face = embedded("MontserratRegular_ttf");
    return face;
}

juce::Typeface::Ptr mediumTypeface()
{
    static const juce::Typeface::Ptr face = embedded("MontserratMedium_ttf");
    return face;
}

juce::Typeface::Ptr semiboldTypeface()
{
    static const juce::Typeface::Ptr face = embedded("MontserratSemiBold_ttf");
    return face;
}

juce::Font uiFont(int kind, float size, float tracking)
{
    // A size of 8.2 gives a height of 10. The kerning factor is a share of that height, so
    // tracking of 0.5 pixels becomes 0.05.
    const float height = size / 0.82f;
    const auto face = kind == 1 || kind == 2 ? mediumTypeface() : kind == 3 ? semiboldTypeface() : regularTypeface();
    return juce::Font(face).withHeight(height).withExtraKerningFactor(tracking / height);
}

juce::Font trackedFont(const juce::Typeface::Ptr& typeface, float size, float tracking)
{
    // A size of 0 would otherwise divide by zero.
    return juce::Font(typeface).withHeight(size).withExtraKerningFactor(size > 0.0f ? tracking / size : 0.0f);
}
} // namespace halvek
