/*
 * Delays audio in place through a ring in which position marks the next slot to write, also the
 * oldest sample. Recording and delaying advance it alike, so history stays continuous when the
 * delay changes between calls. Clearing zeroes that history and rewinds.
 */
#include "sampler/DelayLine.h"

#include <algorithm>

namespace halvek::sampler
{
DelayLine::DelayLine(int capacity) : ring(static_cast<std::size_t>(std::max(0, capacity)), 0.0f) {}

void DelayLine::clear() noexcept
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    position = 0;
}

void DelayLine::write(const float* buffer, int n) noexcept
{
    const int size = this->size();
    if (size == 0 || n <= 0)
        return;
    // Only the newest ring-size samples can ever be read back.
    if (n > size)
    {
        // Moves on as if the skipped samples had been stored: size 8, position 3, n 10 gives 5.
        position = (position + (n - size)) % size;
        buffer += n - size;
        n = size;
    }
    while (n > 0)
    {
        const int run = std::min(n, size - position);
        std::copy(buffer, buffer + run, ring.begin() + position);
        buffer += run;
        n -= run;
        position = (position + run) % size;
    }
}

void DelayLine::process(float* buffer, int n, int delay) noexcept
{
    const int size = this->size();
    if (size < 2)
        return;
    if (delay <= 0)
    {
        write(buffer, n);
        return;
    }
    const int d = std::min(size - 1, delay);
    float kept[64];
    int done = 0;
    while (done < n)
    {
        // At most d samples per piece, so no read reaches a slot this piece has yet to write.
        const int piece = std::min({n - done, d, 64});
        float* out = buffer + done;
        // The output overwrites the input, so the input is saved first for the ring.
        std::copy(out, out + piece, kept);
        int read = position - d;
        if (read < 0)
            read += size;
        for (int i = 0; i < piece; ++i)
        {
            out[i] = ring[static_cast<std::size_t>(read)];
            if (++read == size)
                read = 0;
        }
        for (int i = 0; i < piece; ++i)
        {
            ring[static_cast<std::size_t>(position)] = kept[i];
            if (++position == size)
                position = 0;
        }
        done += piece;
    }
}
} // namespace halvek::sampler
