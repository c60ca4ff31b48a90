/*
 * Drives each channel through a saturating curve at four times the host rate and then filters the
 * result at the host rate. updateParameters turns the knobs and the chosen model set into gains, a
 * resting point and leak factors, and process reads these for the whole block. Inside the
 * oversampled loop two memories per channel feed back into the next sample's shift and gain. The
 * output gain undoes the input gain for small signals, so drive changes the colour more than the
 * level.
 */
#include "fx/modules/TubeDrive.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
// clang-format off
constexpr TubeDrive::Profile tubeProfile = {
    // input gain in dB at drive 0, 0.25, 0.5, 0.75, 1
    -5.039f, 3.036f, 9.635f, 19.95f, 26.23f,
    // "Triode": A0 .. A15
    0.0f, -0.318f, 1.0f, 1.234f, 5.223f, 1.008f, 1.1f, 0.5794f, 0.2144f, 32.75f, 0.029f, 20.3f, 3.13f, 1.401f, 197.9f, -0.016f,
    // "Pentode": A0 .. A15
    7.906f, -0.7661f, 1.0f, 2.844f, 3.54f, 0.0f, 0.0f, 1.381f, 0.1379f, 32.75f, 0.0061f, 63.58f, 5.0f, 1.86f, 203.8f, -1.879f,
    // overdrive boost dB, overdrive low-cut Hz, output high-pass Hz
    26.04f, 55.0f, 25.0f,
};
// clang-format on

constexpr int modelOffset = 5;
// The layout is 5 drive gains, two sets of 16 and 3 shared values, so the shared ones sit at 37,
// 38 and 39. Changing a set's size moves those indices too.
constexpr int modelSize = 16;
} // namespace

TubeDrive::TubeDrive()
{
    // model has to point into activeProfile from the start, since curve reads through it.
    activeProfile = profile();
    model = activeProfile.data() + modelOffset;
}

const TubeDrive::Profile& TubeDrive::profile() const
{
    return tubeProfile;
}

double TubeDrive::curve(double x) const
{
    // The output levels off at the knee of its side. At |x| equal to the knee, the triode exponent
    // 5.223 gives about 0.88 of the knee.
    const double knee = x >= 0.0 ? model[2] : model[3];
    const double exponent = model[4];
    return x / std::pow(std::pow(std::fabs(x) / knee, exponent) + 1.0, 1.0 / exponent);
}

void TubeDrive::prepare(double rate, int /*maxBlockSize*/)
{
    sampleRate = rate;
    for (auto& oversampler : oversamplers)
        oversampler.reset();
    for (auto& s : state)
        s = {};
    activeProfile = profile();
    bypassLine.prepare(latency);
    params.touch();
}

void TubeDrive::reset()
{
    for (auto& oversampler : oversamplers)
        oversampler.reset();
    for (auto& s : state)
        s = {};
    for (auto* filter : {&lowShelfFilter, &highShelfFilter, &outputHighPass})
        filter->clear();
    bypassLine.reset();
}

