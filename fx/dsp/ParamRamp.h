#pragma once

#include "fx/Module.h"

#include <cstdint>

namespace halvek::fx
{
// A single-precision smoothed value that glides to each new target over its
// own default time (20 ms) unless the block's context asks for a jump or a
// timed fade. Audio thread only, except prepare.
//
// The fields are open because one owner (an exponential-glide gain) runs its
// own multiplicative variant on them: it uses the timed step and flag and the
// variant tables, which the linear operations here only clear.
struct ParamRamp
{
    explicit ParamRamp(float value = 0.0f) noexcept;

    // Message thread, from the owner's prepare: default length becomes 20 ms
    // and the ramp settles at its target.
    void prepare(double rate) noexcept;
    // Applies a new target according to context.change (own smoothing, jump or fade).
    void set(float value, const ProcessContext& context) noexcept;
    // Moves on by n samples and returns the value reached.
    float advance(int n) noexcept;
    // Target and current become value at once.
    void jump(float value) noexcept;
    void settle(float value) noexcept;
    bool isRamping() const noexcept { return remaining > 0; }

    double sampleRate = 48000.0;
    float target;
    float current;
    float step = 0.0f;      // per-sample increment of the linear ramp
    float timedStep = 0.0f; // per-sample increment while timed is set
    std::uint8_t timed = 0; // only the multiplicative variant sets it
    double settled[2];      // the value at the last settle or jump, twice
    double scale = 1.0;
    double spare = 0.0;
    int remaining = 0;     // samples still to ramp; 0 = settled
    int defaultLength = 0; // ramp length for own smoothing; 0 until prepared
    int spareCount = 1;
    float variantPowers[32] = {};
    float variantSlopes[32] = {};
    int variantCount = 0;
};

// Sets the three ramps of an equaliser band (frequency as log2 Hz, gain in
// dB, Q): a freshly prepared band or a jump context lands on the new values at
// once, otherwise each glides as the context asks. Audio thread only.
inline void setBandRamps(ParamRamp& frequency, ParamRamp& gain, ParamRamp& q, float log2Frequency, float gainDb,
                         float qValue, bool justPrepared, const ProcessContext& context) noexcept
{
    if (justPrepared || context.change == ProcessContext::jump)
    {
        frequency.jump(log2Frequency);
        gain.jump(gainDb);
        q.jump(qValue);
        return;
    }
    frequency.set(log2Frequency, context);
    gain.set(gainDb, context);
    q.set(qValue, context);
}

// A double-precision ramp that always lands on its target at the end of a
// fixed span, consumed block by block: set with the block's context, then
// segment(n), apply it, finishBlock(n). Audio thread only.
struct LinearRamp
{
    struct Segment
    {
        double start = 0.0;     // value before the first sample of the block
        double increment = 0.0; // added before each of the first count samples
        int count = 0;          // samples that still ramp; the rest hold the target
    };

    explicit LinearRamp(double value = 0.0) noexcept : current(value), target(value) {}

    void set(double value, const ProcessContext& context) noexcept;
    Segment segment(int n) noexcept;
    void finishBlock(int n) noexcept;
    // Jumps to value, as a context with change 1 would.
    void jump(double value) noexcept;

    // Fills out[0 .. n) with the block's values (each advanced before use) and
    // books the block as consumed.
    void render(double* out, int n) noexcept;

    double current;   // start value of the ramp in progress
    double target;    // end value
    int position = 0; // samples of the ramp consumed
    int length = 0;   // 0 settled; -1 pending: the ramp spans the next block
};
} // namespace halvek::fx
