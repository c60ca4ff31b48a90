/*
 * Exercises the plug-in state through its public calls: typed fields backed by value trees, slots
 * with their own undo history, parameters, bulk edits, the application config link and the XML
 * writer. Tests build a fresh state, act through a field, a parameter or a raw tree write, then
 * check what the other routes report: the tree, the change callback, the undo names or the
 * counters on the audio side. StateWithParams is used where parameters matter, a plain PluginState
 * or State where fields suffice. Several tests are tables of cases, with a new state built per row
 * so that rows cannot affect each other.
 */
#include "StateFixture.h"

#include "platform/TreeIO.h"
#include "state/StateChanges.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <vector>

namespace halvek::test
{
namespace
{
using drums::PluginState;

// Nothing is written before the reads, so these values come from the defaults given to the fields.
TEST(PluginState, FreshStateReadsItsDefaults)
{
    PluginState s("TAVU_DRUMS");
    EXPECT_EQ(s.mapName.get(), "Tavu Drums");
    EXPECT_EQ(s.hihatCC.get(), 4);
    EXPECT_FLOAT_EQ(s.tempo.get(), 120.0f);
    EXPECT_EQ(s.defaultPreloadFrames.get(), 32768);
    EXPECT_EQ(s.voiceLimit.get(), 2);
    EXPECT_EQ(s.bounceQuality.get(), 3);
    EXPECT_TRUE(s.welcomeVideo.get());
    EXPECT_EQ(s.authoringCommand.get(), "");
    // The count covers the whole catalogue, so adding or removing a field means changing this
    // number too.
    EXPECT_EQ(s.fieldInfos().size(), 73u);
    EXPECT_FALSE(s.kitFoldersScanned.get());
    EXPECT_EQ(s.slotCount(), 2);
    EXPECT_EQ(s.activeSlot(), 0);
}

// Checks the backing tree directly as well as the field: a field kept in the wrong tree would
// still read back correctly through get().
TEST(PluginState, FieldsLiveInTheTreeTheirTraitsName)
{
    PluginState s("TAVU_DRUMS");
    s.kitName.set("Studio");
    s.solo.set("kick");
    s.libraryFolder.set("/lib");
    EXPECT_EQ(s.slotFieldTree(0)["kitName"].toString(), "Studio");
    EXPECT_FALSE(s.globalTree().hasProperty("kitName"));
    EXPECT_EQ(s.globalTree()["solo"].toString(), "kick");
    EXPECT_EQ(s.appConfigTree()["libraryFolder"].toString(), "/lib");

    // Switching the slot changes what slot fields read, not global ones, and writes nothing; a slot used the
    // first time starts as a copy.
    s.selectSlot(1);
    // Slot 1 is used here for the first time, so it already reads the "Studio" written while slot
    // 0 was active.
    EXPECT_EQ(s.kitName.get(), "Studio");
    s.kitName.set("Live");
    s.solo.set("snare");
    s.selectSlot(0);
    // Slot 0 kept its own kitName while slot 1 changed to "Live". solo is global, so the "snare"
    // set from slot 1 shows here as well.
    EXPECT_EQ(s.kitName.get(), "Studio");
    EXPECT_EQ(s.solo.get(), "snare");
    EXPECT_EQ(s.slotFieldTree(1)["kitName"].toString(), "Live");
}

// The raw rows write past set() straight into the tree, so a result of 300 for a stored 1000 can
// come only from the clamp in get(). The other rows go through set().
TEST(PluginState, TempoIsClampedOnWriteAndOnRead)
{
    struct Case
    {
        float written;
        bool rawTree;
        float expected;
    };
    for (const auto& c : std::vector<Case>{{500.0f, false, 300.0f},
                                           {10.0f, false, 30.0f},
                                           {1000.0f, true, 300.0f},
                                           {10.0f, true, 30.0f},
                                           {96.5f, false, 96.5f}})
    {
        PluginState s("TAVU_DRUMS");
        std::vector<float> seen;
        // The callback must receive the clamped value, and once: writing 500 yields a list holding
        // just 300.
        s.tempo.onChange = [&](float v) { seen.push_back(v); };
        if (c.rawTree)
            s.appConfigTree().setProperty("tempo", c.written, nullptr);
        else
            s.tempo.set(c.written);
        EXPECT_FLOAT_EQ(s.tempo.get(), c.expected) << c.written;
        // For raw tree writes the callback is left unchecked, and the row tests the value read
        // back and nothing else.
        if (! c.rawTree)
        {
            EXPECT_EQ(seen, std::vector<float>{c.expected}) << c.written;
        }
    }
}

TEST(PluginState, SettingTheCurrentValueWritesNothingAndCallsNothing)
{
    PluginState s("TAVU_DRUMS");
    int calls = 0;
    s.mapName.onChange = [&](juce::String) { ++calls; };
    // This equals the default the field already reads, although the tree holds no property for it.
    // The write is skipped altogether, so the property must still be missing afterwards.
    s.mapName.set("Tavu Drums");
    s.kitName.set("");
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(s.globalTree().hasProperty("mapName"));
    EXPECT_EQ(s.undoCount(0), 0);
}

TEST(PluginState, FieldWithAudioCopyMirrorsEveryValue)
{
    State s("T", 1, 1, 0);
    auto t = Traits::global();
    t.audioCopy = true;
    // Default 3 with the range 0 to 10. The audio copy exists because the traits ask for it, and
    // it must hold the default before any set().
    Field<int> f(s, "level", 3, t, std::nullopt, Field<int>::Range{0, 10});
    ASSERT_NE(f.audioCopy(), nullptr);
    EXPECT_EQ(f.audioCopy()->load(), 3);
    f.set(42);
    // The copy takes the clamped value, so 42 arrives as 10.
    EXPECT_EQ(f.audioCopy()->load(), 10);
    // A raw tree write does not pass through set(); the copy is expected to hold 7 once
    // notifyAppConfigListeners() has run.
    s.globalTree().setProperty("level", 7, nullptr);
    s.notifyAppConfigListeners();
    EXPECT_EQ(f.audioCopy()->load(), 7);
}

// Each row acts on a fresh state and lists the undo steps that should remain. The same list gives
// the expected number of observer calls, one for each step.
TEST(UndoHistory, StepsFollowChangesEditsAndQuiet)
{
    struct Case
    {
        const char* name;
        std::function<void(PluginState&)> act;
        juce::StringArray expected; // undo names of slot 0, oldest first
    };
    const std::vector<Case> cases{
        {"two changes",
         [](PluginState& s)
         {
             // The second argument names the undo step. The next set() gives no name and still
             // makes a step of its own.
             s.kitName.set("A", "first");
             s.inserts.set("x");
         },
         {"first", ""}},
        {"same value twice",
         [](PluginState& s)
         {
             s.kitName.set("A");
             s.kitName.set("A");
         },
         {""}},
        {"edit around three changes",
         [](PluginState& s)
         {
             s.beginEdit("Load preset");
             // Inside an open edit the name passed to set() is dropped: the three changes become
             // one step under the name given to beginEdit().
             s.kitName.set("A", "ignored");
             s.mix.set("{}");
             s.tweaks.set("t");
             s.endEdit();
         },
         {"Load preset"}},
        {"edit reverted before it ends",
         [](PluginState& s)
         {
             s.beginEdit("Drag");
             s.kitName.set("A");
             // The edit ends where it began, so the comparison at its end finds no difference and
             // records no step.
             s.kitName.set("");
             s.endEdit();
         },
         {}},
        {"quiet changes",
         [](PluginState& s)
         {
             // Quiet also covers an explicit edit: beginEdit() and endEdit() inside the scope
             // leave neither a step nor a notification.
             State::ScopedQuiet q(s);
             s.kitName.set("A");
             s.beginEdit("quiet edit");
             s.kitPath.set("/a");
             s.endEdit();
         },
         {}},
        {"fields that are not undoable",
         [](PluginState& s)
         {
             s.solo.set("kick");
             s.grooveData.set("g");
         },
         {}},
        {"second begin counts from there",
         [](PluginState& s)
         {
             s.beginEdit("first");
             s.kitName.set("A");
             // A second beginEdit() starts the edit over instead of nesting. One endEdit() closes
             // it, and the change made under "first" gets no step of its own.
             s.beginEdit("second");
             s.kitPath.set("/a");
             s.endEdit();
         },
         {"second"}},
    };
    for (const auto& c : cases)
    {
        PluginState s("TAVU_DRUMS");
        int notified = 0;
        s.addChangeObserver([&] { ++notified; });
        c.act(s);
        EXPECT_EQ(s.undoNames(0), c.expected) << c.name;
        EXPECT_EQ(notified, c.expected.size()) << c.name;
        // A row that left its edit open would let later changes gather unrecorded, so this is
        // checked even where no step is expected.
        EXPECT_FALSE(s.isEditOpen()) << c.name;
    }
}

// Undo and redo act on the active slot. Slot 0 goes A0, B0; slot 1 starts from B0 and goes to A1,
// so undoing there gives B0 and leaves one redo step.
TEST(UndoHistory, UndoRestoresAndANewChangeClearsOnlyItsSlotsRedo)
{
    PluginState s("TAVU_DRUMS");
    s.kitName.set("A0");
    s.kitName.set("B0");
    s.selectSlot(1);
    s.kitName.set("A1");
    // undo() returns how many steps it took, not a success flag. ASSERT stops the test here
    // because the later redo counts depend on it.
    ASSERT_EQ(s.undo(), 1);
    EXPECT_EQ(s.kitName.get(), "B0") << "B started as a copy of A";
    EXPECT_EQ(s.redoCount(1), 1);

    s.selectSlot(0);
    EXPECT_EQ(s.kitName.get(), "B0");
    ASSERT_EQ(s.undo(), 1);
    EXPECT_EQ(s.kitName.get(), "A0");
    EXPECT_EQ(s.redoCount(0), 1);
    // A different field is changed on purpose: any new undoable change in slot 0 drops that slot's
    // redo steps, whichever field they concern, while slot 1 keeps its own.
    s.kitPath.set("/new");
    EXPECT_EQ(s.redoCount(0), 0);
    EXPECT_EQ(s.redoCount(1), 1);
}

TEST(UndoHistory, SeveralStepsAtOnceKeepEveryIntermediateState)
{
    PluginState s("TAVU_DRUMS");
    s.kitName.set("one", "a");
    s.kitName.set("two", "b");
    s.kitName.set("three", "c");
    std::vector<juce::String> seen;
    s.kitName.onChange = [&](juce::String v) { seen.push_back(v); };

    // Two steps back from "three" lands on "one" in a single restore, so "two" is never reported
    // to the callback.
    EXPECT_EQ(s.undo(2), 2);
    EXPECT_EQ(s.kitName.get(), "one");
    EXPECT_EQ(seen, std::vector<juce::String>{"one"}); // the fields hear of the outcome once
    // Redoing one step at a time must pass through "two", which shows that the double undo kept
    // the state in between.
    EXPECT_EQ(s.redo(1), 1);
    EXPECT_EQ(s.kitName.get(), "two");
    EXPECT_EQ(s.redo(1), 1);
    EXPECT_EQ(s.kitName.get(), "three");
    EXPECT_EQ(s.undoNames(0), (juce::StringArray{"a", "b", "c"}));
    // Asking for more steps than exist is allowed: three are recorded, so undo(5) takes three and
    // returns 3.
    EXPECT_EQ(s.undo(5), 3);
    EXPECT_EQ(s.kitName.get(), "");

    s.clearUndoHistory();
    EXPECT_EQ(s.undoCount(0) + s.redoCount(0) + s.undoCount(1) + s.redoCount(1), 0);
}

TEST(UndoHistory, RestoreBringsBackPerSlotParametersOnly)
{
    StateWithParams f;
    // setValueNotifyingHost() takes a normalised value from 0 to 1, hence the conversion from the
    // level in dB.
    f.output.setValueNotifyingHost(f.output.convertTo0to1(-12.0f));
    f.bypass.setValueNotifyingHost(0.0f);
    f.state.kitName.set("before");
    State::Snapshot snap;
    f.state.takeSnapshot(snap);

    f.output.setValueNotifyingHost(f.output.convertTo0to1(6.0f));
    f.bypass.setValueNotifyingHost(1.0f);
    f.state.kitName.set("after");
    // Starts at -1 so that the 0 expected below proves the callback ran and was given the slot.
    int restoredSlot = -1;
    f.state.onRestored = [&](int slot) { restoredSlot = slot; };
    f.state.restoreSnapshot(snap);

    EXPECT_NEAR(f.output.get(), -12.0f, 1e-4f);
    EXPECT_TRUE(f.bypass.get()); // session-wide, not per slot
    EXPECT_EQ(f.state.kitName.get(), "before");
    EXPECT_EQ(restoredSlot, 0);
    // A restore must not leave the state quiet, or changes made after it would no longer be
    // recorded.
    EXPECT_FALSE(f.state.isQuiet());
}

TEST(UndoHistory, ParameterGesturesOfUndoableParametersMakeOneStep)
{
    StateWithParams f;
    // Starts from an empty history so that the counts below come from the gestures alone.
    f.state.clearUndoHistory();
    // The gesture acts as an edit: the two values set between its begin and end give one step,
    // named after the parameter.
    f.output.beginChangeGesture();
    f.output.setValueNotifyingHost(0.1f);
    f.output.setValueNotifyingHost(0.2f);
    f.output.endChangeGesture();
    EXPECT_EQ(f.state.undoNames(0), juce::StringArray{"Output"});

    f.bypass.beginChangeGesture(); // not undoable: no relay
    f.bypass.setValueNotifyingHost(1.0f);
    f.bypass.endChangeGesture();
    EXPECT_EQ(f.state.undoCount(0), 1);
    EXPECT_EQ(f.state.gestureRelayCount(), 2); // output and rules
}

// Fills the fields with a known value and compares the whole outcome, so a reset that misses a
// tagged field or reaches an untagged one fails.
TEST(ResetTagged, KitTagResetsExactlyTheKitValues)
{
    PluginState s("TAVU_DRUMS");
    std::vector<juce::String> tagged, untouched;
    std::map<juce::String, int> calls;
    for (const auto& info : s.fieldInfos())
    {
        // The same filter is used in both loops; the check below would otherwise read fields that
        // were never filled with "x". Application-wide values are left out.
        if (info.typeCode != 4 || info.traits.scope == Scope::appConfig)
            continue;
        (info.traits.carries(kitTag) ? tagged : untouched).push_back(info.key.toString());
        s.writeProperty(info.key, info.traits, "x");
    }
    s.notifyAppConfigListeners();
    // The list must match in order too, which is the order in which fieldInfos() gives the fields.
    // A new field with the kit tag belongs here.
    EXPECT_EQ(tagged, (std::vector<juce::String>{"variants", "tweaks", "mix", "mixLegacy", "userSamples"}));
    s.tweaks.set(""); // already at its default: no callback expected from the reset
    s.mix.onChange = [&](juce::String) { ++calls["mix"]; };
    s.tweaks.onChange = [&](juce::String) { ++calls["tweaks"]; };
    s.kitName.onChange = [&](juce::String) { ++calls["kitName"]; };

    s.resetTagged(kitTag);
    for (const auto& info : s.fieldInfos())
    {
        if (info.typeCode != 4 || info.traits.scope == Scope::appConfig)
            continue;
        // Passing the default as the fallback gives the same answer whether the reset removed the
        // property or wrote the default into it.
        const auto value = s.readProperty(info.key, info.traits, info.defaultValue).toString();
        EXPECT_EQ(value, info.traits.carries(kitTag) ? "" : "x") << info.key.toString();
    }
    // Comparing the whole map also proves silence: mix changed and is reported once, while tweaks
    // had nothing to reset and kitName does not carry the tag.
    EXPECT_EQ(calls, (std::map<juce::String, int>{{"mix", 1}}));
}

TEST(FactoryDefaults, PresetScopeResetsPresetValuesOnly)
{
    StateWithParams f;
    for (auto* field : {&f.state.kitName, &f.state.inserts, &f.state.solo, &f.state.outputs, &f.state.noteMap,
                        &f.state.curves, &f.state.variants})
        field->set("x");
    f.output.setValueNotifyingHost(0.0f);
    f.bypass.setValueNotifyingHost(1.0f);
    // Emptied here so that the final count shows that neither reset adds an undo step.
    f.state.clearUndoHistory();

    f.state.applyFactoryDefaults(FactoryScope::Preset);
    // The fixture's parameters declare their traits without inPreset, so only fields move here.
    EXPECT_EQ(f.state.kitName.get(), "");
    EXPECT_EQ(f.state.inserts.get(), "");
    EXPECT_EQ(f.state.variants.get(), "");
    // These four are not part of a preset, so they keep "x" until the Session reset below.
    EXPECT_EQ(f.state.solo.get(), "x");
    EXPECT_EQ(f.state.outputs.get(), "x");
    EXPECT_EQ(f.state.noteMap.get(), "x");
    EXPECT_EQ(f.state.curves.get(), "x");
    EXPECT_EQ(normalisedOf(f.output), 0.0f);

    f.state.applyFactoryDefaults(FactoryScope::Session);
    EXPECT_EQ(f.state.solo.get(), "");
    EXPECT_EQ(f.state.curves.get(), "");
    EXPECT_NEAR(f.output.get(), 0.0f, 1e-4f); // per slot: back to its factory default
    EXPECT_TRUE(f.bypass.get());              // neither per slot nor in presets
    EXPECT_EQ(f.state.undoCount(0), 0);
}

TEST(Parameters, FirstRegistrationKeepsItsTraits)
{
    StateWithParams f;
    ParamSet second(nullptr, "PARAMS");
    // Registers output again with other traits. The traits of the first registration must win, so
    // that attaching a further set cannot change how a known parameter is undone or stored.
    second.add(f.output, ParamSet::plain, Traits::transientValue(), 0.0f);
    f.state.attachParameters(second);
    EXPECT_TRUE(f.state.parameterTraits("output").perSlot);
    EXPECT_TRUE(f.state.parameterTraits("output").undoable);
    EXPECT_EQ(f.state.parameterTraits("master").scope, Scope::transient);
    // An id that no set has registered gets the default traits rather than an error.
    EXPECT_EQ(f.state.parameterTraits("unknown"), defaultParameterTraits());
}

// Bulk edits reach the audio side as a hard switch before any audio and after a stall, as a fade otherwise.
TEST(StateChanges, BulkEditsAreSoftOrHardByTheAudioClock)
{
    struct Case
    {
        const char* name;
        double lastBlockMs;
        bool nonRealtime;
        int hard;
        int soft;
    };
    for (const auto& c : std::vector<Case>{{"before any audio", -1.0e18, false, 1, 0},
                                           {"audio running", 990.0, false, 0, 1},
                                           {"audio stalled", 500.0, false, 1, 0},
                                           {"offline before any audio", -1.0e18, true, 0, 1}})
    {
        PluginState s("TAVU_DRUMS");
        AudioChangeCounters counters;
        // The counter does not start at zero (the next test expects 1 + 2), so it is cleared to
        // count this row's changes alone.
        counters.hardChanges = 0;
        counters.lastBlockMs = c.lastBlockMs;
        counters.nonRealtime = c.nonRealtime;
        // The clock is passed in and stands at 1000 ms. A last block at 990 is 10 ms old and
        // counts as running; one at 500 is 500 ms old and counts as stalled.
        StateChanges changes(s, counters, [] { return 1000.0; });
        changes.fadeTimes[5] = 0.05;

        s.beginBulkEdit(BulkKind::factoryDefaults);
        s.beginBulkEdit(BulkKind::sessionRead); // nested: the observer hears only the outermost
        // busy is 1 and not 2 after two begins, since the nested one does not reach the observer.
        EXPECT_EQ(counters.busy.load(), 1) << c.name;
        s.endBulkEdit();
        s.endBulkEdit();
        EXPECT_EQ(counters.busy.load(), 0) << c.name;
        EXPECT_EQ(counters.hardChanges.load(), c.hard) << c.name;
        EXPECT_EQ(counters.softChanges.load(), c.soft) << c.name;
        // The fade time is published for hard changes as well, so this holds in every row.
        EXPECT_DOUBLE_EQ(counters.fadeSeconds.load(), 0.05) << c.name;
    }
}

TEST(StateChanges, SessionReadAndFactoryDefaultsAreBulkEdits)
{
    PluginState s("TAVU_DRUMS");
    AudioChangeCounters counters;
    StateChanges changes(s, counters, [] { return 0.0; });
    const auto before = s.bulkGeneration();
    juce::MemoryBlock block;
    s.writeSession(block);
    ASSERT_TRUE(s.readSession(block.getData(), (int)block.getSize()));
    s.applyFactoryDefaults(FactoryScope::Session);
    // Two bulk edits, the session read and the factory defaults, move the generation by 4 in
    // total.
    EXPECT_EQ(s.bulkGeneration(), before + 4);
    // The first 1 is there before either bulk edit. Both count as hard because no audio block has
    // run.
    EXPECT_EQ(counters.hardChanges.load(), 1 + 2);
}

// Counts the calls in place of writing a file, so the test can tell which fields trigger a save.
class CountingLink : public AppConfigLink
{
public:
    void beforeWrite() override { ++before; }
    void save() override { ++saves; }
    int before = 0, saves = 0;
};

TEST(AppConfigLink, OnlyApplicationValuesReachTheFile)
{
    PluginState s("TAVU_DRUMS");
    auto link = std::make_unique<CountingLink>();
    // Ownership moves into the state on the next line, so the counters are read through this
    // pointer, which is usable as long as the state keeps the link.
    auto* counts = link.get();
    s.setAppConfigLink(std::move(link));
    s.kitFolders.set("/kits");
    s.kitName.set("Studio");
    s.solo.set("kick");
    // Of the three writes only kitFolders is an application value: one beforeWrite() and one
    // save().
    EXPECT_EQ(counts->before, 1);
    EXPECT_EQ(counts->saves, 1);
}

// Numbers written into trees do not depend on the host's locale.
TEST(ParamsTree, NumbersUseThePointWhateverTheLocale)
{
    struct Comma : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };
    // The locale owns the new facet and deletes it. A locale built this way has no name, so making
    // it global leaves the C locale alone, which is why setlocale() is called separately below.
    const auto old = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const char* oldC = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale() call may overwrite the string it returned.
    const std::string savedC = oldC != nullptr ? oldC : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // when installed

