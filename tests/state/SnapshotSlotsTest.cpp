/*
 * Drives a state through selectSlot and moveToStep and checks what happens to its fields,
 * parameters and undo history. SharedHistoryState keeps one history, in which a slot switch is
 * itself a step. drums::PluginState keeps one history per slot and does not record switches.
 * moveToStep takes an absolute position, so the tests work out targets from undoPosition, which
 * follows the active slot where histories are separate. Session-wide parameters stay outside both
 * mechanisms.
 */
#include "StateFixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace halvek::test
{
namespace
{
// A per-slot parameter and a session-wide one, made before the state and gone after it, whose gesture relays
// listen to them.
struct SharedHistoryParameters
{
    juce::AudioParameterFloat level{juce::ParameterID{"level", 1}, "Level", juce::NormalisableRange<float>(0.0f, 1.0f),
                                    0.5f};
    juce::AudioParameterBool bypass{juce::ParameterID{"bypass", 1}, "Bypass", false};
    ParamSet set{nullptr, "PARAMS"};

    SharedHistoryParameters()
    {
        set.add(level, ParamSet::plain, Traits::slot().undo(), 0.5f);
        // A global parameter is neither swapped by a slot switch nor put back by undo, which makes
        // it the counterpart to the level.
        set.add(bypass, ParamSet::factory, Traits::global(), 0.0f);
    }
};

// A state with one history for all its slots and a per-slot field.
struct SharedHistoryState : SharedHistoryParameters, State
{
    // The body runs once both bases and the name field are built, so the set is complete when it
    // is attached.
    SharedHistoryState() : State("SHARED", 1, 2, 1) { attachParameters(set); }

    Field<juce::String> name{*this, "name", juce::String(), Traits::slot().undo()};
};

// Keeps the kind of each bulk edit and counts the ends, so a test can see that every begin was
// closed.
struct BulkKinds : BulkEditObserver
{
    std::vector<int> kinds;
    int ends = 0;
    void begin(int kind) override { kinds.push_back(kind); }
    void end() override { ++ends; }
};

TEST(SnapshotSlots, AFirstSwitchCopiesTheSlotItCameFromAndTellsTheListenersOnce)
{
    StateWithParams f;
    f.state.kitName.set("Kit A");
    // The host call takes a normalised value: -12 in the range -60 to 12 is 48 / 72, about 0.667.
    f.output.setValueNotifyingHost(f.output.convertTo0to1(-12.0f));
    std::vector<std::pair<int, int>> switches;
    f.state.addSlotSwitchListener([&](int from, int to) { switches.emplace_back(from, to); });
    std::vector<int> restored;
    f.state.onRestored = [&](int slot) { restored.push_back(slot); };
    BulkKinds bulk;
    f.state.exchangeBulkObserver(&bulk);

    f.state.selectSlot(1);
    EXPECT_EQ(f.state.activeSlot(), 1);
    EXPECT_EQ(f.state.kitName.get(), "Kit A") << "B starts as a copy of A's fields";
    EXPECT_NEAR(f.output.get(), -12.0f, 1e-4f) << "and of A's parameters";
    EXPECT_EQ(switches, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(restored, std::vector<int>{1});
    EXPECT_EQ(bulk.kinds, std::vector<int>{BulkKind::slotSwitch});
    EXPECT_EQ(bulk.ends, 1);

    // Selecting the active slot is no switch, so neither the restore callback nor the bulk
    // observer hears of it.
    f.state.selectSlot(1);
    EXPECT_EQ(restored.size(), 1u) << "pressing B again does nothing";
    EXPECT_EQ(bulk.kinds.size(), 1u);

    f.state.kitName.set("Kit B");
    f.output.setValueNotifyingHost(f.output.convertTo0to1(6.0f));
    f.state.selectSlot(0);
    EXPECT_EQ(f.state.kitName.get(), "Kit A");
    EXPECT_NEAR(f.output.get(), -12.0f, 1e-4f);
    f.state.selectSlot(1);
    EXPECT_EQ(f.state.kitName.get(), "Kit B");
    EXPECT_NEAR(f.output.get(), 6.0f, 1e-4f);
    EXPECT_EQ(switches.size(), 1u) << "only the first use of a slot copies";
    EXPECT_EQ(restored, (std::vector<int>{1, 0, 1}));
    // The observer is destroyed before f, so it must be detached while the state can still call
    // it.
    f.state.exchangeBulkObserver(nullptr);
}

TEST(SnapshotSlots, InSharedHistoryASwitchIsAStepThatUndoRevertsAndRedoRepeats)
{
    SharedHistoryState s;
    s.name.set("first");
    // Drops the step made by setting the name, so that the positions below count from 0.
    s.clearUndoHistory();

    s.selectSlot(1);
    EXPECT_EQ(s.undoNames(0), juce::StringArray{"Slot B"});
    EXPECT_EQ(s.undoPosition(), 1);
    s.name.set("second");
    s.level.setValueNotifyingHost(0.9f);
    s.bypass.setValueNotifyingHost(1.0f);
    // The switch is step 1. The name and level edits share step 2, and the bypass adds none.
    ASSERT_EQ(s.undoPosition(), 2);

    // The target is 2 - 2 = 0, so one call crosses both the edits and the switch.
    s.moveToStep(s.undoPosition() - 2);
    EXPECT_EQ(s.activeSlot(), 0) << "undoing the switch returns to A";
    EXPECT_EQ(s.name.get(), "first");
    EXPECT_NEAR(s.level.get(), 0.5f, 1e-6f);
    EXPECT_TRUE(s.bypass.get()) << "a parameter that is not per slot keeps its live value";
    EXPECT_EQ(s.undoPosition(), 0);
    ASSERT_EQ(s.redoNames(0).size(), 2);
    // The step to be redone next is last in the list: the switch is at index 1, after the later
    // edits at index 0.
    EXPECT_EQ(s.redoNames(0)[1], "Slot B") << "the entry that redoes the switch keeps its name";
    EXPECT_FALSE(s.isSlotInitialized(1)) << "the switch that set B up is undone too";

    s.moveToStep(s.undoPosition() + 1);
    EXPECT_EQ(s.activeSlot(), 1);
    EXPECT_EQ(s.undoNames(0), juce::StringArray{"Slot B"});
    EXPECT_EQ(s.name.get(), "first") << "B was a copy of A";
    s.moveToStep(s.undoPosition() + 1);
    EXPECT_EQ(s.name.get(), "second");
    EXPECT_NEAR(s.level.get(), 0.9f, 1e-6f);
    EXPECT_TRUE(s.bypass.get());
}

TEST(SnapshotSlots, PerSlotHistoryLeavesTheOtherSlotsHistoryAlone)
{
    drums::PluginState s("TAVU_DRUMS");
    s.kitName.set("one");
    s.kitName.set("two");
    s.selectSlot(1);
    EXPECT_EQ(s.undoCount(0), 2);
    EXPECT_EQ(s.undoCount(1), 0) << "a switch is no step of a per-slot history";
    s.kitName.set("three");
    // Slot 1 is active, so this is the position in its own history, not in the two steps of slot
    // 0.
    ASSERT_EQ(s.undoPosition(), 1);

    // Undoes to the value slot 1 was given when it was copied from slot 0, not to the field's
    // default.
    s.moveToStep(s.undoPosition() - 1);
    EXPECT_EQ(s.kitName.get(), "two");
    EXPECT_EQ(s.redoCount(1), 1);
    EXPECT_EQ(s.undoCount(0), 2);
    EXPECT_EQ(s.redoCount(0), 0);
    s.selectSlot(0);
    EXPECT_EQ(s.kitName.get(), "two");
}

TEST(SnapshotSlots, OutOfRangeSlotsAndPositionsChangeNothing)
{
    drums::PluginState s("TAVU_DRUMS");
    int restored = 0;
    s.onRestored = [&](int) { ++restored; };
    s.selectSlot(-1);
    s.selectSlot(2);
    // Slot 0 is valid but already active, so it is ignored like the two indices outside the range.
    s.selectSlot(0);
    EXPECT_EQ(s.activeSlot(), 0);

    s.moveToStep(s.undoPosition() - 1); // empty undo list
    s.moveToStep(s.undoPosition() + 1); // empty redo list
    s.kitName.set("one");
    // With one step recorded the positions are 0 and 1. -1 and 2 lie outside them, and 1 is where
    // the state already stands.
    s.moveToStep(-1);
    s.moveToStep(2);
    s.moveToStep(1);
    EXPECT_EQ(s.kitName.get(), "one");
    EXPECT_EQ(restored, 0);
    EXPECT_EQ(s.undoCount(0), 1);
}

TEST(SnapshotSlots, ASessionWideParameterKeepsItsValueAcrossSwitchesAndUndo)
{
    StateWithParams f;
    f.bypass.setValueNotifyingHost(1.0f);
    f.state.selectSlot(1);
    EXPECT_TRUE(f.bypass.get());
    f.bypass.setValueNotifyingHost(0.0f);
    f.state.selectSlot(0);
    EXPECT_FALSE(f.bypass.get()) << "A's stored value does not come back";

    f.state.kitName.set("changed");
    f.bypass.setValueNotifyingHost(1.0f);
    // One step back reverts the kit name although the bypass was changed after it, because the
    // bypass change made no step.
    f.state.moveToStep(f.state.undoPosition() - 1);
    EXPECT_EQ(f.state.kitName.get(), "");
    EXPECT_TRUE(f.bypass.get());
}
} // namespace
} // namespace halvek::test
