/*
 * Checks that a variant's fingerprint changes with its recorded layout and not with its playing
 * levels, and that the engine uses it to match a loaded piece against the analysis stored with the
 * kit. A small snare kit built in memory feeds both tests. The first alters one property at a time
 * and compares the kit's fingerprint with one computed through the tool's class; the second writes
 * an analysis blob keyed by that fingerprint and reads the engine's report texts.
 */
#include "engine/Engine.h"
#include "engine/LoadReport.h"
#include "kits/KitModel.h"
#include "sampler/PieceFacts.h"
#include "sampler/PieceSound.h"

#include "tools/AnalysisBlobWriter.h"

#include <gtest/gtest.h>

using namespace halvek::sampler;
using halvek::drums::KitModel;

namespace
{
// Only the address matters: it serves as a non-null sample pointer, aligned for the cast. No
// SampleData is ever constructed here, so code that receives it must not read through it.
alignas(8) const unsigned char someSample[8] = {};
const SampleData* loadedSample()
{
    return reinterpret_cast<const SampleData*>(someSample);
}

// A kit with one snare: a stereo overhead stem and a mono close stem, one
// variant with two velocity layers of two robins.
KitModel snareKit()
{
    KitModel kit;
    kit.buses = {{"oh", "Overheads", true, 0.0f}, {"snare", "Snare", false, 0.0f}, {"room", "Room", true, 0.0f}};
    halvek::drums::KitPiece p;
    p.id = "snare_a";
    p.type = halvek::drums::PieceType::snare;
    p.stems.resize(2);
    p.stems[0].id = "oh";
    p.stems[0].bus = 0;
    p.stems[0].stereo = true;
    p.stems[1].id = "top";
    p.stems[1].bus = 1;
    halvek::drums::KitVariant v;
    v.id = "Rock";
    v.articulations.resize(1);
    v.articulations[0].id = "Regular";
    v.articulations[0].alterations.resize(1);
    for (int l = 0; l < 2; ++l)
    {
        halvek::drums::KitLayer layer;
        // Layer 0 covers velocities 1 to 64 and layer 1 covers 65 to 128.
        layer.velocityLow = l * 64 + 1;
        layer.velocityHigh = l * 64 + 64;
        for (int r = 0; r < 2; ++r)
        {
            halvek::drums::KitRobin robin;
            // File names stand in stem order. The empty second name leaves the close stem without
            // a file, yet it still counts in the fingerprint, as the case that fills it shows.
            robin.files = {"oh_" + std::to_string(l) + std::to_string(r) + ".wav", ""};
            layer.robins.push_back(robin);
        }
        v.articulations[0].alterations[0].layers.push_back(layer);
    }
    p.variants.push_back(v);
    kit.pieces.push_back(p);
    return kit;
}

// The same layout walked through the analysis tool's fingerprint.
uint64_t toolFingerprint(const KitModel& kit, int piece, int variant)
{
    const auto& p = kit.pieces[static_cast<std::size_t>(piece)];
    FactsFingerprint f;
    f.pieceType(static_cast<int32_t>(p.type));
    // The bus goes in by its id, not by its index or display name, so renaming a bus leaves the
    // value alone while pointing the stem at another bus changes it.
    for (const auto& s : p.stems)
        f.stem(kit.buses[static_cast<std::size_t>(s.bus)].id, s.stereo, s.far != 0);
    for (const auto& art : p.variants[static_cast<std::size_t>(variant)].articulations)
        for (const auto& alt : art.alterations)
            for (const auto& layer : alt.layers)
            {
                // The robin count goes in ahead of the robins themselves, and empty file names are
                // passed on like any others.
                f.layer(layer.robins.size(), layer.pitch);
                for (const auto& robin : layer.robins)
                {
                    f.robin(robin.pitch);
                    for (const auto& file : robin.files)
                        f.file(file);
                }
            }
    return f.value();
}

// Picks the first robin of the second layer, so the cases that use it also prove that the walk
// gets past layer 0.
halvek::drums::KitRobin& robinOf(KitModel& k)
{
    return k.pieces[0].variants[0].articulations[0].alterations[0].layers[1].robins[0];
}

// Builds a single layer in which each robin has two files. Only the first takes the given sample,
// so passing null makes exactly one file per robin count as not loaded.
PieceSound soundOf(int robins, const SampleData* sample)
{
    PieceSound s;
    s.variant = 0;
    s.articulations.resize(1);
    s.articulations[0].alterations.resize(1);
    s.articulations[0].alterations[0].layers.resize(1);
    for (int r = 0; r < robins; ++r)
    {
        PieceSound::Robin robin;
        robin.files = {{sample, 1.0, nullptr}, {loadedSample(), 1.0, nullptr}};
        s.articulations[0].alterations[0].layers[0].robins.push_back(robin);
    }
    return s;
}
} // namespace