    // The state is built, changed and turned into XML while the comma locales are in force, so
    // both storing and printing are covered.
    StateWithParams f;
    f.output.setValueNotifyingHost(f.output.convertTo0to1(-12.5f));
    f.state.tempo.set(97.25f);
    f.state.skinScale.set(0.1f);
    const auto xml = platform::createXmlClassic(f.state.parameterBackend()->toTree())->toString();
    const auto appXml = platform::createXmlClassic(f.state.appConfigTree())->toString();
    const auto globalXml = platform::createXmlClassic(f.state.globalTree())->toString();

    // Restored before the checks, so that failure messages and later tests run under the usual
    // locale.
    std::setlocale(LC_NUMERIC, savedC.c_str());
    std::locale::global(old);
    EXPECT_TRUE(xml.contains("value=\"-12.5\"")) << xml;
    EXPECT_TRUE(xml.contains("id=\"bypass\" value=\"0.0\"")) << xml;
    EXPECT_TRUE(appXml.contains("tempo=\"97.25\"")) << appXml;
    // The float 0.1f widened to a double is about 0.10000000149; the stored text must be the short
    // form.
    EXPECT_TRUE(globalXml.contains("skinScale=\"0.1\"")) << globalXml;
    EXPECT_FLOAT_EQ(f.state.skinScale.get(), 0.1f);
}

} // namespace
} // namespace halvek::test

