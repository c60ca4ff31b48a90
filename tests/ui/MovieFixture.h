#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace halvek::test
{
// A small "HMV1" movie: the header, then one PNG frame per colour, each a solid image of the given size.
struct MovieBytes
{
    std::uint32_t count = 0;
    std::uint32_t fps = 10;
    std::uint32_t width = 0, height = 0;
    std::vector<juce::Colour> frames;
    // Bytes cut off the end of the last frame.
    std::size_t truncateLast = 0;
    const char* magic = "HMV1";

    static void put32(juce::MemoryOutputStream& out, std::uint32_t v) { out.writeInt(static_cast<int>(v)); }

    static juce::MemoryBlock png(juce::Colour colour, int w, int h)
    {
        juce::Image image(juce::Image::RGB, w, h, false);
        image.clear(image.getBounds(), colour);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream(image, out);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock build() const
    {
        juce::MemoryOutputStream out;
        out.write(magic, 4);
        put32(out, count);
        put32(out, fps);
        put32(out, width);
        put32(out, height);
        for (const auto& colour : frames)
        {
            const auto image = png(colour, static_cast<int>(width), static_cast<int>(height));
            put32(out, static_cast<std::uint32_t>(image.getSize()));
            out.write(image.getData(), image.getSize());
        }
        auto block = out.getMemoryBlock();
        block.setSize(block.getSize() - truncateLast);
        return block;
    }

    // count frames of distinct colours.
    static MovieBytes of(int frameCount, int w, int h, int framesPerSecond = 10)
    {
        MovieBytes m;
        m.count = static_cast<std::uint32_t>(frameCount);
        m.fps = static_cast<std::uint32_t>(framesPerSecond);
        m.width = static_cast<std::uint32_t>(w);
        m.height = static_cast<std::uint32_t>(h);
        for (int i = 0; i < frameCount; ++i)
            m.frames.push_back(colourOf(i));
        return m;
    }

    static juce::Colour colourOf(int frame)
    {
        return juce::Colour::fromHSV(static_cast<float>(frame % 12) / 12.0f, 0.9f, 0.3f + 0.05f * (frame % 10), 1.0f);
    }
};

// Paints a component into an image at one pixel per pixel.
inline juce::Image paintedImage(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, std::max(1, c.getWidth()), std::max(1, c.getHeight()), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}
} // namespace halvek::test
