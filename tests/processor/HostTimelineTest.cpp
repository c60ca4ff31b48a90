// The product processor on a host's timeline: a session bounced after any amount of audio run before it, at any
// block size, comes out the same.
#include "library/Groove.h"
#include "processor/DrumProcessor.h"
#include "processor/GrooveSession.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"

#include "PrivateSettings.h"
#include "support/AutomationLane.h"
#include "support/BounceChecks.h"
#include "support/HostHarness.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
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

// Plays `total` samples in blocks of `block` with the notes; before each block `beforeBlock` gets its first sample,
// as a host sets its automation values for the block.
std::vector<std::vector<float>> play(HostHarness& host, int total, int block,
                                     const std::vector<HostHarness::Midi>& notes,
                                     const std::function<void(int)>& beforeBlock)
{
    std::vector<std::vector<float>> out;
    for (int done = 0; done < total; done += block)
    {
        const int n = std::min(block, total - done);
        std::vector<HostHarness::Midi> inBlock;
        for (const auto& e : notes)
            if (e.offset >= done && e.offset < done + n)
                inBlock.push_back({e.offset - done, e.status, e.data1, e.data2});
        if (beforeBlock)
            beforeBlock(done);
        const auto& result = host.process(n, inBlock);
        out.resize((std::size_t)result.getNumChannels());
        for (int c = 0; c < result.getNumChannels(); ++c)
            out[(std::size_t)c].insert(out[(std::size_t)c].end(), result.getReadPointer(c),
                                       result.getReadPointer(c) + n);
    }
    return out;
}

// A hit every 50 ms, so that the output has sound throughout.
std::vector<HostHarness::Midi> steadyNotes(int total)
{
    static constexpr std::uint8_t notes[] = {36, 42, 38, 42};
    std::vector<HostHarness::Midi> events;
    for (int at = 0, i = 0; at < total; at += 2400, ++i)
        events.push_back({at, 0x99, notes[i % 4], 100});
    return events;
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
    const double worstAcross =
        expectBouncesAgree(reference, [this](int block, int preRoll) { return bounce(block, preRoll); });
    RecordProperty("bounceDifferenceAcrossBlockSizesDb", std::to_string(worstAcross));
    std::printf("Bounces across block sizes differ by at most %.1f dBFS\n", worstAcross);
}

// A host that moves "Master" before every block and never lets the message thread run: the output follows each
// block's value at once, reached over the output level's 20 ms glide, at every buffer size.
TEST_F(HostTimeline, MasterAutomationIsFollowedEveryBlockWithoutTheMessageThread)
{
    constexpr int total = 2 * 48000 + 12000;
    const auto notes = steadyNotes(total);
    for (const int block : {64, 256, 1024})
    {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        HostedSession plain(kit.kit.description, block);
        ASSERT_TRUE(plain.ready);
        plain.harness->playHead.playing = true;
        const auto reference = play(*plain.harness, total, block, notes, {});

        HostedSession automated(kit.kit.description, block);
        ASSERT_TRUE(automated.ready);
        automated.harness->playHead.playing = true;
        auto* master = static_cast<juce::AudioProcessorParameter*>(automated.processor->parameters().master);
        OutputGlide expected(rate);
        const auto result = play(*automated.harness, total, block, notes,
                                 [&](int at)
                                 {
                                     const double db = masterLaneDb(at, rate);
                                     master->setValue(masterValue(db));
                                     expected.block(db, std::min(block, total - at));
                                 });
        ASSERT_EQ(result.size(), reference.size());
        const double worst = worstGainErrorDb(result, reference, expected.gains);
        EXPECT_LT(worst, 0.1) << "dB off the gains the host asked for";
        RecordProperty("masterErrorDb" + std::to_string(block), std::to_string(worst));
        EXPECT_EQ(automated.harness->allocations(), 0u);
        EXPECT_EQ(automated.harness->locks(), 0u);
    }
}

