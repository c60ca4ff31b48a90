/*
 * Colours a stereo signal in place through one of two paths: a magnetic hysteresis model stepped
 * four times per sample, or a table clipper followed by a set of filters. Parameter changes are
 * stored as they arrive, and a change of voicing also publishes its latency; the next process()
 * call turns stored values into gains and filter designs before it touches audio. prepare() has to
 * come first, because the hysteresis gain rests on a level measured there and the filters on its
 * sample rate. Both paths end in the same tone filter, designed differently for each.
 */
#include "fx/modules/Tape.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
constexpr Tape::Profile riredidProfile = {
    3.534f, 2.053f,   28.22f, 0.634f,   8.87f,   1.306f, 21946.0f, 0.466f, 0.864f,   1548.0f, 0.492f,
    0.964f, 20181.0f, 0.435f, 12498.0f, -13.29f, 0.702f, 21001.0f, 0.388f, 13765.0f, -3.27f,  0.731f,
};

constexpr double twoPiKiloHertz = 6283.18530717958;

// Rounds as updateParameters() does, so the reported latency and the chosen path agree: 1 gives 0
// samples, other values 24.
int voicingLatency(float voicing)
{
    return std::lround(voicing) == 1 ? 0 : Tape::hysteresisLatency;
}

float lerp(float from, float to, float t)
{
    return from + (to - from) * t;
}
} // namespace

void Tape::HysteresisChannel::prepare(double rate)
{
    oversampledRate = 4.0 * rate;
    period = 1.0 / oversampledRate;
    // Puts the DC blocker's corner near 10 Hz (62.83 is 2 pi times 10); at a 48 kHz host rate the
    // coefficient is about 0.99967.
    dcCoefficient = 1.0 - 62.83185307179586 / oversampledRate;
    inputScale = 1.0;
    clear();
}

void Tape::HysteresisChannel::clear()
{
    magnetisation = previousField = previousMagnetisation = previousOutput = 0.0;
}

// Advances the magnetisation by one fourth-order Runge-Kutta step. The field is taken as a
// straight line between the previous and present input, so one rate serves all four slopes and
// both midpoint slopes share midField. Calls must follow sample order, since each starts from the
// state the last one left.
double Tape::HysteresisChannel::step(double u)
{
    // With the default k and c the product is 0.01875, so the cap of 0.01 applies.
    const double alpha = std::min(0.25 * k * (1.0 - c), 0.01);
    const double field = inputScale * u;
    const double fieldRate = (field - previousField) * oversampledRate;
    const double midField = 0.5 * (field + previousField);
    const double t = period;

    const double k1 = hysteresisDelta(magnetisation, previousField, fieldRate, a, k, c, alpha);
    const double k2 = hysteresisDelta(magnetisation + k1 * t / 2.0, midField, fieldRate, a, k, c, alpha);
    const double k3 = hysteresisDelta(magnetisation + k2 * t / 2.0, midField, fieldRate, a, k, c, alpha);
    const double k4 = hysteresisDelta(magnetisation + k3 * t, field, fieldRate, a, k, c, alpha);

    // A fast field swing must not throw the magnetisation past what the step can explain.
    const double limit = std::fabs(field - previousField) / 2.0 + 0.25;
    // A field change of 0.1, for example, allows a step of at most 0.3 either way.
    const double increment = std::clamp((k1 + 2.0 * k2 + 2.0 * k3 + k4) * t / 6.0, -limit, limit);
    magnetisation = std::clamp(magnetisation + increment, -1.5, 1.5);
    previousField = field;

    // The remanent magnetisation is a DC offset; only its changes are heard.
    const double y = (magnetisation - previousMagnetisation) + dcCoefficient * previousOutput;
    previousMagnetisation = magnetisation;
    previousOutput = y;
    return y;
}

Tape::Tape()
{
    // Gives prepare() a profile to build the table from before updateParameters() has run.
    activeProfile = riredidProfile;
}

const Tape::Profile& Tape::profile() const
{
    return riredidProfile;
}

void Tape::setParameter(int index, float value)
{
    if (index < 0 || index >= params.size())
        return;
    if (index == 3)
    {
        // The host hears of the new latency at once, before the next block.
        const int newLatency = voicingLatency(value);
        // The exchange lets only a real change count: sending the same voicing twice raises
        // latencyChanges at most once.
        if (latency.exchange(newLatency, std::memory_order_acq_rel) != newLatency)
            latencyChanges.fetch_add(1, std::memory_order_acq_rel);
    }
    params.set(index, value);
}

double Tape::hysteresisSample(HysteresisChannel& channel, Oversampler& oversampler, double x) const
{
    auto q = oversampler.upsample(x);
    for (auto& u : q)
        u = channel.step(u);
    return oversampler.downsample(q);
}

// Works on its own channel and oversampler, so measuring leaves the playing state untouched.
double Tape::calibrate(double rate)
{
    HysteresisChannel channel;
    channel.prepare(rate);
    Oversampler oversampler;
    double peakIn = 0.0, peakOut = 0.0;
    for (int i = 0; i < 9600; ++i)
    {
        const double x = 0.01 * std::sin(i * twoPiKiloHertz / rate);
        auto q = oversampler.upsample(x);
        for (auto& u : q)
            u = channel.step(u);
        const double y = oversampler.downsample(q);
        // The first 4801 samples, about 100 ms at 48 kHz, are left out so that the start-up
        // transient does not set the peak.
        if (i > 4800)
        {
            peakIn = std::max(peakIn, std::fabs(x));
            peakOut = std::max(peakOut, std::fabs(y));
        }
    }
    // Silence yields 1 because updateParameters() divides by this value.
    return peakOut == 0.0 ? 1.0 : peakOut / peakIn;
}

