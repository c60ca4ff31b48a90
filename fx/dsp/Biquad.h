#pragma once

#include <cstdint>

namespace halvek::fx
{
// Filter types of designBiquad; any other code designs a peaking filter.
enum BiquadType : int
{
    peaking = 0,
    lowShelf = 1,
    highShelf = 2,
    highPass = 3,
    lowPass = 4,
    notch = 5,
    bandPass = 6, // 0 dB peak gain
    allPass = 7,
};

// What designBiquad reads; callers may keep it at the head of a larger record.
struct BiquadSpec
{
    int type = peaking;
    float frequency = 1000.0f; // Hz
    float gainDb = 0.0f;
    float q = 0.707f;
};

// Already divided by a0: y = b0 x + b1 x[-1] + b2 x[-2] - a1 y[-1] - a2 y[-2].
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// Second-order sections after the Audio EQ Cookbook, designed in double
// precision. A Q below 0.0001 is taken as 0.0001.
BiquadCoefficients designBiquad(const BiquadSpec& spec, double sampleRate);

// A stereo biquad in transposed direct form II, in float. Audio thread for
// process and clear; design runs wherever its owner updates parameters.
struct Biquad
{
    // Designs at min(frequency, 0.45 x rate) and becomes active when gainDb is
    // not 0; owners of gainless types (high-pass, low-pass) set active themselves.
    void design(int type, float frequency, float gainDb, float q, double sampleRate) noexcept;
    // Filters both channels in place; does nothing while inactive.
    void process(float* left, float* right, int n) noexcept;
    void clear() noexcept;

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    std::uint8_t active = 0;
    float leftS1 = 0.0f, rightS1 = 0.0f, leftS2 = 0.0f, rightS2 = 0.0f;
};
} // namespace halvek::fx