// The 32 automation slots too: a slot bound to a bus's volume moves the bus's gain target in the block the host
// moved it, with no tick between.
TEST_F(HostTimeline, AutomationSlotsMoveTheirControlInTheBlockTheHostMovedThem)
{
    HostedSession session(kit.kit.description, 256);
    ASSERT_TRUE(session.ready);
    auto& processor = *session.processor;
    auto& engine = *processor.kits().loadedKit()->engine;
    const auto& model = engine.kitModel();
    ASSERT_FALSE(model.buses.empty());
    const auto target = "bus:" + juce::String(model.buses[0].id) + ".volume";
    ASSERT_TRUE(processor.assignAutomation(target, 4));
    processor.tick();
    ASSERT_TRUE(processor.automationSlots().currentBank().entries[4].active);

    auto* slot = static_cast<juce::AudioProcessorParameter*>(processor.parameters().automation[4]);
    const juce::NormalisableRange<float> volume(-60.0f, 12.0f, 0.1f);
    const int left = engine.gains().busLeft(0);
    for (const float db : {-3.0f, -12.5f, -24.0f, 6.0f, -60.0f, 0.0f})
    {
        SCOPED_TRACE(db);
        slot->setValue(volume.convertTo0to1(db));
        session.harness->process(256);
        const float gain = db <= -60.0f ? 0.0f : std::pow(10.0f, volume.snapToLegalValue(db) / 20.0f);
        EXPECT_NEAR(engine.gains().targets[(std::size_t)left], gain, gain * 1.0e-5f + 1.0e-9f);
    }
    EXPECT_EQ(session.harness->allocations(), 0u);
    EXPECT_EQ(session.harness->locks(), 0u);
}

// A host's transport as the groove test drives it: blocks of 256 with a play head that gives samples, beats and
// tempo. What the groove played is read from the engine's played hits; where it should have played follows from the
// host's beats at each block: every note-on of the groove's loop, repeated every loop length.
struct GrooveHost
{
    GrooveHost(HostedSession& s, const drums::Groove& g) : session(s), groove(g)
    {
        auto& head = session.harness->playHead;
        head.ppqPosition = 0.0;
        head.playing = false;
        loopBeats = (double)groove.loopTicks / groove.ticksPerBeat;
        for (const auto& e : groove.events)
            if ((e.status & 0xf0) == 0x90 && e.data2 > 0 && e.time < (double)groove.loopTicks)
                onsets.push_back(e.time / groove.ticksPerBeat);
        // Hits at one tick (a kick with a crash) are one time.
        onsets.erase(std::unique(onsets.begin(), onsets.end()), onsets.end());
    }

    // Places the play head (a start, a loop back, a move while stopped).
    void moveTo(std::int64_t sample, double bpm)
    {
        auto& head = session.harness->playHead;
        head.samplePosition = sample;
        head.bpm = bpm;
        head.ppqPosition = beatAt(sample);
    }
    // The beat of a sample of the host's timeline: the tempo changes this host made, at the samples it made them.
    double beatAt(std::int64_t sample) const
    {
        double beat = 0.0, bpm = tempi.empty() ? 120.0 : tempi[0].second;
        std::int64_t from = 0;
        for (const auto& [at, tempo] : tempi)
        {
            if (at >= sample)
                break;
            beat += (double)(at - from) * bpm / (60.0 * rate);
            from = at;
            bpm = tempo;
        }
        return beat + (double)(sample - from) * bpm / (60.0 * rate);
    }

    // Plays `samples` with the transport running or stopped; returns how many hits the groove played.
    int run(int samples, bool playing, int block = 256)
    {
        auto& head = session.harness->playHead;
        head.playing = playing;
        auto& engine = *session.processor->kits().loadedKit()->engine;
        int hits = 0;
        for (int done = 0; done < samples; done += block)
        {
            const int n = std::min(block, samples - done);
            const auto clock = engine.clock();
            if (playing)
            {
                // Where the groove's note-ons fall in this block, in the engine's samples.
                const double beat0 = *head.ppqPosition, perSample = head.bpm / (60.0 * rate);
                const double beat1 = beat0 + n * perSample;
                for (double loop = std::floor(beat0 / loopBeats) * loopBeats; loop < beat1; loop += loopBeats)
                    for (const double onset : onsets)
                        if (loop + onset >= beat0 - 1e-9 && loop + onset < beat1 - 1e-9)
                            expected.push_back((double)clock + (loop + onset - beat0) / perSample);
            }
            session.harness->process(n);
            sampler::NoteEvent e;
            std::int64_t last = -1;
            while (engine.playedNotes().take(e))
                if (e.kind == sampler::NoteEvent::hit && e.due != last)
                {
                    played.push_back(e.due);
                    last = e.due;
                    ++hits;
                }
        }
        return hits;
    }

