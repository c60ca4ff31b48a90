/*
 * Checks two value smoothers: ParamRamp, which is advanced by a number of samples and returns the
 * value there, and LinearRamp, which renders its values block by block. Both take a new target
 * through set() with a ProcessContext, whose change code picks the smoother's own glide (0), a
 * jump (1) or a fade over fadeSamples (2). The tests set a target, move the ramp and compare its
 * public fields, often exactly, since a finished ramp must rest on its target without rounding
 * error.
 */
#include "fx/dsp/ParamRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace halvek::fx;

namespace
{
ProcessContext ctx(std::uint8_t change, int fadeSamples = 0)
{
    ProcessContext c;
    c.change = change;
    c.fadeSamples = fadeSamples;
    return c;
}

// A ramp at rest holds its value in current, target and both settled doubles, with no samples
// remaining and no timed ramp. Widening a float to double loses nothing, so the comparisons can be
// exact.
void expectSettled(const ParamRamp& r, float value)
{
    EXPECT_EQ(r.remaining, 0);
    EXPECT_EQ(r.current, value);
    EXPECT_EQ(r.target, value);
    EXPECT_EQ(r.settled[0], static_cast<double>(value));
    EXPECT_EQ(r.settled[1], static_cast<double>(value));
    EXPECT_EQ(r.timed, 0);
}
} // namespace

TEST(ParamRamp, ContextDecidesBetweenOwnGlideJumpAndFade)
{
    struct Case
    {
        const char* what;
        bool prepared;
        ProcessContext context;
        float from, to;
        // -1 marks a case where set() must leave the ramp at rest on its old value.
        int expectRemaining; // 0: jumped
    };
    const Case cases[] = {
        {"own glide before prepare jumps", false, ctx(0), 1.0f, 2.0f, 0},
        {"own glide after prepare takes 20 ms", true, ctx(0), 1.0f, 2.0f, 960},
        {"jump", true, ctx(1), 1.0f, 2.0f, 0},
        {"fade over the context's length", true, ctx(2, 300), 1.0f, 2.0f, 300},
        {"fade of no length jumps", true, ctx(2, 0), 1.0f, 2.0f, 0},
        {"unknown change does nothing", true, ctx(7), 1.0f, 2.0f, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParamRamp r(c.from);
        // Until prepare() gives the sample rate, change 0 jumps; at 48000 Hz the glide takes 0.02
        // * 48000 = 960 samples.
        if (c.prepared)
            r.prepare(48000.0);
        r.set(c.to, c.context);
        if (c.expectRemaining < 0)
        {
            expectSettled(r, c.from);
            continue;
        }
        EXPECT_EQ(r.target, c.to);
        EXPECT_EQ(r.remaining, c.expectRemaining);
        if (c.expectRemaining == 0)
            expectSettled(r, c.to);
        else
        {
            // set() only schedules the move: current stays put until advance(), and step is the
            // distance shared out over the samples, here 1 / 300 for the fade.
            EXPECT_EQ(r.current, c.from);
            EXPECT_FLOAT_EQ(r.step, (c.to - c.from) / static_cast<float>(c.expectRemaining));
        }
    }
}

TEST(ParamRamp, OwnGlideIgnoresNegligibleChanges)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float target, value;
        bool ignored;
    };
    // A neighbouring float, about 1.2e-7 above 1, is ignored, while 4e-7 is some three float steps
    // and starts a glide. At zero the denormal 1e-39 is ignored but 1e-30 is not. Equal infinities
    // are no change; NaN equals nothing, itself included, so setting it again starts a glide.
    const Case cases[] = {
        {1.0f, std::nextafter(1.0f, 2.0f), true},
        {1.0f, 1.0f + 4.0e-7f, false},
        {0.0f, 1.0e-39f, true},
        {0.0f, 1.0e-30f, false},
        {inf, inf, true},
        {inf, 5.0f, false},
        {nan, nan, false},
        {nan, 1.0f, false},
        {1.0f, nan, false},
    };
    for (const auto& c : cases)
    {
        ParamRamp r(c.target);
        r.prepare(48000.0);
        r.set(c.value, ctx(0));
        if (c.ignored)
        {
            EXPECT_EQ(r.remaining, 0) << c.target << " -> " << c.value;
            EXPECT_TRUE(r.target == c.target || (std::isnan(r.target) && std::isnan(c.target)));
        }
        else
        {
            EXPECT_EQ(r.remaining, 960) << c.target << " -> " << c.value;
            EXPECT_TRUE(r.target == c.value || (std::isnan(r.target) && std::isnan(c.value)));
        }
    }
}

