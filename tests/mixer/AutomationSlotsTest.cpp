/*
 * Checks the path from a line of automation text to a host parameter that moves together with a
 * mixer control. Text is parsed into one config per slot, resolve binds those configs to a kit and
 * publishes a bank of entries, and pass then carries changes between host and control in either
 * direction. The fixture replaces the mixer with a map of values, so a test can move either side
 * and see which one followed. The last test reads banks on a second thread while the first keeps
 * rebinding.
 */
#include "mixer/AutomationSlots.h"

#include "kits/KitModel.h"
#include "state/AutomationParameter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace halvek::drums
{
namespace
{
// A slot number must be all digits and in range, so 40 and "4a" are dropped instead of being
// clamped or read as 4. A later line for the same slot replaces the earlier one, and an empty
// target leaves its slot unused. Slots 0, 3 and 7 remain, hence the count of three.
TEST(AutomationText, LinesFollowTheSlotRules)
{
    const auto configs = parseAutomationText("3\tbus:Kick.volume\tKick Volume\n"
                                             "40\tbus:Snare.volume\tToo High\n"
                                             "4a\tbus:Snare.volume\tLetter\n"
                                             "5\t\tEmpty Target\n"
                                             "\tpiece:snare.mute\n"
                                             "7\tbus:Oh.pan\tFirst\n"
                                             "7\tbus:Oh.width\tSecond\n"
                                             "only one field");
    EXPECT_EQ(configs[3], (AutomationConfig{"bus:Kick.volume", "Kick Volume"}));
    EXPECT_EQ(configs[0], (AutomationConfig{"piece:snare.mute", ""})); // an empty slot field is slot 0
    EXPECT_EQ(configs[7], (AutomationConfig{"bus:Oh.width", "Second"}));
    EXPECT_EQ(configs[5].target, "");
    EXPECT_EQ(configs[4].target, "");
    int used = 0;
    for (const auto& c : configs)
        used += c.target.isNotEmpty() ? 1 : 0;
    EXPECT_EQ(used, 3);

    // Lines come out in slot order with unused slots skipped and no line break at the end. Slot 0
    // has no label but keeps its second tab.
    EXPECT_EQ(automationText(configs),
              "0\tpiece:snare.mute\t\n3\tbus:Kick.volume\tKick Volume\n7\tbus:Oh.width\tSecond");
    EXPECT_EQ(parseAutomationText(automationText(configs)), configs);
}

// Acceptance judges the text alone, without a kit. A target can pass here and still stay inactive
// in resolve, as "bus:Kick.volume" does for a kit that has no such bus.
TEST(AutomationText, OnlyMixerControlsOfChannelsCanBeAutomated)
{
    struct Case
    {
        const char* target;
        bool accepted;
    };
    for (const auto& c :
         {Case{"bus:Kick.volume", true}, Case{"bus:Kick.pan", true}, Case{"bus:Kick.width", true},
          Case{"bus:Kick.mute", true}, Case{"bus:Kick.solo", true}, Case{"bus:Kick.send:hall", true},
          Case{"bus:Kick.sendPre:hall", false}, Case{"bus:Kick.output", false}, Case{"piece:snare.volume", true},
          Case{"piece:snare.pitch", true}, Case{"piece:snare.send:hall", true}, Case{"piece:snare.pan", false},
          Case{"return:hall.volume", true}, Case{"return:hall.mute", true}, Case{"return:hall.output", false},
          Case{"master.volume", false}, Case{"master.link:x", false}, Case{"nonsense", false}, Case{"", false}})
        EXPECT_EQ(acceptsAutomationTarget(c.target), c.accepted) << c.target;
}

// The bus "oh" has a name unlike its id, so a test can tell which of the two is shown. Tests also
// depend on Kick being the first bus, on the snare being the last piece, and on there being no
// return "plate".
KitModel kitWithKick()
{
    KitModel kit;
    kit.buses.push_back({});
    kit.buses.back().id = "Kick";
    kit.buses.back().name = "Kick";
    kit.buses.push_back({});
    kit.buses.back().id = "oh";
    kit.buses.back().name = "Overheads";
    kit.buses.back().stereo = true;
    kit.returns.push_back({});
    kit.returns.back().id = "hall";
    kit.returns.back().name = "Hall";
    kit.pieces.push_back({});
    kit.pieces.back().id = "snare";
    kit.pieces.back().name = "Snare";
    return kit;
}

// A send or return control can outlive its return: the unknown "plate" is shown by its id, while
// an unknown bus gives an empty text. Without a kit, only the master controls here have a name.
TEST(AutomationText, DisplayNamesOfControls)
{
    const auto kit = kitWithKick();
    struct Case
    {
        const char* target;
        const char* withKit;
        const char* withoutKit;
    };
    for (const auto& c :
         {Case{"master.volume", "Master Volume", "Master Volume"}, Case{"master.link:a", "Link", "Link"},
          Case{"bus:Kick.volume", "Kick Volume", ""}, Case{"bus:oh.sendPre:hall", "Overheads Hall Send (Pre)", ""},
          Case{"bus:oh.send:hall", "Overheads Hall Send", ""}, Case{"piece:snare.pitch", "Snare Pitch", ""},
          Case{"return:hall.mute", "Hall Mute", ""}, Case{"return:plate.volume", "plate Volume", ""},
          Case{"bus:Missing.volume", "", ""}})
    {
        EXPECT_EQ(controlDisplayName(&kit, c.target), c.withKit) << c.target;
        EXPECT_EQ(controlDisplayName(nullptr, c.target), c.withoutKit) << c.target;
    }
}

TEST(AutomationText, DisplayNamesOfCurvesStemsTriggersMapsAndInserts)
{
    auto kit = kitWithKick();
    // The number after the underscore ties a piece to a curve setting. Two pieces with x_5 make
    // curve05 list both names in kit order, and x_12 belongs to curve12.
    kit.pieces.back().velocityCurve = "x_5";
    kit.pieces.back().stems.push_back({});
    kit.pieces.back().stems.back().id = "oh";
    kit.pieces.back().stems.back().name = "Overhead";
    kit.pieces.push_back({});
    kit.pieces.back().id = "kick";
    kit.pieces.back().name = "Kick";
    kit.pieces.back().velocityCurve = "x_5";
    kit.pieces.push_back({});
    kit.pieces.back().id = "ride";
    kit.pieces.back().velocityCurve = "x_12";
    kit.triggers.push_back({});
    kit.triggers.back().id = "snare_rim";
    kit.triggers.back().name = "Snare Rim";
    // The inserts of the chains: a FET compressor on the master, a bus compressor on the Kick bus, a reverb on the
    // hall return.
    const InsertTypeOf inserts = [](const std::string& chain, int index) -> std::string
    {
        if (index != 0)
            return {};
        if (chain == "master")
            return "fet_comp";
        if (chain == "bus:Kick")
            return "bus_comp";
        return chain == "return:hall" ? "reverb" : "";
    };
    struct Case
    {
        const char* target;
        const char* name;
    };
    // A name shrinks with what can be found: an unknown parameter leaves channel and module, an
    // empty insert position leaves the channel, and an unknown channel leaves nothing. Map
    // positions count from 0 but are shown from 1, so ".2" reads "Note 3".
    for (const auto& c : {Case{"setting:curve05", "Snare, Kick Velocity Curve"},
                          Case{"setting:curve12", "ride Velocity Curve"},
                          Case{"setting:curve07", "Velocity Curve"},
                          Case{"setting:curveGlobal", ""},
                          Case{"stem:snare.oh.volume", "Snare Overhead Level"},
                          Case{"stem:snare.room.volume", ""},
                          Case{"stem:nothing.oh.volume", ""},
                          Case{"trigger:snare_rim.trim", "Snare Rim Trim"},
                          Case{"map:snare_rim.2", "Snare Rim Note 3"},
                          Case{"trigger:gone.trim", ""},
                          Case{"piece:snare.env", "Snare Envelope"},
                          Case{"bus:Kick.decay", "Kick Envelope Decay"},
                          Case{"insert:master.0.attack", "Master FET Comp Attack (7 is fastest)"},
                          Case{"insert:master.0.input", "Master FET Comp Input"},
                          Case{"insert:master.0.bypass", "Master FET Comp"},
                          Case{"insert:bus:Kick.0.threshold", "Kick Bus Comp Threshold"},
                          Case{"insert:return:hall.0.size", "Hall Reverb Size"},
                          Case{"insert:return:hall.0.nonsense", "Hall Reverb"},
                          Case{"insert:return:hall.3.size", "Hall"},
                          Case{"insert:bus:gone.0.threshold", ""},
                          Case{"other:thing.volume", ""}})
    {
        EXPECT_EQ(controlDisplayName(&kit, c.target, inserts), c.name) << c.target;
        EXPECT_EQ(controlDisplayName(nullptr, c.target, inserts), "") << c.target;
    }
    // A module named after its channel drops the channel.
    KitModel busKit;
    busKit.buses.push_back({});
    busKit.buses.back().id = "b";
    busKit.buses.back().name = "Bus";
    EXPECT_EQ(insertControlName(&busKit, "insert:bus:b.0.ratio",
                                [](const std::string&, int) -> std::string { return "bus_comp"; }),
              "Bus Comp Ratio");
}

// Thirty-two host slots bound to a kit, with the controls' values in a map.
struct AutomationSlotsTest : testing::Test
{
    // Declared before slots and therefore destroyed after it, because AutomationSlots is given
    // plain pointers to these parameters.
    std::vector<std::unique_ptr<AutomationParameter>> owned;
    std::unique_ptr<AutomationSlots> slots;
    std::map<juce::String, float> controls;
    // Counts writes made through writeControl. Tests that change the map directly don't raise it,
    // which shows the direction a value travelled.
    int writes = 0;

    AutomationSlotsTest()
    {
        std::array<AutomationParameter*, 32> parameters{};
        for (int i = 0; i < 32; ++i)
        {
            owned.push_back(std::make_unique<AutomationParameter>(i));
            parameters[(size_t)i] = owned.back().get();
        }
        slots = std::make_unique<AutomationSlots>(parameters);
        slots->readControl = [this](const juce::String& target) { return controls[target]; };
        slots->writeControl = [this](const juce::String& target, float value)
        {
            controls[target] = value;
            ++writes;
        };
    }

    juce::AudioProcessorParameter& parameter(int slot) { return *owned[(size_t)slot]; }
};

TEST_F(AutomationSlotsTest, ResolvedSlotsTakeTheControlsNameTextAndValue)
{
    const auto kit = kitWithKick();
    slots->setConfigs(parseAutomationText("3\tbus:Kick.volume\tKick Volume\n"
                                          "4\tbus:oh.send:plate\tMissing Return\n"
                                          "5\tpiece:snare.pan\tNo Pan\n"
                                          "6\tmaster.volume\tMaster Volume"));
    controls["bus:Kick.volume"] = -6.0f;
    parameter(3).setValue(0.9f); // the control wins over what the host had
    // The configs must be set before this call, which binds them to the kit, pulls in the
    // controls' values and returns whether anything changed.
    EXPECT_TRUE(slots->resolve(&kit));

    EXPECT_EQ(parameter(3).getName(64), "Kick Volume");
    const auto range = mixer::controlSpec(mixer::ControlKind::volume).range;
    EXPECT_FLOAT_EQ(parameter(3).getValue(), range.convertTo0to1(-6.0f));
    EXPECT_EQ(parameter(3).getText(parameter(3).getValue(), 64), "-6.0 dB");
    EXPECT_FLOAT_EQ(parameter(3).getValueForText("-12.0 dB"), range.convertTo0to1(-12.0f));
    EXPECT_EQ(slots->slot(3).appliedTarget, "bus:Kick.volume");
    // Each slot fails for its own reason: the kit has no return "plate", a piece has no pan, and
    // the master volume can't be automated. They show the base name counted from 1, so slot 4 is
    // "Automation 5".
    for (int inactive : {4, 5, 6})
    {
        EXPECT_EQ(slots->slot(inactive).appliedTarget, "") << inactive;
        EXPECT_EQ(parameter(inactive).getName(64), "Automation " + juce::String(inactive + 1));
    }
    const auto& bank = slots->currentBank();
    EXPECT_EQ(bank.kit, &kit);
    EXPECT_TRUE(bank.entries[3].active);
    EXPECT_EQ(bank.entries[3].index, 0);
    EXPECT_FALSE(bank.entries[4].active);
    EXPECT_EQ(slots->lastApplied(3).load(), -1.0f);

    // Another kit without that bus: the slot falls back to its base name, and the host is told.
    const KitModel other;
    EXPECT_TRUE(slots->resolve(&other));
    EXPECT_NE(parameter(3).getName(64), "Kick Volume");
    EXPECT_FALSE(slots->currentBank().entries[3].active);
    EXPECT_FALSE(slots->resolve(&other)); // nothing changed this time
}

TEST_F(AutomationSlotsTest, PassMovesTheHostWithTheControlAndTheControlWithTheHost)
{
    const auto kit = kitWithKick();
    slots->setConfigs(parseAutomationText("0\treturn:hall.volume\tHall Volume"));
    controls["return:hall.volume"] = 0.0f;
    slots->resolve(&kit);
    const auto range = mixer::controlSpec(mixer::ControlKind::volume).range;

    // The control moved elsewhere: the host parameter follows, nothing is written back.
    controls["return:hall.volume"] = -20.0f;
    // The host still holds 0 dB while the control is at -20 dB. The control is the side that
    // moved, so the host gives way; a write here would undo the new setting with the old value.
    slots->pass();
    EXPECT_FLOAT_EQ(parameter(0).getValue(), range.convertTo0to1(-20.0f));
    EXPECT_EQ(writes, 0);

    // The host moved the parameter: the control follows.
    parameter(0).setValueNotifyingHost(range.convertTo0to1(3.0f));
    slots->pass();
    EXPECT_EQ(writes, 1);
    EXPECT_NEAR(controls["return:hall.volume"], 3.0f, 1e-4f);
    // Both sides agree now, so another pass must not write again.
    slots->pass();
    EXPECT_EQ(writes, 1);
}

TEST_F(AutomationSlotsTest, AssignmentsMoveAndRefuse)
{
    const auto kit = kitWithKick();
    slots->setConfigs(parseAutomationText("5\tbus:Kick.volume\tKick Volume"));
    // assign returns the text the slots would have and leaves them as they are, which is why
    // slotFor still finds slot 5 afterwards. Moving the control empties its old slot. nullopt
    // means the target was refused, whereas slot -1 takes the control out and yields an empty
    // text, which is a valid result.
    EXPECT_EQ(slots->assign(&kit, "bus:Kick.volume", 2), juce::String("2\tbus:Kick.volume\tKick Volume"));
    EXPECT_EQ(slots->assign(&kit, "piece:snare.pan", 2), std::nullopt);
    EXPECT_EQ(slots->assign(&kit, "bus:Kick.volume", -1), juce::String());
    EXPECT_EQ(slots->slotFor("bus:Kick.volume"), 5);
    // Unused slots have an empty target as well, and an empty query must not match them.
    EXPECT_EQ(slots->slotFor(""), -1);
    EXPECT_EQ(slots->slotName(5), "Kick Volume");
}

TEST_F(AutomationSlotsTest, GesturesFollowDraggedControlsOnce)
{
    const auto kit = kitWithKick();
    // Two slots share one control here; the listener below watches slot 1 only.
    slots->setConfigs(parseAutomationText("1\tbus:Kick.mute\tKick Mute\n2\tbus:Kick.mute\tAgain"));
    slots->resolve(&kit);
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        int begun = 0, ended = 0;
        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override { (starting ? begun : ended)++; }
    } counter;
    parameter(1).addListener(&counter);
    slots->controlGesture("bus:Kick.mute", true);
    slots->controlGesture("bus:Kick.mute", true); // a repeated drag does not begin a second gesture
    slots->controlGesture("bus:Nothing.mute", true);
    EXPECT_EQ(counter.begun, 1);
    EXPECT_TRUE(slots->slot(1).gestureOpen);
    slots->controlGesture("bus:Kick.mute", false);
    EXPECT_EQ(counter.ended, 1);
    // The counter ends with the test body but the parameter lives on in the fixture, so the
    // listener has to be removed first.
    parameter(1).removeListener(&counter);
}
} // namespace
} // namespace halvek::drums

