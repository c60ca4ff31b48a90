/*
 * Checks how the engine turns a kit model into playable sounds, from reading speeds and band
 * levels to deferred loading, note lookup, equaliser slots and rebuilding after a file changes.
 * KitRig writes WAV files into a temporary folder, adds pieces, layers and robins that name them,
 * and builds an Engine over a fresh sample pool. The kit has to be filled in before that engine is
 * built, since preparation and the load queue are worked out from it. With deferred loading the
 * test drives the queue through runLoads; otherwise the default variants are installed by the time
 * the constructor returns.
 */
#include "engine/Engine.h"
#include "kits/KitModel.h"
#include "sampler/PieceSound.h"
#include "sampler/SamplePool.h"
#include "sampler/SincTable.h"
#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace halvek;
using halvek::sampler::Engine;
using halvek::sampler::PieceSound;

namespace
{
// A folder of WAV files and a kit model whose pieces point at them.
struct KitRig
{
    // Pieces name their files relative to this folder, which is why wav returns the bare name,
    // while tests that compare against the pool's own records use dir.file(name) for the full
    // path.
    KitRig() { kit->samplesPath = dir.path().string(); }

    // Writes a mono WAV of a decaying tone and returns its reference.
    std::string wav(const std::string& name, std::uint32_t rate, int frames = 2000, int channels = 1)
    {
        fixtures::writeFile(dir.file(name), fixtures::makeWav(fixtures::testTone(channels, frames, 16), rate, 16));
        return name;
    }

    // A piece with one mono stem per entry of stems, one variant with the given articulations, each of
    // one alteration "a" with layers of robins that play the files.
    drums::KitPiece& addPiece(const std::string& id, drums::PieceType type, int stems = 1)
    {
        drums::KitPiece piece;
        piece.id = id;
        piece.type = type;
        piece.defaultVariant = 0;
        for (int s = 0; s < stems; ++s)
        {
            drums::KitStem stem;
            stem.id = "s" + std::to_string(s);
            stem.bus = 0;
            piece.stems.push_back(stem);
        }
        // addLayer works on the front variant, so a piece needs this one before any layer can be
        // added.
        piece.variants.emplace_back().id = "v";
        kit->pieces.push_back(piece);
        // The reference points into the pieces vector, so a later addPiece may reallocate it away;
        // finish one piece before starting the next.
        return kit->pieces.back();
    }

    // Looks the articulation up by id and creates it on first use, so repeated calls with one name
    // stack layers inside the same articulation. Articulation indices follow the order of first
    // use: adding Rim, Rim, Regular gives Rim index 0 with two layers and Regular index 1.
    static drums::KitLayer& addLayer(drums::KitPiece& piece, const std::string& articulation, float pitch = 0.0f)
    {
        auto& variant = piece.variants.front();
        auto found = std::find_if(variant.articulations.begin(), variant.articulations.end(),
                                  [&](const auto& a) { return a.id == articulation; });
        if (found == variant.articulations.end())
        {
            drums::KitArticulation a;
            a.id = articulation;
            a.alterations.emplace_back().id = "a";
            variant.articulations.push_back(a);
            // push_back may have moved the elements, so the old iterator can't be used and is set
            // again to the new last one.
            found = std::prev(variant.articulations.end());
        }
        auto& layer = found->alterations.front().layers.emplace_back();
        layer.pitch = pitch;
        // Valid until another layer is added to the same articulation, as that can move the
        // layers.
        return layer;
    }

    // The files are matched to the piece's stems by position, so their order counts. The robin's
    // pitch is in cents and comes on top of the layer's pitch in semitones.
    static void addRobin(drums::KitLayer& layer, std::vector<std::string> files, float cents = 0.0f)
    {
        drums::KitRobin robin;
        robin.files = std::move(files);
        robin.pitch = cents;
        layer.robins.push_back(robin);
    }

    std::unique_ptr<Engine> engine(bool deferred, int threads = 0)
    {
        Engine::Settings settings;
        settings.deferLoading = deferred;
        settings.preparationThreads = threads;
        settings.naturalModel = false;
        // A new pool for each engine, kept in the rig so that a test can read the failures
        // recorded while the engine prepared.
        pool = std::make_shared<sampler::SamplePool>(sampler::PoolSettings{});
        return std::make_unique<Engine>(kit, settings, pool);
    }

