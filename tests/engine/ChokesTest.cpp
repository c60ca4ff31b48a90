/*
 * Checks which voices the stop logic fades, chokes, damps or releases, and over how many samples.
 * A typical test builds a ChokeKit, constructs Chokes from its kit, starts voices, attaches
 * dampers where it needs them, calls the logic on k.tables() and reads the outcome back from the
 * voices. A voice with a damper is choked through that damper and its fades stay untouched, while
 * a voice without one gets a fade. At the 48000 Hz used here one millisecond is 48 samples.
 */
#include "engine/Chokes.h"
#include "ChokeFixture.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace halvek;
using namespace halvek::sampler;
using halvek::test::ChokeKit;
using halvek::test::ChokeVoice;

namespace
{
constexpr double rate = 48000.0;

drums::KitRule rule(int piece, drums::FadeMode mode, std::array<float, 2> close, std::array<float, 2> far,
                    std::vector<std::string> articulations = {}, bool guarded = false)
{
    drums::KitRule r;
    r.piece = piece;
    // An empty list stands for all articulations. This has to be read before the next line moves
    // the list away.
    r.allArticulations = articulations.empty();
    r.articulations = std::move(articulations);
    r.mode = mode;
    r.close = close;
    r.far = far;
    r.guarded = guarded;
    return r;
}

// Lets a damper voice ring at a followed level that gives band energy x * h_b for each band.
void ringAt(Chokes& chokes, ChokeVoice& voice, const std::array<float, 4>& h, float x)
{
    VoiceDamper& d = chokes.damper(voice.damper);
    const float sum = h[0] + h[1] + h[2] + h[3];
    // Solves level x gain² x h_b / sum = x x h_b for the level. With h = {0.2, 1, 3, 0.5}, x = 0.3
    // and gain 0.7 it is 0.3 x 4.7 / 0.49 = 2.88, which gives the third band 0.9. The voice must
    // already have a damper, as its number is the index used above.
    d.followedLevel = x * sum / (voice.gain * voice.gain);
}
} // namespace

