/*
 * Compresses a stereo pair with one shared gain, so the balance between the channels holds. Each
 * block first takes up changed parameters, then runs in pieces that fit the prepared buffers, and
 * finally publishes its deepest reduction. The curve display derives its own settings from the
 * live parameters and leaves the core and the applied settings alone.
 */
#include "fx/linked/LinkedComp.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
void LinkedCompBase::processBypassed(float*, float*, int)
{
    // Keeps the last reduction from lingering on the meter during bypass.
    gainReductionDb.store(0.0f, std::memory_order_relaxed);
}

float LinkedCompBase::meterValue(int meter) const
{
    return meter == 0 ? gainReductionDb.load(std::memory_order_relaxed) : 0.0f;
}

MeterHistory* LinkedCompBase::meterHistory(int index)
{
    return index == 0 ? &history : nullptr;
}

float LinkedCompBase::curvePoint(float inputDb) const
{
    // A local record, because the audio thread may be rewriting the member settings meanwhile.
    Settings s;
    configure(s);
    const double c = 20.0 * std::log10(std::max(1e-9, s.inputGain));
    const double x = static_cast<double>(inputDb) + c - s.threshold;
    const double k = s.knee, m = s.slope;
    double g = 0.0;
    // With a knee of 0 this branch takes x = 0 and the next one is never entered, so k is never a
    // zero divisor.
    if (2.0 * x >= k)
        g = -m * x;
    else if (2.0 * x > -k)
        g = -m * (x + k / 2.0) * (x + k / 2.0) / (2.0 * k);
    const double h = std::min(g + s.curve * g * g / 24.0, 0.0);
    const double mix = s.mix;
    // The result is a gain, not an output level, and leaves out outputGain. A reduction of 6.02 dB
    // at mix 0.5 and unity input gain gives 0.75, or about -2.5 dB.
    return static_cast<float>(20.0 * std::log10(std::pow(10.0, (h + c) / 20.0) * mix + (1.0 - mix)));
}

void LinkedCompBase::prepare(double rate, int maxBlockSize)
{
    core.prepare(rate);
    sampleRate = rate;
    maxBlock = std::max(1, maxBlockSize);
    detectorSignal.assign(static_cast<std::size_t>(maxBlock), 0.0);
    gainDb.assign(static_cast<std::size_t>(maxBlock), 0.0);
    history.peaks.assign(1, {0.0f, 0.0f});
    // Makes the next process call configure again, even if no parameter moved.
    markParametersDirty();
}

void LinkedCompBase::reset()
{
    core.reset();
}

void LinkedCompBase::process(float* left, float* right, int numSamples)
{
    applyParameters();
    processBlock(left, right, numSamples);
}

void LinkedCompBase::applyParameters()
{
    if (! takeParameterChanges())
        return;
    copyParameters();
    Settings fresh;
    configure(fresh);
    // Copies only the CompressorHeader part; the gains and mix are read from settings.
    core.header = fresh;
    if (core.isPrepared())
        core.applySettings();
    settings = fresh;
}

void LinkedCompBase::processBlock(float* left, float* right, int numSamples)
{
    float deepest = 0.0f;
    forEachPiece(numSamples, maxBlock,
                 [&](int offset, int count)
                 { deepest = std::max(deepest, compressPiece(left + offset, right + offset, count)); });
    finishBlock(deepest);
}

float LinkedCompBase::compressPiece(float* left, float* right, int numSamples)
{
    // Not prepared: nothing to work in, the audio passes.
    if (numSamples > maxBlock)
        return 0.0f;

    const double inputGain = settings.inputGain;
    for (int i = 0; i < numSamples; ++i)
    {
        // Ties go to the left channel, sign included.
        const float s = std::fabs(left[i]) >= std::fabs(right[i]) ? left[i] : right[i];
        detectorSignal[static_cast<std::size_t>(i)] = static_cast<double>(s) * inputGain;
    }

    // The whole piece is detected before the loop below overwrites the audio in place.
    core.run(detectorSignal.data(), gainDb.data(), numSamples);

    const double outputGain = settings.outputGain;
    const float mix = settings.mix;
    const float dry = 1.0f - mix;
    float deepest = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const double r = gainDb[static_cast<std::size_t>(i)];
        deepest = std::max(deepest, static_cast<float>(r));
        // The input gain multiplies the wet path only; the dry share keeps the original level.
        const float g = static_cast<float>(std::pow(10.0, -r / 20.0) * inputGain * outputGain);
        const float wetLeft = g * left[i];
        const float wetRight = g * right[i];
        left[i] = dry * left[i] + mix * wetLeft;
        right[i] = dry * right[i] + mix * wetRight;
    }
    return deepest;
}

void LinkedCompBase::finishBlock(float deepestReduction)
{
    // The reading is negative, while the history takes the positive depth.
    gainReductionDb.store(-deepestReduction, std::memory_order_relaxed);
    history.record(deepestReduction);
}
} // namespace halvek::fx