    // Declared first and so destroyed last: the folder outlives the rig's kit and pool.
    test::TempDir dir;
    std::shared_ptr<drums::KitModel> kit = std::make_shared<drums::KitModel>();
    std::shared_ptr<sampler::SamplePool> pool;
};

// Looks only in alteration 0, the single one that addLayer creates. The indices are not checked,
// so a test must know the shape of its kit.
const PieceSound::Robin& robinOf(const PieceSound& sound, int articulation, int layer, int robin)
{
    return sound.articulations[static_cast<std::size_t>(articulation)]
        .alterations[0]
        .layers[static_cast<std::size_t>(layer)]
        .robins[static_cast<std::size_t>(robin)];
}
} // namespace

TEST(PiecePreparation, ReadingSpeedsAndTheirTables)
{
    KitRig rig;
    rig.kit->buses.push_back({"b", "B", true, 0.0f});
    const auto same = rig.wav("same.wav", 48000);
    const auto cd = rig.wav("cd.wav", 44100);
    const auto hi = rig.wav("hi.wav", 96000);
    // Two stems, so each robin below lists two files.
    auto& snare = rig.addPiece("snare", drums::PieceType::snare, 2);
    auto& layer = KitRig::addLayer(snare, "Regular");
    KitRig::addRobin(layer, {same, ""});
    KitRig::addRobin(layer, {cd, cd});
    KitRig::addRobin(layer, {hi, same});
    // The same articulation name makes this layer 1 of articulation 0. Twelve semitones less 100
    // cents leave 11 semitones, a ratio of 2^(11/12), about 1.888.
    auto& octave = KitRig::addLayer(snare, "Regular", 12.0f);
    KitRig::addRobin(octave, {same, same}, -100.0f);

    const auto engine = rig.engine(false);
    const auto sound = engine->prepare(0, 0, false);

    struct Case
    {
        int layer, robin, stem;
        double ratio, cutoff; // cutoff 0 = no table
    };
    // The ratio is the file's rate over the engine's, times the pitch factor: 44100 / 48000 =
    // 0.91875. The cutoff is 0.97 for slower reading and is divided by the ratio for faster
    // reading, so 2.0 gives 0.97 / 2 = 0.485.
    const Case cases[] = {
        {0, 0, 0, 1.0, 0.0},      // the engine's own rate: no table
        {0, 1, 0, 0.91875, 0.97}, // 44.1 kHz in a 48 kHz engine
        {0, 1, 1, 0.91875, 0.97},
        {0, 2, 0, 2.0, 0.485},                                                    // 96 kHz: half the cutoff
        {1, 0, 0, std::pow(2.0, 11.0 / 12.0), 0.97 / std::pow(2.0, 11.0 / 12.0)}, // +12 semitones, -100 cents
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << " robin " << c.robin << " stem " << c.stem);
        const auto& file = robinOf(*sound, 0, c.layer, c.robin).files[static_cast<std::size_t>(c.stem)];
        ASSERT_NE(file.sample, nullptr);
        EXPECT_DOUBLE_EQ(file.ratio, c.ratio);
        if (c.cutoff == 0.0)
            EXPECT_EQ(file.table, nullptr);
        else
        {
            // A fatal check, because the next line reads through the pointer.
            ASSERT_NE(file.table, nullptr);
            EXPECT_NEAR(file.table->cutoff(), c.cutoff, 1e-12);
        }
    }
    const auto& empty = robinOf(*sound, 0, 0, 0).files[1];
    EXPECT_EQ(empty.sample, nullptr) << "an empty reference asks the pool nothing";
    EXPECT_EQ(empty.ratio, 1.0);
    EXPECT_TRUE(rig.pool->failures().empty());
    // Compares addresses, not contents: both stems have to point at the very same table.
    EXPECT_EQ(robinOf(*sound, 0, 0, 1).files[0].table, robinOf(*sound, 0, 0, 1).files[1].table)
        << "equal speeds share one table";
    // One table for each distinct speed other than 1.0, here 0.91875, 2.0 and 2^(11/12); the
    // robins at the engine's own rate add none.
    EXPECT_EQ(sound->tables.size(), 3u);
}