TEST(Chokes, FindsTheRuleOfAnArticulation)
{
    ChokeKit k;
    k.kit->ruleSets.push_back({"other", {rule(ChokeKit::snare, drums::FadeMode::marks, {1, 0}, {1, 0}, {"Ghost"})}});
    k.kit->ruleSets.push_back({"classic",
                               {rule(ChokeKit::snare, drums::FadeMode::history, {5, 0.5f}, {10, 1}),
                                rule(ChokeKit::snare, drums::FadeMode::marks, {1, 0}, {1, 0}, {"Rimshot", "choke"}),
                                rule(ChokeKit::snare, drums::FadeMode::history, {7, 0}, {7, 0}),
                                rule(ChokeKit::hihat, drums::FadeMode::history, {3, 0}, {3, 0})}});
    const Chokes chokes(*k.kit, rate);
    // The expected values are addresses inside the kit, so findRule has to return the kit's own
    // rule and not a copy, and ruleSets must not change from here on.
    const auto& rules = k.kit->ruleSets[1].rules;
    struct Case
    {
        int piece;
        const char* name;
        const drums::KitRule* expected;
    };
    // A rule that names the articulation wins over one for all articulations, and among the latter
    // the later one wins. Pieces -1 and 17 lie outside the kit's four and have to give null.
    const Case cases[] = {
        {ChokeKit::snare, "Rimshot", &rules[1]}, // named, though an all-articulation rule comes first
        {ChokeKit::snare, "Regular", &rules[2]}, // the last rule for all articulations
        {ChokeKit::snare, "Ghost", &rules[2]},   // other rule sets do nothing
        {ChokeKit::snare, "choke", &rules[1]},   // chokes and grabs need a rule naming them
        {ChokeKit::snare, "grab", nullptr},
        {ChokeKit::hihat, "grab", nullptr},
        {ChokeKit::ride, "Bow", nullptr},
        {-1, "Regular", nullptr},
        {17, "Regular", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chokes.findRule(c.piece, c.name), c.expected) << c.piece << " " << c.name;
}

// The names the stop logic acts on become bits once, when a sound is built.
TEST(Chokes, ArticulationNamesResolveToTraits)
{
    struct Case
    {
        const char* name;
        std::uint8_t traits;
    };
    // Some names count by their beginning and others need the whole word: ClosedTip is treated
    // like Closed, while Chokes gets nothing although Choke is a choke articulation. Case matters
    // too. FootCircus carries two bits, as it closes the hat and can itself be choked.
    const Case cases[] = {
        {"Closed", closesHat},
        {"ClosedTip", closesHat},
        {"Foot", closesHat},
        {"FootCircus", closesHat | choked},
        {"Open", choked},
        {"HalfOpen2", choked},
        {"PedalOpen", choked},
        {"Op", 0},
        {"ChokeLong", chokeArticulation},
        {"ChokeShort", chokeArticulation},
        {"Choke", chokeArticulation},
        {"Chokes", 0},
        {"Crashed", crashed},
        {"crashed", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(articulationTraits(c.name), c.traits) << c.name;
}

TEST(Chokes, RuleFadeTimesFollowTheVelocity)
{
    struct Case
    {
        int velocity;
        int close, far;
    };
    // Each pair of the rule is a base in ms and an addition per velocity step below 127. Velocity
    // 27 is 100 steps below, so close is 5 + 100 x 0.5 = 55 ms = 2640 samples and far is 10 + 100
    // x 1 = 110 ms = 5280 samples.
    const Case cases[] = {{127, 240, 480}, {27, 2640, 5280}, {1, 3264, 6528}};
    for (const Case& c : cases)
    {
        ChokeKit k;
        const auto history = rule(ChokeKit::snare, drums::FadeMode::history, {5, 0.5f}, {10, 1});
        Chokes chokes(*k.kit, rate);
        ChokeVoice& earlier = k.start(ChokeKit::snare, "Regular");
        ChokeVoice& other = k.start(ChokeKit::snare, "Regular");
        k.lastHistory[ChokeKit::snare] = &earlier;
        chokes.applyRule(history, ChokeKit::snare, c.velocity, k.tables());
        EXPECT_EQ(earlier.closeFade.steps, c.close) << c.velocity;
        EXPECT_EQ(earlier.farFade.steps, c.far) << c.velocity;
        EXPECT_FLOAT_EQ(earlier.closeFade.step, 1.0f / static_cast<float>(c.close));
        EXPECT_EQ(other.closeFade.steps, -1); // only the last history voice
    }
}

TEST(Chokes, RulesActOnlyWhenTheirModeAndSwitchAllow)
{
    ChokeKit k;
    Chokes chokes(*k.kit, rate);
    ChokeVoice& marked = k.start(ChokeKit::snare, "Regular");
    marked.marked = true;
    marked.released = true; // marks fade whatever the voice's state
    ChokeVoice& plain = k.start(ChokeKit::snare, "Regular");
    ChokeVoice& elsewhere = k.start(ChokeKit::hihat, "Closed");
    elsewhere.marked = true;

    // The last argument makes the rule guarded, so it obeys setFades: it does nothing while fades
    // are off and acts once they are on.
    const auto guarded = rule(ChokeKit::snare, drums::FadeMode::marks, {5, 0}, {5, 0}, {}, true);
    chokes.setFades(false);
    chokes.applyRule(guarded, ChokeKit::snare, 100, k.tables());
    EXPECT_EQ(marked.closeFade.steps, -1);

    chokes.applyRule(rule(ChokeKit::snare, drums::FadeMode::none, {5, 0}, {5, 0}), ChokeKit::snare, 100, k.tables());
    EXPECT_EQ(marked.closeFade.steps, -1);

    chokes.setFades(true);
    chokes.applyRule(guarded, ChokeKit::snare, 100, k.tables());
    // 5 ms is 240 samples; velocity 100 adds nothing because the rule's second number is 0. The
    // unmarked snare voice and the marked hi-hat voice stay as they were.
    EXPECT_EQ(marked.closeFade.steps, 240);
    EXPECT_EQ(plain.closeFade.steps, -1);
    EXPECT_EQ(elsewhere.closeFade.steps, -1);

    // A history rule without a last history voice does nothing.
    chokes.applyRule(rule(ChokeKit::snare, drums::FadeMode::history, {1, 0}, {1, 0}), ChokeKit::snare, 100, k.tables());
    // Had the rule picked this voice, its 1 ms would show as 48 samples, since a shorter fade
    // replaces a longer one.
    EXPECT_EQ(marked.closeFade.steps, 240);
    EXPECT_EQ(plain.closeFade.steps, -1);
}

TEST(Chokes, ClosedHiHatChokesOpenAndFootSplashVoicesOnly)
{
    struct Case
    {
        const char* name;
        bool choked;
    };
    const Case cases[] = {{"Open", true},    {"HalfOpen2", true}, {"PedalOpen", true}, {"FootCircus", true},
                          {"Closed", false}, {"Foot", false},     {"Op", false}};
    // Runs the same voices through both ways of choking, first by fades and then by dampers.
    for (bool withDampers : {false, true})
    {
        ChokeKit k;
        Chokes chokes(*k.kit, rate);
        const auto robin = halvek::test::robinWith({1, 1, 1, 1}, 3);
        for (const Case& c : cases)
        {
            ChokeVoice& v = k.start(ChokeKit::hihat, c.name);
            if (withDampers)
                chokes.attachDamper(v, robin);
        }
        // This voice and the next two have no damper in either pass, so a choke that reached them
        // would show in closeFade.
        ChokeVoice& companion = k.start(ChokeKit::hihat, "Open");
        companion.companion = true;
        ChokeVoice& released = k.start(ChokeKit::hihat, "Open");
        released.released = true;
        ChokeVoice& ride = k.start(ChokeKit::ride, "Bow");

        chokes.choke(ChokeKit::hihat, Chokes::ChokeType::open, k.tables());
        // The cases were started first and in order, so active[i] is the voice of cases[i].
        for (std::size_t i = 0; i < std::size(cases); ++i)
        {
            const ChokeVoice& v = *k.active[i];
            if (withDampers)
            {
                EXPECT_EQ(chokes.damper(v.damper).choked, cases[i].choked) << cases[i].name;
                EXPECT_EQ(v.closeFade.steps, -1);
            }
            else
            {
                // 1440 samples are 30 ms, the length of a choke fade for both close and far stems.
                EXPECT_EQ(v.closeFade.steps, cases[i].choked ? 1440 : -1) << cases[i].name;
                EXPECT_EQ(v.farFade.steps, cases[i].choked ? 1440 : -1) << cases[i].name;
            }
            EXPECT_FALSE(v.released) << cases[i].name; // a choke does not release
        }
        for (const ChokeVoice* v : {&companion, &released, &ride})
            EXPECT_EQ(v->closeFade.steps, -1);
    }
}

TEST(Chokes, CymbalChokeSparesTheChokeArticulations)
{
    ChokeKit k;
    Chokes chokes(*k.kit, rate);
    for (const char* name : {"Regular", "ChokeLong", "ChokeShort", "Choke", "Edge"})
        k.start(ChokeKit::crash, name);
    chokes.choke(ChokeKit::crash, Chokes::ChokeType::allButChokeArticulations, k.tables());
    // In the order of the names above: Regular and Edge fade, and the three with the choke trait
    // are spared.
    const int expected[] = {1440, -1, -1, -1, 1440};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(k.active[i]->closeFade.steps, expected[i]) << i;

    // Choke everything: the grabbed voices fade too, the running fades are not lengthened.
    k.active[0]->closeFade.steps = 10;
    chokes.choke(ChokeKit::crash, Chokes::ChokeType::all, k.tables());
    EXPECT_EQ(k.active[0]->closeFade.steps, 10);
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(k.active[i]->closeFade.steps, 1440) << i;

    // The whole name has to match, in case as well as in length.
    EXPECT_TRUE(isChokeArticulation("ChokeShort"));
    EXPECT_FALSE(isChokeArticulation("choke"));
    EXPECT_FALSE(isChokeArticulation("ChokeLonger"));
}

TEST(Chokes, SecondChokeOfADamperVoiceKeepsTheFirst)
{
    ChokeKit k;
    Chokes chokes(*k.kit, rate);
    ChokeVoice& v = k.start(ChokeKit::crash, "Regular", 0.5f);
    chokes.attachDamper(v, halvek::test::robinWith({1, 2, 3, 4}, 1));
    ASSERT_GE(v.damper, 0);
    VoiceDamper& d = chokes.damper(v.damper);
    d.followedLevel = 0.1f;
    chokes.choke(ChokeKit::crash, Chokes::ChokeType::all, k.tables());
    ASSERT_TRUE(d.choked);
    // A copy, so that it keeps the levels of the first choke for the comparison below.
    const auto snapshot = d.bandLevelAtChoke;
    // Both values are chosen to reveal a choke that starts over: it would count from 0 again and
    // take its band levels from 5.0 in place of 0.1.
    d.samplesSinceChoke = 1000;
    d.followedLevel = 5.0f;
    chokes.choke(ChokeKit::crash, Chokes::ChokeType::all, k.tables());
    EXPECT_EQ(d.bandLevelAtChoke, snapshot);
    EXPECT_EQ(d.samplesSinceChoke, 1000);
    EXPECT_EQ(v.closeFade.steps, -1);
}

TEST(Chokes, AttachedDamperKnowsItsChannelsAndSet)
{
    ChokeKit k;
    Chokes chokes(*k.kit, rate);
    ChokeVoice& v = k.start(ChokeKit::hihat, "Open");
    // start() set fileCount to the hi-hat's three stems, so the first three entries count: 1 + 2 +
    // 2 = 5 channels.
    v.channels = {1, 2, 2, 0, 0, 0}; // close mono, overheads and room stereo
    sampler::PieceSound::Robin robin;
    robin.bandMean = {1, 2, 3, 4};
    robin.bands = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 2}, {3, 3, 3, 3}}; // the fifth channel has none
    chokes.attachDamper(v, robin);
    const VoiceDamper& d = chokes.damper(v.damper);
    EXPECT_EQ(d.channelCount, 5);
    const VoiceDamper::Kind kinds[] = {VoiceDamper::close, VoiceDamper::overhead, VoiceDamper::overhead,
                                       VoiceDamper::room, VoiceDamper::room};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(d.kind[static_cast<std::size_t>(c)], kinds[c]) << c;
    // The band sums of the first four channels are 4, 8, 11 and 12, and the fifth counts as zeros,
    // so index 3 wins.
    EXPECT_EQ(d.loudestChannel, 3); // the first of the loudest
    EXPECT_FLOAT_EQ(d.loudestSum, 12.0f);
    EXPECT_EQ(d.channelBand[4], (std::array<float, 4>{}));
    EXPECT_EQ(d.weight, robin.bandMean);
    // Compared by address: the damper points to the shared parameter set and holds no copy of its
    // own.
    EXPECT_EQ(d.parameters, &chokes.damperShared().hihat);

    ChokeVoice& crash = k.start(ChokeKit::crash, "Regular");
    crash.channels = {2, 0, 0, 0, 0, 0};
    chokes.attachDamper(crash, robin);
    EXPECT_EQ(chokes.damper(crash.damper).parameters, &chokes.damperShared().others);
    EXPECT_EQ(chokes.damper(crash.damper).channelCount, 2);
}

TEST(Chokes, DampersRunOutAndComeBack)
{
    ChokeKit k;
    Chokes chokes(*k.kit, rate);
    const auto robin = halvek::test::robinWith({1, 1, 1, 1}, 1);
    std::vector<int> taken;
    for (int i = 0; i < Chokes::damperCount; ++i)
    {
        ChokeVoice& v = k.start(ChokeKit::crash, "Regular");
        chokes.attachDamper(v, robin);
        taken.push_back(v.damper);
    }
    // Sorted because the order in which dampers are handed out does not matter here. The numbers
    // must then run from 0 without a gap, which shows that none was given twice.
    std::sort(taken.begin(), taken.end());
    for (int i = 0; i < Chokes::damperCount; ++i)
        EXPECT_EQ(taken[static_cast<std::size_t>(i)], i);

    // The 65th ringing voice has none: a choke fades it, re-hits leave it alone.
    ChokeVoice& extra = k.start(ChokeKit::crash, "Regular");
    chokes.attachDamper(extra, robin);
    EXPECT_EQ(extra.damper, -1);
    chokes.dampRinging(ChokeKit::crash, {1, 1, 1, 1}, 1.0f, k.tables());
    chokes.choke(ChokeKit::crash, Chokes::ChokeType::all, k.tables());
    EXPECT_EQ(extra.closeFade.steps, 1440);

    // The choke above also reached the voice holding this damper, so it goes back choked and the
    // next attachDamper has to clear that. Releasing -1 does nothing, so the free count is 1 and
    // not 2.
    chokes.releaseDamper(taken[5]);
    chokes.releaseDamper(-1);
    EXPECT_EQ(chokes.freeDampers(), 1);
    ChokeVoice& next = k.start(ChokeKit::crash, "Regular");
    chokes.attachDamper(next, robin);
    EXPECT_EQ(next.damper, taken[5]);
    EXPECT_FALSE(chokes.damper(next.damper).choked); // a fresh start
}

TEST(Chokes, EqualEnergyReHitsDampEveryBand)
{
    struct Case
    {
        int piece;
        float expectedDb;
    };
    // The ringing voice and the hit have the same energy in each band, so their ratio e is 1. The
    // hi-hat loses 1.5 e / (1 + e) = 0.75 dB and the ride 0.3 / (1 + e) = 0.15 dB.
    const Case cases[] = {{ChokeKit::ride, -0.15f}, {ChokeKit::crash, -0.75f}, {ChokeKit::hihat, -0.75f}};
    const std::array<float, 4> h{0.2f, 1.0f, 3.0f, 0.5f};
    for (const Case& c : cases)
    {
        ChokeKit k;
        Chokes chokes(*k.kit, rate);
        ChokeVoice& v = k.start(c.piece, c.piece == ChokeKit::ride ? "Bow" : "Open", 0.7f);
        v.channels.fill(1);
        // One mono file whatever the number of stems, to match the single channel of the robin.
        v.fileCount = 1;
        chokes.attachDamper(v, halvek::test::robinWith(h, 1));
        const float x = 0.3f;
        ringAt(chokes, v, h, x);
        chokes.dampRinging(c.piece, h, x, k.tables());

        VoiceDamper& d = chokes.damper(v.damper);
        EXPECT_EQ(d.stepsLeft, chokes.damperShared().rampBlocks);
        // The damping is reached over stepsLeft blocks, so the ramp is run to its end before the
        // gains are read.
        d.advanceRamp(VoiceDamper::blockSize * d.stepsLeft);
        for (std::size_t b = 0; b < 4; ++b)
            EXPECT_NEAR(halvek::test::toDb(d.bandGain[b]), c.expectedDb, 1e-4f) << c.piece << " band " << b;
        EXPECT_FALSE(v.released);
    }
}

TEST(Chokes, QuieterRingingHiHatIsDampedLess)
{
    // A hi-hat voice far below the new hit keeps nearly all its level; other metal loses most where it is covered most.
    const std::array<float, 4> h{1, 1, 1, 1};
    for (int piece : {ChokeKit::hihat, ChokeKit::ride})
    {
        ChokeKit k;
        Chokes chokes(*k.kit, rate);
        ChokeVoice& v = k.start(piece, piece == ChokeKit::ride ? "Bow" : "Open");
        v.fileCount = 1;
        chokes.attachDamper(v, halvek::test::robinWith(h, 1));
        ringAt(chokes, v, h, 0.01f);
        chokes.dampRinging(piece, h, 1.0f, k.tables()); // e = 0.01
        VoiceDamper& d = chokes.damper(v.damper);
        d.advanceRamp(1 << 20);
        // With e = 0.01 the hi-hat loses about 0.015 dB and the ride about 0.297 dB, nearly its
        // full 0.3.
        const float expected = piece == ChokeKit::hihat ? -1.5f * 0.01f / 1.01f : -0.3f / 1.01f;
        EXPECT_NEAR(halvek::test::toDb(d.bandGain[0]), expected, 1e-4f) << piece;
    }
}

TEST(Chokes, ThirdCoveringHiHatHitReleasesTheVoice)
{
    ChokeKit k;
    Chokes chokes(*k.kit, rate);
    const std::array<float, 4> h{1.0f, 2.0f, 1.0f, 0.5f};
    ChokeVoice& v = k.start(ChokeKit::hihat, "Closed");
    v.fileCount = 1;
    chokes.attachDamper(v, halvek::test::robinWith(h, 1));
    // Fills the history slot so that the release can be seen to empty it.
    k.lastHistory[ChokeKit::hihat] = &v;
    ChokeVoice& choked = k.start(ChokeKit::hihat, "Open");
    choked.fileCount = 1;
    chokes.attachDamper(choked, halvek::test::robinWith(h, 1));
    chokes.damper(choked.damper).choke(1.0f);

    for (int hit = 1; hit <= 3; ++hit)
    {
        // The followed level is set afresh before each hit, so all three meet the same ringing
        // level.
        ringAt(chokes, v, h, 1.0f);
        chokes.dampRinging(ChokeKit::hihat, h, 1.0f, k.tables());
        EXPECT_EQ(v.maskCount, hit);
        EXPECT_EQ(v.released, hit == 3) << hit;
        // The first two covering hits are just counted. The third releases the voice with a fade
        // of 7200 samples, which is 150 ms.
        EXPECT_EQ(v.closeFade.steps, hit == 3 ? 7200 : -1) << hit;
        EXPECT_EQ(v.farFade.steps, hit == 3 ? 7200 : -1) << hit;
    }
    EXPECT_EQ(k.lastHistory[ChokeKit::hihat], nullptr);
    EXPECT_EQ(choked.maskCount, 0); // choked dampers take no part

    // A hit far softer than the ringing voice does not cover it.
    ChokeVoice& loud = k.start(ChokeKit::hihat, "Closed");
    loud.fileCount = 1;
    chokes.attachDamper(loud, halvek::test::robinWith(h, 1));
    ringAt(chokes, loud, h, 1.0f);
    // The hit has 0.4 times the energy of the ringing voice in each band, too little to count as
    // covering it.
    chokes.dampRinging(ChokeKit::hihat, h, 0.4f, k.tables());
    EXPECT_EQ(loud.maskCount, 0);
}

TEST(Chokes, StopLogicNeitherAllocatesNorLocks)
{
    ChokeKit k;
    k.kit->ruleSets.push_back({"classic", {rule(ChokeKit::snare, drums::FadeMode::history, {5, 0.5f}, {10, 1})}});
    Chokes chokes(*k.kit, rate);
    const auto robin = halvek::test::robinWith({1, 1, 1, 1}, 3);
    for (int i = 0; i < 8; ++i)
    {
        k.start(ChokeKit::snare, "Regular");
        k.start(ChokeKit::hihat, i % 2 ? "Open" : "Closed");
        k.start(ChokeKit::ride, "Bow");
    }
    k.lastHistory[ChokeKit::snare] = k.active[0];
    // Counting starts here, after the setup, because start() and the rule set allocate. Attaching
    // the dampers comes later on purpose, so it is checked as well.
    halvek::test::RealtimeGuard guard;
    for (ChokeVoice* v : k.active)
        if (chokes.isMetal(v->piece))
            chokes.attachDamper(*v, robin);
    // If no rule were found, the first snare's fade would stay at -1 and the last expectation
    // would fail.
    if (const drums::KitRule* r = chokes.findRule(ChokeKit::snare, "Regular"))
        chokes.applyRule(*r, ChokeKit::snare, 90, k.tables());
    chokes.dampRinging(ChokeKit::hihat, {1, 1, 1, 1}, 1.0f, k.tables());
    chokes.dampRinging(ChokeKit::ride, {1, 1, 1, 1}, 1.0f, k.tables());
    chokes.cullMaskedVoices(k.tables());
    chokes.choke(ChokeKit::hihat, Chokes::ChokeType::open, k.tables());
    for (ChokeVoice* v : k.active)
        chokes.releaseDamper(v->damper);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
    EXPECT_EQ(k.active[0]->closeFade.steps, 1128); // (5 + 37 x 0.5) ms
}