TEST(KitAnalysis, FingerprintFollowsLayoutNotLevels)
{
    const auto base = snareKit();
    const uint64_t original = base.variantFingerprint(0, 0);
    EXPECT_EQ(original, toolFingerprint(base, 0, 0));

    struct Case
    {
        const char* what;
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own edit.
        void (*change)(KitModel&);
        bool changes;
    };
    const Case cases[] = {
        {"a robin's file path", [](KitModel& k) { robinOf(k).files[0] = "other.wav"; }, true},
        {"an empty file string filled", [](KitModel& k) { robinOf(k).files[1] = "x.wav"; }, true},
        {"the bus of a stem", [](KitModel& k) { k.pieces[0].stems[1].bus = 2; }, true},
        {"a stem's stereo flag", [](KitModel& k) { k.pieces[0].stems[1].stereo = true; }, true},
        {"a stem's far flag", [](KitModel& k) { k.pieces[0].stems[0].far = 1; }, true},
        {"a layer's pitch",
         [](KitModel& k) { k.pieces[0].variants[0].articulations[0].alterations[0].layers[0].pitch = 0.5f; }, true},
        {"a robin's pitch", [](KitModel& k) { robinOf(k).pitch = 10.0f; }, true},
        {"a robin more",
         [](KitModel& k) { k.pieces[0].variants[0].articulations[0].alterations[0].layers[0].robins.push_back({}); },
         true},
        {"the piece type", [](KitModel& k) { k.pieces[0].type = halvek::drums::PieceType::tom; }, true},
        {"a velocity range",
         [](KitModel& k) { k.pieces[0].variants[0].articulations[0].alterations[0].layers[0].velocityHigh = 50; },
         false},
        {"a robin's trim", [](KitModel& k) { robinOf(k).trimDb = -6.0f; }, false},
        {"a robin's skip flag", [](KitModel& k) { robinOf(k).skip = true; }, false},
        {"an articulation id", [](KitModel& k) { k.pieces[0].variants[0].articulations[0].id = "Rim"; }, false},
        {"a bus name", [](KitModel& k) { k.buses[1].name = "Top"; }, false},
    };
    for (const Case& c : cases)
    {
        // Each case starts from a fresh kit, so edits never add up and every result is compared
        // with the unaltered layout.
        auto kit = snareKit();
        c.change(kit);
        EXPECT_EQ(kit.variantFingerprint(0, 0) != original, c.changes) << c.what;
        EXPECT_EQ(kit.variantFingerprint(0, 0), toolFingerprint(kit, 0, 0)) << c.what;
    }
}

TEST(KitAnalysis, EngineReportsAgainstTheKitsAnalysis)
{
    auto kit = snareKit();
    // The key joins piece id and variant id with a slash. The last number is the take count: two
    // layers of two robins make 4, which the report below compares with the robins of the loaded
    // sound.
    const auto blob =
        halvek::fixtures::BlobWriter().header(1).entry("snare_a/Rock", kit.variantFingerprint(0, 0), 180.0, 4).bytes;
    kit.natural = std::make_shared<const FactsMap>(*readAnalysis(blob));

    Engine engine;
    EXPECT_EQ(engine.loadReport(kit, 0, soundOf(4, loadedSample())), "");
    EXPECT_EQ(engine.loadReport(kit, 0, soundOf(4, nullptr)), "4 of its files did not load");
    EXPECT_EQ(engine.loadReport(kit, 0, soundOf(3, loadedSample())), "its analysis covers 4 takes, the kit has 3");

    // Moving the close stem to another bus changes the fingerprint, so the stored entry no longer
    // matches although its key does. The report is then the same as for a kit without any
    // analysis.
    auto moved = kit;
    moved.pieces[0].stems[1].bus = 2;
    EXPECT_EQ(engine.loadReport(moved, 0, soundOf(4, loadedSample())), "the kit carries no analysis of it");
    moved.natural = nullptr;
    EXPECT_EQ(engine.loadReport(moved, 0, soundOf(4, loadedSample())), "the kit carries no analysis of it");
    // The stereo overhead stem gives two channels and the mono close stem one.
    EXPECT_EQ(pieceChannels(kit, 0), 3);

    engine.appendLogLine("one");
    engine.appendLogLine("two");
    // Taking the lines returns them in the order they were appended and empties the log, so the
    // second call finds nothing.
    EXPECT_EQ(engine.takeLogLines(), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(engine.takeLogLines().empty());
}
