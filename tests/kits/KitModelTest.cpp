/*
 * Covers what the kit model computes for itself once its data is in place: choosing variants from
 * text, resolving sample references, fingerprinting a variant's layout, binding velocity curves to
 * pieces, and the small lookups. Some tests fill a model by hand; others read the fixture's
 * description through readKit and then alter the model or the JSON. The fingerprint matters beyond
 * this file's checks, because stored analysis is matched to a variant by it.
 */
#include "kits/KitModel.h"
#include "kits/KitReader.h"

#include "KitFixture.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{
// Three pieces, each with the variants "Birch", "Maple" and "Maple" again, so a lookup by id has a
// duplicate to decide on: index 1 or 2.
KitModel twoVariantKit()
{
    KitModel kit;
    for (const char* id : {"kick", "snare", "tom1"})
    {
        KitPiece piece;
        piece.id = id;
        piece.defaultVariant = 0;
        for (const char* v : {"Birch", "Maple", "Maple"})
        {
            KitVariant variant;
            variant.id = v;
            piece.variants.push_back(variant);
        }
        kit.pieces.push_back(piece);
    }
    return kit;
}

TEST(KitModel, ChooseVariants)
{
    struct Case
    {
        const char* text;
        std::vector<int> expected;
    };
    // Each line reads piece=variant, and the result lists one index per piece in the order kick,
    // snare, tom1. An empty id with no match gives -1, but an unknown id such as "Oak" leaves the
    // default 0. A line without "=" and an unknown piece are skipped, a later line for the same
    // piece wins, the first "=" splits the line, and a lone carriage return ends a line too. Ids
    // are case-sensitive.
    const Case cases[] = {
        {"", {0, 0, 0}},
        {"snare=\nkick=Maple\ntom1", {2, -1, 0}}, // the last variant with that id wins
        {"snare=\r\nkick=Maple\r\ntom1", {2, -1, 0}},
        {"kick=Maple\rsnare=Oak\r", {2, 0, 0}},
        {"kick=Maple\nkick=Birch", {0, 0, 0}},
        {"tom1=Ma=ple\nfloor=Maple", {0, 0, 0}},
        {"kick=maple", {0, 0, 0}},
    };
    const KitModel kit = twoVariantKit();
    for (const auto& c : cases)
        EXPECT_EQ(chooseVariants(kit, c.text), c.expected) << c.text;

    // An empty id chooses a variant whose id is empty.
    KitModel withEmpty = kit;
    withEmpty.pieces[1].variants[1].id = "";
    EXPECT_EQ(chooseVariants(withEmpty, "snare="), (std::vector<int>{0, 1, 0}));
}

