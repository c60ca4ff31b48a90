/*
 * Checks when a ringing voice is faded out because a later hit on the same piece drowns it, and
 * how the band energies behind that decision are computed. Most voices are rung through the
 * fixture with a damper, a followed level and a gain; cullMaskedVoices then runs on the fixture's
 * tables. The result is read from the earlier voice: its released flag, its two fades and the
 * piece's history entry.
 */
#include "ChokeFixture.h"
#include "engine/Chokes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace halvek;
using namespace halvek::sampler;
using halvek::test::ChokeKit;
using halvek::test::ChokeVoice;

namespace
{
constexpr double rate = 48000.0;

struct Culling
{
    ChokeKit k;
    Chokes chokes{*k.kit, rate};

    // A ringing voice with a damper whose bands sit at the given levels (before gain).
    ChokeVoice& ring(int piece, const char* name, float gainDb, std::array<float, 4> bands = {1.0f, 0.5f, 0.25f, 0.1f})
    {
        // Level differences in dB become linear gain: 6.05 dB gives about 2.007. Energies go with
        // the square of the gain, so there the same step is a factor of about 4.03.
        ChokeVoice& v = k.start(piece, name, std::pow(10.0f, gainDb / 20.0f));
        v.fileCount = 1;
        chokes.attachDamper(v, halvek::test::robinWith(bands, 1));
        chokes.damper(v.damper).followedLevel = 0.01f;
        return v;
    }
};
} // namespace

TEST(MaskedVoiceCulling, BandEnergiesCarryGainAndBandGains)
{
    Culling c;
    ChokeVoice& v = c.ring(ChokeKit::crash, "Regular", 0.0f, {1, 1, 2, 0});
    v.gain = 0.5f;
    VoiceDamper& d = c.chokes.damper(v.damper);
    d.bandGain = {1.0f, 0.5f, 1.0f, 1.0f};
    auto e = c.chokes.bandEnergies(v);
    // Gain squared, times followed level, times the band's share of the sum, times the band gain
    // squared. The bands add up to 4, so the first gets 0.25 * 0.01 * 1 / 4 = 0.000625.
    EXPECT_FLOAT_EQ(e[0], 0.25f * 0.01f * 1.0f / 4.0f);
    EXPECT_FLOAT_EQ(e[1], 0.25f * 0.01f / 4.0f * 0.25f);
    EXPECT_FLOAT_EQ(e[2], 0.25f * 0.01f * 2.0f / 4.0f);
    EXPECT_EQ(e[3], 0.0f);

    // Once choked, what the damper measured counts.
    d.choke(v.gain);
    d.bandEnergy[0] = {0.1f, 0.2f, 0.3f, 0.4f};
    e = c.chokes.bandEnergies(v);
    EXPECT_FLOAT_EQ(e[3], 0.25f * 0.4f);

    ChokeVoice& plain = c.k.start(ChokeKit::crash, "Regular");
    EXPECT_EQ(c.chokes.bandEnergies(plain), (std::array<float, 4>{}));
}

TEST(MaskedVoiceCulling, LaterHitsCullWhenLouderByTheMarginInEveryBand)
{
    struct Case
    {
        int piece;
        const char* earlier;
        const char* later;
        float laterDb; // the later hit against the earlier one
        bool culled;
    };
    // Both voices share one band shape here, so the dB difference is the same in each band and the
    // rows pin the margin alone: between 2.95 and 3.05 for the crash, between 5.95 and 6.05 for
    // the ride.
    const Case cases[] = {
        {ChokeKit::crash, "Regular", "Regular", 3.05f, true},
        {ChokeKit::crash, "Regular", "Edge", 3.05f, true}, // any articulation covers a cymbal
        {ChokeKit::crash, "Regular", "Regular", 2.95f, false},
        {ChokeKit::crash, "Regular", "Regular", -6.0f, false}, // a soft later hit
        {ChokeKit::ride, "Bow", "Bow", 6.05f, true},
        {ChokeKit::ride, "Bow", "Bow", 5.95f, false},
        {ChokeKit::ride, "Bow", "Bell", 20.0f, false}, // a bell does not cover the bow
        {ChokeKit::ride, "Bow", "Crashed", 6.05f, true},
        {ChokeKit::hihat, "Open", "Open", 20.0f, false}, // hi-hats are left to re-hit masking
    };
    for (const Case& c : cases)
    {
        Culling cull;
        ChokeVoice& earlier = cull.ring(c.piece, c.earlier, 0.0f);
        cull.ring(c.piece, c.later, c.laterDb);
        cull.k.lastHistory[static_cast<std::size_t>(c.piece)] = &earlier;
        cull.chokes.cullMaskedVoices(cull.k.tables());
        const std::string what = std::string(c.earlier) + " " + c.later + " " + std::to_string(c.laterDb);
        EXPECT_EQ(earlier.released, c.culled) << what;
        // 48000 steps are one second at this rate; -1 shows that no fade was started.
        EXPECT_EQ(earlier.closeFade.steps, c.culled ? 48000 : -1) << what;
        EXPECT_EQ(earlier.farFade.steps, c.culled ? 48000 : -1) << what;
        EXPECT_EQ(cull.k.lastHistory[static_cast<std::size_t>(c.piece)], c.culled ? nullptr : &earlier) << what;
        EXPECT_FALSE(cull.k.active[1]->released) << what; // the latest voice is never covered
    }
}

