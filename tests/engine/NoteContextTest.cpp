/*
 * Feeds hits and controller values into a NoteContext built from small in-memory kits and checks
 * the events it writes. hitOn and kitWith make the triggers and pieces, and the local dispatch
 * helper collects one hit's events in a Hits buffer. A context keeps state between calls, such as
 * the alternation position, the running rolls and the pedal position, so the order and times of
 * the calls in a test decide what the next one returns. Times are sample positions at 48 kHz.
 */
#include "engine/NoteContext.h"
#include "kits/KitModel.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>

using namespace halvek;
using sampler::NoteContext;
using sampler::NoteEvent;

namespace
{
constexpr double rate = 48000.0;

// Drops any fraction of a sample: ms(30) is 30 * 48000 / 1000 = 1440.
std::int64_t ms(double value)
{
    return static_cast<std::int64_t>(value * rate / 1000.0);
}

// The id doubles as the name of the velocity curve, so curveSlot can find a trigger's curve by its
// id.
drums::KitTrigger hitOn(int piece, const std::string& id)
{
    drums::KitTrigger t;
    t.id = id;
    t.piece = piece;
    t.velocityCurve = id;
    t.articulation = "Regular";
    return t;
}

// Trigger indices follow the order of the vector. The default of two pieces matters to triggers
// that name piece 1, as a second kick or a companion layer does.
std::shared_ptr<drums::KitModel> kitWith(std::vector<drums::KitTrigger> triggers, int pieces = 2)
{
    auto kit = std::make_shared<drums::KitModel>();
    for (int p = 0; p < pieces; ++p)
    {
        drums::KitPiece piece;
        piece.id = "p" + std::to_string(p);
        kit->pieces.push_back(piece);
    }
    kit->triggers = std::move(triggers);
    return kit;
}

// Fixed storage, so events can be collected without the heap. Only the first count entries come
// from the last call, and the index operator does not check that.
struct Hits
{
    std::array<NoteEvent, 256> events{};
    int count = 0;
    const NoteEvent& operator[](int i) const { return events[static_cast<std::size_t>(i)]; }
};

// Passes raw as false, so the velocity tables apply. The note identifies a roll together with the
// trigger; room is how many events may be written and must not exceed the 256 in Hits.
Hits dispatch(NoteContext& context, int trigger, int velocity, std::int64_t time, int note = 36, int room = 256)
{
    Hits hits;
    hits.count = context.dispatch(trigger, velocity, time, hits.events.data(), room, false, note);
    return hits;
}
} // namespace

TEST(NoteContext, BaseVelocityTableFollowsTheKitsMiddleVelocity)
{
    struct Case
    {
        int middle;
        int velocity, expected;
    };
    // An incoming 64 maps to the kit's middle velocity while the ends stay put: with a middle of
    // 100, 1 gives 1, 64 gives 100 and 127 gives 127.
    const Case cases[] = {{64, 0, 0},     {64, 1, 1},  {64, 64, 64},    {64, 127, 127},
                          {100, 64, 100}, {100, 1, 1}, {100, 127, 127}, {20, 64, 20}};
    for (const auto& c : cases)
    {
        auto kit = kitWith({});
        kit->velocityMid = c.middle;
        NoteContext context(kit, rate);
        EXPECT_EQ(context.baseTable()[static_cast<std::size_t>(c.velocity)], c.expected)
            << "middle " << c.middle << " velocity " << c.velocity;
    }
    auto kit = kitWith({});
    NoteContext identity(kit, rate);
    for (int v = 1; v < 128; ++v)
        ASSERT_EQ(identity.baseTable()[static_cast<std::size_t>(v)], v);
}

