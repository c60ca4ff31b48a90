#include "kithost/KitSurface.h"

#include "kits/FakeKitHost.h"
#include "kits/KitModel.h"
#include "sampler/MeterBank.h"
#include "sampler/PieceSound.h"
#include "sampler/SampleData.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace halvek::drums
{
namespace
{
using test::FakeKitHost;
using test::FakeLiveKit;

// Builds the smallest tree that holds the files: one articulation, one alteration and one layer,
// with a robin per file. The number of files is therefore also the number of robins, and the load
// status counts them: three files make three units of work.
KitVariant variantOf(const std::string& id, std::vector<std::string> files)
{
    KitVariant variant;
    variant.id = id;
    KitArticulation articulation;
    articulation.id = "hit";
    KitAlteration alteration;
    alteration.id = "a";
    KitLayer layer;
    for (auto& file : files)
        layer.robins.push_back(KitRobin{0.0f, {file}, {}, 0.0f, false});
    alteration.layers.push_back(layer);
    articulation.alterations.push_back(alteration);
    variant.articulations.push_back(articulation);
    return variant;
}

// The order of the pieces matters, since the tests name them by index: 0 is kick, 1 is snare and 2
// is the user piece "mine", which gets no variants. The file counts matter too: "dry" has three
// files, while "rimshot_dry" and kick's "a" have one each.
std::shared_ptr<KitModel> variantKit()
{
    auto kit = test::makeKit({{"kick", PieceType::kick}, {"snare", PieceType::snare}, {"mine", PieceType::user}},
                             {{"kick", "kick"}, {"snare", "snare"}, {"mine", "mine"}});
    kit->pieces[0].variants = {variantOf("a", {"k1.wav"})};
    kit->pieces[1].variants = {variantOf("dry", {"s1.wav", "s2.wav", "s3.wav"}), variantOf("rimshot_dry", {"r1.wav"})};
    kit->pieces[1].stems.push_back(KitStem{"top", "Top", 0, false, 0, 0.0f, false, 0.0f, ""});
    kit->buses.push_back(KitBus{"snare", "Snare Bus", false, 0.0f});
    return kit;
}

// A prepared sound shaped like the variant; every take holds `sample` (null: the take is missing).
std::unique_ptr<sampler::PieceSound> soundLike(const KitVariant& variant, int piece, int index,
                                               const sampler::SampleData* sample)
{
    auto sound = std::make_unique<sampler::PieceSound>();
    sound->piece = piece;
    sound->variant = index;
    for (const auto& a : variant.articulations)
    {
        sampler::PieceSound::Articulation art;
        art.id = a.id;
        for (const auto& b : a.alterations)
        {
            sampler::PieceSound::Alteration alt;
            alt.id = b.id;
            for (const auto& l : b.layers)
            {
                sampler::PieceSound::Layer layer;
                for (std::size_t r = 0; r < l.robins.size(); ++r)
                {
                    sampler::PieceSound::Robin robin;
                    // The same pointer goes into the robins whatever file they name, so the caller
                    // keeps ownership of the sample. A null pointer turns the whole sound into one
                    // with missing takes.
                    robin.files.push_back({sample, 1.0, nullptr});
                    layer.robins.push_back(robin);
                }
                alt.layers.push_back(layer);
            }
            art.alterations.push_back(alt);
        }
        sound->articulations.push_back(art);
    }
    return sound;
}

// Holds a preparation until released, so that a job is seen running.
struct Gate
{
    // The future below is made from this promise, so the promise has to be declared first. A
    // promise can be set just once, so release must be called a single time per gate.
    std::promise<void> open;
    // Shared, so that several preparations can wait on one gate. Once released it stays open, and
    // jobs that start later pass straight through, which lets drain finish the queue.
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<int> entered{0};
    void wait()
    {
        // Counted before the wait, so a nonzero value tells another thread that a worker is
        // already inside its preparation.
        ++entered;
        opened.wait();
    }
    void release() { open.set_value(); }
};

// Sets up a surface on the three-piece kit and records what its callbacks report. The surface is
// declared after the host it refers to, so it is destroyed first, while the host still exists.
struct SurfaceFixture : ::testing::Test
{
    FakeKitHost host;
    std::unique_ptr<KitSurface> surface;
    std::vector<int> changed;
    std::vector<std::pair<juce::String, juce::String>> failures;
    int variantWrites = 0;
    sampler::SampleData sample;

    void SetUp() override
    {
        host.live = std::make_shared<FakeLiveKit>(variantKit());
        // One current variant per piece, by index: kick plays "a", snare plays "dry", and -1 means
        // that "mine" plays none.
        host.live->variants = {0, 0, -1};
        // Recognisable values: the user sample test expects this rate and frame count to come back
        // through the surface.
        sample.sampleRate = 44100.0;
        sample.frames = 1234;
        host.live->onPrepare = [this](int piece, int variant) { return prepared(piece, variant); };
        surface = std::make_unique<KitSurface>(host, nullptr, nullptr);
        surface->pieceChanged = [this](int piece) { changed.push_back(piece); };
        surface->variantFailed = [this](const juce::String& key, const juce::String& message)
        { failures.emplace_back(key, message); };
        surface->variantsChanged = [this] { ++variantWrites; };
    }

    // The sound a variant of the kit prepares to.
    std::unique_ptr<sampler::PieceSound> prepared(int piece, int variant)
    {
        // Both indexes must name an existing entry. The access is unchecked, and -1 would turn
        // into a huge unsigned index.
        const auto& v =
            host.live->kit->pieces[static_cast<std::size_t>(piece)].variants[static_cast<std::size_t>(variant)];
        return soundLike(v, piece, variant, &sample);
    }

    // Every preparation waits at the gate until it is released.
    void holdPreparationsAt(Gate& gate)
    {
        // The gate is captured by reference and used on the worker thread, so it has to outlive
        // the last preparation that runs through this hook.
        host.live->onPrepare = [this, &gate](int piece, int variant)
        {
            gate.wait();
            return prepared(piece, variant);
        };
    }

    // Completes jobs until nothing is left to do.
    void drain()
    {
        // The count limits the loop, so a worker that gets stuck ends in a failed assertion and
        // not in an endless test. Yielding gives the worker a chance to run between two attempts.
        for (int i = 0; i < 1000000 && (surface->hasJob() || surface->queued() > 0); ++i)
        {
            surface->loadVariant();
            std::this_thread::yield();
        }
        // A fatal assertion in a helper returns from the helper alone; the test that called drain
        // carries on after the failure.
        ASSERT_FALSE(surface->hasJob());
    }
};

TEST_F(SurfaceFixture, VariantTextSelectsAndSilencesOnce)
{
    // A line has the form key=variant id, and an empty id asks for silence. Here snare goes to its
    // variant 1 and kick loses its sound.
    surface->applyVariants("snare=rimshot_dry\nkick=");
    drain();
    // Pairs of piece and variant index in the order of the text; -100 is what the log holds when a
    // piece is left without a sound.
    EXPECT_EQ(host.live->installs, (std::vector<std::pair<int, int>>{{1, 1}, {0, -100}}));
    EXPECT_EQ(surface->currentVariantId("snare"), "rimshot_dry");
    EXPECT_EQ(surface->currentVariantId("kick"), "");
    EXPECT_EQ(surface->soundChanges(), 2);
    EXPECT_EQ(variantWrites, 2);
    // The text comes back with kick first although snare was named first, so the output order does
    // not depend on the order of the requests.
    EXPECT_EQ(surface->variantsText(), "kick=\nsnare=rimshot_dry");

    // Both pieces already have these choices, so the text queues nothing, and the different line
    // ending does not change that. Restoring the same text again must not load sounds anew.
    surface->applyVariants("snare=rimshot_dry\r\nkick=");
    EXPECT_EQ(surface->queued(), 0u);
    EXPECT_FALSE(surface->hasJob());

    // Lines without a key, and keys that name no piece, queue nothing.
    surface->applyVariants("snare\n=dry\n snare=dry\nsnare=nope");
    // The four lines fail in different ways: no equals sign, an empty key, a key with a leading
    // space, which is not trimmed to "snare", and a known piece with an unknown variant id.
    EXPECT_EQ(surface->queued(), 0u);
    EXPECT_FALSE(surface->hasJob());
    EXPECT_FALSE(surface->pickVariant("nope", "dry"));
}

TEST_F(SurfaceFixture, MissingSamplesPlaySilentAndAreReported)
{
    host.live->onPrepare = [this](int piece, int variant)
    {
        const auto& v =
            host.live->kit->pieces[static_cast<std::size_t>(piece)].variants[static_cast<std::size_t>(variant)];
        return soundLike(v, piece, variant, nullptr);
    };
    // Snare starts on "rimshot_dry", so that picking "dry" is a real change and the final check of
    // the current id proves that the install took place.
    host.live->variants = {0, 1, -1};
    ASSERT_TRUE(surface->pickVariant("snare", "dry"));
    drain();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, "snare");
    // The message counts and names the files of the chosen variant in robin order. Missing takes
    // do not stop the install: the sound goes in as variant 0 and the piece counts as playing
    // "dry".
    EXPECT_EQ(failures[0].second, "3 samples missing, playing silent: s1.wav, s2.wav, s3.wav");
    EXPECT_EQ(host.live->installs, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(surface->currentVariantId("snare"), "dry");
}

TEST_F(SurfaceFixture, FailedJobsReportAndKeepOrClearTheSound)
{
    host.live->onPrepare = [](int, int) -> std::unique_ptr<sampler::PieceSound>
    { throw std::runtime_error("s1.wav: cannot decode"); };
    // The pick succeeds because the request is valid. The error belongs to the preparation and
    // arrives through the callback once the job is completed.
    ASSERT_TRUE(surface->pickVariant("snare", "rimshot_dry"));
    drain();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].second, "s1.wav: cannot decode");
    EXPECT_TRUE(host.live->installs.empty()); // the old sound keeps playing
    EXPECT_EQ(surface->currentVariantId("snare"), "dry");

    // A user sample that fails leaves the piece silent, and the same text does not ask again.
    host.live->onUserSound = [](int, const std::string&) -> UserSound { throw 42; };
    surface->applyUserSamples("mine=/x/take.wav");
    drain();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].second, "unknown error");
    EXPECT_EQ(host.live->installs, (std::vector<std::pair<int, int>>{{2, -100}}));
    // The request is remembered apart from what was applied. That is why the same text queues
    // nothing after a failure, although the applied path is still empty; without it each restore
    // would retry the broken file.
    EXPECT_EQ(surface->userSamples().requested[2], "/x/take.wav");
    EXPECT_EQ(surface->userSamples().applied[2], "");
    surface->applyUserSamples("mine=/x/take.wav");
    EXPECT_EQ(surface->queued(), 0u);
    EXPECT_FALSE(surface->hasJob());

    // A worker that cannot start is reported; nothing escapes the tick.
    surface->launch = [](std::function<void()>) -> std::thread
    { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
    // Kick already plays "a", yet an explicit pick still tries to start a job, unlike a text that
    // repeats the current choice. The thread's error becomes a failure during this very call, so
    // no drain is needed before the checks.
    EXPECT_NO_THROW(surface->pickVariant("kick", "a"));
    EXPECT_FALSE(surface->hasJob());
    EXPECT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[2].first, "kick");
}

