#pragma once

#include "fx/Module.h"
#include "fx/dsp/ParamRamp.h"

#include <cstdint>
#include <limits>

namespace halvek::fx
{
// A second-order section in double precision with float input and output:
// (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). Audio thread only.
struct MatchedSection
{
    // Both channels through the shared coefficients; nothing while not enabled.
    void process(float* left, float* right, int numSamples) noexcept;
    // One channel (0 left, 1 right) with that channel's state.
    void processChannel(int channel, float* samples, int numSamples) noexcept;
    void clear() noexcept;

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double state[4] = {}; // first left, first right, second left, second right
    std::uint8_t enabled = 0;
};

// Designs a section from an analog prototype by matched second-order design:
// poles by impulse invariance, numerator fitted to the prototype's magnitude
// at 0 Hz, Nyquist and one match frequency, so the digital response follows
// the analog one up to Nyquist. The prototype is
// gain (s^2 + s wz/qz + wz^2) / (s^2 + s wp/qp + wp^2), or with lowPass
// wp^2 / (s^2 + s wp/qp + wp^2). Writes the coefficients only.
void designMatched(MatchedSection& section, double fz, double qz, double fp, double qp, double gain, double sampleRate,
                   bool lowPass);

// Squared magnitude of that prototype at f Hz.
double prototypeMagnitude(double f, double fz, double qz, double fp, double qp, double gain, bool lowPass);

// A smoothed band of matched sections, one per channel, each channel with its
// own frequency and gain offset. Audio thread only, except prepare.
class MatchedBand
{
public:
    enum Type : int
    {
        Bell = 0,
        LowShelf = 1,
        HighShelf = 2,
        LowPass = 3, // its gain only switches it: 0 off, anything else on
    };

    explicit MatchedBand(int bandType = Bell) noexcept : type(bandType) {}

    void set(int newType, double frequencyHz, double gainDb, double q, const ProcessContext& context) noexcept;
    void prepare(double rate) noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    void clear() noexcept;
    // Owners that rewrite the channel offsets call this so the next chunk redesigns.
    void invalidateDesign() noexcept { lastFrequency = std::numeric_limits<float>::quiet_NaN(); }

    double sampleRate = 48000.0;
    int type;
    ParamRamp frequency{10.0f}; // log2 of Hz
    ParamRamp gain{0.0f};       // dB
    ParamRamp q{0.707f};
    std::uint8_t justPrepared = 1;
    float lastFrequency = std::numeric_limits<float>::quiet_NaN();
    float lastGain = std::numeric_limits<float>::quiet_NaN();
    float lastQ = std::numeric_limits<float>::quiet_NaN();
    float frequencyOffset[2] = {0.0f, 0.0f}; // octaves, left and right
    float gainOffset[2] = {0.0f, 0.0f};      // dB, left and right
    MatchedSection sections[2];              // section 0 serves the left channel, 1 the right

private:
    void redesign(int channel, float f, float g, float bandQ) noexcept;
};
} // namespace halvek::fx
