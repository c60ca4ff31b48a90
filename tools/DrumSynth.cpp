/*
 * Renders a drum hit as one dry signal in double precision, then derives integer microphone
 * signals from it. The tone builders fill in a Tone and leave the remaining fields at their
 * defaults, synthesise runs its oscillators, filters and decays sample by sample, and pickUp
 * delays, dulls, pans and quantises the result without changing it, so one hit can feed several
 * microphones. The caller owns the Noise generator, whose state moves on with each hit, so the
 * order of hits drawn from one generator affects their samples.
 */
#include "tools/DrumSynth.h"

#include <algorithm>
#include <cmath>

namespace halvek::fixtures
{
namespace
{
constexpr double twoPi = 6.283185307179586;
} // namespace

Tone drumTone(double pitch, double seconds, double sweep, double sweepRate, double bodyDecay, double noiseLevel,
              double noiseDecay)
{
    Tone tone;
    tone.body = Body::drum;
    tone.pitch = pitch;
    tone.seconds = seconds;
    tone.sweep = sweep;
    tone.sweepRate = sweepRate;
    tone.bodyDecay = bodyDecay;
    tone.noiseLevel = noiseLevel;
    tone.noiseDecay = noiseDecay;
    return tone;
}

Tone snareTone(double pitch, double seconds, double bodyDecay, double wiresDecay, double snap)
{
    Tone tone;
    tone.body = Body::snare;
    tone.pitch = pitch;
    tone.seconds = seconds;
    tone.bodyLevel = 0.55;
    tone.bodyDecay = bodyDecay;
    tone.noiseLevel = 0.8;
    tone.noiseDecay = wiresDecay;
    tone.snap = snap;
    return tone;
}

// Metal uses a single decay for noise and partials together; bodyDecay and noiseDecay have no
// effect on it.
Tone metalTone(double pitch, double seconds, double decay, double noise, double highpass)
{
    Tone tone;
    tone.body = Body::metal;
    tone.pitch = pitch;
    tone.seconds = seconds;
    tone.decay = decay;
    tone.noiseLevel = noise;
    tone.highpass = highpass;
    return tone;
}

std::vector<double> synthesise(const Tone& tone, double strength, double rate, Noise& noise)
{
    // At least one frame is made, so the result is never empty, even for a length of zero.
    const int frames = std::max(1, (int)std::lround(tone.seconds * rate));
    std::vector<double> out((size_t)frames);
    double lowpass = 0.0, highpass = 0.0, previous = 0.0;
    // Runs from 0.25 at strength 0 to 0.95 at strength 1.
    const double bright = 0.25 + 0.7 * strength;
    double phase = 0.0, ringPhase = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        // One draw per sample, shared by the body and the click, so a hit advances the generator
        // by exactly its frame count.
        const double n = noise.next();
        double v = 0.0;
        switch (tone.body)
        {
        case Body::drum:
        {
            // The frequency changes over time, so the phase is accumulated instead of computed
            // from t. A pitch of 60 with a sweep of 2 starts at 180 Hz and falls towards 60.
            const double f = tone.pitch * (1.0 + tone.sweep * std::exp(-t * tone.sweepRate));
            phase += twoPi * f / rate;
            v = tone.bodyLevel * std::sin(phase) * std::exp(-t * tone.bodyDecay) +
                tone.noiseLevel * n * std::exp(-t * tone.noiseDecay) * bright;
            break;
        }
        case Body::snare:
        {
            phase += twoPi * tone.pitch / rate;
            // A one-pole low-pass whose coefficient grows with strength: with the default snap and
            // snapSpan it is 0.35 at strength 0 and 0.77 at strength 1, letting more treble
            // through.
            lowpass += (n - lowpass) * (tone.snap + tone.snapSpan * bright);
            v = tone.bodyLevel * std::sin(phase) * std::exp(-t * tone.bodyDecay) +
                tone.noiseLevel * lowpass * std::exp(-t * tone.noiseDecay);
            break;
        }
        case Body::metal:
        {
            highpass = tone.highpass * (highpass + n - previous);
            previous = n;
            // Partial k sounds at pitch * (1 + spread * k * k). The default spread gives factors
            // 1.513, 3.052, 5.617 and 9.208, which are not whole multiples of one another. Adding
            // k staggers their starting phases.
            double partials = 0.0;
            for (int k = 1; k <= 4; ++k)
                partials += std::sin(twoPi * tone.pitch * (1.0 + tone.spread * k * k) * t + k);
            v = (tone.noiseLevel * highpass * bright + tone.partialLevel * partials) * std::exp(-t * tone.decay);
            break;
        }
        }
        if (tone.ring != 0.0)
        {
            ringPhase += twoPi * tone.pitch * tone.ringRatio / rate;
            v += tone.ring * std::sin(ringPhase) * std::exp(-t * tone.ringDecay);
        }
        // A decay rate of 700 drops the click to about a third in 1.4 ms.
        if (tone.click != 0.0)
            v += tone.click * n * std::exp(-t * 700.0) * bright;
        // The gain runs from 0.15 to 1, so strength 0 is still audible. Nothing is limited here;
        // pickUp clips at full scale.
        out[(size_t)i] = v * (0.15 + 0.85 * strength);
    }
    // A 64-sample fade-out so files end quietly.
    for (int i = std::max(0, frames - 64); i < frames; ++i)
        out[(size_t)i] *= (frames - i) / 64.0;
    // The last sample keeps 1/64 of its value, so the fade does not end on an exact zero.
    return out;
}

std::vector<std::vector<std::int32_t>> pickUp(const std::vector<double>& dry, int channels, double delaySeconds,
                                              double level, double dullness, double pan, double rate, int bits)
{
    const double fullScale = (double)((1 << (bits - 1)) - 1);
    const int delay = (int)std::lround(delaySeconds * rate);
    // The delay lengthens the output so that the end of the hit is not cut off. All channels get
    // the same length.
    const size_t frames = dry.size() + (size_t)delay;
    std::vector<std::vector<std::int32_t>> out((size_t)channels, std::vector<std::int32_t>(frames));
    for (int c = 0; c < channels; ++c)
    {
        const double side = channels == 1 ? 1.0 : (c == 0 ? 1.0 - 0.5 * pan : 1.0 + 0.5 * pan);
        // Only the right channel is shifted: pan 1 at 48 kHz delays it by 19 samples, and a
        // negative pan makes it lead instead.
        const int lag = channels == 1 ? 0 : (c == 0 ? 0 : (int)std::lround(0.0004 * rate * pan));
        double state = 0.0;
        for (size_t i = 0; i < frames; ++i)
        {
            // Signed on purpose: before the delay has passed the index is negative, and with a
            // negative lag it can run past the end. Both cases read as silence.
            const long source = (long)i - delay - lag;
            const double x = source >= 0 && (size_t)source < dry.size() ? dry[(size_t)source] : 0.0;
            // Dullness 0 passes the signal unchanged; values nearer 1 darken it more, and 1 itself
            // would give silence.
            state += (x - state) * (1.0 - dullness);
            out[(size_t)c][i] = (std::int32_t)std::lround(std::clamp(state * level * side, -1.0, 1.0) * fullScale);
        }
    }
    return out;
}
} // namespace halvek::fixtures
