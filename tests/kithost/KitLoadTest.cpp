/*
 * Checks how a load job becomes a playable kit: its variants, output channels, bus tables, cache
 * entry and return modules, and the error text when it fails. Each load test writes a kit into a
 * temporary directory, fills in a job and calls makeLoadedKit, which returns before the samples
 * have finished loading. What is decided at build time can therefore be checked at once, while
 * sample progress, failures and the cache file are checked after waiting for the kit to settle.
 * Smaller rules, such as keys and thread counts, are checked directly.
 */
#include "KitHostFixture.h"

#include "fx/Module.h"
#include "kithost/KitLoad.h"
#include "kithost/LoadedKits.h"
#include "sampler/SamplePool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace halvek::drums
{
using test::json;

namespace
{
// Leaves the cache folder, start record and return effect at their defaults, so each test sets
// just what it is about.
KitLoadJob jobFor(const std::string& path)
{
    KitLoadJob job;
    job.path = path;
    job.sampleRate = 48000.0;
    job.loaderThreads = 2;
    return job;
}

// Polls for at most 20 seconds so that a stuck load fails the test instead of hanging it. A failed
// ASSERT leaves only this helper, and the calling test carries on.
void waitSettled(const LoadedKit& kit)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (! kit.samplesSettled() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(kit.samplesSettled());
}
} // namespace

TEST(KitLoadConcurrency, BuildsTheKitAndLoadsItsSamplesInTheBackground)
{
    test::TempDir dir;
    const std::string path = test::writeLoadableKit(dir);
    const std::string cache = dir.file("cache");
    std::filesystem::create_directories(cache);

    KitLoadJob job = jobFor(path);
    job.cacheFolder = cache;
    job.settings = {32768, 128};
    // Declared before the kit so that it is destroyed after it, as background loading updates
    // these counts while the kit exists.
    sampler::LoadProgress progress;
    // Starts at -1 so that the later check proves the loader wrote the total. That total is known
    // when the call returns; progress catches up with it afterwards.
    std::atomic<std::int32_t> files{-1};
    std::string error;
    auto kit = makeLoadedKit(job, error, {&progress, &files, nullptr});
    ASSERT_NE(kit, nullptr) << error;
    EXPECT_TRUE(error.empty());

    // Both pieces load their default "Birch" variant: two files each.
    EXPECT_EQ(kit->variants, (std::vector<int>{0, 0}));
    EXPECT_EQ(files.load(), 4);
    EXPECT_EQ(kit->model->name, "Rock");
    EXPECT_EQ(kit->sampleRate, 48000.0);
    EXPECT_EQ(kit->settings, (KitLoadSettings{32768, 128}));
    // Three buses and two returns: 3 x 2 + 2 x 2 + 2 engine channels of one chunk each.
    ASSERT_EQ(kit->outputs.size(), 12u);
    EXPECT_EQ(kit->outputPointers.size(), 12u);
    EXPECT_EQ(kit->outputs[0].size(), 512u);
    EXPECT_EQ(kit->returnModules.size(), 2u);
    EXPECT_EQ(kit->nativeMap, 0); // no map named "Tavu Drums"
    EXPECT_TRUE(kit->missingSamples.empty());
    EXPECT_EQ(kit->pieceMarks[1].load(), 0x7FFFFFFF);
    EXPECT_EQ(kit->pieceValues, (std::vector<std::int32_t>{INT32_MIN, INT32_MIN}));
    ASSERT_NE(kit->loadCache, nullptr);
    EXPECT_EQ(kit->loadCache->path(), cache + "/" + loadCacheFileName(path));

    waitSettled(*kit);
    EXPECT_EQ(progress.files.load(), 4);
    EXPECT_EQ(kit->pool->failures().size(), 0u);
    // The key joins the path, the kit's modification time and the first load setting, so a changed
    // file or another setting gives a different key.
    const std::string key = cacheKey(path, kitModifiedTime(path), 32768);
    ASSERT_NE(kit->registration, nullptr);
    EXPECT_EQ(kit->registration->key(), key);
    EXPECT_EQ(loadedKits().count(key), 1);
    EXPECT_TRUE(std::filesystem::exists(kit->loadCache->path()));

    // The registration belongs to the kit, so destroying the kit must bring the count for its key
    // back to zero.
    kit.reset();
    EXPECT_EQ(loadedKits().count(key), 0);
}

TEST(KitLoad, FailuresGiveNoKitAndTheirText)
{
    test::TempDir dir;
    const std::string good = test::writeLoadableKit(dir);

    json unfound = test::kitDocument();
    unfound["samples"] = "Nowhere.hsamples";
    const std::string unfoundPath = test::writeKit(dir, unfound, "Unfound.json");

    // The document's own three buses and these 125 make the 128 that the wide case needs.
    json wide = test::kitDocument();
    for (int i = 0; i < 125; ++i)
        wide["buses"].push_back({{"id", "b" + std::to_string(i)}, {"name", "B"}, {"stereo", true}});
    const std::string widePath = test::writeLoadableKit(dir, wide, "Wide.json");
    std::filesystem::remove(dir.file("Broken.json"));
    test::writeText(dir.file("Broken.json"), "{\"format\": \"halvek-kit\", ");

    struct Case
    {
        std::string path;
        ReturnEffect returns;
        std::string error;
    };
    // Exceptions from the return effect do not leave makeLoadedKit. A standard exception passes on
    // its own text, while anything else, such as the thrown 42, gives a general message with the
    // kit's path.
    const Case cases[] = {
        {unfoundPath, {}, "The samples for Rock were not found (" + dir.file("Nowhere.hsamples") + ")"},
        {good,
         [](const KitReturn&, double, int) -> std::unique_ptr<fx::Module> { throw std::runtime_error("no reverb"); },
         "no reverb"},
        {good, [](const KitReturn&, double, int) -> std::unique_ptr<fx::Module> { throw 42; },
         good + ": unknown error while loading"},
        // 128 buses and 2 returns need 262 channels.
        {widePath, {}, "the kit has more buses than the engine can render"},
        {dir.file("Missing.json"), {}, dir.file("Missing.json") + ": cannot open"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        KitLoadJob job = jobFor(c.path);
        job.returnEffect = c.returns;
        // A fresh record for each case keeps one failure from showing up in the next.
        MissingStore missing;
        std::string error;
        EXPECT_EQ(makeLoadedKit(job, error, {nullptr, nullptr, &missing}), nullptr);
        EXPECT_EQ(error, c.error);
        // Only a kit whose samples were not found fills the record.
        EXPECT_EQ(missing.displayName.empty(), c.path != unfoundPath);
    }

    std::string error;
    EXPECT_EQ(makeLoadedKit(jobFor(dir.file("Broken.json")), error), nullptr);
    // Only the start is compared, because the rest is the parser's own wording.
    EXPECT_EQ(error.rfind(dir.file("Broken.json") + ": parse error: ", 0), 0u) << error;

    MissingStore missing;
    makeLoadedKit(jobFor(unfoundPath), error, {nullptr, nullptr, &missing});
    EXPECT_EQ(missing.kitPath, unfoundPath);
    EXPECT_EQ(missing.displayName, "Rock");
    // The source has neither an id nor a file name here, so the key ends right after the kit name.
    EXPECT_EQ(missing.sourceKey, "folder:Rock:");
    EXPECT_EQ(missing.source.name, "Rock");
}

TEST(KitLoad, VariantsFollowTheStartRecordOrTheStartPresetOption)
{
    test::TempDir dir;
    json doc = test::kitDocument();
    doc["startPreset"] = "Rock";
    // The document already has one map at index 0. These two land at 1 and 2, and sharing a name
    // shows that the last match wins.
    doc["mappings"].push_back({{"name", "Tavu Drums"}, {"notes", json::object()}});
    doc["mappings"].push_back({{"name", "Tavu Drums"}, {"notes", json::object()}});
    const std::string path = test::writeLoadableKit(dir, doc);

    struct Case
    {
        KitStart start;
        std::vector<int> variants;
        int files;
    };
    KitStart titled;
    // The matching entry is second, so the title must really be searched for. An empty value after
    // "snare=" switches that piece off, which shows as variant -1.
    titled.entries = {{"Jazz", "kick=Maple"}, {"Kit - Rock", "kick=Maple\nsnare="}};
    KitStart untitled;
    // Begins with the option's text but is a different title, so a plain prefix match would
    // wrongly accept it.
    untitled.entries = {{"Rockabilly", "kick=Maple"}};
    KitStart explicitText = titled;
    explicitText.text = "snare=Maple";
    // Birch, variant 0, needs two files and Maple, variant 1, needs one. The cases therefore add
    // up to 1 + 0, 2 + 2 and 2 + 1 files. In the last one the kick stays on its default, so the
    // explicit text replaces the matching entry and is not merged with it.
    const Case cases[] = {
        {titled, {1, -1}, 1},      // "Kit - Rock" matches the option "Rock"; the snare is switched off
        {untitled, {0, 0}, 4},     // no title matches: defaults
        {explicitText, {0, 1}, 3}, // the start record's own text wins
    };
    for (const auto& c : cases)
    {
        KitLoadJob job = jobFor(path);
        job.start = c.start;
        std::atomic<std::int32_t> files{0};
        std::string error;
        auto kit = makeLoadedKit(job, error, {nullptr, &files, nullptr});
        ASSERT_NE(kit, nullptr) << error;
        EXPECT_EQ(kit->variants, c.variants);
        EXPECT_EQ(files.load(), c.files);
        EXPECT_EQ(kit->nativeMap, 2);       // the last map named "Tavu Drums"
        EXPECT_EQ(kit->loadCache, nullptr); // no cache folder
    }
}

TEST(KitLoad, TablesOfStemBusesAndMissingSamples)
{
    test::TempDir dir;
    const std::string path = test::writeLoadableKit(dir);
    std::filesystem::remove(dir.path() / "Rock-samples" / "snare" / "m1.wav");

    std::string error;
    auto kit = makeLoadedKit(jobFor(path), error);
    ASSERT_NE(kit, nullptr) << error;
    // Kick and snare both have their close stem on bus 0 ("kick"); the overhead follows the close bus.
    EXPECT_EQ(kit->stemBuses, (std::vector<std::vector<int>>{{0, 0}, {0, 0}}));
    // The list is complete when the call returns, without waiting for samples. It names a Maple
    // file although the default Birch is loaded, so unselected variants are checked too.
    ASSERT_EQ(kit->missingSamples.size(), 1u);
    const MissingSample expected{"snare", "Maple", "Hit", "a", 1, 127, 1, 1, "OH", "snare/m1.wav"};
    EXPECT_EQ(kit->missingSamples[0], expected);

    const auto stem = [](int bus)
    {
        KitStem s;
        s.bus = bus;
        return s;
    };
    const auto bus = [](const std::string& id)
    {
        KitBus b;
        b.id = id;
        return b;
    };
    KitModel model;
    model.buses = {bus("snare"), bus("oh"), bus("room")};
    KitPiece snare;
    // The close stem is deliberately not first: its bus 0 is found by bus id, and the overhead and
    // room stems then move to it, giving {0, 0, 0}.
    snare.stems = {stem(1), stem(0), stem(2)};
    KitPiece overheadsOnly;
    // With no close stem to follow, the overhead keeps its own bus 1.
    overheadsOnly.stems = {stem(1)};
    KitPiece unrouted;
    // A stem without a bus stays at -1 even though the piece has a close bus.
    unrouted.stems = {stem(-1), stem(0)};
    model.pieces = {snare, overheadsOnly, unrouted, KitPiece{}};
    EXPECT_EQ(stemBusTable(model), (std::vector<std::vector<int>>{{0, 0, 0}, {1}, {-1, 0}, {}}));
}

TEST(KitLoad, SmallRules)
{
    // A request of zero or less lets the second argument decide, with at least one thread as the
    // result. A positive request is kept, as 2 is here.
    EXPECT_EQ(loaderThreadCount(0, 16), 8);
    EXPECT_EQ(loaderThreadCount(-3, 1), 1);
    EXPECT_EQ(loaderThreadCount(0, 0), 1);
    EXPECT_EQ(loaderThreadCount(2, 16), 2);
    EXPECT_EQ(cacheKey("/k/Rock.hkit", 1700000000123, 16384), "/k/Rock.hkit|1700000000123|16384");
    // An id is the whole key when there is one. Otherwise the key is built from the name and the
    // first file.
    EXPECT_EQ(sampleSourceKey({"00ff", "Rock", {"a.wav"}}), "00ff");
    EXPECT_EQ(sampleSourceKey({"", "Rock", {"a.wav", "b.wav"}}), "folder:Rock:a.wav");
    EXPECT_EQ(sampleSourceKey({"", "Rock", {}}), "folder:Rock:");

    test::TempDir dir;
    ContainerCache containers;
    test::writeText(dir.file("a.wav"), "x");
    EXPECT_TRUE(sampleFileExists(dir.file("a.wav"), containers));
    EXPECT_FALSE(sampleFileExists(dir.file("b.wav"), containers));
    // A path that leads into a container which does not exist counts as a missing file, not as an
    // error.
    EXPECT_FALSE(sampleFileExists(dir.file("No.hsamples") + "/kick.wav", containers));
    EXPECT_FALSE(kitFileHasGrooves(dir.file("a.wav")));
}
} // namespace halvek::drums

namespace halvek::drums
{
namespace
{
// A return module with a fixed latency.
struct Late : fx::Module
{
    explicit Late(int samples) : latency(samples) {}
    int latencySamples() const override { return latency; }
    int latency;
};
} // namespace

TEST(KitLoad, ReturnModulesReachTheGraphWithTheirLatencies)
{
    test::TempDir dir;
    KitLoadJob job = jobFor(test::writeLoadableKit(dir));
    int made = 0;
    // The first return gets 64 samples and the second 16. The counter is captured by reference, so
    // it has to outlive the load.
    job.returnEffect = [&made](const KitReturn&, double, int) -> std::unique_ptr<fx::Module>
    { return std::make_unique<Late>(made++ == 0 ? 64 : 16); };
    std::string error;
    auto kit = makeLoadedKit(job, error);
    ASSERT_NE(kit, nullptr) << error;
    waitSettled(*kit);

    // The faster return waits for the slower one, and the whole path reports the slowest.
    const auto& graph = kit->engine->ownedGraph();
    EXPECT_EQ(graph.returnLatency, 64);
    // Each return is delayed by the slowest latency minus its own: 64 - 64 = 0 and 64 - 16 = 48.
    EXPECT_EQ(graph.returnCompensation, (std::vector<int>{0, 48}));
    EXPECT_EQ(graph.totalLatency, 64);
}
} // namespace halvek::drums
