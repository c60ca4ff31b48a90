#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace halvek::test
{
// The colour of frame i of a generated sprite sheet: distinct, opaque, and easy to tell apart in a painted image.
inline juce::Colour frameColour(int i)
{
    static const juce::Colour colours[] = {juce::Colour(0xffc03020), juce::Colour(0xff20a040),
                                           juce::Colour(0xff2040d0), juce::Colour(0xffe0c020),
                                           juce::Colour(0xff8020c0), juce::Colour(0xff20c0c0)};
    return colours[i % 6];
}

// A sheet of `frames` numbered frames of w x h, side by side or stacked; frame i is solid frameColour(i + first).
inline juce::Image spriteSheet(int w, int h, int frames, bool horizontal, int first = 0)
{
    juce::Image image(juce::Image::ARGB, horizontal ? w * frames : w, horizontal ? h : h * frames, true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    for (int i = 0; i < frames; ++i)
    {
        g.setColour(frameColour(i + first));
        g.fillRect(horizontal ? i * w : 0, horizontal ? 0 : i * h, w, h);
    }
    return image;
}

inline std::string pngBytes(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

inline bool writePng(const juce::File& file, const juce::Image& image)
{
    file.getParentDirectory().createDirectory();
    const auto bytes = pngBytes(image);
    return file.replaceWithData(bytes.data(), bytes.size());
}
} // namespace halvek::test
