// The product processor on a host's timeline: a session bounced after any amount of audio run before it, at any
// block size, comes out the same.
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "PrivateSettings.h"
#include "support/HostHarness.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;

constexpr double rate = 48000.0;

// The demo kit with two layers and two round robins, short samples, in a folder of its own.
struct TimelineKit
{
    TimelineKit()
    {
        juce::MessageManager::getInstance();
        auto options = fixtures::smallKitOptions("Tavu Demo", 0.25);
        options.layers = 2;
        options.robins = 2;
        kit = fixtures::writeDemoKit(dir.path().string(), options);
    }

    PrivateSettings settings;
    TempDir dir;
    fixtures::DemoKit kit;
};

// A product processor hosted with a play head, playing the kit offline (every sample is read before it plays).
struct HostedSession
{
    HostedSession(const std::string& kitPath, int block)
    {
        processor.reset(dynamic_cast<DrumProcessor*>(createTavuProcessor(juce::AudioProcessor::wrapperType_VST3)));
        harness = std::make_unique<HostHarness>(*processor);
        harness->prepare(rate, block, true);
        processor->kitSession().loadKit(juce::String(kitPath));
        ready = processor->waitUntilReady(60.0) && processor->kitSession().isKitReady();
        while (ready && processor->kitSession().isKitLoading())
        {
            processor->tick();
            juce::Thread::sleep(2);
        }
    }

    ~HostedSession()
    {
        harness.reset();
        processor->releaseResources();
    }

    std::unique_ptr<DrumProcessor> processor;
    std::unique_ptr<HostHarness> harness;
    bool ready = false;
};

// Hits at samples that fall anywhere in a block and on the chunk grid, re-hits that mask older voices, a choke.
std::vector<HostHarness::Midi> sessionNotes()
{
    struct Hit
    {
        int at;
        std::uint8_t note, velocity;
    };
    static constexpr Hit hits[] = {{0, 36, 110},     {0, 49, 100},     {3001, 42, 70},   {6000, 38, 120},
                                   {6211, 38, 90},   {9137, 42, 64},   {12000, 36, 100}, {12512, 46, 96},
                                   {14999, 44, 80},  {18000, 38, 127}, {18040, 38, 60},  {20480, 45, 100},
                                   {21999, 43, 110}, {24000, 36, 120}, {24001, 49, 127}, {27500, 38, 100}};
    std::vector<HostHarness::Midi> events;
    for (const auto& h : hits)
    {
        events.push_back({h.at, 0x99, h.note, h.velocity});
        events.push_back({h.at + 2400, 0x89, h.note, 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    return events;
}

// The largest difference between two renders, in dB of full scale.
double worstDifferenceDb(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    double worst = 0.0;
    for (std::size_t c = 0; c < std::min(a.size(), b.size()); ++c)
        for (std::size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(a[c][i]) - static_cast<double>(b[c][i])));
    return worst > 0.0 ? 20.0 * std::log10(worst) : -400.0;
}

struct HostTimeline : testing::Test
{
    // The session bounced by a fresh instance: `preRoll` samples with the transport stopped, then the transport
    // starts at the timeline's start and plays the notes.
    std::vector<std::vector<float>> bounce(int block, int preRoll)
    {
        HostedSession session(kit.kit.description, block);
        EXPECT_TRUE(session.ready);
        auto& host = *session.harness;
        host.playHead.playing = false;
        host.playHead.samplePosition = 0;
        if (preRoll > 0)
            host.render(preRoll, {block});
        host.playHead.playing = true;
        return host.render(36000, {block}, sessionNotes());
    }

    TimelineKit kit;
};

// Bounced after 0, 300 or 1000 samples with the transport stopped, one session gives the same samples at one block
// size; across block sizes it differs only by the rounding of gains that run on from each segment's start.
TEST_F(HostTimeline, BouncesAreIdenticalWhateverRanBeforeThemAndAtAnyBlockSize)
{
    const auto reference = bounce(512, 0);
    ASSERT_GT(HostHarness::peak(reference), 0.1f);
    for (const int block : {64, 256, 1024})
    {
        const auto first = bounce(block, 0);
        EXPECT_LE(worstDifferenceDb(first, reference), -120.0) << "blocks of " << block;
        for (const int preRoll : {300, 1000})
        {
            const auto again = bounce(block, preRoll);
            EXPECT_TRUE(again == first) << "blocks of " << block << ", " << preRoll
                                        << " samples before the transport started: differs by up to "
                                        << worstDifferenceDb(again, first) << " dBFS";
        }
    }
}
} // namespace
} // namespace halvek::test