TEST(MaskedVoiceCulling, OnlyBandsThatMatterMustBeCovered)
{
    // The earlier crash's top band is 40 dB down on its loudest: uncovered there, it still goes.
    Culling c;
    ChokeVoice& earlier = c.ring(ChokeKit::crash, "Regular", 0.0f, {1.0f, 1.0f, 1.0f, 0.0001f});
    // 4 dB more clears the crash's margin in three bands, while a zero in the top band cannot
    // cover anything there. The earlier voice's 0.0001 against 1.0 is an energy ratio of -40 dB.
    c.ring(ChokeKit::crash, "Regular", 4.0f, {1.0f, 1.0f, 1.0f, 0.0f});
    c.chokes.cullMaskedVoices(c.k.tables());
    EXPECT_TRUE(earlier.released);

    // At 20 dB down the band matters.
    Culling d;
    ChokeVoice& kept = d.ring(ChokeKit::crash, "Regular", 0.0f, {1.0f, 1.0f, 1.0f, 0.01f});
    d.ring(ChokeKit::crash, "Regular", 4.0f, {1.0f, 1.0f, 1.0f, 0.0f});
    d.chokes.cullMaskedVoices(d.k.tables());
    EXPECT_FALSE(kept.released);
}

TEST(MaskedVoiceCulling, VoicesOutsideTheRuleNeitherCullNorCount)
{
    Culling c;
    ChokeVoice& single = c.ring(ChokeKit::crash, "Regular", 0.0f);
    c.chokes.cullMaskedVoices(c.k.tables());
    EXPECT_FALSE(single.released); // nothing later to compare with

    ChokeVoice& companion = c.ring(ChokeKit::crash, "Regular", 20.0f);
    companion.companion = true;
    ChokeVoice& released = c.ring(ChokeKit::crash, "Regular", 20.0f);
    released.released = true;
    // The third argument is a linear gain, not dB, so this voice is 20 dB up; with no damper
    // attached it has no band energies to cover with.
    ChokeVoice& bare = c.k.start(ChokeKit::crash, "Regular", 10.0f);
    bare.fileCount = 1;
    ChokeVoice& otherPiece = c.ring(ChokeKit::ride, "Bow", 20.0f);
    c.chokes.cullMaskedVoices(c.k.tables());
    EXPECT_FALSE(single.released);
    EXPECT_FALSE(companion.released);
    EXPECT_FALSE(bare.released);
    EXPECT_FALSE(otherPiece.released);

    // A choked voice is never culled, but a choked later voice still covers.
    ChokeVoice& later = c.ring(ChokeKit::crash, "Regular", 10.0f);
    c.chokes.damper(single.damper).choke(single.gain);
    c.chokes.damper(later.damper).choke(later.gain);
    c.chokes.cullMaskedVoices(c.k.tables());
    EXPECT_FALSE(single.released);
    ChokeVoice& between = c.k.start(ChokeKit::crash, "Regular", 1.0f);
    between.fileCount = 1;
    c.chokes.attachDamper(between, halvek::test::robinWith({1.0f, 0.5f, 0.25f, 0.1f}, 1));
    c.chokes.damper(between.damper).followedLevel = 0.01f;
    // Age is read from position, not from the order of the start calls: the larger position makes
    // this voice the older one though it was started last.
    between.position = later.position + 1; // started before the choked loud one
    c.chokes.cullMaskedVoices(c.k.tables());
    EXPECT_TRUE(between.released);
}

TEST(MaskedVoiceCulling, FasterFadesRunOn)
{
    Culling c;
    ChokeVoice& earlier = c.ring(ChokeKit::crash, "Regular", 0.0f);
    // Steps, level and change per step: 1000 * 0.0005 = 0.5. Being shorter than the 48000 steps of
    // a cull, this fade is kept, while the one of 60000 steps is cut to 48000 and its step worked
    // out again from the same level.
    earlier.closeFade = {1000, 0.5f, 0.0005f};
    earlier.farFade = {60000, 0.5f, 0.5f / 60000.0f};
    c.ring(ChokeKit::crash, "Regular", 10.0f);
    c.chokes.cullMaskedVoices(c.k.tables());
    EXPECT_TRUE(earlier.released);
    EXPECT_EQ(earlier.closeFade.steps, 1000);
    EXPECT_FLOAT_EQ(earlier.closeFade.step, 0.0005f);
    EXPECT_EQ(earlier.farFade.steps, 48000);
    EXPECT_FLOAT_EQ(earlier.farFade.step, 0.5f / 48000.0f);
}
