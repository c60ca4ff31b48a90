#pragma once

#include <cstdint>
#include <vector>

namespace halvek::sampler
{
// Rational polyphase sample-rate converter (Kaiser-windowed sinc, optionally
// minimum phase). Used while assets load, never on the audio thread: prepare
// designs the filter, then process converts consecutive blocks and carries the
// filter state between them. One converter per conversion; not thread-safe.
class Resampler
{
public:
    struct Spec
    {
        float attenuationDb = 140.0f;   // stop-band attenuation, 20 .. 200
        float transitionPercent = 5.0f; // of the lower rate's Nyquist frequency, (0, 99]
        int32_t phase = 0;              // 1 = minimum phase, anything else linear phase
    };

    struct Design
    {
        int64_t up = 1;
        int64_t down = 1;
        int64_t tapsPerPhase = 0;
        double latency = 0.0;            // samples of the up-sampled rate, extra delay included
        std::vector<float> phases;       // up x tapsPerPhase, each phase reversed, unit gain at 0 Hz
        std::vector<float> coefficients; // the padded prototype in single precision
        std::vector<double> prototype;   // extra-delay zeros, the filter, zeros to a multiple of up
    };

    // extraDelay is in samples of the up-sampled rate. False on bad arguments or
    // when the ratio needs more than 4096 phases; the converter is then unusable.
    bool prepare(double inputRate, double outputRate, int32_t blockSize, int32_t channels, const Spec& spec,
                 int32_t extraDelay = 0);

    // Output samples of delay (0 in pass-through).
    double latency() const;
    // Room an output channel needs for n input frames.
    int32_t maxOutput(int32_t n) const;

    // Converts n (at most the block size) frames of every channel; returns the
    // frames written to each output channel.
    int32_t process(const float* const* input, int32_t n, float* const* output);

    const Design& design() const { return filter; }
    bool isPassThrough() const { return passThrough; }

    // The filter design alone (no state), as prepare makes it. Empty phases when
    // no filter can be made.
    static Design makeDesign(double inputRate, double outputRate, const Spec& spec, int32_t extraDelay);
    // About how many multiply-adds converting inputFrames frames of channelCount channels costs, designing the
    // filter included; 0 without conversion, infinity when no filter can be made.
    static double estimatedWork(double inputRate, double outputRate, const Spec& spec, double inputFrames,
                                int32_t channelCount);
    // Kaiser window beta for an attenuation in dB.
    static double kaiserBeta(double attenuationDb);

private:
    Design filter;
    bool passThrough = false;
    std::vector<std::vector<float>> history;
    std::vector<std::vector<float>> work;
    int64_t phase = 0;
    int64_t carry = 0;
    int32_t channels = 0;
    int32_t blockSize = 0;
};

// Converts the first channelCount channels of a decoded asset from assetRate to
// targetRate in place, the filter's delay trimmed from the start; the result
// has round(frames x target / asset) frames. False when no converter can be made.
bool convertAssetRate(int channelCount, double assetRate, double targetRate, std::vector<std::vector<float>>& channels);
} // namespace halvek::sampler