    // The tempo the host plays at a sample of its timeline.
    double tempoAt(std::int64_t sample) const
    {
        double bpm = tempi.empty() ? 120.0 : tempi[0].second;
        for (const auto& [at, tempo] : tempi)
            if (at <= sample)
                bpm = tempo;
        return bpm;
    }

    // The sample of the host's timeline where a beat falls: beatAt turned round.
    double sampleAt(double beat) const
    {
        double from = 0.0, at = 0.0, bpm = tempi.empty() ? 120.0 : tempi[0].second;
        for (const auto& [change, tempo] : tempi)
        {
            const double reached = at + (double)change - from;
            if (beatAt(change) >= beat)
                break;
            at = reached;
            from = (double)change;
            bpm = tempo;
        }
        return at + (beat - beatAt((std::int64_t)from)) * 60.0 * rate / bpm;
    }

    // Plays `samples` in host blocks of `block` from the start of the timeline, as a host with this tempo map
    // gives them: each block carries its start's position, beat and tempo, so a change inside a block shows only
    // in the next block's beat. Returns the engine's sample at the timeline's start.
    std::int64_t runTimeline(int samples, int block)
    {
        const auto start = session.processor->kits().loadedKit()->engine->clock();
        for (int done = 0; done < samples; done += block)
        {
            moveTo(done, tempoAt(done));
            run(std::min(block, samples - done), true, block);
        }
        return start;
    }

    HostedSession& session;
    const drums::Groove& groove;
    double loopBeats = 4.0;
    std::vector<double> onsets;                         // beats within the loop
    std::vector<std::pair<std::int64_t, double>> tempi; // (sample, bpm) from that sample on
    std::vector<double> expected;                       // engine samples, exact
    std::vector<std::int64_t> played;                   // engine samples
};

// Groove Play on in a host: the groove plays while the host is stopped until the host starts; then every start puts
// it where the host stands, a stop stops it (and it stays silent while stopped), five start and stop cycles, a loop
// back and a tempo change later it still plays every hit within a sample of where the host's beats put it.
TEST_F(HostTimeline, AGrooveFollowsTheTransportThroughStartsStopsLoopsAndTempoChanges)
{
    const juce::File folder(juce::String(kit.dir.file("Grooves")));
    ASSERT_TRUE(folder.createDirectory().wasOk());
    fixtures::writeDemoGroove(folder.getChildFile("Beat.mid").getFullPathName().toStdString(), 2, 120.0);
    const ScopedEnv grooves("TAVU_DRUMS_GROOVES", folder.getFullPathName().toRawUTF8());
    HostedSession session(kit.kit.description, 256);
    ASSERT_TRUE(session.ready);
    auto& processor = *session.processor;
    processor.setNonRealtime(false);
    processor.grooveSession().chooseGroove("Beat.mid");
    const auto* groove = processor.grooveSession().currentGroove();
    ASSERT_NE(groove, nullptr);
    processor.parameters().groovePlay->setValueNotifyingHost(1.0f);

    GrooveHost host(session, *groove);
    host.tempi = {{0, 120.0}};
    host.moveTo(0, 120.0);
    EXPECT_GT(host.run(24000, false), 0) << "before the host ever played, Groove Play plays on its own";
    host.played.clear();

    const std::int64_t starts[] = {0, 30000, 47999, 100001, 12345};
    for (int cycle = 0; cycle < 5; ++cycle)
    {
        SCOPED_TRACE("start " + std::to_string(cycle + 1));
        host.moveTo(starts[cycle], 120.0);
        EXPECT_GT(host.run(60000, true), 0);
        EXPECT_EQ(host.run(24000, false), 0) << "stopped, the groove waits for the next start";
    }
    // A loop back while playing, then a tempo change at sample 200000 of the timeline.
    host.moveTo(0, 120.0);
    host.run(70000, true);
    host.moveTo(24000, 120.0);
    host.run(60000, true);
    host.tempi = {{0, 120.0}, {200000, 90.0}};
    host.moveTo(150000, 120.0);
    host.run(50000, true);
    session.harness->playHead.bpm = 90.0;
    host.run(100000, true);
    host.run(4800, false);

    ASSERT_FALSE(host.expected.empty());
    EXPECT_EQ(host.played.size(), host.expected.size());
    std::size_t matched = 0;
    for (const double at : host.expected)
    {
        const auto near = std::find_if(host.played.begin(), host.played.end(),
                                       [&](std::int64_t p) { return std::abs((double)p - at) <= 1.0; });
        if (near != host.played.end())
            ++matched;
        else
            ADD_FAILURE() << "no hit within a sample of " << at;
    }
    EXPECT_EQ(matched, host.expected.size());
    EXPECT_EQ(session.harness->allocations(), 0u);
    EXPECT_EQ(session.harness->locks(), 0u);
}

