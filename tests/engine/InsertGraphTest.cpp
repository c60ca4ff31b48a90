#include "engine/RenderFixture.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace halvek;
using halvek::test::mixKit;
using halvek::test::RecordingPlayer;

namespace
{
// Scales what passes through and tells when it is destroyed.
struct GainModule : fx::Module
{
    explicit GainModule(float factor, std::shared_ptr<std::atomic<int>> deaths = nullptr)
        : gain(factor), destroyed(std::move(deaths))
    {
    }
    ~GainModule() override
    {
        if (destroyed)
            destroyed->fetch_add(1);
    }
    void prepare(double, int) override { ++prepares; }
    void process(float* left, float* right, int n) override
    {
        for (int i = 0; i < n; ++i)
        {
            left[i] *= gain;
            right[i] *= gain;
        }
    }
    float gain;
    int prepares = 0;
    std::shared_ptr<std::atomic<int>> destroyed;
};

sampler::Engine::InsertEntry entry(std::uint64_t id, std::unique_ptr<fx::Module> module = nullptr,
                                   bool prepared = false)
{
    sampler::Engine::InsertEntry e;
    e.id = id;
    e.module = std::move(module);
    e.prepared = prepared;
    return e;
}

template <typename... E> std::vector<sampler::Engine::InsertEntry> entries(E&&... e)
{
    std::vector<sampler::Engine::InsertEntry> list;
    (list.push_back(std::forward<E>(e)), ...);
    return list;
}
} // namespace

// Mixer channels of a kit with two buses and one return: buses 0 and 1, the return 2, the master 3.
TEST(InsertGraph, ChainsKeepMoveReplaceAndCapTheirModules)
{
    sampler::Engine engine(mixKit({true, true}, 1, {0, 1}), {});
    auto deaths = std::make_shared<std::atomic<int>>(0);
    auto first = std::make_unique<GainModule>(0.5f, deaths);
    auto* a = first.get();
    engine.setChain(1, entries(entry(10, std::move(first)), entry(99)));
    EXPECT_EQ(a->prepares, 1) << "a module that is not prepared yet is prepared on installation";
    EXPECT_EQ(engine.ownedGraph().counts[1], 1) << "an unknown id without a module takes no place";
    EXPECT_EQ(engine.findInstance(10), a);

    // The same id without a module keeps the instance; moving it to the master takes it off bus 1.
    engine.setChain(3, entries(entry(10)));
    EXPECT_EQ(engine.findInstance(10), a);
    EXPECT_EQ(engine.instanceChannel(10), 3);
    EXPECT_EQ(engine.ownedGraph().counts[1], 0);
    EXPECT_EQ(engine.ownedGraph().counts[3], 1);
    EXPECT_EQ(engine.ownedGraph().modules[3][0], a);

    // A new module under a known id replaces the old one, which lives until the audio thread is past it.
    engine.setChain(3, entries(entry(10, std::make_unique<GainModule>(2.0f, deaths), true)));
    EXPECT_NE(engine.findInstance(10), a);
    EXPECT_EQ(deaths->load(), 0);

    std::vector<std::vector<float>> channels((size_t)engine.channelCount(), std::vector<float>(64));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());
    engine.render(nullptr, 0, pointers.data(), 64);
    engine.releaseRetired();
    EXPECT_EQ(deaths->load(), 1);

    // Ten entries: the first eight modules are placed, the rest leave the engine.
    std::vector<sampler::Engine::InsertEntry> many;
    for (std::uint64_t id = 20; id < 30; ++id)
        many.push_back(entry(id, std::make_unique<GainModule>(1.0f, deaths)));
    engine.setChain(0, std::move(many));
    EXPECT_EQ(engine.ownedGraph().counts[0], 8);
    EXPECT_EQ(engine.findInstance(28), nullptr);
    EXPECT_EQ(deaths->load(), 3) << "modules without a place are dropped at once; the audio thread never saw them";

    // Invalid channels change nothing.
    const auto* graph = &engine.ownedGraph();
    engine.setChain(4, entries(entry(30, std::make_unique<GainModule>(1.0f))));
    engine.setChain(-1, entries(entry(31, std::make_unique<GainModule>(1.0f))));
    EXPECT_EQ(&engine.ownedGraph(), graph);
    EXPECT_EQ(engine.findInstance(30), nullptr);

    // Leaving a channel frees the module once the audio thread is past it.
    const int before = deaths->load();
    engine.setChain(0, entries(entry(20)));
    engine.render(nullptr, 0, pointers.data(), 64);
    engine.releaseRetired();
    EXPECT_EQ(deaths->load(), before + 7);
}

TEST(InsertGraph, RenderAdoptsAnInstalledChainWithoutAllocatingOrLocking)
{
    sampler::Engine engine(mixKit({true}), {});
    RecordingPlayer player;
    player.sounding = true;
    player.levels = {0.5f, 0.5f};
    engine.setNotePlayer(&player);
    if (engine.beginParameters())
        engine.acceptParameters({});
    std::vector<std::vector<float>> channels((size_t)engine.channelCount(), std::vector<float>(256));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());
    engine.render(nullptr, 0, pointers.data(), 256);
    const float plain = channels[0][255];
    ASSERT_GT(plain, 0.0f);

    engine.setChain(0, entries(entry(1, std::make_unique<GainModule>(0.25f))));
    {
        halvek::test::RealtimeGuard guard;
        engine.render(nullptr, 0, pointers.data(), 256);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    EXPECT_FLOAT_EQ(channels[0][255], plain * 0.25f);
}

// The message thread installs, replaces and moves modules while the audio thread renders; nothing the render
// uses is freed under it.
TEST(InsertGraphConcurrency, InstallationsMeetTheRenderSafely)
{
    sampler::Engine engine(mixKit({true, true}, 1, {0, 1}), {});
    RecordingPlayer player;
    player.sounding = true;
    player.levels = {1.0f, 1.0f};
    engine.setNotePlayer(&player);
    std::vector<std::vector<float>> channels((size_t)engine.channelCount(), std::vector<float>(128));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());

    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            for (int block = 0; block < 2000; ++block)
            {
                if (engine.beginParameters())
                    engine.acceptParameters({});
                engine.render(nullptr, 0, pointers.data(), 128);
            }
            done = true;
        });
    int round = 0;
    while (! done.load())
    {
        const int channel = round % 4;
        if (round % 3 == 0)
            engine.setChain(channel, entries(entry(1, std::make_unique<GainModule>(0.5f)), entry(2)));
        else
            engine.setChain(channel, entries(entry(2, std::make_unique<GainModule>(0.9f)), entry(1)));
        engine.releaseRetired();
        ++round;
    }
    audio.join();
    engine.releaseRetired();
    SUCCEED();
}
