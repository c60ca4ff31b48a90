/*
 * Applies a memoryless soft clip: each sample is scaled into a curve table and the result is
 * multiplied by one output gain. process calls updateParameters only when a change is reported, so
 * both factors stay constant within a block.
 */
#include "fx/modules/Saturation.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
constexpr Saturation::Profile saturationProfile = {0.0783f, 5.159f, 1.3206f, 0.6879f};
constexpr double tableSpan = 40.0;
} // namespace

const Saturation::Profile& Saturation::profile() const
{
    return saturationProfile;
}

void Saturation::prepare(double /*sampleRate*/, int /*maxBlockSize*/)
{
    params.touch();
    table.build(profile()[3], tableSpan);
}

void Saturation::updateParameters()
{
    const double amount = std::clamp(params[0], 0.0f, 1.0f);
    const double c = 200.0 * amount;
    activeProfile = profile();
    const double k = activeProfile[0], p = activeProfile[1], n = activeProfile[2];

    // Near 1 for small c, near c x k for large c.
    const double driveLaw = std::pow(std::pow(c * k, p) + 1.0, 1.0 / p);
    // n divides the input here and multiplies the output below.
    inputScale = static_cast<float>(driveLaw / n);

    // c is capped at 100, so this loss stops growing at amount 0.5, where o is about 0.28.
    const float step = std::floor(std::clamp(static_cast<float>(c), 0.0f, 100.0f) * 9.99f);
    const double o = std::pow((396802.0 - 137.0 * step) / 396850.0, 3.0);
    const double comp = std::clamp(params[1], 0.0f, 1.0f);
    // At amount 1 driveLaw is about 15.7: a comp of 1 divides all of it out again, 0 leaves it in.
    // The last factor takes off up to 3 dB.
    outputGain = static_cast<float>(o * n * std::pow(driveLaw, -comp) * std::pow(10.0, -3.0 * amount / 20.0));

    table.build(activeProfile[3], tableSpan);
}

void Saturation::process(float* left, float* right, int numSamples)
{
    if (params.takeChanges(context))
        updateParameters();
    for (float* channel : {left, right})
        for (int i = 0; i < numSamples; ++i)
            channel[i] = table.lookup(channel[i], inputScale) * outputGain;
}

std::unique_ptr<Module> makeSaturation()
{
    return std::make_unique<Saturation>();
}
} // namespace halvek::fx
