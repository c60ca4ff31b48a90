#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The synthesised drums of the demo and factory kits: one dry hit of a drum, a snare or a cymbal at a strength, and
// what a close, overhead or room microphone makes of it. Deterministic: the same tone and seed give the same samples
// on every run.
namespace halvek::fixtures
{
// xorshift noise in -1 .. 1; every take gets its own seed, so round robins differ.
struct Noise
{
    std::uint64_t state;
    explicit Noise(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    double next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (double)(state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
};

enum class Body
{
    drum,  // a swept sine with a noisy attack: kicks and toms
    snare, // a sine under low-passed noise
    metal  // high-passed noise over inharmonic partials: hi-hats and cymbals
};

// One sound. Rates are decays in 1/s; levels are linear. The extras at the end are off at zero.
struct Tone
{
    Body body = Body::drum;
    double pitch = 100.0; // Hz of the body (metal: of the lowest partial)
    double seconds = 1.0;
    double sweep = 0.0;     // drum: how far above the pitch the body starts
    double sweepRate = 0.0; // drum: how fast it falls to the pitch
    double bodyLevel = 1.0, bodyDecay = 7.0;
    double noiseLevel = 0.3, noiseDecay = 120.0;
    double snap = 0.2, snapSpan = 0.6; // snare: low-pass coefficient of the noise at no and full strength
    double highpass = 0.92;            // metal: coefficient of the noise's high-pass
    double partialLevel = 0.12, spread = 0.513;
    double decay = 30.0; // metal: of the whole sound
    // A second sine at ringRatio times the pitch (a shell's or a bell's ring) and a click of a few milliseconds.
    double ring = 0.0, ringRatio = 1.5, ringDecay = 10.0;
    double click = 0.0;
};

// A kick or a tom: how far above its pitch the body starts and how fast it falls, the body's decay, and the noisy
// attack's level and decay.
Tone drumTone(double pitch, double seconds, double sweep, double sweepRate, double bodyDecay, double noiseLevel,
              double noiseDecay);
// A snare: the shell's decay, the wires' decay and their brightness at no strength.
Tone snareTone(double pitch, double seconds, double bodyDecay, double wiresDecay, double snap = 0.2);
// A hi-hat or cymbal: its decay, the level of its noise and how far that is high-passed.
Tone metalTone(double pitch, double seconds, double decay, double noise = 0.7, double highpass = 0.92);

// The dry sound of one hit at a strength of 0..1: louder hits are brighter. Ends with a 64-sample fade.
std::vector<double> synthesise(const Tone& tone, double strength, double rate, Noise& noise);

// What one microphone hears, as integer samples of `bits` bits (16 or 24): the close microphone the dry hit, the
// overheads a delayed, duller stereo image, the room a later, darker and wider one. pan is -1 .. 1 across the kit.
std::vector<std::vector<std::int32_t>> pickUp(const std::vector<double>& dry, int channels, double delaySeconds,
                                              double level, double dullness, double pan, double rate, int bits = 16);
} // namespace halvek::fixtures