TEST(PiecePreparation, BandLevelsOnlyForMetalPieces)
{
    KitRig rig;
    rig.kit->buses.push_back({"b", "B", true, 0.0f});
    const auto file = rig.wav("hit.wav", 48000, 4000);
    const auto missing = std::string("missing.wav");
    // The loop order fixes the piece indices used below, hihat 0 and kick 1.
    for (auto type : {drums::PieceType::hihat, drums::PieceType::kick})
    {
        auto& piece = rig.addPiece(type == drums::PieceType::hihat ? "hat" : "kick", type, 2);
        KitRig::addRobin(KitRig::addLayer(piece, "Regular"), {file, missing});
    }
    const auto engine = rig.engine(false);
    const auto hat = engine->prepare(0, 0, false);
    const auto kick = engine->prepare(1, 0, false);
    const auto& hatRobin = robinOf(*hat, 0, 0, 0);
    // One entry per stem, even though the second stem's file is missing.
    ASSERT_EQ(hatRobin.bands.size(), 2u);
    EXPECT_GT(hatRobin.bandMean[0] + hatRobin.bandMean[1] + hatRobin.bandMean[2] + hatRobin.bandMean[3], 0.0f);
    EXPECT_TRUE(robinOf(*kick, 0, 0, 0).bands.empty());
    // Both pieces name the missing file, yet one entry under its full path is expected.
    EXPECT_EQ(rig.pool->failures().count(rig.dir.file(missing)), 1u) << "a missing file is recorded, not thrown";
}

TEST(PiecePreparation, AllPiecesPrepareInParallelAndInstallInPieceOrder)
{
    KitRig rig;
    rig.kit->buses.push_back({"b", "B", true, 0.0f});
    const auto file = rig.wav("hit.wav", 48000);
    for (int p = 0; p < 12; ++p)
    {
        auto& piece = rig.addPiece("p" + std::to_string(p), drums::PieceType::tom);
        KitRig::addRobin(KitRig::addLayer(piece, "Regular"), {file});
    }
    // Each piece has just variant 0. Preparation still has to finish, with 11 of the 12 pieces
    // counted and -1 as the installed variant of piece 5.
    rig.kit->pieces[5].defaultVariant = 3; // out of range: skipped, no sound
    const auto engine = rig.engine(false, 8);
    EXPECT_EQ(engine->piecesPrepared.load(), 11);
    EXPECT_TRUE(engine->preparationFinished.load());
    for (int p = 0; p < 12; ++p)
        EXPECT_EQ(engine->installedVariant(p), p == 5 ? -1 : 0) << p;
}

TEST(PiecePreparation, DeferredRobinsLoadInPriorityOrderAndRequestsJumpTheQueue)
{
    KitRig rig;
    rig.kit->buses.push_back({"b", "B", true, 0.0f});
    const auto file = rig.wav("hit.wav", 48000);
    auto& snare = rig.addPiece("snare", drums::PieceType::snare);
    // Rim is added first on purpose, taking articulation index 0, so the expected order below
    // shows that Regular goes ahead by name and not by position.
    for (const char* articulation : {"Rim", "Regular"})
        for (int l = 0; l < 2; ++l)
        {
            auto& layer = KitRig::addLayer(snare, articulation);
            KitRig::addRobin(layer, {file});
            KitRig::addRobin(layer, {file});
        }
    const auto engine = rig.engine(true);
    auto& queue = engine->loadQueue();
    // Two articulations, two layers and two robins make 2 x 2 x 2 = 8 jobs.
    ASSERT_EQ(queue.jobCount(), 8);
    // Regular firsts, Regular later robins, Rim firsts, Rim later robins; walk order inside each group.
    const int expected[][3] = {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}};
    for (int j = 0; j < 8; ++j)
    {
        const auto& job = queue.job(j);
        EXPECT_EQ(job.articulation, expected[j][0]) << j;
        EXPECT_EQ(job.layer, expected[j][1]) << j;
        EXPECT_EQ(job.robin, expected[j][2]) << j;
    }
    EXPECT_TRUE(engine->isLoading());
    EXPECT_FALSE(engine->preparationFinished.load());

    // The audio thread asks for the last Rim robin: it is the next job taken.
    auto& slot = const_cast<PieceSound&>(*queue.job(7).sound);
    // Articulation 0, alteration 0, layer 1, robin 1 is the last entry of the expected table, job
    // 7. After it has been served, the queue goes back to its normal order at job 0.
    EXPECT_TRUE(engine->requestLoad(slot, 0, 0, 1, 1));
    EXPECT_EQ(queue.next(), 7);
    EXPECT_EQ(queue.next(), 0);

    engine->runLoads(3);
    EXPECT_EQ(queue.doneCount(), 6) << "the two jobs taken by hand are not loaded by the run";
    // Jobs 0 and 7 were handed out above and nobody loads them, so only jobs 1 to 6 can be checked
    // for a raised flag.
    for (int j = 1; j < 7; ++j)
    {
        const auto& job = queue.job(j);
        EXPECT_TRUE(robinOf(*job.sound, job.articulation, job.layer, job.robin).loadedFlag.ready()) << j;
    }
    EXPECT_TRUE(engine->preparationFinished.load());
}

