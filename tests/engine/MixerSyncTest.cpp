/*
 * Checks the tick, returnState, that keeps the mixer, the host's automation slots, the copies of
 * the returns and the mirrored parameter pairs in agreement. The rig wires the control callbacks
 * to the fixture's mixer host; a test then changes one side, ticks, and reads the other side,
 * often along with listener counts. Further ticks without a change show that nothing echoes back.
 */
#include "MixerFixture.h"
#include "processor/AutomationParameter.h"
#include "processor/HostControls.h"

#include <gtest/gtest.h>

#include <thread>

namespace halvek::drums::mixer
{
namespace
{

// The framework keeps these private in its parameter classes.
float norm(const juce::AudioProcessorParameter& p)
{
    return p.getValue();
}
// Sets the value without calling listeners, unlike setValueNotifyingHost, so the counts hold only
// what the tick itself sent.
void put(juce::AudioProcessorParameter& p, float v)
{
    p.setValue(v);
}

struct ValueCount : juce::AudioProcessorParameter::Listener
{
    int values = 0;
    // Begin and end each count, so one full gesture adds 2.
    int gestures = 0;
    void parameterValueChanged(int, float) override { ++values; }
    void parameterGestureChanged(int, bool) override { ++gestures; }
};

struct SyncRig : test::MixerRig
{
    HostControls controls;
    int stores = 0;
    bool internalSeen = false;

