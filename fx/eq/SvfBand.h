#pragma once

#include "fx/Module.h"
#include "fx/dsp/ParamRamp.h"

#include <cstdint>
#include <limits>

namespace halvek::fx
{
// A smoothed EQ band on a zero-delay-feedback state-variable filter (Simper's
// linear trapezoidal form), in single precision. Frequency (as log2 Hz), gain
// and Q glide through ramps; coefficients are redesigned at most once per
// 16-sample chunk. Audio thread only, except prepare.
class SvfBand
{
public:
    enum Type : int
    {
        Bell = 0,
        LowShelf = 1,
        HighShelf = 2,
        HighPass = 3,
        LowPass = 4,
        HighPass18 = 5, // second-order high-pass then first-order, 18 dB per octave
    };

    struct Coefficients
    {
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        float m0 = 1.0f, m1 = 0.0f, m2 = 0.0f;
        float onePole = 0.0f;
    };

    explicit SvfBand(int bandType = Bell) noexcept : type(bandType) {}

    // Takes the band's new settings; the ramps follow context.change, except
    // right after construction or prepare, when they jump.
    void set(int newType, float frequencyHz, float gainDb, float q, const ProcessContext& context) noexcept;
    void prepare(double rate) noexcept;
    void clear() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    Coefficients design(float log2Frequency, float gainDb, float q) const noexcept;

    // Owners that rewrite the channel offsets call this so the next chunk redesigns.
    void invalidateDesign() noexcept;

    double sampleRate = 48000.0;
    int type;
    ParamRamp frequency{10.0f}; // log2 of Hz
    ParamRamp gain{0.0f};       // dB
    ParamRamp q{0.707f};
    std::uint8_t justPrepared = 1;
    std::uint8_t enabled = 1; // decides activity of the filter types
    Coefficients coefficients[2];
    // The ramp values the coefficients came from; NaN forces a redesign.
    float lastFrequency = std::numeric_limits<float>::quiet_NaN();
    float lastGain = std::numeric_limits<float>::quiet_NaN();
    float lastQ = std::numeric_limits<float>::quiet_NaN();
    float frequencyOffset[2] = {0.0f, 0.0f}; // octaves, left and right
    float gainOffset[2] = {0.0f, 0.0f};      // dB, left and right
    std::uint8_t channelsDiffer = 0;
    float state[2][3] = {}; // per channel: first integrator, second integrator, one-pole

private:
    bool isActive() const noexcept;
    void runChannel(const Coefficients& c, float* s, float* x, int n) const noexcept;
};
} // namespace halvek::fx