void TubeDrive::updateParameters()
{
    const auto& p = activeProfile;
    const int m = std::clamp(static_cast<int>(std::lround(params[1])), 0, 1);
    model = p.data() + modelOffset + modelSize * m;
    const float* a = model;

    overdrive = params[3] >= 0.5f;

    // Drive 1 gives d = 4, so the index stops at 3 and the fraction becomes 1, which lands on the
    // last point. Drive 0.6 gives index 2 and fraction 0.4, so 9.635 + 10.315 * 0.4, about 13.76
    // dB before the model's own offset.
    const double d = std::clamp(static_cast<double>(params[0]), 0.0, 1.0) * 4.0;
    const int i = std::min(static_cast<int>(d), 3);
    const double inputDb = p[static_cast<std::size_t>(i)] +
                           (p[static_cast<std::size_t>(i + 1)] - p[static_cast<std::size_t>(i)]) * (d - i) + a[0] +
                           (overdrive ? p[37] : 0.0);
    inputGain = std::pow(10.0, inputDb / 20.0);

    // Both halves of the bias control move the operating point up from A1.
    const double b = std::clamp(static_cast<double>(params[2]), -1.0, 1.0);
    // The triode reaches 0.782 at full positive bias and 0.69 at full negative. Both pentode
    // factors are 0, so its point stays at -0.7661.
    t = a[1] + (b >= 0.0 ? b * a[6] : -b * a[5]);

    // Subtracting the curve's value at rest makes silence come out as zero while the memories are
    // empty.
    outputOffset = curve(t);
    const double slope = (curve(t + 0.0001) - curve(t - 0.0001)) / 0.0002;
    // Dividing by the slope at the operating point and by the input gain gives unity gain for
    // small signals, overdrive boost included. The lower limit on the slope bounds the gain where
    // the curve is almost flat.
    outputGain = std::pow(10.0, params[4] / 20.0) / (std::max(slope, 0.001) * inputGain);

    const double oversampledRate = 4.0 * sampleRate;
    u = std::exp(-1000.0 / (std::max(0.1, static_cast<double>(a[9])) * oversampledRate));
    // The charge per sample scales with the sample period, as the leak u does through its
    // exponent, so the memories behave alike at different sample rates.
    v = a[8] * 1000.0 / oversampledRate;
    w = std::exp(-1000.0 / (std::max(0.1, static_cast<double>(a[11])) * oversampledRate));
    r = a[10] * 1000.0 / oversampledRate;

    lowShelfFilter.design(lowShelf, a[14], a[13], 0.707f, sampleRate);
    highShelfFilter.design(highShelf, 6000.0f, a[15], 0.5f, sampleRate);
    outputHighPass.design(highPass, p[39], 0.0f, 0.707f, sampleRate);
    outputHighPass.active = 1;

    lowCut = 1.0 / (1.0 + 6.28318530717958 * p[38] / sampleRate);
}

void TubeDrive::process(float* left, float* right, int numSamples)
{
    if (params.takeChanges(context))
        updateParameters();

    const double a7 = model[7], a12 = model[12];
    float* io[2] = {left, right};
    for (int c = 0; c < 2; ++c)
    {
        auto& s = state[c];
        auto& oversampler = oversamplers[c];
        for (int i = 0; i < numSamples; ++i)
        {
            double x = io[c][i];
            if (overdrive)
            {
                // A first-order high-pass at the host rate, ahead of the gain, keeps lows out of
                // the overdriven curve. At 48 kHz lowCut is about 0.993 for 55 Hz.
                const double y = lowCut * (x - s.lowCutIn + s.lowCutOut);
                s.lowCutIn = x;
                s.lowCutOut = y;
                x = y;
            }
            auto q = oversampler.upsample(x * inputGain);
            for (auto& x4 : q)
            {
                // tanh limits the bias shift to a12, and s2 never goes below zero, so the
                // exponential can only lower the gain. The stage reads the memories before they
                // are updated, which avoids solving a feedback equation for each sample.
                const double stage = a12 * std::tanh(s.s1 / a12) + std::exp(-s.s2) * x4 + t;
                // Conduction starts once the stage falls below -a7. It raises s1, which pushes
                // later samples up and so reduces further conduction.
                const double conduction = std::max(0.0, -a7 - stage);
                s.s2 = w * s.s2 + r * conduction;
                s.s1 = u * s.s1 + v * conduction;
                x4 = curve(stage) - outputOffset;
            }
            io[c][i] = static_cast<float>(oversampler.downsample(q) * outputGain);
        }
    }
    outputHighPass.process(left, right, numSamples);
    lowShelfFilter.process(left, right, numSamples);
    highShelfFilter.process(left, right, numSamples);
    bypassLine.push(left, right, numSamples, latency);
}

void TubeDrive::processBypassed(float* left, float* right, int numSamples)
{
    bypassLine.process(left, right, numSamples, latency);
}

std::unique_ptr<Module> makeTubeDrive()
{
    return std::make_unique<TubeDrive>();
}
} // namespace halvek::fx
