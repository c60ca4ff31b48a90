#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace halvek
{
// Decodes an encoded still image held in memory (any format the framework reads: PNG, JPEG, GIF) into an
// opaque RGB software image; any alpha channel is dropped, leaving the colours as stored. Bytes that no
// format reads give an invalid image; nothing is thrown. Safe on any thread.
juce::Image decodeImageWic(const void* data, std::size_t size);
} // namespace halvek
