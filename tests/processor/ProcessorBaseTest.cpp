/*
 * Drives ProcessorBase through a small subclass whose clock is a plain number and whose render
 * only notes the directive in force. A test raises change counters or moves the clock, runs a
 * block and reads what the renderer was told: nothing, fade or reset. Other tests check the
 * declared buses, the bypass delay and the load meter the same way, with numbers that come out
 * exactly because no real time is involved. The first block after a prepare is told to reset, so
 * tests of later behaviour run one block first.
 */
#include "processor/ProcessorBase.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvek::test
{
namespace
{

// Time stands still unless the test or the render hook moves `clock`, in milliseconds, so pauses
// and render times are exact. A test that runs one block after another without advancing it sees
// no gap at all.
class ClockedProcessor : public ProcessorBase
{
public:
    ClockedProcessor(int stereo, int mono) : ProcessorBase("Tavu Drums", drums::drumBusLayout("Out", stereo, mono)) {}

    void render(juce::AudioBuffer<float>&, juce::MidiBuffer&) override
    {
        // The directive is stored before the hook runs, so whatever the hook changes cannot alter
        // what this block reports. The push may allocate, so a test that counts allocations must
        // reserve `seen` first.
        seen.push_back(directive());
        if (duringRender)
            duringRender();
    }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    double nowMs() const override { return clock; }

    double clock = 1000.0;
    std::vector<Directive> seen;
    std::function<void()> duringRender;
};

// Puts each output into one string such as "Stereo 1 (off) 2". The channel count comes from the
// last enabled layout, because a switched-off bus has no channels now and would read 0 instead of
// its declared width.
juce::StringArray busNames(const juce::AudioProcessor& p)
{
    juce::StringArray names;
    for (int i = 0; i < p.getBusCount(false); ++i)
        names.add(p.getBus(false, i)->getName() + (p.getBus(false, i)->isEnabled() ? "" : " (off)") + " " +
                  juce::String(p.getBus(false, i)->getLastEnabledLayout().size()));
    return names;
}

TEST(BusLayout, OutputsFollowTheProductsCounts)
{
    // The stereo count includes the main output: 2 stereo and 3 mono give five buses, "Main Out",
    // "Stereo 1" and three monos. That is also why sixteen stereo outputs are numbered only up to
    // "Stereo 15".
    struct Case
    {
        int stereo, mono;
        juce::StringArray expected;
    };
    juce::StringArray sixteen{"Main Out 2"};
    for (int i = 1; i <= 15; ++i)
        sixteen.add("Stereo " + juce::String(i) + " (off) 2");
    for (const auto& c : std::vector<Case>{
             {1, 0, {"Main Out 2"}},
             {2, 3, {"Main Out 2", "Stereo 1 (off) 2", "Mono 1 (off) 1", "Mono 2 (off) 1", "Mono 3 (off) 1"}},
             {16, 0, sixteen}})
    {
        ClockedProcessor p(c.stereo, c.mono);
        EXPECT_EQ(busNames(p), c.expected) << c.stereo << " " << c.mono;
        EXPECT_EQ(p.getBusCount(true), 0);
        // The set of buses is fixed by the description. Each request to add or remove one is
        // refused, and the count is read again afterwards to show that a refusal changed nothing.
        EXPECT_FALSE(p.addBus(false));
        EXPECT_FALSE(p.addBus(true));
        EXPECT_FALSE(p.removeBus(false));
        EXPECT_EQ(p.getBusCount(false), c.expected.size());
        EXPECT_EQ(p.getTailLengthSeconds(), 10.0);
        EXPECT_EQ(p.getProgramName(3), "Default");
    }
}

TEST(BusLayout, HostLayoutsAreCheckedAgainstTheDescription)
{
    ClockedProcessor p(2, 1);
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto off = juce::AudioChannelSet::disabled();
    struct Case
    {
        juce::Array<juce::AudioChannelSet> inputs, outputs;
        bool supported;
    };
    // With outputs declared as stereo, stereo, mono, the later ones may be off or left out of the
    // list, but one that is on must keep its declared width. The main output has to be stereo:
    // mono there is refused even when the rest fits.
    for (const auto& c : std::vector<Case>{{{}, {stereo, stereo, mono}, true},
                                           {{}, {stereo, off, off}, true},
                                           {{}, {stereo}, true},
                                           {{}, {mono, stereo, mono}, false},
                                           {{}, {stereo, mono, mono}, false},
                                           {{}, {stereo, stereo, stereo}, false},
                                           {{stereo}, {stereo}, true}}) // no sidechain declared
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        EXPECT_EQ(p.isBusesLayoutSupported(layout), c.supported);
    }
    // The outputs after the main one start switched off, so they are enabled before being asked
    // about. Without published names the three buses decide, which makes indexes 0 to 2 usable and
    // 3 one too many.
    EXPECT_TRUE(p.enableAllBuses());
    EXPECT_TRUE(p.outputUsable(0, 2, nullptr));
    EXPECT_TRUE(p.outputUsable(1, 2, nullptr));
    EXPECT_TRUE(p.outputUsable(2, 2, nullptr));
    EXPECT_FALSE(p.outputUsable(3, 2, nullptr));
    // Once the output target names are published, they decide.
    const juce::StringArray published{"Master", "Main 1", "Main 2"}, onlyMaster{"Master"};
    EXPECT_TRUE(p.outputUsable(1, 2, &published));
    // Index 1 lies past the end of the one-name list, so it is refused although the bus itself is
    // enabled.
    EXPECT_FALSE(p.outputUsable(1, 2, &onlyMaster));
}

// The bypassed path before any prepare runs on delay lines made on the message thread.
TEST(ProcessorBase, BypassBeforePrepareDelaysByTheLatencyWithoutAllocating)
{
    ClockedProcessor p(16, 0);
    p.setLatencySamples(3);
    juce::AudioBuffer<float> buffer(2, 8);
    juce::MidiBuffer midi;
    for (int i = 0; i < 8; ++i)
    {
        // The two channels carry opposite signs, so delay lines that were swapped or shared
        // between channels would show.
        buffer.setSample(0, i, (float)(i + 1));
        buffer.setSample(1, i, (float)-(i + 1));
    }
    {
        // The guard's scope ends before the expected vector below is built, since that allocates.
        RealtimeGuard guard;
        p.processBlockBypassed(buffer, midi);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    // With a delay of 3, output i is input i - 3, and the first three come from empty lines. The
    // input holds i + 1, so sample 3 gives 1 and sample 7 gives 5.
    const std::vector<float> expected{0, 0, 0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(buffer.getSample(0, i), expected[(size_t)i]) << i;
        EXPECT_EQ(buffer.getSample(1, i), -expected[(size_t)i]) << i;
    }

    // Later latency changes cross-fade instead of jumping.
    p.setLatencySamples(0);
    juce::AudioBuffer<float> ones(2, 300);
    ones.clear();
    for (int i = 0; i < 300; ++i)
        ones.setSample(0, i, 1.0f);
    p.processBlockBypassed(ones, midi);
    // The lines still end in 6, 7, 8 from the block before, and three samples back from the first
    // new one is the 6. A jump straight to zero delay would give 1 here.
    EXPECT_NEAR(ones.getSample(0, 0), 6.0f, 1e-6f); // still the old delay's sample
    EXPECT_NEAR(ones.getSample(0, 299), 1.0f, 1e-6f);
}

TEST(ProcessorBase, DirectivesTellTheRendererHowToTakeChanges)
{
    ClockedProcessor p(1, 0);
    p.prepareToPlay(48000.0, 480); // three blocks are 30 ms: the gap limit stays 150 ms
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    auto& counters = p.changeCounters();
    // The buffer lasts 10 ms at 48 kHz, so advancing by 10 is a host calling on time. The
    // directive returned is the one this block recorded.
    const auto block = [&](double advanceMs)
    {
        p.clock += advanceMs;
        p.processBlock(buffer, midi);
        return p.seen.back();
    };

    EXPECT_EQ(block(10).mode, ProcessorBase::resetNow); // the first block after prepare
    EXPECT_EQ(block(10).mode, ProcessorBase::noChange);

    counters.fadeSeconds = 0.05;
    counters.softChanges.fetch_add(1);
    auto d = block(10);
    EXPECT_EQ(d.mode, ProcessorBase::fadeOver);
    // 0.05 s at 48000 Hz is 2400 samples. Taking the request puts `fadeSeconds` back to 0, so the
    // next change does not inherit this length.
    EXPECT_EQ(d.fadeSamples, 2400);
    EXPECT_EQ(counters.fadeSeconds.load(), 0.0);
    EXPECT_EQ(block(10).mode, ProcessorBase::noChange);

    // A change held by a bulk edit stays in force until a block runs without it.
    counters.busy = 1;
    counters.hardChanges.fetch_add(1);
    EXPECT_EQ(block(10).mode, ProcessorBase::resetNow);
    EXPECT_TRUE(p.seen.back().held);
    counters.busy = 0;
    EXPECT_EQ(block(10).mode, ProcessorBase::resetNow);
    EXPECT_EQ(block(10).mode, ProcessorBase::noChange);

    // A pause longer than the gap limit resets, except offline.
    EXPECT_EQ(block(500).mode, ProcessorBase::resetNow);
    EXPECT_TRUE(p.gapDetected());
    p.setNonRealtime(true);
    EXPECT_EQ(block(500).mode, ProcessorBase::noChange);

    // A soft change raised while the block renders is acknowledged by a later block only.
    p.setNonRealtime(false);
    // The hook raises the counter after this block has read its directive. If the block
    // acknowledged the counter's value at its end rather than the value it read at its start, the
    // change would be lost.
    p.duringRender = [&] { counters.softChanges.fetch_add(1); };
    block(10);
    // Left in place, the hook would raise a further change in every later block.
    p.duringRender = nullptr;
    EXPECT_EQ(block(10).mode, ProcessorBase::fadeOver);
    EXPECT_EQ(p.seen.back().fadeSamples, 960); // the default 20 ms
}

TEST(ProcessorBase, GapsFadesBypassFlagAndMeterAtTheirEdges)
{
    ClockedProcessor p(1, 0);
    p.prepareToPlay(44100.0, 512); // three blocks are 34.8 ms: the 150 ms floor holds
    juce::AudioBuffer<float> buffer(2, 441);
    juce::MidiBuffer midi;
    auto& counters = p.changeCounters();
    const auto block = [&](double advanceMs)
    {
        p.clock += advanceMs;
        p.processBlock(buffer, midi);
        return p.seen.back();
    };
    block(10);
    EXPECT_EQ(block(100).mode, ProcessorBase::noChange);
    EXPECT_FALSE(p.gapDetected());
    // 200 ms is over the 150 ms floor, where 100 ms was not. Offline the same pause causes no
    // reset, though the gap is still reported.
    EXPECT_EQ(block(200).mode, ProcessorBase::resetNow);
    EXPECT_TRUE(p.gapDetected());
    p.setNonRealtime(true);
    EXPECT_EQ(block(200).mode, ProcessorBase::noChange);
    EXPECT_TRUE(p.gapDetected());
    p.setNonRealtime(false);

    // The fade is at least one sample; a length asked for while the block renders survives it.
    p.prepareToPlay(48000.0, 480);
    block(10);
    // 0.00001 s at 48000 Hz is 0.48 of a sample, which is raised to 1 so that a fade never has
    // zero length.
    counters.fadeSeconds = 0.00001;
    counters.softChanges.fetch_add(1);
    EXPECT_EQ(block(10).fadeSamples, 1);
    counters.softChanges.fetch_add(1);
    // This length arrives after the block settled on its own 960 samples. The request must
    // therefore be cleared when it is taken, not after rendering, or the 0.5 would be wiped.
    p.duringRender = [&] { counters.fadeSeconds = 0.5; };
    EXPECT_EQ(block(10).fadeSamples, 960);
    p.duringRender = nullptr;
    EXPECT_EQ(counters.fadeSeconds.load(), 0.5);

    // The host's bypass sets bit 0 only above one half.
    auto* bypass = new juce::AudioParameterFloat(juce::ParameterID{"bypass", 1}, "Bypass", 0.0f, 1.0f, 0.0f);
    p.addParameter(bypass);
    p.setBypassParameter(bypass);
    // 6 has bits 1 and 2 set and bit 0 clear. Both must survive: 0.51 gives 7, while 0.5 and 0
    // give 6.
    std::atomic<uint32_t> flags{6};
    p.setHostFlags(&flags);
    for (const auto& [value, bit] : {std::pair{0.5f, 0u}, std::pair{0.51f, 1u}, std::pair{0.0f, 0u}})
    {
        bypass->setValueNotifyingHost(value);
        block(10);
        EXPECT_EQ(flags.load(), 6u | bit) << value;
    }
}

TEST(ProcessorBase, TheLoadMeterSmoothsTheRendersShareOfEachBlockAndKeepsAFallingPeak)
{
    ClockedProcessor p(1, 0);
    auto& meter = p.loadMeter();
    EXPECT_EQ(meter.meterRate.load(), 44100.0) << "before any prepare";
    p.prepareToPlay(48000.0, 480);
    juce::AudioBuffer<float> buffer(2, 480); // 10 ms
    juce::MidiBuffer midi;
    double renderMs = 0.0;
    // Moving the clock inside the render makes the processor measure exactly `renderMs` as the
    // time spent.
    p.duringRender = [&] { p.clock += renderMs; };
    struct Step
    {
        double renderMs;
        float lastMs, load, peak;
    };
    // Each block moves the load a tenth of the way to its own share: 5 + (50 - 5) / 10 = 9.5, then
    // 9.5 x 0.9 = 8.55, then 8.55 x 0.9 + 20 = 27.695. The peak jumps up at once and otherwise
    // shrinks by a thousandth: 50 x 0.999 = 49.95.
    const Step steps[] = {
        {5.0, 5.0f, 5.0f, 50.0f},       // half the block: a tenth of the way to 50 %
        {5.0, 5.0f, 9.5f, 50.0f},       // the peak holds what it saw
        {0.0, 0.0f, 8.55f, 49.95f},     // and falls by a thousandth a block
        {20.0, 20.0f, 27.695f, 200.0f}, // a render twice the block's length
    };
    for (const auto& step : steps)
    {
        renderMs = step.renderMs;
        p.clock += 10.0;
        p.processBlock(buffer, midi);
        EXPECT_FLOAT_EQ(meter.lastBlockMs.load(), step.lastMs) << step.renderMs;
        EXPECT_NEAR(meter.loadPercent.load(), step.load, 1e-4) << step.renderMs;
        EXPECT_NEAR(meter.peakLoadPercent.load(), step.peak, 1e-3) << step.renderMs;
    }

    // An empty block counts no load; preparing again starts the meter afresh at the new rate.
    juce::AudioBuffer<float> empty(2, 0);
    renderMs = 3.0;
    p.processBlock(empty, midi);
    EXPECT_FLOAT_EQ(meter.lastBlockMs.load(), 3.0f);
    EXPECT_NEAR(meter.loadPercent.load(), 27.695f * 0.9f, 1e-3);
    p.prepareToPlay(96000.0, 480);
    EXPECT_EQ(meter.meterRate.load(), 96000.0);
    EXPECT_EQ(meter.loadPercent.load(), 0.0f);
    EXPECT_EQ(meter.peakLoadPercent.load(), 0.0f);
    EXPECT_EQ(meter.lastBlockMs.load(), 0.0f);
}

TEST(ProcessorBase, BypassedLatencyBeyondTheRingIsClampedAndZeroPassesUnchanged)
{
    ClockedProcessor p(1, 0);
    p.prepareToPlay(64.0, 16); // rings of 65 samples: delays up to 64
    juce::AudioBuffer<float> buffer(2, 100);
    juce::MidiBuffer midi;
    const auto fill = [&]
    {
        for (int i = 0; i < 100; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample(c, i, (float)(i + 1));
    };
    fill();
    // 1000 is held to 64, the longest delay these rings allow. The first input, 1, therefore comes
    // out at sample 64, and sample 99 gives input 35, whose value is 36.
    p.setLatencySamples(1000);
    p.processBlockBypassed(buffer, midi);
    EXPECT_EQ(buffer.getSample(0, 63), 0.0f);
    EXPECT_EQ(buffer.getSample(0, 64), 1.0f);
    EXPECT_EQ(buffer.getSample(1, 99), 36.0f);

    // A new processor reports zero latency. The buffer is filled again because the bypass works in
    // place and has overwritten it.
    ClockedProcessor q(1, 0);
    q.prepareToPlay(48000.0, 16);
    fill();
    q.processBlockBypassed(buffer, midi);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(buffer.getSample(0, i), (float)(i + 1)) << i;
}

TEST(ProcessorBase, ProcessBlockNeitherAllocatesNorLocks)
{
    ClockedProcessor p(2, 0);
    // Recording the directive pushes into this vector, so without the space set aside the test's
    // own bookkeeping would be counted as an allocation.
    p.seen.reserve(8);
    p.prepareToPlay(44100.0, 256);
    juce::AudioBuffer<float> buffer(4, 256);
    juce::MidiBuffer midi;
    std::atomic<uint32_t> flags{0};
    p.setHostFlags(&flags);
    // Counting starts only here, after preparing and attaching the flags. Those steps belong to
    // the message thread and may allocate.
    RealtimeGuard guard;
    p.processBlock(buffer, midi);
    p.processBlockBypassed(buffer, midi);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}

} // namespace
} // namespace halvek::test