TEST(NoteContext, DoubleKickAlternatesInsideItsWindow)
{
    auto kick = hitOn(0, "kick");
    kick.doubleKick = {1, 100.0f};
    NoteContext context(kitWith({kick}), rate);
    context.doubleKick = true;

    // The hit at 100 ms comes 50 ms after the one before and flips back to piece 0. The one at 300
    // ms comes after a gap of 200 ms, past the 100 ms window, so it starts again on piece 0 where
    // plain alternation would give piece 1.
    const double times[] = {0, 50, 100, 300, 350};
    const int expected[] = {0, 1, 0, 0, 1};
    for (int i = 0; i < 5; ++i)
    {
        const auto hits = dispatch(context, 0, 100, ms(times[i]));
        ASSERT_EQ(hits.count, 1);
        EXPECT_EQ(hits[0].piece, expected[i]) << "hit at " << times[i] << " ms";
    }

    // The processor's window overrides the trigger's; switched off, every hit plays the main piece.
    NoteContext wide(kitWith({kick}), rate);
    wide.doubleKick = true;
    wide.doubleKickWindowMs = 500.0f;
    EXPECT_EQ(dispatch(wide, 0, 100, 0)[0].piece, 0);
    EXPECT_EQ(dispatch(wide, 0, 100, ms(300))[0].piece, 1);
    wide.doubleKick = false;
    EXPECT_EQ(dispatch(wide, 0, 100, ms(350))[0].piece, 0);
}

TEST(NoteContext, AlternationCyclesWithinTheWindowAndSharesNamedStates)
{
    auto left = hitOn(0, "a");
    left.alteration = {"first", {"L", "R"}, 100.0f, "hands"};
    auto right = hitOn(0, "b");
    right.alteration = {"first", {"L", "R"}, 100.0f, "hands"};
    NoteContext context(kitWith({left, right}), rate);

    // The opening name is not part of the cycle, so the fourth hit returns to L rather than to
    // first.
    const char* expected[] = {"first", "L", "R", "L"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dispatch(context, 0, 100, ms(10.0 * i))[0].alterationName, expected[i]) << i;
    EXPECT_EQ(dispatch(context, 0, 100, ms(500))[0].alterationName, "first");
    // The other trigger shares the state and moves its position on.
    EXPECT_EQ(dispatch(context, 1, 100, ms(510))[0].alterationName, "L");
    // With a state of its own, trigger 0 would answer L here, one step after its first at 500 ms;
    // the hit on trigger 1 has already used L.
    EXPECT_EQ(dispatch(context, 0, 100, ms(520))[0].alterationName, "R");

    context.alternate = false;
    EXPECT_EQ(dispatch(context, 0, 100, ms(530))[0].alterationName, "first");
}