TEST_F(SurfaceFixture, UserSamplesInstallWithTheirOverviewAndCanBeRemoved)
{
    host.live->onUserSound = [this](int piece, const std::string&)
    {
        // The variant index -1 marks a sound that belongs to no variant of the kit; it shows up
        // again in the install log as {2, -1}. The two floats are the overview that the surface
        // should hand on unchanged.
        UserSound made{soundLike(variantOf("u", {"u.wav"}), piece, -1, &sample), {0.5f, 0.25f}};
        return made;
    };
    // Snare is a piece of the kit but not a user piece, so its line is skipped and leaves its
    // variant alone.
    surface->applyUserSamples("snare=/ignored.wav\nmine=/x/take.wav");
    drain();
    const auto& state = surface->userSamples();
    EXPECT_EQ(state.applied[2], "/x/take.wav");
    EXPECT_EQ(state.overview[2], (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(state.sampleRate[2], 44100.0);
    EXPECT_EQ(state.frames[2], 1234);
    EXPECT_EQ(state.applied[1], ""); // not a user piece
    EXPECT_EQ(host.live->installs, (std::vector<std::pair<int, int>>{{2, -1}}));
    EXPECT_EQ(surface->userPieceIndex("mine"), 2);
    EXPECT_EQ(surface->userPieceIndex("snare"), -1);
    EXPECT_EQ(surface->userPieceIndex("nope"), -1);
    EXPECT_EQ(surface->userSampleRate("mine"), 44100.0);
    // Zero stands for a piece without a user sample, so callers can tell it from a real rate.
    EXPECT_EQ(surface->userSampleRate("snare"), 0.0);

    const int revision = surface->soundChanges();
    // A user piece that the text no longer mentions loses its sample. The removal goes in as a
    // silent install and raises the sound revision by exactly one.
    surface->applyUserSamples("");
    drain();
    EXPECT_EQ(surface->soundChanges(), revision + 1) << "clearing a user sample changes the kit's content";
    EXPECT_EQ(surface->userSampleRate("mine"), 0.0);
    EXPECT_EQ(surface->userSamples().applied[2], "");
    EXPECT_EQ(host.live->installs.back(), (std::pair<int, int>{2, -100}));
}

TEST_F(SurfaceFixture, LoadStatusCountsRunningAndQueuedWork)
{
    Gate gate;
    holdPreparationsAt(gate);
    EXPECT_FALSE(surface->loadStatus());
    ASSERT_TRUE(surface->pickVariant("snare", "dry")); // 3 files, starts at once
    auto status = surface->loadStatus();
    ASSERT_TRUE(status);
    // While one job is the whole work, the label names its piece. Once other pieces are waiting
    // too, the label below becomes the kit's name.
    EXPECT_EQ(status->label, "snare piece");
    EXPECT_EQ(status->total, 3);

    // Two quick choices for one piece leave one request; a user request counts one unit.
    ASSERT_TRUE(surface->pickVariant("kick", "a"));
    // The repeated pick replaces the waiting one, so the queue holds two entries, kick and the
    // user sample, while snare's job is running and not counted as queued.
    ASSERT_TRUE(surface->pickVariant("kick", "a"));
    surface->requestUserSample(2, "/x/take.wav");
    EXPECT_EQ(surface->queued(), 2u);
    // Work for a piece means either kind: snare's job is running, the user piece's request is
    // still waiting.
    EXPECT_TRUE(surface->hasWorkFor(1));
    EXPECT_TRUE(surface->hasWorkFor(2));
    host.files = 2;
    status = surface->loadStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->label, "Test Kit");
    // Three files of snare's "dry", one file of kick's "a" and one unit for the user sample make
    // five.
    EXPECT_EQ(status->total, 3 + 1 + 1);
    EXPECT_EQ(status->done, 2);

    host.files = 50; // more progress than work is never shown
    EXPECT_EQ(surface->loadStatus()->done, 5);
    // The gate has to open before drain, as the worker could not finish otherwise and the loop
    // would run to its limit.
    gate.release();
    drain();
    EXPECT_FALSE(surface->loadStatus());
}

TEST_F(SurfaceFixture, KitSwapHandsTheRunningJobToTheReleaseThread)
{
    Gate gate;
    holdPreparationsAt(gate);
    // Snare's job starts and stops at the gate, so kick's request has to wait. The swap thus meets
    // both a running and a queued piece of work.
    ASSERT_TRUE(surface->pickVariant("snare", "rimshot_dry"));
    ASSERT_TRUE(surface->pickVariant("kick", "a"));
    ASSERT_TRUE(surface->hasJob());

    auto next = std::make_shared<FakeLiveKit>(variantKit(), "/kits/other.json");
    host.swapTo(next); // returns without waiting for the worker
    EXPECT_FALSE(surface->hasJob());
    EXPECT_EQ(surface->queued(), 0u);
    // Both pieces are announced, kick for its dropped request and snare for its abandoned job, so
    // that whatever displays them can stop showing a load.
    EXPECT_EQ(changed, (std::vector<int>{0, 1}));
    ASSERT_EQ(host.releases.size(), 1u);

    // The release joins the worker, which is still held at the gate. Running the releases first
    // would block this thread for good.
    gate.release();
    host.runReleases(); // joins the worker, then frees the job
    // The abandoned sound reaches neither kit: the old one is retired, and the piece and variant
    // indexes in the job were not meant for the new one.
    EXPECT_TRUE(host.retired.back()->installs.empty());
    EXPECT_TRUE(next->installs.empty());
    EXPECT_EQ(surface->variantsText(), ""); // choices by id follow the kit path
}

// What a piece menu shows while variants load: the newest choice still waiting, else the one loading, else the one
// that plays.
TEST_F(SurfaceFixture, TheShownVariantIsTheNewestChoiceThenTheLoadThenThePlayedOne)
{
    Gate gate;
    holdPreparationsAt(gate);
    EXPECT_EQ(surface->currentVariant("snare"), "dry");
    EXPECT_EQ(surface->currentVariant("nope"), "");

    ASSERT_TRUE(surface->pickVariant("snare", "rimshot_dry"));
    ASSERT_TRUE(surface->hasJob());
    EXPECT_EQ(surface->currentVariant("snare"), "rimshot_dry") << "the load running for it";
    EXPECT_EQ(surface->currentVariantId("snare"), "dry") << "what still plays";
    // Snare still plays "dry", but the running load would replace it with "rimshot_dry". The pick
    // therefore has to queue a request and must not be dropped as a choice that is already
    // playing.
    ASSERT_TRUE(surface->pickVariant("snare", "dry"));
    EXPECT_EQ(surface->currentVariant("snare"), "dry") << "the request waiting behind the load";
    // This replaces the waiting "dry". After the drain the last request wins, and snare ends up
    // with no variant.
    ASSERT_TRUE(surface->pickVariant("snare", ""));
    EXPECT_EQ(surface->currentVariant("snare"), "") << "a waiting request for no variant";
    EXPECT_EQ(surface->currentVariant("kick"), "a") << "other pieces show what they play";

    gate.release();
    drain();
    EXPECT_EQ(surface->currentVariant("snare"), "");
    EXPECT_EQ(surface->currentVariantId("snare"), "");

    // A load that fails shows the variant that kept playing.
    host.live->onPrepare = [](int, int) -> std::unique_ptr<sampler::PieceSound> { throw std::runtime_error("bad"); };
    ASSERT_TRUE(surface->pickVariant("snare", "dry"));
    drain();
    // Snare was silent before the failed load, so the shown variant returns to the empty id and
    // not to the failed "dry".
    EXPECT_EQ(surface->currentVariant("snare"), "");
}

TEST_F(SurfaceFixture, AVariantIsMissingOnlyWhenTheKitOffersDownloadsAndListsThePiece)
{
    struct Case
    {
        const char* name;
        bool offers, all;
        std::map<std::string, std::set<std::string>> installed;
        bool snare; // its current variant is "dry"
    };
    // A variant counts as missing when downloads are offered, not everything is installed, the
    // piece is in the list and its current id is not in that piece's set. The first four rows each
    // break one of these conditions; the last two meet them all.
    const std::vector<Case> cases{
        {"no downloads offered", false, false, {{"snare", {}}}, false},
        {"all installed", true, true, {{"snare", {}}}, false},
        {"the piece unknown to the list", true, false, {{"kick", {}}}, false},
        {"its variant installed", true, false, {{"snare", {"dry"}}}, false},
        {"another variant installed", true, false, {{"snare", {"rimshot_dry"}}}, true},
        {"nothing installed", true, false, {{"snare", {}}}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        surface->offersVariantDownloads = c.offers;
        surface->allVariantsInstalled = c.all;
        surface->installedVariants = c.installed;
        // The piece is listed with nothing installed, so in the last rows a false answer can come
        // only from its having no variant.
        surface->installedVariants["mine"] = {};
        EXPECT_EQ(surface->variantMissing("snare"), c.snare);
        EXPECT_FALSE(surface->variantMissing("mine")) << "no variant at all";
    }

    // The stored choice counts before its load has finished; no variant is never missing.
    surface->installedVariants = {{"snare", {"dry"}}};
    // "dry" is installed and still plays while the new choice loads, so a true answer shows that
    // the choice decides and not the sound.
    ASSERT_TRUE(surface->pickVariant("snare", "rimshot_dry"));
    EXPECT_TRUE(surface->variantMissing("snare"));
    drain();
    ASSERT_TRUE(surface->pickVariant("snare", ""));
    EXPECT_FALSE(surface->variantMissing("snare"));
    drain();
}

TEST_F(SurfaceFixture, APieceLoadsWhileTheEngineHasNotReadEverySampleOfItsSound)
{
    // Shared, because the same sound is later put into a second kit. That keeps the reference to
    // the flag below valid throughout the test.
    auto sound = std::shared_ptr<sampler::PieceSound>(soundLike(host.live->kit->pieces[1].variants[0], 1, 0, &sample));
    auto& late = sound->articulations[0].alterations[0].layers[0].robins[2].loadedFlag;
    // Leaves the third robin of "dry" with a flag that is not set yet. A single unread robin is
    // enough to make the piece count as loading.
    late.make();
    host.live->sounds[1] = sound;
    EXPECT_FALSE(surface->pieceLoading("snare")) << "the engine reads nothing in the background";
    host.live->reading = true;
    EXPECT_TRUE(surface->pieceLoading("snare"));
    EXPECT_FALSE(surface->pieceLoading("kick")) << "no sound installed";
    EXPECT_FALSE(surface->pieceLoading("nope"));

    late.set();
    EXPECT_FALSE(surface->pieceLoading("snare"));
    // The flag is unset again on purpose. The answer stays false because the complete result is
    // remembered, which spares another walk through the sound; the new kit below finds the same
    // unset flag and reports loading.
    late.make(); // a piece found complete is not walked again for this kit
    EXPECT_FALSE(surface->pieceLoading("snare"));

    auto next = std::make_shared<FakeLiveKit>(variantKit(), "/kits/other.json");
    next->sounds[1] = sound;
    next->reading = true;
    host.swapTo(next);
    EXPECT_TRUE(surface->pieceLoading("snare")) << "another kit is walked afresh";
}

TEST(KitSurfaceConcurrency, DestroyingTheSurfaceWaitsForItsWorker)
{
    FakeKitHost host;
    host.live = std::make_shared<FakeLiveKit>(variantKit());
    std::atomic<bool> finished{false};
    Gate gate;
    host.live->onPrepare = [&](int piece, int variant)
    {
        gate.wait();
        // Set after the gate, so it is true only if the worker ran on past its wait. Seeing it
        // right after the reset shows that the destructor did not leave the thread behind.
        finished = true;
        auto sound = std::make_unique<sampler::PieceSound>();
        sound->piece = piece;
        sound->variant = variant;
        return sound;
    };
    auto surface = std::make_unique<KitSurface>(host, nullptr, nullptr);
    ASSERT_TRUE(surface->pickVariant("snare", "dry"));
    // The destructor blocks this thread until the worker ends, so the gate has to be opened from
    // another one. That thread first waits until the worker has entered, which ensures that a job
    // is really under way.
    std::thread opener(
        [&]
        {
            while (gate.entered.load() == 0)
                std::this_thread::yield();
            gate.release();
        });
    surface.reset();
    EXPECT_TRUE(finished.load());
    opener.join();
    EXPECT_FALSE(static_cast<bool>(host.onSwapped)); // the surface took its callback back
}

TEST_F(SurfaceFixture, PiecesAndAssignTargetsDescribeTheLiveKit)
{
    auto kit = test::makeKit({{"snare", PieceType::snare}, {"ride", PieceType::ride}, {"hihat", PieceType::hihat}},
                             {{"snare", "snare"},
                              {"ride_choke", "ride", TriggerKind::choke},
                              {"ride_grab", "ride", TriggerKind::hit, "ChokeShort"},
                              {"ride_long", "ride", TriggerKind::hit, "ChokeLong"},
                              {"pedal", "", TriggerKind::hihatCC}});
    kit->pieces[0].stems.push_back(KitStem{"top", "Top", 0, true, 0, 0.0f, false, 0.0f, ""});
    kit->buses.push_back(KitBus{"sn", "Snare Bus", false, 0.0f});
    test::addMapping(*kit, "GM", {{"snare", {38}}, {"ride_choke", {52}}});
    host.swapTo(std::make_shared<FakeLiveKit>(kit));
    // Selects the first mapping, "GM", from which the targets take their notes: 38 for the snare
    // trigger.
    host.live->mapping = 0;

    const auto targets = surface->assignTargets();
    ASSERT_EQ(targets.size(), 5u);
    // The articulation counts as well as the trigger kind: plain hits give 0, a choke trigger and
    // "ChokeLong" both give 1, "ChokeShort" gives 2 and the hi-hat pedal gives 3.
    const int kinds[] = {0, 1, 2, 1, 3};
    for (std::size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(targets[i].kind, kinds[i]) << targets[i].triggerId;
    EXPECT_EQ(targets[0].note, 38);
    EXPECT_EQ(targets[1].pieceId, "ride");
    // The pedal belongs to no piece and has no entry in the mapping, hence the empty id and the
    // note -1.
    EXPECT_EQ(targets[4].pieceId, "");
    EXPECT_EQ(targets[4].note, -1);

    const auto rows = surface->pieces();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].type, "snare");
    // The row shows the bus by its display name and not by its id "sn".
    EXPECT_EQ(rows[0].micBuses, (std::vector<std::string>{"Snare Bus"}));
    EXPECT_TRUE(rows[1].mics.empty());
    EXPECT_TRUE(rows[1].micBuses.empty());
    EXPECT_EQ(surface->loadedKitName(), "Test Kit");

    host.swapTo(nullptr);
    EXPECT_TRUE(surface->pieces().empty());
    EXPECT_TRUE(surface->assignTargets().empty());
}

TEST_F(SurfaceFixture, MeterTapsFollowTheLiveEngine)
{
    auto& row = host.live->meterBank.row(1);
    // A reading left from before the tap exists. Binding must clear it, or the new meter would
    // start with a stale peak.
    row.peak[0][0] = 0.5f;
    auto tap = surface->meter("bus:kick");
    EXPECT_EQ(surface->meterTapCount.load(), 1);
    EXPECT_EQ(tap->point(), 1);
    EXPECT_EQ(row.watchers.load(), 1);
    EXPECT_EQ(tap->peak.channels(), 1);
    EXPECT_EQ(tap->rms.channels(), 1);
    EXPECT_EQ(row.peak[0][0].load(), 0.0f) << "binding empties the point's readings";
    EXPECT_EQ(tap->peak.decaySeconds, 0.32f);
    EXPECT_EQ(tap->peak.firstValue, 0.82f);

    // Advancing takes the readings the audio side left.
    row.peak[0][0] = 0.25f;
    row.rms[0][0] = 0.125f;
    // Reading a peak also resets it to zero, so the next advance sees just what the audio side
    // stored in between.
    tap->advance(1000.0);
    EXPECT_EQ(tap->peak.levels[0], 0.25f);
    EXPECT_EQ(tap->rms.levels[0], 0.125f);
    EXPECT_EQ(row.peak[0][0].load(), 0.0f);

    // An unknown name still yields a tap, unbound and without channels, and it counts as a tap
    // until it is destroyed.
    auto missing = surface->meter("bus:none");
    EXPECT_EQ(missing->point(), -1);
    EXPECT_EQ(missing->peak.channels(), 0);
    EXPECT_EQ(surface->meterTapCount.load(), 2);
    missing.reset();
    EXPECT_EQ(surface->meterTapCount.load(), 1);

    // A kit without that point unbinds the tap; the old engine's point is left alone.
    auto next = std::make_shared<FakeLiveKit>(variantKit());
    // This bank has nothing but "master", so "bus:kick" cannot be found again after the swap.
    next->meterBank = sampler::MeterBank({{"master", 2}}, 48000.0);
    host.swapTo(next);
    EXPECT_EQ(tap->point(), -1);
    EXPECT_TRUE(tap->peak.levels.empty());
    EXPECT_EQ(row.watchers.load(), 1);
    tap.reset();
    EXPECT_EQ(surface->meterTapCount.load(), 0);
}

// Hits come from the live engine's note ring with their piece and articulation ids; hits on pieces the kit does
// not have are skipped, and the queue keeps the newest 512, counting the ones it lets go.
TEST_F(SurfaceFixture, PollTakesTheEnginesHitsWithTheirNames)
{
    // Adds a second articulation at index 1, so that the first hit can be resolved to an id; index
    // 5 in a later hit stays out of range.
    host.live->kit->pieces[1].variants[0].articulations.push_back({"Rim", "Rim", {}, {}});
    const auto hit = [](int piece, int articulation, int velocity)
    {
        sampler::NoteEvent event;
        event.piece = piece;
        event.articulation = articulation;
        event.velocity = velocity;
        // The event refers to text owned by the engine. The surface has to clear the field before
        // it keeps the event, as the engine can be gone while the hit is still queued.
        event.articulationName = "view into the engine";
        return event;
    };
    auto& ring = host.live->ring;
    ring.record(hit(1, 1, 100));
    ring.record(hit(7, 0, 100));
    ring.record(hit(0, 5, 20));
    ring.record(hit(2, 0, 64)); // a user piece without a variant
    surface->poll();
    ASSERT_EQ(surface->hits().size(), 3u);
    EXPECT_EQ(surface->hits()[0].piece, "snare");
    EXPECT_EQ(surface->hits()[0].articulation, "Rim");
    EXPECT_EQ(surface->hits()[0].event.velocity, 100);
    EXPECT_TRUE(surface->hits()[0].event.articulationName.empty()) << "no view into an engine that may go";
    EXPECT_EQ(surface->hits()[1].piece, "kick");
    EXPECT_EQ(surface->hits()[1].articulation, "") << "an articulation index out of range";
    EXPECT_EQ(surface->hits()[2].piece, "mine");
    EXPECT_EQ(surface->hits()[2].articulation, "");

    for (int round = 0; round < 3; ++round)
    {
        // The limit is passed over several polls: three hits are there already, then 203, 403 and
        // 603 in total. With 512 kept, 91 are dropped, and the newest has velocity 199 % 128 = 71.
        for (int n = 0; n < 200; ++n)
            ring.record(hit(0, 0, n % 128));
        surface->poll();
    }
    EXPECT_EQ(surface->hits().size(), KitSurface::maxHits);
    EXPECT_EQ(surface->droppedHits(), 603 - 512);
    EXPECT_EQ(surface->hits().back().event.velocity, 199 % 128);

    host.swapTo(nullptr);
    surface->poll(); // nothing without a kit
    EXPECT_EQ(surface->hits().size(), KitSurface::maxHits);
}

TEST(KitSurfaceGrooves, GrooveFolderFollowsTheProductPreferenceTheKitAndWhatExists)
{
    const test::TempDir dir;
    const auto root = dir.path().string();
    const std::string product = root + "/Product Grooves", gone = root + "/Gone", notAFolder = root + "/grooves.txt";
    // No kit description is created on disk, just some of the folders around it. The expected
    // paths therefore depend on the kit's path and on which folders exist.
    const std::string packed = root + "/Packed.hkit", beside = root + "/with/kit.json", bare = root + "/bare/kit.json",
                      filed = root + "/filed/kit.json";
    for (const auto& folder : {product, root + "/with/grooves", root + "/bare", root + "/filed"})
        std::filesystem::create_directories(folder);
    std::ofstream(notAFolder) << "x";
    std::ofstream(root + "/filed/grooves") << "x"; // a file where the kit's groove folder would be
    std::ofstream(product + "/Beat.mid");

    FakeKitHost host;
    host.live = std::make_shared<FakeLiveKit>(variantKit(), bare);
    KitSurface surface(host, nullptr, nullptr);
    // Keeps the replaced kits alive until the test ends, so that no two kits of the table can
    // share an address.
    std::vector<std::shared_ptr<FakeLiveKit>> kits;

    struct Case
    {
        const char* what;
        std::string kit; // empty: no kit is live
        std::string productFolder;
        bool prefer;
        std::string expected;
    };
    // The order of choice is: nothing without a kit, then a preferred product folder that exists,
    // then the kit file's own grooves, then a grooves folder beside the description, then the
    // product folder if it was not preferred and exists.
    const Case cases[] = {
        {"no kit", "", product, true, ""},
        {"the preferred product folder wins over a kit file", packed, product, true, product},
        {"the preferred product folder wins over grooves beside", beside, product, true, product},
        {"a missing preferred folder falls through to a kit file", packed, gone, true, packed + "/grooves"},
        {"a missing preferred folder falls through to grooves beside", beside, gone, true, root + "/with/grooves"},
        {"a preferred file is no folder", beside, notAFolder, true, root + "/with/grooves"},
        {"a missing preferred folder and nothing beside", bare, gone, true, ""},
        {"a kit file keeps its members", packed, product, false, packed + "/grooves"},
        {"grooves beside the description", beside, product, false, root + "/with/grooves"},
        {"no grooves beside: the product folder", bare, product, false, product},
        {"a file named grooves beside: the product folder", filed, product, false, product},
        {"no grooves beside and no product folder", bare, "", false, ""},
        {"no grooves beside and the product folder is gone", bare, gone, false, ""},
    };
    for (const auto& c : cases)
    {
        kits.push_back(std::move(host.live));
        // The kit is exchanged without a swap notice, so the surface has to ask the host for the
        // live kit when the folder is requested.
        host.live = c.kit.empty() ? nullptr : std::make_shared<FakeLiveKit>(variantKit(), c.kit);
        surface.setProductGroovesFolder(c.productFolder.empty() ? juce::File() : juce::File(c.productFolder), c.prefer);
        EXPECT_EQ(surface.grooveFolder(), c.expected) << c.what;
        // The path is joined without looking for the file: "Rock/Beat.mid" exists in none of the
        // folders. Without a folder the path is empty too.
        EXPECT_EQ(surface.groovePath("Rock/Beat.mid"), c.expected.empty() ? "" : c.expected + "/Rock/Beat.mid")
            << c.what;
    }

    // The preferred product folder's grooves are the ones listed, while the folder exists.
    host.live = std::make_shared<FakeLiveKit>(variantKit(), beside);
    std::ofstream(root + "/with/grooves/Own.mid");
    surface.setProductGroovesFolder(juce::File(product), true);
    ASSERT_EQ(surface.grooves().size(), 1u);
    EXPECT_EQ(surface.grooves()[0].id, "Beat.mid");
    // Deleting the folder is the only change here. The next list already comes from the kit's
    // grooves, so the folder is resolved again when the list is asked for.
    std::filesystem::remove_all(product);
    ASSERT_EQ(surface.grooves().size(), 1u);
    EXPECT_EQ(surface.grooves()[0].id, "Own.mid");
}

TEST(KitSurfaceGrooves, IdsFromSessionsResolveOnlyInsideTheirFolders)
{
    const test::TempDir dir;
    const auto root = dir.path().string();
    std::filesystem::create_directories(root + "/kit/grooves");
    std::filesystem::create_directories(root + "/Takes");
    FakeKitHost host;
    host.live = std::make_shared<FakeLiveKit>(variantKit(), root + "/kit/kit.json");
    KitSurface surface(host, nullptr, nullptr);
    surface.userGroovesFolder = juce::File(root + "/User Grooves");
    surface.setGrooveLinks({{juce::File(root + "/Takes"), ""}});

    struct Case
    {
        std::string id;
        std::string expected; // empty: nothing
    };
    // Ids starting with "User Grooves/" go to the user folder, or to a linked folder when the next
    // part is its name; others go to the kit's grooves. Parent steps, absolute paths, backslashes
    // and a bare prefix give an empty path, so a stored id cannot lead out of its folder.
    const Case cases[] = {
        {"Rock/Beat 1.mid", root + "/kit/grooves/Rock/Beat 1.mid"},
        {"User Grooves/Mine.mid", root + "/User Grooves/Mine.mid"},
        {"User Grooves/Takes/Take 1.mid", root + "/Takes/Take 1.mid"},
        {"User Grooves/Takes", root + "/Takes"},
        {"../x.mid", ""},
        {"Rock/../../x.mid", ""},
        {root + "/kit/grooves/x.mid", ""},
        {"a\\b.mid", ""},
        {"User Grooves/../x.mid", ""},
        {"User Grooves/Takes/../../x.mid", ""},
        {"User Grooves/Takes/\\x.mid", ""},
        {"User Grooves/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(surface.groovePath(c.id), c.expected) << c.id;
}

TEST(KitSurfaceGrooves, AnEmptyLibraryIsScannedOnceUntilSomethingChanges)
{
    const test::TempDir dir;
    const auto root = dir.path().string();
    std::filesystem::create_directories(root + "/Takes");
    FakeKitHost host;
    KitSurface surface(host, nullptr, nullptr);
    surface.setGrooveLinks({{juce::File(root + "/Takes"), ""}});
    // The first call scans and finds nothing. That empty result has to be remembered like any
    // other, or each further call would scan the disk again.
    EXPECT_TRUE(surface.grooves().empty());

    // A groove that turns up in the linked folder is not seen by asking again: nothing the list depends on changed.
    std::ofstream(root + "/Takes/Take 1.mid") << "MThd";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(surface.grooves().empty());
    // Raising the generation tells the surface that its list is out of date, and the next call
    // scans again and finds the file.
    ++surface.grooveListGeneration;
    ASSERT_EQ(surface.grooves().size(), 1u);
    EXPECT_EQ(surface.grooves()[0].id, "User Grooves/Takes/Take 1.mid");
}

TEST(TriggerFallbacks, SilentPiecesResolveToTheirStandIns)
{
    // The cases use indexes in the order given here: pieces 0 to 3 are snare, snare2, ride and
    // crash; triggers run from 0, "snare_rim", to 8, "crash_edge2".
    auto kit = test::makeKit({{"snare", PieceType::snare},
                              {"snare2", PieceType::snare},
                              {"ride", PieceType::ride},
                              {"crash", PieceType::cymbal}},
                             {{"snare_rim", "snare"},
                              {"snare2_hit", "snare2"},
                              {"snare2_rim", "snare2"},
                              {"ride_choke", "ride", TriggerKind::choke},
                              {"crash_hit", "crash"},
                              {"crash_long", "crash", TriggerKind::hit, "ChokeLong"},
                              {"ride_bell", "ride", TriggerKind::hit, "Bell"},
                              {"ride_edge", "ride", TriggerKind::hit, "Edge"},
                              {"crash_edge2", "crash", TriggerKind::hit, "Edge"}});
    const std::map<std::string, std::vector<std::string>> fallbacks{{"snare", {"nope", "snare2"}}, {"ride", {"crash"}}};
    std::set<int> silent{0, 2};
    // Captures the set by reference, so changing it further down also changes what this function
    // answers.
    const auto playing = [&](int piece) { return silent.count(piece) == 0; };
    struct Case
    {
        int trigger;
        std::map<std::string, std::string> named;
        int expected;
    };
    // For trigger 0 the snare is silent, "nope" is no piece and snare2 plays, so the suffix "rim"
    // leads to "snare2_rim", index 2. For trigger 6 the crash has no "Bell", so its first hit
    // trigger, index 4, stands in unless a named fallback is given. An invalid index comes back as
    // it is.
    const Case cases[] = {
        {0, {}, 2},                            // same suffix on the fallback piece
        {3, {}, 5},                            // a choke falls back to "ChokeLong"
        {6, {}, 4},                            // no articulation match: the first of the kind
        {6, {{"ride_bell", "snare2_hit"}}, 1}, // a named fallback trigger comes first
        {1, {}, 1},                            // a playing piece keeps its trigger
        {-1, {}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kit->resolveTrigger(c.trigger, fallbacks, playing, c.named), c.expected) << c.trigger;

    silent = {0, 1, 2};
    EXPECT_EQ(kit->resolveTrigger(0, fallbacks, playing, {}), 0); // no playing fallback piece
    EXPECT_EQ(kit->fallbackTrigger(3, 1), -1);                    // no choke and no "ChokeLong" on snare2
}
} // namespace
} // namespace halvek::drums
