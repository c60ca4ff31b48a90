// The parallel measuring of a kit's takes at load: every take measured once, no more at once than the process
// allows, failures handed to the caller only after every take ended, and pieces measured side by side from several
// loading threads giving what one thread measures alone.
#include "engine/MeasuringWork.h"
#include "engine/ParallelMeasuring.h"
#include "engine/PiecePreparation.h"
#include "kits/KitReader.h"
#include "sampler/SamplePool.h"
#include "support/TempDir.h"
#include "tools/DemoKitWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace halvek;

namespace
{
// Raises `most` to `value` when it is higher.
void raise(std::atomic<int>& most, int value)
{
    int seen = most.load();
    while (value > seen && ! most.compare_exchange_weak(seen, value))
    {
    }
}
} // namespace

TEST(ParallelMeasuringConcurrency, EveryJobRunsOnceAndNoMoreAtOnceThanTheProcessAllows)
{
    constexpr int callers = 4, jobs = 64;
    std::vector<std::atomic<int>> runs(callers * jobs);
    std::atomic<int> running{0}, most{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c)
        threads.emplace_back(
            [&, c]
            {
                sampler::measureInParallel(jobs,
                                           [&](std::size_t j)
                                           {
                                               raise(most, ++running);
                                               runs[(std::size_t)(c * jobs) + j].fetch_add(1);
                                               volatile double sum = 0.0; // a little work, so that jobs overlap
                                               for (int i = 0; i < 20000; ++i)
                                                   sum = sum + i * 0.5;
                                               --running;
                                           });
            });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].load(), 1) << "job " << i % jobs << " of caller " << i / jobs;
    EXPECT_EQ(running.load(), 0);
    EXPECT_GE(most.load(), 1);
    EXPECT_LE(most.load(), sampler::measuringCores());
}

TEST(ParallelMeasuringConcurrency, AFailureReachesTheCallerAfterEveryOtherJobEnded)
{
    constexpr std::size_t jobs = 40;
    std::atomic<int> ended{0};
    int endedAtCatch = -1;
    std::string message;
    try
    {
        sampler::measureInParallel(jobs,
                                   [&](std::size_t j)
                                   {
                                       if (j == 5 || j == 30)
                                           throw std::runtime_error("take " + std::to_string(j));
                                       volatile double sum = 0.0;
                                       for (int i = 0; i < 20000; ++i)
                                           sum = sum + i * 0.5;
                                       ++ended;
                                   });
    }
    catch (const std::runtime_error& e)
    {
        endedAtCatch = ended.load();
        message = e.what();
    }
    EXPECT_EQ(endedAtCatch, (int)jobs - 2);
    EXPECT_TRUE(message == "take 5" || message == "take 30") << message;
    // Nothing to do is no work at all.
    sampler::measureInParallel(0, [](std::size_t) { FAIL() << "a job ran"; });
}

TEST(ParallelMeasuringConcurrency, PiecesMeasuredSideBySideGiveWhatOneThreadMeasures)
{
    test::TempDir dir;
    auto options = fixtures::smallKitOptions("Side By Side", 0.1);
    options.layers = 2;
    options.robins = 2; // four takes a piece, measured on their own
    const auto kit = fixtures::writeDemoKit(dir.path().string(), options);
    const auto model = drums::readKit(kit.description);
    sampler::SamplePool pool(sampler::PoolSettings{});
    const auto alone = sampler::PiecePreparation::analyse(model, pool, 48000.0);
    ASSERT_EQ(alone.size(), 5u) << "kick, snare and three toms";

    // Three loads at once, sharing the sample pool, each measuring every piece's takes on all cores.
    constexpr int loads = 3;
    std::vector<sampler::FactsMap> measured(loads);
    std::vector<std::thread> threads;
    for (int l = 0; l < loads; ++l)
        threads.emplace_back([&, l]
                             { measured[(std::size_t)l] = sampler::PiecePreparation::analyse(model, pool, 48000.0); });
    for (auto& t : threads)
        t.join();
    for (const auto& facts : measured)
    {
        ASSERT_EQ(facts.size(), alone.size());
        for (const auto& [key, piece] : alone)
        {
            const auto found = facts.find(key);
            ASSERT_NE(found, facts.end()) << key;
            EXPECT_EQ(found->second.pitch, piece.pitch) << key;
            ASSERT_EQ(found->second.takes.size(), piece.takes.size()) << key;
            for (std::size_t t = 0; t < piece.takes.size(); ++t)
            {
                EXPECT_EQ(found->second.takes[t].length, piece.takes[t].length) << key << " take " << t;
                EXPECT_EQ(found->second.takes[t].low.steps, piece.takes[t].low.steps) << key << " take " << t;
                EXPECT_EQ(found->second.takes[t].high.steps, piece.takes[t].high.steps) << key << " take " << t;
            }
        }
    }
}

// Work areas given back while a kit is prepared wait for the next take, one per job that ran at once, each with the
// memory it grew; once the preparing ends none is left, and without a keep none waits at all.
TEST(ParallelMeasuringConcurrency, WorkAreasWaitForTheNextTakeOnlyWhileAKitIsPrepared)
{
    ASSERT_EQ(sampler::MeasuringWork::waiting(), 0u);
    {
        const sampler::MeasuringWork::Lease alone;
        alone->energy.assign(1000, 1.0);
    }
    EXPECT_EQ(sampler::MeasuringWork::waiting(), 0u);

    std::atomic<int> running{0}, most{0};
    {
        const sampler::MeasuringWork::Keep keep;
        sampler::measureInParallel(200,
                                   [&](std::size_t i)
                                   {
                                       raise(most, ++running);
                                       const sampler::MeasuringWork::Lease work;
                                       if (work->energy.empty())
                                           work->energy.assign(1000 + i, 0.0);
                                       EXPECT_GE(work->energy.size(), 1000u) << "a fresh area or one with its memory";
                                       --running;
                                   });
        EXPECT_GE(sampler::MeasuringWork::waiting(), 1u);
        EXPECT_LE(sampler::MeasuringWork::waiting(), static_cast<std::size_t>(most.load()));
        const sampler::MeasuringWork::Lease reused;
        EXPECT_GE(reused->energy.size(), 1000u);
    }
    EXPECT_EQ(sampler::MeasuringWork::waiting(), 0u);
}
