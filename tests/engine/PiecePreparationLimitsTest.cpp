/*
 * Builds small kits over audio files in a temporary directory and checks what the engine makes of
 * them at the edges: extreme pitches, missing or empty files, variants out of range, and sounds
 * replaced or an engine destroyed while loads are open. A deferred engine queues one job per
 * robin, and runLoads works through them and measures the pieces; one that is not deferred has its
 * sounds ready after construction and serves as the reference. Failed files are listed in the
 * sample pool, while their jobs still count as done.
 */
#include "engine/Engine.h"
#include "engine/LoadReport.h"
#include "engine/NaturalPiece.h"
#include "sampler/LoadPool.h"
#include "sampler/PieceSound.h"
#include "sampler/SampleData.h"
#include "sampler/SincTable.h"

#include "PrepareFixtures.h"
#include "tools/AnalysisBlobWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

using namespace halvek;
using namespace halvek::sampler;
using drums::PieceType;

namespace
{
// With deferred set, the constructor leaves the takes unread and the test has to call runLoads
// before it can expect loaded robins.
Engine::Settings settingsOf(bool deferred, int threads = 1, bool natural = true)
{
    Engine::Settings settings;
    settings.deferLoading = deferred;
    settings.preparationThreads = threads;
    settings.naturalModel = natural;
    return settings;
}

// Looks only at the first articulation and alteration. A bad index makes at throw, so a sound of
// the wrong shape fails the test instead of being read out of bounds. The result points into the
// sound, which must stay alive.
const PieceSound::Robin& robinAt(const PieceSound& sound, int layer, int robin)
{
    return sound.articulations.at(0)
        .alterations.at(0)
        .layers.at(static_cast<std::size_t>(layer))
        .robins.at(static_cast<std::size_t>(robin));
}

// With a single stem, each articulation has layers * robins takes of one file each. The namer's
// last three arguments are the layer, the robin and the stem.
test::PieceSpec monoPiece(const std::string& id, PieceType type, int layers, int robins, test::FileNamer file)
{
    test::PieceSpec spec;
    spec.id = id;
    spec.type = type;
    spec.stems = {{"close", 0, false, ""}};
    spec.layers = layers;
    spec.robins = robins;
    spec.file = std::move(file);
    return spec;
}

// Captures the name by value, because the namer lives on in the spec after the argument has gone.
test::FileNamer always(const std::string& name)
{
    return [name](int, int, int, int) { return name; };
}

// Writes an analysis and reads it back through readAnalysis. The fingerprint is that of piece 0,
// variant 0, so key has to name that piece; takes may differ from what the kit holds, as one case
// needs.
std::shared_ptr<const FactsMap> analysis(const drums::KitModel& kit, const std::string& key, double pitch, int takes)
{
    return std::make_shared<const FactsMap>(
        *readAnalysis(fixtures::BlobWriter().header(1).entry(key, kit.variantFingerprint(0, 0), pitch, takes).bytes));
}
} // namespace

TEST(PiecePreparationLimits, ReadingSpeedsStayWithinTheReaderBounds)
{
    test::TempDir dir;
    test::writeTone(dir, "hit.wav", 1, 2000, 48000);
    struct Case
    {
        float layerPitch;
        double ratio, cutoff;
    };
    // 96 semitones either way is twice as far as a voice can read.
    const Case cases[] = {{96.0f, 16.0, 0.97 / 16.0}, {-96.0f, 1.0 / 16.0, 0.97}, {24.0f, 4.0, 0.97 / 4.0}};
    for (const Case& c : cases)
    {
        auto spec = monoPiece("p", PieceType::other, 1, 1, always("hit.wav"));
        spec.layerPitch = c.layerPitch;
        const auto kit = test::makeKit(dir, {spec});
        auto pool = test::makePool();
        const auto sound = Engine::makeSound(*pool, *kit, 0, 0, kit->pieces[0].variants[0], 48000.0, 16, false);
        // File and engine both run at 48000, so the ratio comes from the pitch alone: 24 semitones
        // give 2^(24/12) = 4, while 96 would give 256 and is held at 16.
        const auto& file = robinAt(*sound, 0, 0).files.at(0);
        EXPECT_DOUBLE_EQ(file.ratio, c.ratio) << c.layerPitch;
        ASSERT_NE(file.table, nullptr);
        // Reading faster than recorded would fold high frequencies back, so the cutoff shrinks
        // with the ratio, down to 0.97 / 16. Reading slower needs no such cut and keeps 0.97.
        EXPECT_NEAR(file.table->cutoff(), c.cutoff, 1e-12) << c.layerPitch;
    }
}