TEST(ParamRamp, AdvanceWalksAndSettlesExactlyOnTarget)
{
    ParamRamp r(0.0f);
    r.prepare(1000.0); // 20-sample default glide
    r.set(1.0f, ctx(0));
    // 5 of the 20 samples cover a quarter of the way from 0 to 1.
    EXPECT_FLOAT_EQ(r.advance(5), 0.25f);
    EXPECT_EQ(r.remaining, 15);
    // Fading to the current target leaves the glide in flight.
    r.set(1.0f, ctx(2, 4));
    EXPECT_EQ(r.remaining, 15);
    EXPECT_EQ(r.advance(15), 1.0f);
    expectSettled(r, 1.0f);

    // A fade retargets from wherever the ramp stands.
    r.set(0.0f, ctx(0));
    // Ten of 20 samples down from 1 leave the ramp at 0.5, so the fade to 2 has 1.5 to cover in 10
    // samples.
    r.advance(10);
    r.set(2.0f, ctx(2, 10));
    EXPECT_FLOAT_EQ(r.step, (2.0f - 0.5f) / 10.0f);
    // Asking for more samples than remain stops on the target instead of overshooting.
    EXPECT_EQ(r.advance(100), 2.0f);
}

TEST(ParamRamp, OwnChangeStopsATimedRampWhereItStands)
{
    ParamRamp r(1.0f);
    r.prepare(48000.0);
    // The fields are set by hand to put a timed ramp in flight, 100 samples of 0.01 from 1 to 2.
    // While timed is set, advance() moves by timedStep.
    r.target = 2.0f;
    r.remaining = 100;
    r.timed = 1;
    r.timedStep = 0.01f;
    EXPECT_FLOAT_EQ(r.advance(10), 1.1f);
    r.set(2.0f, ctx(0));
    EXPECT_EQ(r.timed, 1) << "same target keeps the timed ramp";
    r.set(3.0f, ctx(0));
    EXPECT_EQ(r.timed, 0);
    // The new glide starts from about 1.1, where the timed ramp stood, and settled is brought to
    // the same value.
    EXPECT_DOUBLE_EQ(r.settled[0], static_cast<double>(r.current));
    EXPECT_EQ(r.target, 3.0f);
    EXPECT_EQ(r.remaining, 960);
}

TEST(LinearRamp, SegmentsLandOnTheTarget)
{
    struct Case
    {
        const char* what;
        ProcessContext context;
        int block;
        std::vector<double> values;
    };
    // A change with code 0 takes its length from the next block rendered: a block of 4 steps by
    // 0.25, a block of 1 lands at once. A fade brings its own length and holds the target for the
    // rest of the block.
    const Case cases[] = {
        {"own change spans exactly the next block", ctx(0), 4, {0.25, 0.5, 0.75, 1.0}},
        {"own change spans a block of one", ctx(0), 1, {1.0}},
        {"fade shorter than the block", ctx(2, 2), 4, {0.5, 1.0, 1.0, 1.0}},
        {"fade of no length takes one sample", ctx(2, 0), 3, {1.0, 1.0, 1.0}},
        {"jump", ctx(1), 3, {1.0, 1.0, 1.0}},
    };
    for (const auto& c : cases)
    {
        LinearRamp r(0.0);
        r.set(1.0, c.context);
        std::vector<double> out(static_cast<std::size_t>(c.block));
        r.render(out.data(), c.block);
        EXPECT_EQ(out, c.values) << c.what;
        EXPECT_EQ(r.length, 0) << c.what;
        EXPECT_EQ(r.current, 1.0) << c.what;
    }
}

TEST(LinearRamp, RetargetInMidRampStartsFromTheValueReached)
{
    LinearRamp r(0.0);
    r.set(1.0, ctx(2, 8));
    std::vector<double> out(2);
    r.render(out.data(), 2);
    EXPECT_EQ(out, (std::vector<double>{0.125, 0.25}));

    // Two of eight samples reach 0.25, so the new fade steps by 1.75 / 4 = 0.4375 and its first
    // output is 0.6875.
    r.set(2.0, ctx(2, 4));
    EXPECT_DOUBLE_EQ(r.current, 0.25);
    out.resize(4);
    r.render(out.data(), 4);
    EXPECT_DOUBLE_EQ(out[0], 0.25 + 1.75 / 4);
    EXPECT_DOUBLE_EQ(out[3], 2.0);

    // A pending own change retargeted before it ran starts from its old start.
    LinearRamp pending(0.0);
    pending.set(1.0, ctx(0));
    pending.set(3.0, ctx(0));
    EXPECT_EQ(pending.current, 0.0);
    // The segment spreads the distance from 0 to 3 over its 3 samples, hence an increment of 1.
    const auto seg = pending.segment(3);
    EXPECT_EQ(seg.count, 3);
    EXPECT_DOUBLE_EQ(seg.increment, 1.0);

    // Setting the same target does not restart anything.
    LinearRamp same(0.0);
    same.set(1.0, ctx(2, 10));
    same.finishBlock(5);
    same.set(1.0, ctx(2, 10));
    EXPECT_EQ(same.position, 5);
}