TEST(PiecePreparation, TheRequestRingDropsWhatDoesNotFit)
{
    sampler::LoadPool queue;
    // Nothing calls next here, so no request leaves the ring and the loop fills it exactly.
    for (int i = 0; i < sampler::LoadPool::ringSize; ++i)
        ASSERT_TRUE(queue.request(i));
    EXPECT_FALSE(queue.request(5)) << "the 1025th request before any read is dropped";
}

TEST(PiecePreparation, NoteTableAndEqualiserSlots)
{
    // Built by hand with no layers at all, so the test needs no WAV files.
    auto kit = std::make_shared<drums::KitModel>();
    kit->buses.push_back({"b", "B", true, 0.0f});
    drums::KitPiece piece;
    piece.id = "snare";
    for (const char* stemId : {"top", "bottom"})
    {
        drums::KitStem stem;
        stem.id = stemId;
        stem.bus = 0;
        piece.stems.push_back(stem);
    }
    auto& variant = piece.variants.emplace_back();
    variant.articulations.emplace_back().id = "Regular";
    variant.articulations.emplace_back().id = "Rim";
    drums::EqSetting rim;
    rim.articulations = {"Rim"};
    // This band applies to both stems of Rim, while the entry for "bottom" below adds one more
    // band on that stem alone.
    rim.bands[1] = {drums::EqBandType::bell, 1000.0f, 6.0f, 1.0f, true};
    rim.mics["bottom"] = drums::defaultEqBands();
    rim.mics["bottom"][0].on = true;
    piece.eq.push_back(rim);
    kit->pieces.push_back(piece);
    // Note 38 is assigned twice to test precedence, and 128 and -1 lie outside the MIDI range of 0
    // to 127.
    kit->mappings.push_back({"GM", {{0, {38, 40}}, {1, {38, 128, -1}}}});
    kit->mappings.push_back({"Other", {{0, {36}}}});

    Engine engine(kit, {});
    EXPECT_EQ(engine.noteTable()[38].load(), 1) << "a later assignment of a note wins";
    EXPECT_EQ(engine.noteTable()[40].load(), 0);
    engine.selectMapping(1);
    EXPECT_EQ(engine.noteTable()[36].load(), 0);
    // Switching mappings also clears notes that the new one does not name.
    EXPECT_EQ(engine.noteTable()[38].load(), -1);
    // There are two mappings, so index 7 selects none and leaves each note at -1.
    engine.selectMapping(7);
    for (const auto& entry : engine.noteTable())
        ASSERT_EQ(entry.load(), -1);

    ASSERT_EQ(engine.articulationNames(0), (std::vector<std::string>{"Regular", "Rim"}));
    drums::EqFilterSet set;
    struct Case
    {
        int slot, stem, sections;
    };
    // Two articulations give slots 0 to 2, and Rim's setting shows up in slot 2. Its top stem has
    // the shared band, 1 section; its bottom stem has that and its own, 2 sections.
    for (const auto& c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 0, 1}, Case{2, 1, 2}})
    {
        ASSERT_TRUE(engine.readEq(0, c.slot, c.stem, set));
        EXPECT_EQ(set.count, c.sections) << c.slot << "/" << c.stem;
        EXPECT_EQ(engine.eqVersion(0, c.slot, c.stem) % 2, 0u);
    }
    EXPECT_FALSE(engine.readEq(0, 3, 0, set));
}