void Tape::prepare(double rate, int /*maxBlockSize*/)
{
    sampleRate = rate;
    for (auto& channel : channels)
        channel.prepare(rate);
    for (auto& oversampler : oversamplers)
        oversampler.reset();
    calibrationGain = calibrate(rate);
    bypassLine.prepare(hysteresisLatency);
    shaper.build(activeProfile[1], 4.0);
    params.touch(); // derived values follow the new rate
}

void Tape::reset()
{
    for (auto& channel : channels)
        channel.clear();
    for (auto& oversampler : oversamplers)
        oversampler.reset();
    for (auto* filter : {&tone, &highPass1, &highPass2, &lowPass, &highShelf})
        filter->clear();
    bypassLine.reset();
}

void Tape::updateParameters()
{
    const float drive = std::clamp(params[0], 0.0f, 48.0f);
    const float toneAmount = std::clamp(params[1], 0.0f, 1.0f);
    const float trim = params[2];
    riredid = std::lround(params[3]) == 1;
    driveGain = static_cast<float>(std::pow(10.0, drive / 20.0));

    if (riredid)
    {
        activeProfile = profile();
        const auto& p = activeProfile;
        shaper.build(p[1], 4.0);

        // f grows from 1 at no drive to about 1.20 at 48 dB. Dividing by driveGain, about 251
        // there, takes the drive back out, so full drive adds only some 1.6 dB of make-up.
        const double f = std::pow(drive / 48.0 * 1000000.0 / 15874000.0 + 1.0, 3.0);
        const double g = std::pow(10.0, (trim + p[8]) / 20.0);
        outputGain = static_cast<float>(f * g / driveGain);

        // A tone of 0.5 is flat; 0 lifts the lows by about 2.9 dB and 1 cuts them by as much.
        tone.design(lowShelf, p[9], (3.0f - 6.0f * toneAmount) * p[11], p[10], sampleRate);

        // Maps 12, 16 and 20 kHz to 0, 1 and 2, the three points between which the filters are
        // interpolated. At 14 kHz u is 0.5 and the shelf gain about -8.28 dB.
        const float u = (std::clamp(params[4], 12000.0f, 20000.0f) - 12000.0f) / 4000.0f;
        float shelfFrequency, shelfGain, shelfQ, lowPassFrequency, lowPassQ;
        if (u < 1.0f)
        {
            shelfFrequency = lerp(p[14], p[19], u);
            shelfGain = lerp(p[15], p[20], u);
            shelfQ = lerp(p[16], p[21], u);
            lowPassFrequency = lerp(p[12], p[17], u);
            lowPassQ = lerp(p[13], p[18], u);
        }
        else
        {
            // Starts from the values the lower half ends on, so nothing jumps at 16 kHz; by 20 kHz
            // the shelf has faded to 0 dB.
            const float t = u - 1.0f;
            shelfFrequency = p[19];
            shelfGain = lerp(p[20], 0.0f, t);
            shelfQ = p[21];
            lowPassFrequency = lerp(p[17], p[6], t);
            lowPassQ = lerp(p[18], p[7], t);
        }
        highShelf.design(BiquadType::highShelf, shelfFrequency, shelfGain, shelfQ, sampleRate);
        highPass1.design(highPass, p[2], 0.0f, p[3], sampleRate);
        highPass1.active = 1;
        highPass2.design(highPass, p[4], 0.0f, p[5], sampleRate);
        highPass2.active = 1;
        lowPass.design(BiquadType::lowPass, lowPassFrequency, 0.0f, lowPassQ, sampleRate);
        lowPass.active = 1;
    }
    else
    {
        // Cancels both the drive and the gain measured by calibrate(). The next statement then
        // gives back 30/48 of the drive in dB, so 24 dB of drive raises quiet signals by about 15
        // dB.
        const auto compensation = static_cast<float>(1.0 / (static_cast<double>(driveGain) * calibrationGain));
        outputGain =
            static_cast<float>(std::pow(10.0, drive * 30.0 / 48.0 / 20.0) * compensation * std::pow(10.0, trim / 20.0));
        // Here 1 is flat and 0 cuts the highs by 6 dB.
        tone.design(BiquadType::highShelf, 4000.0f, (1.0f - toneAmount) * -6.0f, 0.707f, sampleRate);
    }
}

void Tape::process(float* left, float* right, int numSamples)
{
    if (params.takeChanges(context))
        updateParameters();

    if (riredid)
    {
        const float p0 = activeProfile[0];
        // The profile's first value divides the gain into the table and multiplies what comes out,
        // so it shifts the level where clipping sets in.
        const float gain = driveGain / p0;
        for (float* channel : {left, right})
            for (int i = 0; i < numSamples; ++i)
                channel[i] = shaper.lookup(channel[i], gain) * p0 * outputGain;
        highPass1.process(left, right, numSamples);
        highPass2.process(left, right, numSamples);
        lowPass.process(left, right, numSamples);
        highShelf.process(left, right, numSamples);
    }
    else
    {
        float* io[2] = {left, right};
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                const double y =
                    hysteresisSample(channels[c], oversamplers[c], static_cast<double>(io[c][i]) * driveGain);
                io[c][i] = static_cast<float>(y) * outputGain;
            }
    }
    tone.process(left, right, numSamples);
    bypassLine.push(left, right, numSamples, latencySamples());
}

// Uses the latency reported to the host, so bypassed audio keeps its timing.
void Tape::processBypassed(float* left, float* right, int numSamples)
{
    bypassLine.process(left, right, numSamples, latencySamples());
}

std::unique_ptr<Module> makeTape()
{
    return std::make_unique<Tape>();
}
} // namespace halvek::fx
