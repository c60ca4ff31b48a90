#pragma once

#include <cstddef>
#include <vector>

namespace halvek::fx
{
// A stereo pre-delay over two rings of equal length: writes the block into
// the rings at write and reads it back delay samples late (delay below the
// ring length) into the outputs. Returns the next write position. Audio
// thread; the rings are sized at prepare.
inline int predelayBlock(std::vector<float>& ringLeft, std::vector<float>& ringRight, int write, int delay,
                         const float* left, const float* right, float* outLeft, float* outRight, int n) noexcept
{
    const int length = static_cast<int>(ringLeft.size());
    for (int i = 0; i < n; ++i)
    {
        ringLeft[static_cast<std::size_t>(write)] = left[i];
        ringRight[static_cast<std::size_t>(write)] = right[i];
        int read = write - delay;
        if (read < 0)
            read += length;
        outLeft[i] = ringLeft[static_cast<std::size_t>(read)];
        outRight[i] = ringRight[static_cast<std::size_t>(read)];
        if (++write == length)
            write = 0;
    }
    return write;
}
} // namespace halvek::fx
