#pragma once

#include <vector>

namespace halvek
{
// The crossfade between the processed output and the dry input delayed by the
// processor's latency, driven by the host bypass. Prepared on the host's
// prepare thread; begin and end run on the audio thread and never allocate.
class BypassFader
{
public:
    struct Channel
    {
        std::vector<float> ring;       // the delayed input, one second at most
        std::vector<float> delayedDry; // this block's dry signal, delayed
        int delay = 0;
        int position = 0;
        int fadeLength = 1;
        float target = 0.0f; // 1 dry, 0 processed
        float current = 0.0f;
        bool started = false;
        bool dryActive = false;
    };

    struct Begin
    {
        bool resetDone = false;
        bool processedNeeded = true;
    };

    static constexpr int maxBypassedCount = 0x1000000;

    // curve 1 is a raised cosine; any other value an equal-power sine/cosine pair.
    void prepare(int curve, double sampleRate, int channels, int blockSize, int ringCapacity, double fadeMs);
    // Clamps the dry delay to the ring and empties the rings.
    void setDelay(int samples) noexcept;
    // Starts every channel at the dry (bypass on) or processed position without a fade.
    void startAt(bool bypassOn) noexcept;

    Begin begin(float* const* channels, int channelCount, int numSamples, bool resetLines) noexcept;
    void end(float* const* channels, int channelCount, int numSamples) noexcept;

    // Bit 0 follows the host bypass parameter; bypass is on while any bit is set.
    int stateBits = 0;
    int delay = 0;
    int bypassedSamples = 0;
    int holdOff = 0;
    bool wasBypassed = false;
    bool fullyBypassed = false;
    int curve = 1;
    std::vector<Channel> channels;

private:
    void runDelay(Channel& channel, const float* input, int numSamples) noexcept;
};
} // namespace halvek
