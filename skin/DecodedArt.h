#pragma once

#include <juce_graphics/juce_graphics.h>

#include <mutex>
#include <string>

namespace halvek::drums::skin
{
// The decoded picture of one image of a skin, shared by every copy of that skin.
// Thread contract: an art worker fills it once while holding `mutex`; readers take `mutex` (or only try it
// while painting) before they look at `image` or `ready`.
struct DecodedArt
{
    std::mutex mutex;
    juce::Image image;   // the frames stacked top to bottom once prepared
    std::string problem; // why the picture could not be read, once prepared; empty when it could
    bool ready = false;

    // Drops the prepared picture so that it is decoded again when next needed. The caller holds `mutex`.
    void release()
    {
        image = {};
        problem.clear();
        ready = false;
    }
};
} // namespace halvek::drums::skin
