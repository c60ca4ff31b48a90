/*
 * Checks what the mixer host's returnState does each time it is called: resolving automation
 * bindings when their counter has moved, carrying values between slots and mixer controls, and
 * refreshing the copies of return mute and volume. The rig supplies the callbacks that join these
 * parts and records what passes through them. A change must cross once in its own direction; an
 * echo would show up as an extra store or notification.
 */
#include "MixerFixture.h"
#include "mixer/AutomationSlots.h"
#include "mixer/HostControls.h"
#include "state/AutomationParameter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvek::drums::mixer
{
namespace
{

// The framework keeps this private in its parameter classes.
float norm(const juce::AudioProcessorParameter& p)
{
    return p.getValue();
}

// Counts notifications on the parameter it is added to. One complete gesture adds 2, since its
// start and its end are reported separately.
struct ValueCount : juce::AudioProcessorParameter::Listener
{
    int values = 0;
    int gestures = 0;
    void parameterValueChanged(int, float) override { ++values; }
    void parameterGestureChanged(int, bool) override { ++gestures; }
};

// The processor's side of the sync: 32 automation parameters and their slots, bound to the mixer host.
struct SyncRig : test::MixerRig
{
    // Declared before the slots, which are built from raw pointers to these objects, so the
    // parameters are destroyed after them.
    std::vector<std::unique_ptr<AutomationParameter>> parameters;
    std::unique_ptr<AutomationSlots> slots;
    HostControls controls;
    int stores = 0;
    bool internalSeen = false;

    SyncRig()
    {
        std::array<AutomationParameter*, 32> pointers{};
        for (int i = 0; i < 32; ++i)
        {
            parameters.push_back(std::make_unique<AutomationParameter>(i));
            pointers[(size_t)i] = parameters.back().get();
        }
        slots = std::make_unique<AutomationSlots>(pointers);
        controls.automation = slots.get();
        controls.controlValue = [this](const juce::String& text)
        {
            const auto id = parseControlId(text.toStdString());
            // Text that is no control id reads as 0 instead of failing. The kit is dereferenced
            // here, so it must exist whenever a control is read.
            return id ? host.value(*id, *kit) : 0.0f;
        };
        slots->readControl = controls.controlValue;
        slots->writeControl = [this](const juce::String& text, float v)
        {
            ++stores;
            // Taken during the store, because the flag is already down again when returnState
            // comes back.
            internalSeen = controls.internalChange;
            if (const auto id = parseControlId(text.toStdString()))
                host.setValue(*id, v, "Automation");
        };
        controls.resolveAutomation = [this] { slots->resolve(kit.get()); };
    }

    void bind(int slot, const juce::String& target)
    {
        auto configs = slots->configs();
        configs[(size_t)slot] = {target, target};
        slots->setConfigs(configs);
        // Changing the configs alone doesn't rebind anything in this rig. The moved counter makes
        // the next returnState call the resolve hook.
        ++controls.bindingCounter;
    }
};

TEST(MixerSync, AutomationSlotsFollowTheMixerBothWays)
{
    SyncRig rig;
    auto& volume = *rig.parameters[0];
    auto& hold = *rig.parameters[31];
    rig.bind(0, "bus:kick.volume");
    rig.bind(31, "bus:oh.hold");
    rig.host.returnState(rig.controls);
    // The kick starts at 0 dB in a range of -60 to 12 dB, so its position is (0 + 60) / 72.
    EXPECT_FLOAT_EQ(norm(volume), 60.0f / 72.0f);
    EXPECT_FLOAT_EQ(norm(hold), 1.0f);
    EXPECT_EQ(norm(*rig.parameters[7]), 0.0f);

    // The instrument changes the value: the slot follows with one notification inside one gesture.
    ValueCount count;
    volume.addListener(&count);
    rig.host.setValue(*parseControlId("bus:kick.volume"), -6.0f, "Volume");
    // The root of 50000 is about 223.6 and belongs at the middle of the slot's range; the
    // tolerance absorbs the rounding of the curve.
    rig.host.setValue(*parseControlId("bus:oh.hold"), std::sqrt(50000.0f), "Hold");
    rig.host.returnState(rig.controls);
    // -6 dB lies at 54 / 72 = 0.75. The listener sits on the volume parameter alone, so the change
    // of the hold slot isn't counted.
    EXPECT_FLOAT_EQ(norm(volume), 0.75f);
    EXPECT_NEAR(norm(hold), 0.5f, 1e-3f);
    EXPECT_EQ(count.values, 1);
    EXPECT_EQ(count.gestures, 2);
    rig.host.returnState(rig.controls);
    EXPECT_EQ(count.values, 1);

    // The host moves the slot: the control takes one snapped store as the processor's own change, and nothing
    // goes back to the host.
    volume.setValueNotifyingHost(0.5f);
    // Moving the parameter has just notified this listener too. Clearing the counts here leaves
    // only what returnState sends.
    count.values = count.gestures = 0;
    const int undoBefore = rig.state.undoCount(rig.state.historySlot());
    rig.host.returnState(rig.controls);
    EXPECT_EQ(rig.stores, 1);
    EXPECT_TRUE(rig.internalSeen);
    EXPECT_FALSE(rig.controls.internalChange);
    // Half the range is 0.5 * 72 - 60 = -24 dB.
    EXPECT_FLOAT_EQ(rig.host.value(*parseControlId("bus:kick.volume"), *rig.kit), -24.0f);
    EXPECT_EQ(rig.state.undoCount(rig.state.historySlot()), undoBefore + 1);
    // Further calls see the slot and the control in agreement, so neither side is written again.
    rig.host.returnState(rig.controls);
    rig.host.returnState(rig.controls);
    EXPECT_EQ(rig.stores, 1);
    EXPECT_EQ(count.values, 0);
    EXPECT_FLOAT_EQ(norm(volume), 0.5f);
    // The parameter holds a plain pointer to the listener, which is a local destroyed before the
    // rig.
    volume.removeListener(&count);
}

TEST(MixerSync, RebindsOnlyWhenTheBindingCounterMoved)
{
    SyncRig rig;
    int resolves = 0;
    rig.controls.resolveAutomation = [&] { ++resolves; };
    rig.host.returnState(rig.controls);
    EXPECT_EQ(resolves, 0);
    ++rig.controls.bindingCounter;
    rig.host.returnState(rig.controls);
    // The second call finds the counter where the first one left it and must not resolve again.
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
        // The rig's kit already has two returns, so extra0 and extra1 land in copies 2 and 3. The
        // other two extras lie past the four copies, which is why muting extra2 shows up nowhere.
        rig.kit->returns.push_back(r);
    }
    rig.state.mix.set(R"({"Mixed":{"returns":{"room":{"mute":true},"extra1":{"volume":-5},"extra2":{"mute":true}}}})",
                      {});
    rig.host.returnState(rig.controls);
    EXPECT_TRUE(rig.controls.returnMute[0].load());
    EXPECT_FLOAT_EQ(rig.controls.returnVolume[0].load(), -10.0f);
    EXPECT_FALSE(rig.controls.returnMute[1].load());
    // A return without a volume in the mix shows the kit's own, here extra0's -1. For extra1 the
    // mix's -5 replaces the kit's -2.
    EXPECT_FLOAT_EQ(rig.controls.returnVolume[2].load(), -1.0f);
    EXPECT_FLOAT_EQ(rig.controls.returnVolume[3].load(), -5.0f);

    rig.live = false; // without a kit the copies keep what they had
    rig.host.returnState(rig.controls);
    EXPECT_TRUE(rig.controls.returnMute[0].load());
}

} // namespace
} // namespace halvek::drums::mixer