    // The callbacks capture this, so a rig must stay where it was built; a copy's callbacks would
    // still reach into the first one.
    SyncRig()
    {
        controls.controlValue = [this](const juce::String& text)
        {
            const auto id = parseControlId(text.toStdString());
            // Text that parses to no control id reads as 0; the setter below counts such a store
            // but passes nothing on.
            return id ? host.value(*id, *kit) : 0.0f;
        };
        controls.setControlValue = [this](const juce::String& text, float v)
        {
            ++stores;
            internalSeen = controls.internalChange;
            if (const auto id = parseControlId(text.toStdString()))
                host.setValue(*id, v, "Automation");
        };
    }
};

TEST(MixerSync, AutomationSlotsFollowTheMixerBothWays)
{
    SyncRig rig;
    AutomationParameter volume(0), hold(31), unbound(7);
    ValueCount count;
    volume.addListener(&count);
    rig.controls.slots[0] = {&volume, "bus:kick.volume"};
    rig.controls.slots[31] = {&hold, "bus:oh.hold"};
    rig.controls.slots[7] = {&unbound, ""};
    rig.host.returnState(rig.controls);
    // The slot maps -60 to +12 dB onto 0 to 1: 0 dB gives 60 / 72, -6 dB gives 54 / 72 = 0.75, and
    // 0.5 gives -24 dB.
    EXPECT_FLOAT_EQ(norm(volume), 60.0f / 72.0f);
    EXPECT_FLOAT_EQ(norm(hold), 1.0f);
    EXPECT_EQ(norm(unbound), 0.0f);

    // The instrument changes the value: the slot follows with one notification inside one gesture.
    rig.host.setValue(*parseControlId("bus:kick.volume"), -6.0f, "Volume");
    rig.host.setValue(*parseControlId("bus:oh.hold"), std::sqrt(50000.0f), "Hold");
    // Clears the counts only: the listener stays registered since its address does not change.
    count = {};
    rig.host.returnState(rig.controls);
    EXPECT_FLOAT_EQ(norm(volume), 0.75f);
    EXPECT_NEAR(norm(hold), 0.5f, 1e-3f);
    EXPECT_EQ(count.values, 1);
    EXPECT_EQ(count.gestures, 2);
    rig.host.returnState(rig.controls);
    EXPECT_EQ(count.values, 1);

    // The host moves the slot: the control takes one snapped store, and nothing goes back.
    volume.setValueNotifyingHost(0.5f);
    // Cleared after the host's move, whose own notification would otherwise be counted as an echo.
    count = {};
    const int undoBefore = rig.state.undoCount(rig.state.historySlot());
    rig.host.returnState(rig.controls);
    EXPECT_EQ(rig.stores, 1);
    EXPECT_TRUE(rig.internalSeen);
    EXPECT_FALSE(rig.controls.internalChange);
    EXPECT_FLOAT_EQ(rig.host.value(*parseControlId("bus:kick.volume"), *rig.kit), -24.0f);
    EXPECT_EQ(rig.state.undoCount(rig.state.historySlot()), undoBefore + 1);
    rig.host.returnState(rig.controls);
    rig.host.returnState(rig.controls);
    EXPECT_EQ(rig.stores, 1);
    EXPECT_EQ(count.values, 0);
    EXPECT_FLOAT_EQ(norm(volume), 0.5f);
    volume.removeListener(&count);
}

TEST(MixerSync, RebindsOnlyWhenTheBindingCounterMoved)
{
    SyncRig rig;
    int resolves = 0;
    rig.controls.resolveAutomation = [&] { ++resolves; };
    rig.host.returnState(rig.controls);
    EXPECT_EQ(resolves, 0);
    // One bump, two ticks: the first resolves, the second finds the counter where it was.
    ++rig.controls.bindingCounter;
    rig.host.returnState(rig.controls);
    rig.host.returnState(rig.controls);
    EXPECT_EQ(resolves, 1);
}

TEST(MixerSync, ReturnCopiesForTheFirstFourReturns)
{
    SyncRig rig;
    for (int i = 0; i < 4; ++i)
    {
        KitReturn r;
        r.id = "extra" + std::to_string(i);
        r.volumeDb = -1.0f - (float)i;
        rig.kit->returns.push_back(r);
    }
    // extra0 with its -1 dB is read back at index 2, so the kit already had two returns before
    // these four. extra1 lands at index 3, where the mix's -5 replaces its own -2; extra2 falls
    // past the four copies.
    rig.state.mix.set(R"({"Mixed":{"returns":{"room":{"mute":true},"extra1":{"volume":-5},"extra2":{"mute":true}}}})",
                      {});
    rig.host.returnState(rig.controls);
    EXPECT_TRUE(rig.controls.returnMute[0].load());
    EXPECT_FLOAT_EQ(rig.controls.returnVolume[0].load(), -10.0f);
    EXPECT_FALSE(rig.controls.returnMute[1].load());
    EXPECT_FLOAT_EQ(rig.controls.returnVolume[2].load(), -1.0f);
    EXPECT_FLOAT_EQ(rig.controls.returnVolume[3].load(), -5.0f);
}

juce::AudioParameterFloat* level(const char* id)
{
    // The caller owns the new parameter. Its range is 0 to 1, so the plain and the normalised
    // value are the same number.
    return new juce::AudioParameterFloat(juce::ParameterID{id, 1}, id, juce::NormalisableRange<float>(0.0f, 1.0f),
                                         0.0f);
}

TEST(MixerSync, ParameterPairsMirrorEachOther)
{
    SyncRig rig;
    std::unique_ptr<juce::AudioParameterFloat> first(level("first")), second(level("second"));
    ValueCount firstCount, secondCount;
    first->addListener(&firstCount);
    second->addListener(&secondCount);
    auto pair = std::make_unique<ParameterPair>();
    pair->first = first.get();
    pair->second = second.get();
    // Kept as a raw pointer because ownership moves into the controls below; the pair itself stays
    // at its address.
    auto* p = pair.get();
    rig.controls.pairs.push_back(std::move(pair));

    // The block's copy: the host learns the mirror's value, the first stays.
    put(*first, 0.3f);
    put(*second, 0.3f);
    p->pending.store(0.3f);
    rig.host.returnState(rig.controls);
    EXPECT_EQ(secondCount.values, 1);
    EXPECT_EQ(firstCount.values, 0);
    // -1 lies outside the range of values and marks the copy as taken.
    EXPECT_EQ(p->pending.load(), -1.0f);

    // The host moves the mirror: the first follows.
    put(*second, 0.6f);
    rig.host.returnState(rig.controls);
    EXPECT_FLOAT_EQ(norm(*first), 0.6f);
    EXPECT_EQ(firstCount.values, 1);

    // The processor moves the first: the mirror follows.
    put(*first, 0.1f);
    rig.host.returnState(rig.controls);
    EXPECT_FLOAT_EQ(norm(*second), 0.1f);
    rig.host.returnState(rig.controls);
    EXPECT_EQ(secondCount.values, 2);
    first->removeListener(&firstCount);
    second->removeListener(&secondCount);
}

TEST(MixerSyncConcurrency, BlockCopiesOfPairsRaceTheTick)
{
    SyncRig rig;
    std::unique_ptr<juce::AudioParameterFloat> first(level("first")), second(level("second"));
    auto pair = std::make_unique<ParameterPair>();
    pair->first = first.get();
    pair->second = second.get();
    auto* p = pair.get();
    rig.controls.pairs.push_back(std::move(pair));

    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            while (! stop.load())
            {
                const float v = norm(*first);
                put(*second, v);
                p->pending.store(v);
            }
        });
    // No value is checked inside the loop, as either thread may be ahead at that moment; the
    // comparison has to wait until the other thread has been joined.
    for (int i = 0; i < 2000; ++i)
    {
        first->setValueNotifyingHost((float)(i % 100) / 100.0f);
        rig.host.returnState(rig.controls);
    }
    stop.store(true);
    audio.join();
    // The next block copies the processor's value again; the tick takes that copy.
    put(*second, norm(*first));
    p->pending.store(norm(*first));
    rig.host.returnState(rig.controls);
    EXPECT_FLOAT_EQ(norm(*second), norm(*first));
}

} // namespace
} // namespace halvek::drums::mixer