// A host gives one tempo per block: a tempo change inside a block shows in the next block's beat. From that block on
// the groove plays on the host's beats again, at buffers of 512 and 2048, for a slower and a faster tempo; only the
// hits inside the block of the change still follow its start tempo.
TEST_F(HostTimeline, AGrooveKeepsToTheHostsBeatsAfterATempoChangeInsideABlock)
{
    const juce::File folder(juce::String(kit.dir.file("Grooves")));
    ASSERT_TRUE(folder.createDirectory().wasOk());
    fixtures::writeDemoGroove(folder.getChildFile("Beat.mid").getFullPathName().toStdString(), 2, 120.0);
    const ScopedEnv grooves("TAVU_DRUMS_GROOVES", folder.getFullPathName().toRawUTF8());
    for (const int block : {512, 2048})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        HostedSession session(kit.kit.description, block);
        ASSERT_TRUE(session.ready);
        auto& processor = *session.processor;
        processor.setNonRealtime(false);
        processor.grooveSession().chooseGroove("Beat.mid");
        const auto* groove = processor.grooveSession().currentGroove();
        ASSERT_NE(groove, nullptr);
        processor.parameters().groovePlay->setValueNotifyingHost(1.0f);

        GrooveHost host(session, *groove);
        // Ten seconds, with changes two and six seconds in: at the middle of a block and three quarters into one.
        const std::int64_t slower = 96000 / block * block + block / 2, faster = 288000 / block * block + 3 * block / 4;
        host.tempi = {{0, 120.0}, {slower, 90.0}, {faster, 150.0}};
        const int length = 480000 / block * block;
        const auto origin = (double)host.runTimeline(length, block);
        host.run(4800, false);

        // Where the host's beats put every hit, and what played, leaving out the block of each change and the one
        // after it: there the groove can only have kept to the start tempo of the block.
        const auto unsure = [&](double sample)
        {
            for (const auto change : {slower, faster})
            {
                const auto from = (double)(change / block * block);
                if (sample >= from - 1.0 && sample < from + 2.0 * block)
                    return true;
            }
            return false;
        };
        std::vector<double> due;
        for (double loop = 0.0; host.sampleAt(loop) < length; loop += host.loopBeats)
            for (const double onset : host.onsets)
                if (const double at = host.sampleAt(loop + onset); at < length - block && ! unsure(at))
                    due.push_back(at);
        std::vector<double> played;
        for (const auto p : host.played)
            if ((double)p - origin < length - block && ! unsure((double)p - origin))
                played.push_back((double)p - origin);
        ASSERT_GT(due.size(), 20u);
        EXPECT_EQ(played.size(), due.size());
        for (const double at : due)
            if (std::none_of(played.begin(), played.end(), [&](double p) { return std::abs(p - at) <= 1.0; }))
                ADD_FAILURE() << "no hit within a sample of " << at;
        EXPECT_EQ(session.harness->allocations(), 0u);
        EXPECT_EQ(session.harness->locks(), 0u);
    }
}
} // namespace
} // namespace halvek::test