TEST(KitModel, SampleReferences)
{
    KitModel kit;
    kit.samplesPath = "D:/Kits/Rock.hsamples";
    struct Case
    {
        const char* reference;
        const char* path;
    };
    // "@edits/" counts as a prefix only with its slash, so "@editskick.wav" is an ordinary name
    // inside the store. References that start at a root or a drive are returned untouched.
    const Case cases[] = {
        {"@edits/kick/1.wav", "D:/Kits/Rock.hsamples.edits/kick/1.wav"},
        {"@edits/", "D:/Kits/Rock.hsamples.edits/"},
        {"kick/1.wav", "D:/Kits/Rock.hsamples/kick/1.wav"},
        {"@editskick.wav", "D:/Kits/Rock.hsamples/@editskick.wav"},
        {"C:/x.wav", "C:/x.wav"},
        {"/x.wav", "/x.wav"},
        {"\\x.wav", "\\x.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editsPathFor(kit, c.reference), c.path) << c.reference;

    // Both kinds of slash separate components, and just a component that is exactly ".." climbs;
    // names like "..b" don't.
    EXPECT_TRUE(climbsOut(".."));
    EXPECT_TRUE(climbsOut("a\\..\\b"));
    EXPECT_FALSE(climbsOut("a/..b/c.."));
    EXPECT_EQ(folderOf("a/b\\c.json"), "a/b");
    EXPECT_EQ(folderOf("c.json"), ".");
}

TEST(KitModel, FingerprintFollowsTheLayoutOnly)
{
    test::TempDir dir;
    const KitModel base = readKit(test::writeKit(dir, test::kitDocument()));
    const std::uint64_t print = base.variantFingerprint(0, 0);
    EXPECT_NE(print, base.variantFingerprint(0, 1));
    EXPECT_NE(print, base.variantFingerprint(1, 0));

    // The explicit reference return type matters: without it the lambda would return a copy, and
    // the changes below would never reach the model.
    auto robinOf = [](KitModel& k) -> KitRobin&
    { return k.pieces[0].variants[0].articulations[0].alterations[0].layers[0].robins[0]; };
    struct Case
    {
        const char* what;
        std::function<void(KitModel&)> change;
        bool changes;
    };
    // Trims, velocity ranges, flags and names may change without invalidating stored analysis.
    // Files, pitches, the number of robins, a stem's bus and far flag, and the piece type all
    // count as layout.
    const std::vector<Case> cases = {
        {"robin trim", [&](KitModel& k) { robinOf(k).trimDb = -4; }, false},
        {"velocity range",
         [](KitModel& k) { k.pieces[0].variants[0].articulations[0].alterations[0].layers[0].velocityLow = 20; },
         false},
        {"skip and generated",
         [&](KitModel& k)
         {
             robinOf(k).skip = true;
             robinOf(k).generated = 1;
         },
         false},
        {"names",
         [](KitModel& k)
         {
             k.pieces[0].name = "Other";
             k.pieces[0].variants[0].articulations[0].id = "x";
         },
         false},
        {"file", [&](KitModel& k) { robinOf(k).files[0] = "kick/b2.wav"; }, true},
        {"robin pitch", [&](KitModel& k) { robinOf(k).pitch = 5; }, true},
        {"layer pitch",
         [](KitModel& k) { k.pieces[0].variants[0].articulations[0].alterations[0].layers[0].pitch = 1; }, true},
        {"robin count",
         [&](KitModel& k)
         { k.pieces[0].variants[0].articulations[0].alterations[0].layers[0].robins.push_back(robinOf(k)); },
         true},
        {"stem bus", [](KitModel& k) { k.pieces[0].stems[0].bus = 2; }, true},
        {"far flag", [](KitModel& k) { k.pieces[0].stems[0].far = 1; }, true},
        {"piece type", [](KitModel& k) { k.pieces[0].type = PieceType::tom; }, true},
    };
    for (const auto& c : cases)
    {
        // Each case starts from a fresh copy, so one change can't hide or cause the result of the
        // next.
        KitModel changed = base;
        c.change(changed);
        EXPECT_EQ(changed.variantFingerprint(0, 0) != print, c.changes) << c.what;
    }
}

TEST(KitModel, CurveKeysFollowThePiece)
{
    test::TempDir dir;
    test::json doc = test::kitDocument();
    // A second pieceless trigger whose first range leads to the snare but whose curve differs.
    doc["triggers"].push_back({{"id", "pedal2"},
                               {"name", "P2"},
                               {"velocityCurve", "hat"},
                               {"slot", 5},
                               {"kind", "hihatCC"},
                               {"ranges", {{0, 127, "snare"}}}});
    KitModel kit = readKit(test::writeKit(dir, doc));
    kit.bindCurveKeys();
    std::vector<std::string> keys;
    for (const auto& t : kit.triggers)
        keys.push_back(t.velocityCurve);
    // A trigger with a piece takes that piece's id as its key, which is why the flam's "own"
    // becomes "snare". A trigger without one follows the target of its first range if their curves
    // agree: the pedal shares "sn-curve" with the snare and becomes "snare", while pedal2 keeps
    // "hat".
    EXPECT_EQ(keys, (std::vector<std::string>{"kick", "snare", "snare", "snare", "hat"}));
}

TEST(KitModel, LookupsAndStemClass)
{
    test::TempDir dir;
    test::json doc = test::kitDocument();
    doc["pieces"].push_back(doc["pieces"][0]);
    doc["pieces"][2]["name"] = "second";
    KitModel kit = readKit(test::writeKit(dir, doc));
    // The third piece is a copy of the first with the same id, so this also shows that the first
    // match wins.
    EXPECT_EQ(indexByName(kit, "kick"), 0);
    EXPECT_EQ(indexByName(kit, "Kick"), -1);
    EXPECT_EQ(kit.triggerIndex("flam"), 3);
    EXPECT_EQ(kit.triggerIndex("none"), -1);
    EXPECT_EQ(kit.busIndex("room"), 2);
    // Stems without a file aren't counted, hence 2 for "Birch" and 1 for "Maple".
    EXPECT_EQ(countSampleFiles(kit.pieces[0].variants[0]), 2);
    EXPECT_EQ(countSampleFiles(kit.pieces[0].variants[1]), 1);

    struct Case
    {
        const char* role;
        int bus;
        int expected;
    };
    // A role that isn't empty decides alone: "room" gives 2 even on the kick bus, and "OH" gives 0
    // because case counts. With an empty role the bus decides, and index 7, beyond the three
    // buses, gives 0.
    const Case cases[] = {{"", 1, 1}, {"", 2, 2}, {"", 0, 0}, {"", 7, 0}, {"OH", 1, 0}, {"room", 0, 2}, {"oh", 2, 1}};
    for (const auto& c : cases)
    {
        KitStem stem;
        stem.role = c.role;
        stem.bus = c.bus;
        EXPECT_EQ(kit.stemClass(stem), c.expected) << c.role << c.bus;
    }
}
} // namespace
} // namespace halvek::drums