namespace halvek::drums
{
namespace
{
// The audio thread applies the bank while the message thread binds the slots to one kit and another: every bank
// it holds is whole, made for one kit.
using AutomationSlotsConcurrency = AutomationSlotsTest;

TEST_F(AutomationSlotsConcurrency, BindingsNeverRewriteTheBankInUse)
{
    const auto kick = kitWithKick();
    const KitModel empty;
    slots->setConfigs(parseAutomationText("3\tbus:Kick.volume\tKick Volume"));
    slots->resolve(&kick);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread audio(
        [&]
        {
            while (! done.load())
            {
                // References into the bank are used only between beginRead and endRead, the span
                // in which the bank has to stay unchanged.
                const auto& bank = slots->beginRead();
                const bool forKick = bank.kit == &kick;
                const auto& entry = bank.entries[3];
                // The bank's kit tells what slot 3 must hold: active with index 0 for Kick,
                // inactive for the empty kit. A mixture means the bank was rewritten during the
                // read.
                if (entry.active != forKick || (forKick && entry.index != 0))
                    torn.fetch_add(1);
                slots->endRead();
                reads.fetch_add(1);
            }
        });
    // Even rounds bind the empty kit and odd rounds Kick, so every round changes slot 3.
    for (int i = 0; i < 400; ++i)
        slots->resolve(i % 2 == 0 ? &empty : &kick);
    // All 400 rounds may finish before the other thread has run. Waiting for 100 reads keeps the
    // zero below from passing with nothing checked.
    while (reads.load() < 100)
        std::this_thread::yield();
    // The flag comes before join, or the loop would never end. Joining also keeps the kits and
    // counters alive until the thread has finished with them.
    done.store(true);
    audio.join();
    EXPECT_EQ(torn.load(), 0);
}
} // namespace
} // namespace halvek::drums
