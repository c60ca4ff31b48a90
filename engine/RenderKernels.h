#pragma once

namespace halvek::sampler
{
// Inner loops of the natural-piece renderer: add one or two sources into an
// output over samples [start, end) under a gain that moves geometrically
// (g0 r^k) or linearly (g0 + k d), optionally times the fade-out weight
// (R + F - i) / 96 of a stolen voice, where R is the fade samples left at the
// slice's first rendered sample F. Audio thread; no allocation, no locks.
//
// Gains advance in four lanes (g, g r, g r^2, g r^3, then all times r^4) with
// a scalar tail, so four-sample steps vectorise; the tail continues from the
// lane values. A run may go on from an earlier call: `phase` is the number of
// samples it has already played before `start`, and the gains are then the
// very floats the run would have reached in one piece.
void mixGeometric2Fading(float* out, const float* a, const float* b, int start, int end, float gainA, float ratioA,
                         float gainB, float ratioB, int fadeLeft, int fadeFirst, int phase = 0) noexcept;
void mixGeometric2(float* out, const float* a, const float* b, int start, int end, float gainA, float ratioA,
                   float gainB, float ratioB, int phase = 0) noexcept;
// The two-band mixes of two microphones over the same samples with the same phase, each into its own output: bit
// for bit what a call of mixGeometric2 (or mixGeometric2Fading) for each gives, in less time.
struct BandMix
{
    float* out;
    const float* a;
    const float* b;
    float gainA, ratioA, gainB, ratioB;
};
void mixGeometric2Pair(const BandMix& first, const BandMix& second, int start, int end, int phase = 0) noexcept;
void mixGeometric2PairFading(const BandMix& first, const BandMix& second, int start, int end, int fadeLeft,
                             int fadeFirst, int phase = 0) noexcept;
void mixGeometricFading(float* out, const float* a, int start, int end, float gain, float ratio, int fadeLeft,
                        int fadeFirst, int phase = 0) noexcept;
void mixGeometric(float* out, const float* a, int start, int end, float gain, float ratio, int phase = 0) noexcept;
void mixLinearFading(float* out, const float* a, int start, int end, float gain, float step, int fadeLeft,
                     int fadeFirst, int phase = 0) noexcept;
void mixLinear(float* out, const float* a, int start, int end, float gain, float step, int phase = 0) noexcept;

// The band split of the natural renderer over samples [start, end) for `count` microphones (at most 8) as lanes:
// the low component through two crossover sections (five floats each: b0 b1 b2 a1 a2), the high component as
// the input minus the low, and with a band-pass (four sections, or null for none) the resonance component C
// taken out of the low one, so that a + b + c = in. States are two floats per section, lane after lane.
void splitBandLanes(const float* crossover, const float* bandPass, float* crossoverState, float* bandPassState,
                    int count, const float* const* in, float* const* a, float* const* b, float* const* c, int start,
                    int end) noexcept;

// Whether every one of the n samples is a finite number (no infinity, no NaN).
bool allFinite(const float* x, int n) noexcept;
} // namespace halvek::sampler
