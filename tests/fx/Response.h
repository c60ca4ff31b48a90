#pragma once

#include "fx/Module.h"

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

namespace halvek::fx::test
{
struct StereoResponse
{
    std::vector<float> left, right;
};

// The impulse response of anything that processes a stereo block in place,
// run in blocks of the given size.
inline StereoResponse impulseResponse(const std::function<void(float*, float*, int)>& process, int length,
                                      int block = 256)
{
    StereoResponse r{std::vector<float>(static_cast<std::size_t>(length), 0.0f),
                     std::vector<float>(static_cast<std::size_t>(length), 0.0f)};
    r.left[0] = r.right[0] = 1.0f;
    for (int offset = 0; offset < length; offset += block)
        process(r.left.data() + offset, r.right.data() + offset, std::min(block, length - offset));
    return r;
}

// The module's own output for an impulse, through the engine's calling sequence.
inline StereoResponse moduleResponse(Module& module, int length, int block = 256)
{
    return impulseResponse([&](float* l, float* r, int n) { runModule(module, ProcessContext{}, l, r, n); }, length,
                           block);
}

// Magnitude in dB of a measured impulse response at a frequency.
inline double responseDb(const std::vector<float>& ir, double frequency, double sampleRate)
{
    std::complex<double> sum = 0.0;
    const double w = -2.0 * std::numbers::pi * frequency / sampleRate;
    const std::complex<double> rotation = std::polar(1.0, w);
    std::complex<double> phasor = 1.0;
    for (std::size_t n = 0; n < ir.size(); ++n)
    {
        sum += static_cast<double>(ir[n]) * phasor;
        phasor *= rotation;
        // Renormalise now and then so rounding does not let the phasor drift.
        if ((n & 1023) == 1023)
            phasor = std::polar(1.0, w * static_cast<double>(n + 1));
    }
    return 20.0 * std::log10(std::abs(sum));
}

// The largest magnitude over a logarithmic sweep, and where it was found.
struct Peak
{
    double db, frequency;
};

inline Peak peakDb(const std::vector<float>& ir, double from, double to, double sampleRate, int pointsPerOctave = 96,
                   bool lowest = false)
{
    Peak best{lowest ? 1e9 : -1e9, from};
    const double step = std::exp2(1.0 / pointsPerOctave);
    for (double f = from; f <= to; f *= step)
    {
        const double db = responseDb(ir, f, sampleRate);
        if (lowest ? db < best.db : db > best.db)
            best = {db, f};
    }
    return best;
}

// The smallest magnitude over a logarithmic sweep.
inline Peak troughDb(const std::vector<float>& ir, double from, double to, double sampleRate, int pointsPerOctave = 96)
{
    return peakDb(ir, from, to, sampleRate, pointsPerOctave, true);
}
} // namespace halvek::fx::test
