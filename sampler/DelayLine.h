#pragma once

#include <vector>

namespace halvek::sampler
{
// A fixed ring of samples used for latency compensation and alignment in the
// engine's mixer pass. Sized once when the engine is built; audio thread only.
class DelayLine
{
public:
    // The longest delay a line can give; the ring holds one sample more.
    static constexpr int maxDelay = 16384;

    explicit DelayLine(int capacity = maxDelay + 1);

    // Delays buffer in place by delay samples (capped at the ring size - 1);
    // a delay of 0 or less only records the samples.
    void process(float* buffer, int n, int delay) noexcept;
    // Records the samples without changing them.
    void write(const float* buffer, int n) noexcept;
    void clear() noexcept;

    int size() const noexcept { return static_cast<int>(ring.size()); }

private:
    std::vector<float> ring;
    int position = 0;
};
} // namespace halvek::sampler