TEST(NoteContext, RoundRobinOrderNeverRepeatsATakeAndCoversEveryTake)
{
    for (int n = 3; n <= 12; ++n)
    {
        std::set<int> seen;
        for (int c = 0; c < 50; ++c)
        {
            const int start = sampler::roundRobinStart(n, c);
            ASSERT_GE(start, 0);
            ASSERT_LT(start, n);
            seen.insert(start);
            // The first n counters give the takes in order, so every take is seen within the 50
            // counters; later rounds only have to stay in range.
            if (c < n)
            {
                EXPECT_EQ(start, c) << "robins " << n;
            }
        }
        EXPECT_EQ(static_cast<int>(seen.size()), n) << "robins " << n;
    }
    struct Case
    {
        int robins, counter, expected;
    };
    // No robins give -1. Later rounds are not a plain modulo for the smaller counts: counter 25
    // with five robins gives 1, not 0. The cases with 13 and 20 robins do match it: 20 mod 13 is 7
    // and 45 mod 20 is 5.
    const Case cases[] = {{0, 5, -1}, {1, 7, 0},  {2, 0, 0},   {2, 3, 1},   {3, 3, 0},   {3, 49, 0},
                          {5, 25, 1}, {7, 10, 6}, {12, 12, 5}, {12, 49, 9}, {13, 20, 7}, {20, 45, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(sampler::roundRobinStart(c.robins, c.counter), c.expected) << c.robins << " robins at " << c.counter;
}

TEST(NoteContext, FlamsStrokesAndLayersWriteTheirEvents)
{
    auto flam = hitOn(0, "flam");
    flam.kind = drums::TriggerKind::flam;
    flam.grace = {"grace", "main", -20, 30.0f};
    auto strokes = hitOn(1, "strokes");
    strokes.kind = drums::TriggerKind::strokes;
    strokes.alteration.first = "R";
    strokes.alteration.then = {"L"};
    // A stroke starts with its delay in ms and its velocity factor: the second lands 10 ms after
    // the hit at 100 * 0.5 = 50.
    strokes.strokes = {{0.0f, 1.0f, 0, ""}, {10.0f, 0.5f, 0, "other"}};
    auto layered = hitOn(0, "layered");
    layered.layers = {{1, "Rim", "x"}};
    layered.alteration.first = "open";
    layered.gainDb = {{"open", -3.0f}, {"closed", 2.0f}};
    NoteContext context(kitWith({flam, strokes, layered}), rate);
    context.setTriggerGain(2, 1.5f);

    auto hits = dispatch(context, 0, 100, 1000);
    ASSERT_EQ(hits.count, 2);
    // The grace stroke takes the hit's own time and the main one is delayed, so nothing falls
    // before the hit: 1000, then 1000 + 1440 = 2440, at velocities 100 - 20 = 80 and 100.
    EXPECT_EQ(hits[0].due, 1000);
    EXPECT_EQ(hits[0].velocity, 80);
    EXPECT_EQ(hits[0].alterationName, "grace");
    EXPECT_EQ(hits[1].due, 1000 + ms(30));
    EXPECT_EQ(hits[1].velocity, 100);
    EXPECT_EQ(hits[1].alterationName, "main");

    hits = dispatch(context, 1, 100, 0);
    ASSERT_EQ(hits.count, 2);
    EXPECT_EQ(hits[0].alterationName, "R");
    EXPECT_EQ(hits[1].alterationName, "L"); // "other" hand of R
    EXPECT_EQ(hits[1].velocity, 50);
    EXPECT_EQ(hits[1].due, ms(10));

    hits = dispatch(context, 2, 90, 0);
    ASSERT_EQ(hits.count, 2);
    EXPECT_FALSE(hits[0].companion);
    // The gain listed for the alteration name and the trigger's gain add up: -3 + 1.5 = -1.5 dB.
    // The companion below gets neither.
    EXPECT_FLOAT_EQ(hits[0].gainDb, -1.5f);
    EXPECT_TRUE(hits[1].companion);
    EXPECT_EQ(hits[1].piece, 1);
    EXPECT_EQ(hits[1].articulationName, "Rim");
    EXPECT_FLOAT_EQ(hits[1].gainDb, 0.0f);
    EXPECT_FALSE(hits[1].history);

    // A full pending list takes only what fits.
    EXPECT_EQ(dispatch(context, 2, 90, 0, 36, 1).count, 1);
    EXPECT_EQ(dispatch(context, 2, 90, 0, 36, 0).count, 0);
}

TEST(NoteContext, RollsRepeatUntilReleasedAndOnlyFlamsAndStrokesRoll)
{
    auto roll = hitOn(0, "roll");
    roll.kind = drums::TriggerKind::strokes;
    roll.alteration.first = "R";
    roll.alteration.then = {"L"};
    roll.strokes = {{0.0f, 1.0f, 0, ""}};
    roll.roll = {true, 8.0f, 20.0f, -6.0f, 0.0f, 0.0f, 11};
    auto plain = hitOn(1, "plain");
    plain.roll = roll.roll;
    NoteContext context(kitWith({roll, plain}), rate);

    // The first stroke plays at once; the rest come every 1/20 s (no tempo), alternating hands.
    auto hits = dispatch(context, 0, 100, 0, 40);
    ASSERT_EQ(hits.count, 1);
    EXPECT_EQ(hits[0].alterationName, "R");
    EXPECT_EQ(context.rolls(), 1);
    Hits more;
    // The end is exclusive: the strokes at 2400 and 4800 come out, while the one at 7200 waits for
    // the next call. The hands go on from the R that dispatch played, so L comes first.
    more.count = context.continueRolls(7200, more.events.data(), 256);
    ASSERT_EQ(more.count, 2);
    EXPECT_EQ(more[0].due, 2400);
    EXPECT_EQ(more[0].alterationName, "L");
    EXPECT_FLOAT_EQ(more[0].gainDb, -6.0f);
    EXPECT_EQ(more[1].due, 4800);
    EXPECT_EQ(more[1].alterationName, "R");

    // The strength controller sets later strokes' velocity; a tempo sets the interval from the division.
    context.controller(11, 30);
    context.tempo = 120.0f;
    // Moving the end on by one sample releases just the stroke at 7200, which was scheduled before
    // the tempo was set. Its velocity is the controller's 30 instead of the hit's 100.
    more.count = context.continueRolls(7201, more.events.data(), 256);
    ASSERT_EQ(more.count, 1);
    EXPECT_EQ(more[0].velocity, 30);
    EXPECT_EQ(context.rollInterval(roll.roll), 3000); // 48000 / (2 beats/s x 8)

    // A hit trigger with a roll plays once; releasing the note ends the roll.
    EXPECT_EQ(dispatch(context, 1, 100, 0, 41).count, 1);
    EXPECT_EQ(context.rolls(), 1);
    context.releaseRolls(40);
    EXPECT_EQ(context.rolls(), 0);

    // Sixteen rolls at most; restarting a (trigger, note) replaces its roll; 120 and 123 stop them all.
    for (int note = 0; note < 16; ++note)
        EXPECT_EQ(dispatch(context, 0, 100, 0, note).count, 1);
    EXPECT_EQ(dispatch(context, 0, 100, 0, 5).count, 1);
    EXPECT_EQ(context.rolls(), 16);
    // With sixteen rolls running a new note is refused whole: not even its first stroke is
    // written.
    EXPECT_EQ(dispatch(context, 0, 100, 0, 99).count, 0);
    EXPECT_EQ(context.rolls(), 16);
    context.controller(123, 0);
    EXPECT_EQ(context.rolls(), 0);
    // A timing jitter longer than the interval still moves every roll on.
    auto jittery = roll;
    jittery.roll.timingJitterMs = 1000.0f;
    NoteContext shaky(kitWith({jittery}), rate);
    dispatch(shaky, 0, 100, 0, 40);
    Hits strokes;
    strokes.count = shaky.continueRolls(48000, strokes.events.data(), 256);
    // The jitter of 1000 ms is 48000 samples against an interval of 2400. Fewer than 256 strokes
    // shows that the call stopped because the roll had passed the end, not because the list was
    // full.
    EXPECT_GT(strokes.count, 0);
    EXPECT_LT(strokes.count, 256);
    EXPECT_GE(shaky.roll(0).next, 48000);

    // A trigger request (no note) plays one stroke and starts no roll.
    EXPECT_EQ(dispatch(context, 0, 100, 0, -1).count, 1);
    EXPECT_EQ(context.rolls(), 0);
}

TEST(NoteContext, PedalPositionPicksTheHihatTrigger)
{
    auto closed = hitOn(0, "closed");
    closed.articulation = "Closed";
    auto open = hitOn(0, "open");
    open.articulation = "Open";
    auto pedal = hitOn(0, "pedal");
    pedal.kind = drums::TriggerKind::hihatCC;
    // A range holds the lowest and highest pedal position and the index of the trigger to play
    // instead: 10 leads to trigger 1 and 80 to trigger 0.
    pedal.ranges = {{0, 63, 1}, {64, 100, 0}, {101, 127, 3}};
    auto loop = hitOn(0, "loop");
    loop.kind = drums::TriggerKind::hihatCC;
    // This trigger points back to trigger 2, whose range from 101 to 127 points here. The circle
    // reaches no hit trigger, so a position of 120 has to end without an event instead of going
    // round for ever.
    loop.ranges = {{0, 127, 2}};
    NoteContext context(kitWith({closed, open, pedal, loop}), rate);

    struct Case
    {
        bool invert;
        int value;
        int pedalPosition;
        const char* articulation; // null: nothing plays
    };
    const Case cases[] = {{false, 10, 10, "Open"}, {false, 80, 80, "Closed"}, {false, 120, 120, nullptr},
                          {true, 0, 127, nullptr}, {true, 127, 0, "Open"},    {true, 40, 87, "Closed"}};
    for (const auto& c : cases)
    {
        // Has to be set before the controller call, which works out the position and stores it:
        // inverted, 40 becomes 127 - 40 = 87.
        context.invertController = c.invert;
        context.controller(4, c.value);
        EXPECT_EQ(context.pedalPosition(), c.pedalPosition);
        const auto hits = dispatch(context, 2, 100, 0);
        if (c.articulation == nullptr)
        {
            EXPECT_EQ(hits.count, 0) << c.value;
        }
        else
        {
            ASSERT_EQ(hits.count, 1) << c.value;
            EXPECT_EQ(hits[0].articulationName, c.articulation);
        }
    }
    // Another controller number leaves the pedal alone; a pedal curve bends the position.
    context.invertController = false;
    context.controller(7, 10);
    EXPECT_EQ(context.pedalPosition(), 87);
    context.pedalCurve = 50;
    // The stored 87 outlasted the change of settings; only a new value on controller 4 applies
    // them, and the curve of 50 then lifts 64 to 124.
    context.controller(4, 64);
    EXPECT_EQ(context.pedalPosition(), 124);
}

TEST(NoteContext, CurvesAndChokesShapeTheEvents)
{
    auto snare = hitOn(0, "snare");
    auto choke = hitOn(1, "choke");
    choke.kind = drums::TriggerKind::choke;
    NoteContext context(kitWith({snare, choke}), rate);

    ASSERT_GE(context.curveSlot("snare"), 0);
    EXPECT_EQ(context.curveSlot("missing"), -1);
    EXPECT_EQ(dispatch(context, 0, 64, 0)[0].velocity, 64);
    // The table belongs to the context, so rebuilding it changes the next dispatch: with -50, a
    // velocity of 64 drops to 6.
    context.curveTable(context.curveSlot("snare")).build(-50);
    EXPECT_EQ(dispatch(context, 0, 64, 0)[0].velocity, 6);
    // Raw dispatch skips the tables.
    Hits raw;
    raw.count = context.dispatch(0, 64, 0, raw.events.data(), 256, true, -1);
    EXPECT_EQ(raw[0].velocity, 64);

    const auto hits = dispatch(context, 1, 100, 77);
    ASSERT_EQ(hits.count, 1);
    EXPECT_EQ(hits[0].kind, NoteEvent::choke);
    EXPECT_EQ(hits[0].piece, 1);
    EXPECT_EQ(hits[0].due, 77);
}

TEST(NoteContext, DispatchNeitherAllocatesNorLocks)
{
    auto roll = hitOn(0, "roll");
    roll.kind = drums::TriggerKind::flam;
    roll.roll.present = true;
    auto kick = hitOn(0, "kick");
    kick.doubleKick = {1, 100.0f};
    kick.alteration = {"a", {"b", "c"}, 100.0f, "s"};
    NoteContext context(kitWith({roll, kick}), rate);
    context.doubleKick = true;
    context.humanize = true;
    context.pedalCurve = 20;
    Hits hits;

    // Starts after the context and the buffer exist, since building a kit and its context
    // allocates and must not count.
    halvek::test::RealtimeGuard guard;
    int total = 0;
    // Even steps start the rolling flam on notes 0, 2 and so on up to 18: ten notes, below the
    // limit of sixteen. Steps 20 to 38 use them again, so starting, replacing and continuing rolls
    // all run under the guard.
    for (int i = 0; i < 40; ++i)
    {
        total += context.dispatch(i % 2, 100, i * 100, hits.events.data(), 256, false, i % 20);
        total += context.continueRolls(i * 100 + 4800, hits.events.data(), 256);
        context.controller(4, i);
    }
    context.controller(120, 0);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
    EXPECT_GT(total, 40);
}
