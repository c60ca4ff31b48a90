#pragma once

#include <vector>

namespace halvek::fx
{
// The latency ring of a module whose processing delays the audio: while the
// insert is bypassed the dry signal goes through it delayed by exactly the
// module's current latency, so the chain's delay compensation still holds.
// Sized in prepare (message thread); used on the audio thread only.
class BypassDelay
{
public:
    // Sizes the ring for latencies up to maxLatency samples and clears it.
    void prepare(int maxLatency);
    void reset();

    // Delays both channels in place by latency samples (at most the prepared maximum).
    void process(float* left, float* right, int numSamples, int latency) noexcept;
    // Feeds the module's own output through, keeping the ring filled while not bypassed.
    void push(const float* left, const float* right, int numSamples, int latency) noexcept;

private:
    int wrap(int latency) noexcept;

    std::vector<float> ringLeft, ringRight;
    int index = 0;
};
} // namespace halvek::fx