TEST(PiecePreparationLimits, MeasuringWarningsNameTheReasonAndTheFailedFiles)
{
    test::TempDir dir;
    test::writeTone(dir, "hit.wav", 1, 4800, 48000);
    struct Case
    {
        // Also steers the loop, which compares this text to pick out the case with missing files,
        // so both strings have to change together.
        const char* what;
        test::FileNamer file;
        int analysedTakes; // 0: the kit carries no analysis
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no analysis", always("hit.wav"), 0, {}},
        {"an analysis that fits", always("hit.wav"), 4, {}},
        {"fewer analysed takes",
         always("hit.wav"),
         3,
         {"kick (Main) is measured as it loads: its analysis covers 3 takes, the kit has 4"}},
        {"files that did not load",
         [](int, int, int robin, int) { return robin == 0   ? "gone_b.wav"
                                               : robin == 1 ? "gone_a.wav"
                                                            : "hit.wav"; },
         4,
         {}},
    };
    for (const Case& c : cases)
    {
        // Two layers of two robins make the four takes an analysis has to cover. In the last case
        // robins 0 and 1 both name files that were never written, so all four fail.
        auto kit = test::makeKit(dir, {monoPiece("kick", PieceType::kick, 2, 2, c.file)});
        if (c.analysedTakes > 0)
            kit->natural = analysis(*kit, "kick/Main", 50.0, c.analysedTakes);
        Engine engine(kit, settingsOf(true), test::makePool());
        const auto lines = engine.takeLogLines();
        if (std::string(c.what) != "files that did not load")
        {
            EXPECT_EQ(lines, c.lines) << c.what;
            continue;
        }
        // Failures follow the report, ordered by path.
        ASSERT_EQ(lines.size(), 1u);
        const std::string prefix = "kick (Main) is measured as it loads: 4 of its files did not load\n  ";
        // A search limited to position 0 succeeds only if the line begins with the prefix.
        EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        const auto a = lines[0].find("gone_a.wav: ");
        const auto b = lines[0].find("gone_b.wav: ");
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        // gone_b.wav belongs to the earlier robin, so finding gone_a.wav first shows that the
        // order is by path and not by take.
        EXPECT_LT(a, b);
    }
}

TEST(PiecePreparationLimits, MeasuredTomPitchFallsBackToTheFirstPresentFile)
{
    test::TempDir dir;
    // The only file written, 10400 samples or 1.3 s at 8000 Hz, so a pitch near 110 can come from
    // nowhere else.
    test::writeSine(dir, "oh.wav", 110.0, 8000 * 13 / 10, 8000);
    test::PieceSpec spec;
    spec.id = "tom";
    spec.type = PieceType::tom;
    spec.stems = {{"far", 2, false, "room", 1}, {"in", 0, false, ""}, {"oh", 1, false, "oh"}};
    spec.layers = 3;
    // The first stem that is not far is the close one; the middle layer's first robin lacks its file.
    spec.file = [](int, int layer, int, int stem) -> std::string {
        // The close stem names a file that does not exist in layers 0 and 2, so the search for a
        // pitch has to go on to stem 2, which has its file in every layer.
        return stem == 2 ? "oh.wav" : stem == 1 && layer != 1 ? "missing.wav" : "";
    };
    Engine engine(test::makeKit(dir, {spec}), settingsOf(false), test::makePool());
    const auto sound = engine.prepare(0, 0, false);
    ASSERT_TRUE(sound->natural);
    EXPECT_TRUE(sound->natural->measured);
    EXPECT_NEAR(sound->natural->pitch, 110.0, 0.5);
    // The lower band edge follows the measured pitch: about 110 * 0.75 = 82.5 Hz.
    EXPECT_FLOAT_EQ(sound->natural->settings.bandLowHz, static_cast<float>(sound->natural->pitch * 0.75));
}

