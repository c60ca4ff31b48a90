#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace halvek
{
// What a decode may take, whatever the data claims: pixels, and time as read from a clock in milliseconds (the
// high-resolution counter when none is given). Scans of a progressive JPEG count as work too.
struct DecodeLimits
{
    std::uint64_t maxPixels = std::uint64_t(1) << 25;
    double maxMilliseconds = 5000.0;
    int maxJpegScans = 200;
    std::function<double()> clock;
};

// A decoded picture, or why there is none.
struct DecodedImage
{
    juce::Image image;
    std::string problem; // empty when image is valid
};

// Decodes an encoded still image held in memory, PNG or JPEG, through the system's libpng and libjpeg under error
// handling of our own, into an ARGB software image with its alpha channel (premultiplied, as the framework keeps
// it; opaque for a JPEG). Refused with a problem text, and never read further than the data: damaged or cut data
// ("damaged PNG: ...", "damaged JPEG: ...", "JPEG cut short"), GIF and other formats ("GIF pictures are not read;
// use PNG or JPEG", "not a PNG or JPEG picture"), and sizes beyond the limits or beyond what the data can hold,
// checked before the pixels are allocated. Nothing is thrown. Any thread; keeps no state.
DecodedImage decodeImage(const void* data, std::size_t size, const DecodeLimits& limits = {});

// The same decode as an opaque RGB software image: any alpha channel is dropped, leaving the colours as stored.
// Other or damaged bytes give an invalid image.
juce::Image decodeImageWic(const void* data, std::size_t size);
} // namespace halvek
