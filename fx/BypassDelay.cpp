/*
 * Delays a stereo signal by a whole number of samples. process writes the input into the ring and
 * reads it back late, while push only writes; both move the same index, so either can take over
 * from the other without a gap in the stored audio.
 */
#include "fx/BypassDelay.h"

#include <algorithm>

namespace halvek::fx
{
void BypassDelay::prepare(int maxLatency)
{
    // One slot more than the longest latency, because a sample is written before the oldest one is
    // read.
    const auto size = static_cast<std::size_t>(std::max(0, maxLatency) + 1);
    ringLeft.assign(size, 0.0f);
    ringRight.assign(size, 0.0f);
    index = 0;
}

void BypassDelay::reset()
{
    std::fill(ringLeft.begin(), ringLeft.end(), 0.0f);
    std::fill(ringRight.begin(), ringRight.end(), 0.0f);
    index = 0;
}

int BypassDelay::wrap(int latency) noexcept
{
    const int size = static_cast<int>(ringLeft.size());
    const int length = std::clamp(latency, 0, std::max(0, size - 1)) + 1;
    // A latency that shrank at run time restarts the ring.
    if (index >= length)
        index = 0;
    return length;
}

void BypassDelay::process(float* left, float* right, int numSamples, int latency) noexcept
{
    if (ringLeft.empty())
        return;
    const int length = wrap(latency);
    for (int i = 0; i < numSamples; ++i)
    {
        ringLeft[static_cast<std::size_t>(index)] = left[i];
        ringRight[static_cast<std::size_t>(index)] = right[i];
        if (++index == length)
            index = 0;
        // The next slot holds the sample from length - 1 steps ago: latency 3 uses 4 slots, so
        // after writing slot 0 it reads slot 1. With latency 0 it is the slot just written.
        left[i] = ringLeft[static_cast<std::size_t>(index)];
        right[i] = ringRight[static_cast<std::size_t>(index)];
    }
}

void BypassDelay::push(const float* left, const float* right, int numSamples, int latency) noexcept
{
    if (ringLeft.empty())
        return;
    const int length = wrap(latency);
    for (int i = 0; i < numSamples; ++i)
    {
        ringLeft[static_cast<std::size_t>(index)] = left[i];
        ringRight[static_cast<std::size_t>(index)] = right[i];
        if (++index == length)
            index = 0;
    }
}
} // namespace halvek::fx