TEST(PiecePreparationLimits, DeferredNaturalPiecesAreMeasuredByTheLoadQueue)
{
    test::TempDir dir;
    test::writeSine(dir, "hit.wav", 90.0, 9600, 48000);
    test::writeSine(dir, "tom.wav", 110.0, 8000 * 13 / 10, 8000);
    const auto kick = monoPiece("kick", PieceType::kick, 2, 2, always("hit.wav"));
    const auto tom = monoPiece("tom", PieceType::tom, 3, 1, always("tom.wav"));
    const auto kit = test::makeKit(dir, {kick, tom});
    // The same kit prepared at once is what the load queue must come to.
    Engine whole(kit, settingsOf(false, 2), test::makePool());

    Engine engine(kit, settingsOf(true, 2), test::makePool());
    for (int piece = 0; piece < 2; ++piece)
    {
        const auto& sound = *engine.installedSound(piece);
        // The kit is handed over before any take is read or measured.
        EXPECT_FALSE(sound.natural) << piece;
        for (const auto& layer : sound.articulations.at(0).alterations.at(0).layers)
            for (const auto& robin : layer.robins)
                EXPECT_FALSE(robin.loadedFlag.ready()) << piece;
    }
    // One job per robin: 2 * 2 for the kick and 3 * 1 for the tom.
    ASSERT_EQ(engine.loadQueue().jobCount(), 7);
    engine.runLoads(3);
    EXPECT_EQ(engine.loadQueue().doneCount(), 7);
    EXPECT_FALSE(engine.isLoading());
    for (int piece = 0; piece < 2; ++piece)
    {
        const auto& sound = *engine.installedSound(piece);
        const auto& expected = *whole.installedSound(piece);
        ASSERT_TRUE(sound.natural && sound.natural->player) << piece;
        ASSERT_TRUE(expected.natural) << piece;
        EXPECT_TRUE(sound.natural->measured);
        EXPECT_EQ(sound.naturalScratch.size(), sound.natural->channels.size());
        for (const auto& layer : sound.articulations.at(0).alterations.at(0).layers)
            for (const auto& robin : layer.robins)
                EXPECT_TRUE(robin.loadedFlag.ready()) << piece;
        // Compared exactly, without a tolerance: the result must not depend on the order in which
        // threads finish the takes.
        EXPECT_EQ(sound.natural->pitch, expected.natural->pitch) << piece;
        const auto facts = sound.natural->facts(), wanted = expected.natural->facts();
        ASSERT_EQ(facts.takes.size(), wanted.takes.size()) << piece;
        for (std::size_t t = 0; t < facts.takes.size(); ++t)
        {
            const auto &a = facts.takes[t], &b = wanted.takes[t];
            EXPECT_EQ(a.length, b.length) << piece << " " << t;
            EXPECT_EQ(a.hasBand, b.hasBand) << piece << " " << t;
            for (const auto& [x, y] : {std::pair{&a.low, &b.low}, {&a.high, &b.high}, {&a.band, &b.band}})
            {
                EXPECT_EQ(x->level, y->level) << piece << " " << t;
                EXPECT_EQ(x->steps, y->steps) << piece << " " << t;
            }
        }
    }
    // The comparisons above would also hold if both engines had found no pitch, so the tom has to
    // show a real one.
    EXPECT_NE(engine.installedSound(1)->natural->pitch, 0.0);
}

