#pragma once

// A host's automation lane for "Master" and the gains the processor should apply for it, shared by the processor's
// timeline tests and the plug-in's: the host sets the lane's value before every block; the output level glides to
// each block's value over floor(rate x 0.02) samples from where it stood, and its gain runs evenly over a block
// between its values at the block's edges.
#include <algorithm>
#include <cmath>
#include <vector>

namespace halvek::test
{
// The lane in dB, on the 0.1 dB steps of the "Master" range (-60 ... 12 dB): 0 dB, down to -24 dB over a second,
// held, up to -6 dB over half a second.
inline double masterLaneDb(int sample, double rate)
{
    const double t = sample / rate;
    double db = -6.0;
    if (t < 0.25)
        db = 0.0;
    else if (t < 1.25)
        db = -24.0 * (t - 0.25);
    else if (t < 1.5)
        db = -24.0;
    else if (t < 2.0)
        db = -24.0 + 36.0 * (t - 1.5);
    return std::round(db * 10.0) / 10.0;
}

// "Master"'s normalised value for a level in dB.
inline float masterValue(double db)
{
    return static_cast<float>((db + 60.0) / 72.0);
}

// The gains the processor applies, block by block, for the values the host sets.
class OutputGlide
{
public:
    explicit OutputGlide(double rate) : glide(static_cast<int>(std::floor(rate * 0.02))) {}

    // A block of n samples whose value is `db`: its gains are appended.
    void block(double db, int n)
    {
        const double target = std::pow(10.0, db / 20.0);
        if (target != aim)
        {
            aim = target;
            remaining = glide;
            step = (aim - current) / glide;
        }
        const double start = current;
        current = n < remaining ? current + n * step : aim;
        remaining = std::max(0, remaining - n);
        for (int i = 0; i < n; ++i)
            gains.push_back(start + (i + 1) * (current - start) / n);
    }

    std::vector<double> gains;

private:
    int glide;
    double current = 1.0, aim = 1.0, step = 0.0;
    int remaining = 0;
};

// The largest distance in dB between the gain that took an unautomated render to an automated one and the gain
// expected, over the first two channels where the unautomated render is above -60 dBFS.
template <typename Channels>
double worstGainErrorDb(const Channels& automated, const Channels& plain, const std::vector<double>& expected)
{
    double worst = 0.0;
    for (std::size_t c = 0; c < std::min<std::size_t>(2, std::min(automated.size(), plain.size())); ++c)
        for (std::size_t i = 0; i < std::min({automated[c].size(), plain[c].size(), expected.size()}); ++i)
            if (std::abs(plain[c][i]) > 1.0e-3f)
            {
                const double ratio = std::abs(static_cast<double>(automated[c][i]) / plain[c][i]) / expected[i];
                worst = std::max(worst, std::abs(20.0 * std::log10(ratio)));
            }
    return worst;
}
} // namespace halvek::test
