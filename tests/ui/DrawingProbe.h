#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>

namespace halvek::test
{
// An opaque canvas of one colour to paint on.
inline juce::Image canvas(int width, int height, juce::Colour background)
{
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(background);
    return image;
}

// Paints a component with its children into an image of its size over a background.
inline juce::Image paintComponent(juce::Component& component, juce::Colour background)
{
    auto image = canvas(component.getWidth(), component.getHeight(), background);
    juce::Graphics g(image);
    component.paintEntireComponent(g, true);
    return image;
}

// True when the colours differ by at most tolerance in every channel (alpha ignored).
inline bool near(juce::Colour a, juce::Colour b, int tolerance = 1)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// A colour as the image shows it over an opaque background (the image is premultiplied ARGB).
inline juce::Colour at(const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt((int)std::floor(p.x), (int)std::floor(p.y));
}

// The point at an angle (radians clockwise from twelve o'clock) and radius around a centre.
inline juce::Point<float> onCircle(juce::Point<float> centre, float radius, float angle)
{
    return centre.getPointOnCircumference(radius, angle);
}

// Counts pixels of an image close to a colour.
inline int countNear(const juce::Image& image, juce::Colour colour, int tolerance = 1)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += near(image.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// True when both images have the same size and every pixel alike.
inline bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Pixels of an area (clipped to the image) whose brightness differs by more than threshold from the area's own
// ground, read inset pixels in from its top-left corner: the text and marks drawn there.
inline int inkIn(const juce::Image& image, juce::Rectangle<int> area, float threshold = 0.25f, int inset = 2)
{
    area = area.getIntersection(image.getBounds());
    if (area.isEmpty())
        return 0;
    const float ground = image.getPixelAt(area.getX() + inset, area.getY() + inset).getBrightness();
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += std::abs(image.getPixelAt(x, y).getBrightness() - ground) > threshold ? 1 : 0;
    return ink;
}
} // namespace halvek::test
