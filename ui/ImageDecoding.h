#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace halvek
{
// Decodes an encoded still image held in memory (PNG or JPEG) into an opaque RGB software image; any alpha
// channel is dropped, leaving the colours as stored. Other or damaged bytes give an invalid image; nothing is
// thrown and nothing larger than the data can hold is allocated. Safe on any thread; keeps no state.
juce::Image decodeImageWic(const void* data, std::size_t size);
} // namespace halvek