// Load workers fill robins while the audio thread asks for them and reads a robin only once its flag is set.
TEST(PiecePreparationConcurrency, LoadsRunWhileTheAudioThreadRequestsAndReads)
{
    KitRig rig;
    rig.kit->buses.push_back({"b", "B", true, 0.0f});
    std::vector<std::string> files;
    for (int f = 0; f < 6; ++f)
        files.push_back(rig.wav("f" + std::to_string(f) + ".wav", 48000, 3000));
    for (int p = 0; p < 4; ++p)
    {
        auto& piece = rig.addPiece("p" + std::to_string(p), p == 0 ? drums::PieceType::hihat : drums::PieceType::tom);
        for (int l = 0; l < 3; ++l)
        {
            auto& layer = KitRig::addLayer(piece, "Regular");
            // Six files serve 48 robins, so several jobs ask the pool for the same file. For
            // example, piece 1, layer 2, robin 3 gives (1 + 2 + 3) % 6 = 0.
            for (int r = 0; r < 4; ++r)
                KitRig::addRobin(layer, {files[static_cast<std::size_t>((p + l + r) % 6)]});
        }
    }
    const auto engine = rig.engine(true, 4);
    auto& queue = engine->loadQueue();
    ASSERT_EQ(queue.jobCount(), 48);

    std::atomic<bool> done{false};
    std::atomic<int> readsOfLoaded{0};
    std::thread audio(
        [&]
        {
            // Walks from the last job down, against the queue's order, so that it often meets
            // robins that are not loaded yet and asks for them.
            int k = 47;
            // Once the loads are done every robin is loaded, so a last pass always finds one.
            while (! done.load() || readsOfLoaded.load() == 0)
            {
                const auto& job = queue.job(k);
                const auto& robin = robinOf(*job.sound, job.articulation, job.layer, job.robin);
                // The flag has to be tested before any other field, because a worker may still be
                // writing the robin until it is set. An unloaded robin is asked for again on a
                // later pass, so a dropped request does no harm.
                if (robin.loadedFlag.ready())
                {
                    const auto* sample = robin.files[0].sample;
                    if (sample != nullptr && ! sample->channels.empty())
                        readsOfLoaded.fetch_add(1);
                    (void)robin.bandMean[0];
                }
                else
                    engine->requestLoad(*job.sound, job.articulation, job.alteration, job.layer, job.robin);
                k = k == 0 ? 47 : k - 1;
            }
        });
    engine->runLoads(4);
    done = true;
    // The thread uses the engine and the local counters by reference, so it must end before they
    // go out of scope.
    audio.join();
    EXPECT_EQ(queue.doneCount(), 48);
    EXPECT_FALSE(engine->isLoading());
    EXPECT_GT(readsOfLoaded.load(), 0);
}

TEST(PiecePreparation, ChangedFilesRebuildOnlyThePiecesThatReadThem)
{
    KitRig rig;
    rig.kit->buses.push_back({"b", "B", true, 0.0f});
    const auto snareFile = rig.wav("snare.wav", 48000);
    const auto tomFile = rig.wav("tom.wav", 48000);
    for (const auto& [id, file] :
         {std::pair{"snare", snareFile}, std::pair{"tom", tomFile}, std::pair{"user", snareFile}})
    {
        auto& piece = rig.addPiece(id, drums::PieceType::tom);
        KitRig::addRobin(KitRig::addLayer(piece, "Regular"), {""});
        KitRig::addRobin(KitRig::addLayer(piece, "Regular"), {file});
    }
    auto engine = rig.engine(false);
    // Piece 2 now plays a sample made from the snare's file. Its installed variant of -1 is what
    // marks it as not coming from the kit.
    auto user = engine->makeUserSound(2, rig.dir.file(snareFile));
    engine->install(2, std::move(user.sound));
    ASSERT_EQ(engine->installedVariant(2), -1);
    EXPECT_FALSE(user.overview.empty());

    // The list of paths alone decides what is rebuilt; the file itself has not changed at this
    // point.
    EXPECT_EQ(engine->rebuildChangedPieces({rig.dir.file(snareFile)}), 1)
        << "the snare is rebuilt; the tom reads another file and a user sample is never rebuilt";
    EXPECT_EQ(engine->installedVariant(0), 0);
    EXPECT_EQ(engine->rebuildChangedPieces({}), 0);
    EXPECT_EQ(engine->rebuildChangedPieces({rig.dir.file("elsewhere.wav")}), 0);

    // The pool's change scan finds a file rewritten on disk, once.
    EXPECT_EQ(engine->reloadChangedSounds(400), 0);
    // 3000 frames in place of 2000 change the file's size as well as its contents.
    rig.wav("tom.wav", 48000, 3000);
    EXPECT_EQ(engine->reloadChangedSounds(400), 1);
    EXPECT_EQ(engine->installedVariant(1), 0);
    EXPECT_EQ(engine->reloadChangedSounds(400), 0);
}