namespace halvek::test
{
namespace
{
// The session and preset tables name the same fields from the other side: which tree each session field
// lives in, and which fields a preset carries.
TEST(PluginState, SessionTreesAndPresetFieldsMatchTheCatalogue)
{
    // These lists are written out by hand as a second record of the catalogue. Moving a field to
    // another tree, or changing whether presets carry it, has to be repeated here.
    drums::PluginState s("TAVU_DRUMS");
    s.applyFactoryDefaults(FactoryScope::Session); // writes every session field into its tree
    const auto keysOf = [](const juce::ValueTree& t)
    {
        juce::StringArray keys;
        for (int i = 0; i < t.getNumProperties(); ++i)
            keys.add(t.getPropertyName(i).toString());
        // Both sides are sorted the same way, so the order in which properties were written does
        // not matter.
        keys.sort(false);
        return keys;
    };
    const auto sorted = [](juce::StringArray a)
    {
        a.sort(false);
        return a;
    };
    EXPECT_EQ(keysOf(s.slotFieldTree(0)),
              sorted({"kitName", "kitPath", "inserts", "tweaks", "curves", "mix", "mixLegacy", "automation",
                      "userSamples", "groove", "grooveData", "lane"}));
    EXPECT_EQ(keysOf(s.globalTree()),
              sorted({"variants",   "skinSettings", "embeddedAssets", "solo",     "outputs",  "otherMixes",
                      "noteMap",    "mapName",      "mapUser",        "hihatCC",  "invertCC", "skinScale",
                      "collapsed",  "laneOpen",     "keysOpen",       "skinVars", "kitPages", "kitVars",
                      "voiceLimit", "playQuality",  "bounceQuality"}));
    // A Session reset must leave the application-wide settings untouched, down to writing no
    // defaults there.
    EXPECT_EQ(s.appConfigTree().getNumProperties(), 0);

    juce::StringArray inPreset;
    for (const auto& f : s.fieldInfos())
        if (f.traits.inPreset)
            inPreset.add(f.key.toString());
    // Presets draw on both trees: variants and embeddedAssets are global, the others belong to a
    // slot.
    EXPECT_EQ(sorted(inPreset), sorted({"kitName", "kitPath", "variants", "inserts", "embeddedAssets", "tweaks", "mix",
                                        "mixLegacy", "userSamples", "lane"}));
}

TEST(TreeIO, XmlKeepsTypesAndChildrenAsText)
{
    // One property per kind of value. A whole double keeps its ".0" and so stays distinct from an
    // integer, and true becomes "1".
    juce::ValueTree tree("ROOT", {{"i", 3}, {"d", 2.0}, {"b", true}, {"s", "x y"}, {"tiny", 1.0e-7}});
    tree.appendChild(juce::ValueTree("CHILD", {{"v", -0.5}}), nullptr);
    const auto xml = platform::createXmlClassic(tree);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("i"), "3");
    EXPECT_EQ(xml->getStringAttribute("d"), "2.0");
    EXPECT_EQ(xml->getStringAttribute("b"), "1");
    EXPECT_EQ(xml->getStringAttribute("s"), "x y");
    // Compared as a number, which leaves open how such a small value is spelled.
    EXPECT_DOUBLE_EQ(xml->getDoubleAttribute("tiny"), 1.0e-7);
    EXPECT_EQ(xml->getChildByName("CHILD")->getStringAttribute("v"), "-0.5");
    // An invalid tree gives a null pointer, so callers must check before using the result.
    EXPECT_EQ(platform::createXmlClassic(juce::ValueTree()), nullptr);
}
} // namespace
} // namespace halvek::test
