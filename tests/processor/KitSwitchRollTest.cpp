// A kit switch while the user plays: every note played from the load request on sounds, from the kit that plays
// until the new one is handed over and from the new one after, also while the new kit's kicks, snares and toms are
// still being measured (a kit without an analysis measures them after it is playable).
#include "engine/Engine.h"
#include "kithost/LoadedKit.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "PrivateSettings.h"
#include "support/HostHarness.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;

constexpr double rate = 48000.0;
constexpr int block = 64;

// The product's processor in real-time mode at blocks of 64, as a host's audio device drives it.
struct LiveProcessor
{
    LiveProcessor()
    {
        juce::MessageManager::getInstance();
        processor.reset(dynamic_cast<DrumProcessor*>(createTavuProcessor(juce::AudioProcessor::wrapperType_VST3)));
        harness = std::make_unique<HostHarness>(*processor);
        harness->prepare(rate, block, false);
    }
    ~LiveProcessor()
    {
        harness.reset();
        processor->releaseResources();
    }

    // Message thread: ticks until the kit is ready and fully loaded (or the generous wait runs out).
    bool loadFully(const std::string& path)
    {
        processor->kitSession().loadKit(juce::String(path));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until)
        {
            processor->tick();
            if (processor->kitSession().isKitReady() && ! processor->kitSession().isKitLoading() && plays(path))
                return true;
            harness->process(block);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Message thread: whether the kit host has handed over the kit of the path.
    bool plays(const std::string& path) const
    {
        const auto* kit = processor->kits().loadedKit();
        return kit != nullptr && kit->path == path;
    }

    PrivateSettings settings;
    std::unique_ptr<DrumProcessor> processor;
    std::unique_ptr<HostHarness> harness;
};

TEST(KitSwitchRoll, EveryKickOfARollFromTheLoadRequestOnSounds)
{
    TempDir dir;
    // The kit that plays first, measured and loaded; the next one has eight microphone channels on every piece and
    // no analysis, so that its natural pieces are measured after it is handed over.
    auto first = fixtures::smallKitOptions("First Kit", 0.25);
    auto next = fixtures::eightMicKitOptions();
    next.name = "Next Kit";
    next.extraPieces = 0;
    next.bitsPerSample = 16;
    next.lengthScale = 0.5;
    const auto firstKit = fixtures::writeDemoKit(dir.path().string(), first);
    const auto nextKit = fixtures::writeDemoKit(dir.path().string(), next);

    LiveProcessor live;
    ASSERT_TRUE(live.loadFully(firstKit.description));

    // 96 kicks, one every 38 blocks (about 51 ms) from the load request on, in blocks paced to the clock on a render
    // thread of their own; the message thread ticks meanwhile, as it does in a host.
    constexpr int kicks = 96, blocksBetween = 38, spacing = blocksBetween * block;
    const int totalBlocks = kicks * blocksBetween + blocksBetween;
    std::vector<float> left(static_cast<std::size_t>(totalBlocks) * block, 0.0f);
    std::atomic<bool> rolling{true};
    std::atomic<int> blockOfSwitch{-1};
    std::atomic<int> blocksPlayed{0};
    live.processor->kitSession().loadKit(juce::String(nextKit.description));
    std::thread render(
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            const auto period = std::chrono::duration<double>(block / rate);
            for (int b = 0; b < totalBlocks; ++b)
            {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(period * b));
                std::vector<HostHarness::Midi> events;
                if (b % blocksBetween == 0 && b / blocksBetween < kicks)
                    events.push_back({0, 0x99, 36, 110});
                const auto& out = live.harness->process(block, events);
                std::copy_n(out.getReadPointer(0), block, left.begin() + static_cast<std::ptrdiff_t>(b) * block);
                blocksPlayed.store(b + 1, std::memory_order_release);
            }
            rolling.store(false, std::memory_order_release);
        });
    while (rolling.load(std::memory_order_acquire))
    {
        live.processor->tick();
        if (blockOfSwitch.load() < 0 && live.plays(nextKit.description))
            blockOfSwitch.store(blocksPlayed.load(std::memory_order_acquire));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    render.join();

    ASSERT_GE(blockOfSwitch.load(), 0) << "the next kit did not arrive during the roll";
    ASSERT_LT(blockOfSwitch.load(), (kicks - 8) * blocksBetween) << "the roll played too little of the next kit";

    // An onset is a kick's attack: its first samples step from one to the next at least twice as far as any two
    // samples of the 3 ms before it, where the tail of the kicks before runs on smoothly; a kick that is not played
    // leaves only that tail, or silence. The kit that plays stops its voices when the next one takes over: the step
    // from its tail into the new kit's silence is not the new kick's.
    const auto steepest = [&](int from, int to, bool intoSilence)
    {
        float most = 0.0f;
        for (int i = std::max(from, 1); i < to; ++i)
            if (intoSilence || left[static_cast<std::size_t>(i)] != 0.0f)
                most =
                    std::max(most, std::abs(left[static_cast<std::size_t>(i)] - left[static_cast<std::size_t>(i) - 1]));
        return most;
    };
    std::string missing;
    int onsets = 0;
    for (int k = 0; k < kicks; ++k)
    {
        const int at = k * spacing;
        const float attack = steepest(at, at + 4, true);
        const float before = steepest(at - 144, at, false);
        if (attack > 1.0e-3f && attack > 2.0f * before)
            ++onsets;
        else
            missing += " " + std::to_string(k) + " (" + std::to_string(at / rate) + " s: attack " +
                       std::to_string(attack) + ", before it " + std::to_string(before) + ")";
    }
    EXPECT_EQ(onsets, kicks) << "silent kicks:" << missing << "; the next kit came at "
                             << blockOfSwitch.load() * block / rate << " s";
    EXPECT_EQ(live.processor->kits().loadedKit()->engine->notReady.load(), 0) << "hits found no take to play";
    EXPECT_EQ(live.harness->allocations(), 0u);
    EXPECT_EQ(live.harness->locks(), 0u);
}
} // namespace
} // namespace halvek::test