TEST(PiecePreparationLimits, DeferredNaturalPiecesWhoseFilesFailPlayTheTakesThatLoaded)
{
    test::TempDir dir;
    test::writeTone(dir, "hit.wav", 1, 4800, 48000);
    test::writeHeaderOnly(dir, "empty.wav");
    // The first robin's file has no audio: the kit still loads, and the piece plays its other take as recorded.
    const auto kick = monoPiece("kick", PieceType::kick, 1, 2,
                                [](int, int, int robin, int) { return robin == 0 ? "empty.wav" : "hit.wav"; });
    auto snare = monoPiece("snare", PieceType::snare, 1, 1, always("empty.wav"));
    auto pool = test::makePool();
    Engine engine(test::makeKit(dir, {kick, snare}), settingsOf(true, 2), pool);
    engine.runLoads(2);
    // Two kick robins and one snare robin. Jobs whose file has no audio count as well, or the
    // engine would appear to be loading for ever.
    EXPECT_EQ(engine.loadQueue().doneCount(), 3);
    EXPECT_FALSE(engine.isLoading());
    const auto& kickSound = *engine.installedSound(0);
    // One failed take is enough to leave the kick without a natural model, yet its other robin is
    // still ready to play.
    EXPECT_FALSE(kickSound.natural);
    EXPECT_FALSE(robinAt(kickSound, 0, 0).loadedFlag.ready());
    EXPECT_TRUE(robinAt(kickSound, 0, 1).loadedFlag.ready());
    EXPECT_FALSE(engine.installedSound(1)->natural);
    EXPECT_FALSE(robinAt(*engine.installedSound(1), 0, 0).loadedFlag.ready());
    const auto failures = pool->failures();
    // Two pieces name empty.wav, but failures are kept by path, so it appears once.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.begin()->first.find("empty.wav"), std::string::npos);
}

TEST(PiecePreparationLimits, ChosenVariantsOutOfRangeAreSkipped)
{
    test::TempDir dir;
    test::writeTone(dir, "hat.wav", 1, 2400, 48000);
    const auto hat = monoPiece("h", PieceType::hihat, 1, 1, always("hat.wav"));
    auto settings = settingsOf(true, 4);
    // 3 and -1 match no variant, so pieces 1 and 2 get no sound at all; only a piece past the end
    // of this list falls back to its default.
    settings.variants = {0, 3, -1}; // the fourth piece takes its default
    Engine engine(test::makeKit(dir, {hat, hat, hat, hat}), settings, test::makePool());
    // Only the first and the last piece have sounds, so only their robins are queued.
    ASSERT_EQ(engine.loadQueue().jobCount(), 2);
    EXPECT_EQ(engine.loadQueue().job(0).piece, 0);
    EXPECT_EQ(engine.loadQueue().job(1).piece, 3);
    EXPECT_EQ(engine.installedVariant(1), -1);
    EXPECT_EQ(engine.installedVariant(3), 0);
}

TEST(PiecePreparationLimits, PiecesWithoutAMainArticulationLoadAfterTheOthersMainTakes)
{
    test::TempDir dir;
    test::writeTone(dir, "hat.wav", 1, 2400, 48000);
    auto open = monoPiece("open", PieceType::hihat, 1, 2, always("hat.wav"));
    open.articulations = {"Open", "Edge"};
    auto plain = monoPiece("plain", PieceType::hihat, 1, 2, always("hat.wav"));
    // Default counts as the main articulation although it stands second, so the name decides and
    // not the position.
    plain.articulations = {"Bell", "Default"};
    Engine engine(test::makeKit(dir, {open, plain}), settingsOf(true), test::makePool());
    auto& queue = engine.loadQueue();
    struct Expected
    {
        int piece, articulation, robin, priority;
    };
    // Priority 0 is the first robin of a main articulation and 1 its other robin; 2 is the first
    // robin of the other articulations and 3 what remains. Within one priority the jobs run by
    // piece and then articulation, so every articulation has a take queued before the second takes
    // of the lesser ones.
    const Expected expected[] = {
        {1, 1, 0, 0}, {1, 1, 1, 1},               // the main takes of the piece that has one
        {0, 0, 0, 2}, {0, 1, 0, 2}, {1, 0, 0, 2}, // first robins of every other articulation
        {0, 0, 1, 3}, {0, 1, 1, 3}, {1, 0, 1, 3}, // the rest
    };
    ASSERT_EQ(queue.jobCount(), 8);
    for (int j = 0; j < 8; ++j)
    {
        const auto& job = queue.job(j);
        const auto& e = expected[j];
        EXPECT_EQ(job.piece, e.piece) << j;
        EXPECT_EQ(job.articulation, e.articulation) << j;
        EXPECT_EQ(job.robin, e.robin) << j;
        EXPECT_EQ(job.priority, e.priority) << j;
    }
}

