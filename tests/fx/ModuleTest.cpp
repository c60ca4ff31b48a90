/*
 * Checks the base behaviour that effect modules build on: the defaults of an empty slot, how
 * runModule chooses a block's context, meter history, splitting of blocks, the bypass delay and
 * the change tracking of parameter values. A probe module records the context that runModule hands
 * over, which makes the reset handling visible. Several cases depend on call order, because
 * pending flags are used up by earlier calls.
 */
#include "fx/Module.h"
#include "fx/BypassDelay.h"
#include "fx/ParameterValues.h"

#include <gtest/gtest.h>

#include <vector>

using namespace halvek::fx;

namespace
{
// Records the context each block arrived with.
class ContextProbe : public Module
{
public:
    // Stores a copy per call, so the size of seen is also the number of blocks that reached
    // process.
    void process(float*, float*, int) override { seen.push_back(context); }
    std::vector<ProcessContext> seen;
};
} // namespace

TEST(Module, EmptySlotKeepsEveryDefault)
{
    EmptySlot slot;
    EXPECT_TRUE(slot.pendingReset);
    EXPECT_FALSE(slot.bypassed.load());
    EXPECT_EQ(slot.latencySamples(), 0);
    EXPECT_EQ(slot.maxLatencySamples(), 0);
    EXPECT_EQ(slot.meterValue(0), 0.0f);
    EXPECT_EQ(slot.curvePoint(-6.0f), 0.0f);
    EXPECT_EQ(slot.meterHistory(0), nullptr);
    EXPECT_EQ(slot.reservedHook(), 0);

    slot.prepare(48000.0, 64);
    std::vector<float> mono{0.5f, -0.25f};
    // False tells the caller that the slot has no mono path of its own.
    EXPECT_FALSE(slot.processMono(mono.data(), 2));
    std::vector<float> left{1.0f, 2.0f}, right{3.0f, 4.0f};
    runModule(slot, {}, left.data(), right.data(), 2);
    EXPECT_EQ(left, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(right, (std::vector<float>{3.0f, 4.0f}));
}

TEST(Module, PendingResetForcesJumpUntilABlockIsNotHeld)
{
    ContextProbe probe;
    float l = 0.0f, r = 0.0f;
    // change keeps its default here, so a jump seen by the probe can come from the pending reset
    // alone.
    ProcessContext held;
    held.hold = true;
    runModule(probe, held, &l, &r, 1);
    runModule(probe, held, &l, &r, 1);
    runModule(probe, {}, &l, &r, 1);
    runModule(probe, {}, &l, &r, 1);
    // Both held blocks leave the reset pending. The first block without hold still sees a jump and
    // clears it, so the fourth gets its own change back.
    ASSERT_EQ(probe.seen.size(), 4u);
    EXPECT_EQ(probe.seen[0].change, ProcessContext::jump);
    EXPECT_EQ(probe.seen[1].change, ProcessContext::jump);
    EXPECT_EQ(probe.seen[2].change, ProcessContext::jump);
    EXPECT_EQ(probe.seen[3].change, ProcessContext::own);

    // A bypassed module is skipped: process is not called and the count stays at 4.
    probe.bypassed = true;
    runModule(probe, {}, &l, &r, 1);
    EXPECT_EQ(probe.seen.size(), 4u);
}

TEST(Module, MeterHistoryKeepsThePeakOnceItHasAPair)
{
    MeterHistory history;
    // With no pairs allocated the record is dropped and the block counter does not move.
    history.record(3.0f);
    EXPECT_EQ(history.blocks.load(), 0);

    // With a single pair, the later 1 must not lower the 3 already stored, but it still counts as
    // a block.
    history.peaks.assign(1, {0.0f, 0.0f});
    history.record(3.0f);
    history.record(1.0f);
    EXPECT_EQ(history.peaks.front().first, 3.0f);
    EXPECT_EQ(history.peaks.front().second, 3.0f);
    EXPECT_EQ(history.blocks.load(), 2);
}

TEST(Module, ForEachPieceCoversTheBlockWithoutExceedingThePiece)
{
    struct Case
    {
        int samples, piece;
        std::vector<int> counts;
    };
    // No samples means no calls. A piece of 0 is treated as 1, otherwise the loop could not
    // advance; 9 samples in pieces of 4 end with a remainder of 1.
    const Case cases[] = {{0, 4, {}}, {3, 4, {3}}, {8, 4, {4, 4}}, {9, 4, {4, 4, 1}}, {2, 0, {1, 1}}};
    for (const auto& c : cases)
    {
        std::vector<int> counts;
        int next = 0;
        forEachPiece(c.samples, c.piece,
                     [&](int offset, int count)
                     {
                         // Offsets must follow on without gap or overlap.
                         EXPECT_EQ(offset, next);
                         next += count;
                         counts.push_back(count);
                     });
        EXPECT_EQ(counts, c.counts) << c.samples << " in pieces of " << c.piece;
    }
}

TEST(BypassDelay, DelaysByTheLatencyAndRestartsWhenItShrinks)
{
    for (int latency : {0, 1, 24})
    {
        BypassDelay ring;
        // Sets the largest latency that process is asked for below. At 24 the left impulse moves
        // from 3 to 27.
        ring.prepare(24);
        std::vector<float> left(64, 0.0f), right(64, 0.0f);
        left[3] = 1.0f;
        right[5] = -1.0f;
        ring.process(left.data(), right.data(), 64, latency);
        for (int i = 0; i < 64; ++i)
        {
            EXPECT_EQ(left[static_cast<std::size_t>(i)], i == 3 + latency ? 1.0f : 0.0f) << latency;
            EXPECT_EQ(right[static_cast<std::size_t>(i)], i == 5 + latency ? -1.0f : 0.0f) << latency;
        }
    }

    BypassDelay ring;
    ring.prepare(24);
    std::vector<float> quiet(30, 0.0f), other(30, 0.0f);
    // Runs the ring at the full delay first, so that the next call, with a latency of 2, is a
    // shrink. The 1 at index 0 then comes out at index 2.
    ring.process(quiet.data(), other.data(), 30, 24);
    std::vector<float> left{1.0f, 0.0f, 0.0f}, right{0.0f, 0.0f, 0.0f};
    ring.process(left.data(), right.data(), 3, 2);
    EXPECT_EQ(left, (std::vector<float>{0.0f, 0.0f, 1.0f}));
}

TEST(ParameterValues, StartFromTheCatalogueAndIgnoreForeignIndexes)
{
    ParameterValues<5> tape("tape");
    EXPECT_EQ(tape[0], 0.0f);
    EXPECT_EQ(tape[1], 0.5f);
    EXPECT_EQ(tape[4], 20000.0f);
    // New values count as changed, so the first takeChanges makes the owner compute its settings.
    // That call also clears the flag.
    EXPECT_TRUE(tape.isChanged());

    ProcessContext plain;
    EXPECT_TRUE(tape.takeChanges(plain));
    EXPECT_FALSE(tape.takeChanges(plain));

    // The valid indexes are 0 to 4. Writes on either side change no value and raise no flag.
    tape.set(-1, 3.0f);
    tape.set(5, 3.0f);
    EXPECT_FALSE(tape.isChanged());
    EXPECT_EQ(tape[4], 20000.0f);

    tape.set(2, -4.0f);
    ProcessContext held;
    held.hold = true;
    // Hold wins over jump: nothing is taken, and the change stays pending for the next block
    // without hold.
    held.change = ProcessContext::jump;
    EXPECT_FALSE(tape.takeChanges(held)) << "a bulk edit holds the change back";
    EXPECT_TRUE(tape.takeChanges(plain));
    EXPECT_EQ(tape[2], -4.0f);

    ProcessContext jump;
    jump.change = ProcessContext::jump;
    EXPECT_TRUE(tape.takeChanges(jump)) << "a jump recomputes even without a change";
}