TEST(PiecePreparationLimits, FailedRobinsStayUnloadedButCountAsDone)
{
    test::TempDir dir;
    test::writeTone(dir, "hat.wav", 2, 9600, 48000);
    test::writeHeaderOnly(dir, "empty.wav");
    auto spec = monoPiece("h", PieceType::hihat, 1, 3,
                          [](int, int, int robin, int) { return robin == 1 ? "empty.wav" : "hat.wav"; });
    auto pool = test::makePool();
    Engine engine(test::makeKit(dir, {spec}), settingsOf(true), pool);
    engine.runLoads(2);
    auto& queue = engine.loadQueue();
    // A failed job is finished, not left open, so all three count and isLoading can turn false.
    EXPECT_EQ(queue.doneCount(), 3);
    EXPECT_FALSE(engine.isLoading());
    for (int j = 0; j < 3; ++j)
    {
        const auto& job = queue.job(j);
        const auto& robin = robinAt(*job.sound, job.layer, job.robin);
        const bool good = job.robin != 1;
        EXPECT_EQ(robin.loadedFlag.ready(), good) << j;
        // Hi-hats are measured as they load.
        EXPECT_EQ(robin.bands.size(), good ? 2u : 0u) << j;
    }
    const auto failures = pool->failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.begin()->first.find("empty.wav"), std::string::npos);
}

TEST(PiecePreparationLimits, ReplacedSoundsOutliveTheJobsThatPointIntoThem)
{
    test::TempDir dir;
    test::writeTone(dir, "hat.wav", 1, 2400, 48000);
    Engine engine(test::makeKit(dir, {monoPiece("h", PieceType::hihat, 2, 2, always("hat.wav"))}), settingsOf(true),
                  test::makePool());
    ASSERT_EQ(engine.loadQueue().jobCount(), 4);
    // The user picks another sound before the loader has run: the queued jobs still name the old one.
    engine.install(0, engine.prepare(0, 0, false));
    // The old sound is retired by now, but four jobs still point into it, so this call has to keep
    // it. Were it freed here, runLoads would write into freed memory.
    engine.releaseRetired();
    engine.runLoads(2);
    EXPECT_EQ(engine.loadQueue().doneCount(), 4);
    // Goes through the pointers held by the jobs, so it is the replaced sound whose four robins
    // must have loaded.
    for (int j = 0; j < 4; ++j)
        EXPECT_TRUE(
            robinAt(*engine.loadQueue().job(j).sound, engine.loadQueue().job(j).layer, engine.loadQueue().job(j).robin)
                .loadedFlag.ready());
    engine.releaseRetired(); // now it may go
}

TEST(PiecePreparationLimitsConcurrency, EngineWaitsForARunningLoadBeforeItGoes)
{
    test::TempDir dir;
    std::vector<test::PieceSpec> pieces;
    // Four pieces of 4 * 4 robins make 64 jobs on one-second files, which gives the run enough
    // work to be caught under way.
    for (int p = 0; p < 4; ++p)
    {
        const std::string name = "hat" + std::to_string(p) + ".wav";
        test::writeTone(dir, name, 2, 48000, 48000);
        pieces.push_back(monoPiece("h" + std::to_string(p), PieceType::hihat, 4, 4, always(name)));
    }
    auto engine = std::make_unique<Engine>(test::makeKit(dir, pieces), settingsOf(true, 4), test::makePool());
    // The loader gets a plain pointer because reset changes the unique_ptr on this thread, and
    // reading it from the other would be a data race.
    Engine* const raw = engine.get();
    const int jobs = raw->loadQueue().jobCount();
    std::atomic<bool> started{false};
    std::thread loader(
        [raw, &started]
        {
            // Set before runLoads is entered, so it shows only that the thread is up; the second
            // loop below waits for the run itself.
            started.store(true, std::memory_order_release);
            raw->runLoads(2);
        });
    // The run has begun (or already ended) before the engine goes.
    while (! started.load(std::memory_order_acquire))
        std::this_thread::yield();
    // Were the engine destroyed before the thread entered runLoads, the thread would call into a
    // dead object. The doneCount test covers a run that ended before it was seen as active;
    // without it this loop could spin for ever.
    while (raw->loadQueue().activeRuns() == 0 && raw->loadQueue().doneCount() < jobs)
        std::this_thread::yield();
    engine.reset(); // cancels and waits for the run to leave
    // Joined after the reset on purpose: joining first would let the run finish, and the
    // destructor would have nothing to wait for.
    loader.join();
}
