/*
 * Checks how a drum processor's parameters appear to a host and how they relate to the hidden ones
 * kept in a separate store. A LaidOut object builds both lists, fills one parameter set for each
 * and hands the sets to the relays, so most tests start from one and then drive parameters
 * directly. The layout tests fix ids, defaults and traits, and the text and factory tests check
 * the conversions between normalised values, real units and displayed text. The relay tests bind a
 * host parameter to a hidden one by id, then alternate the audio-side push with the message-thread
 * pass and check which side wins.
 */
#include "state/HostParameters.h"
#include "processor/HostParameterLayout.h"
#include "processor/ProcessorBase.h"
#include "state/ParameterFactories.h"
#include "state/PluginState.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvek::test
{
namespace
{
using drums::HostParameterLayout;

// Takes the base class because JUCE's concrete parameter classes override getValue privately; a
// call on an AudioParameterFloat itself would not compile. The result is the normalised value from
// 0 to 1, not decibels or an index.
float valueOf(const juce::AudioProcessorParameter& p)
{
    return p.getValue();
}

// Goes through the base class for the same reason as valueOf and also returns a normalised number.
float defaultOf(const juce::AudioProcessorParameter& p)
{
    return p.getDefaultValue();
}

// Supplies the overrides a processor needs before it can be instantiated. The state functions do
// nothing, so the tests exercise PluginState and the parameter sets directly, never through the
// processor's own save and restore.
class TestProcessor : public ProcessorBase
{
public:
    TestProcessor() : ProcessorBase("Tavu Drums", drums::drumBusLayout("Out", 16, 0)) {}
    void render(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

// The processor's parameters as the drum processor lays them out.
struct LaidOut
{
    // Member order matters here: the processor and the store are constructed before the sets that
    // take their addresses, and are destroyed after them.
    TestProcessor processor;
    ParameterStore store;
    ParamSet mainSet{&processor, "PARAMS"};
    ParamSet storeSet{&store, "PARAMS"};
    HostParameterLayout params;
    // Constructed while both sets are still empty, since the constructor body that fills them runs
    // after the member initialisers. Ids can therefore be looked up only later, in addRelay and
    // bind.
    HostParameters relays{processor, mainSet, storeSet};

    LaidOut()
    {
        // Has to come before the next line, which reads the bypass pointer out of params.
        params.layOut(processor, store, mainSet, storeSet);
        processor.setBypassParameter(params.bypass);
    }
};

juce::StringArray idsOf(const juce::Array<juce::AudioProcessorParameter*>& list)
{
    juce::StringArray ids;
    // The list may hold only parameters that carry an id, because the result of the cast is used
    // directly.
    for (auto* p : list)
        ids.add(dynamic_cast<juce::AudioProcessorParameterWithID*>(p)->getParameterID());
    return ids;
}

TEST(HostParameterLayout, HostSeesMasterBypassAndTheAutomationSlots)
{
    LaidOut l;
    // Order counts as much as content: master is at index 0, bypass at 1 and slot n at n + 1. The
    // list has 2 + 32 = 34 entries, so index 33 below is auto32.
    juce::StringArray expected{"master", "bypass"};
    for (int i = 1; i <= 32; ++i)
        expected.add("auto" + juce::String(i).paddedLeft('0', 2));
    EXPECT_EQ(idsOf(l.processor.getParameters()), expected);
    EXPECT_EQ(l.processor.getBypassParameter(), l.processor.getParameters()[1]);
    EXPECT_EQ(l.processor.getParameters()[33]->getName(64), "Automation 32");
    // Passing false counts direct subgroups only, without descending into nested ones.
    EXPECT_EQ(l.processor.getParameterTree().getSubgroups(false).size(), 1);

    // These thirteen belong to the store and so do not appear in the processor's list checked
    // above. Their order is part of the expectation too.
    EXPECT_EQ(
        idsOf(l.store.getParameters()),
        (juce::StringArray{"output", "alternate", "doubleKick", "fades", "rules", "humanize", "groovePlay",
                           "grooveSpeed", "curve20", "curve20On", "curveGlobal", "aftertouch", "doubleKickSpeed"}));
    EXPECT_EQ(l.store.getName(), "parameters");
    juce::StringArray groups;
    for (auto* g : l.store.getParameterTree().getSubgroups(false))
        groups.add(g->getName());
    EXPECT_EQ(groups, (juce::StringArray{"Performance", "Velocity Curves"}));
    // groovePlay is the hidden parameter with global traits in the next test, whereas grooveSpeed
    // has slot traits and stays open to automation.
    EXPECT_FALSE(l.params.groovePlay->isAutomatable());
    EXPECT_TRUE(l.params.grooveSpeed->isAutomatable());
}

TEST(HostParameterLayout, FreshValuesAndFactoryDefaults)
{
    LaidOut l;
    for (auto* on : {l.params.alternate, l.params.doubleKick, l.params.fades, l.params.humanize})
        EXPECT_TRUE(on->get()) << on->getParameterID();
    EXPECT_FALSE(l.params.hihatCurveOn->get());
    EXPECT_FALSE(l.params.aftertouch->get());
    EXPECT_EQ(l.params.rules->getCurrentChoiceName(), "Natural");
    EXPECT_EQ(l.params.grooveSpeed->getCurrentChoiceName(), "x1");
    // The level range runs from -60 to 12 dB, which is 72 dB wide, so 0 dB lies at (0 + 60) / 72 =
    // 0.8333.
    EXPECT_NEAR(defaultOf(*l.params.master), 60.0f / 72.0f, 1e-6f);

    struct Case
    {
        const char* id;
        float factory;
        Traits traits;
    };
    const auto slot = HostParameterLayout::slotTraits();
    // Factory values are normalised. For a choice that is index / (count - 1), so the middle one
    // of three gives 1 / 2 = 0.5, and a toggle is either 0 or 1.
    for (const auto& c : std::vector<Case>{{"output", 60.0f / 72.0f, slot},
                                           {"rules", 0.5f, slot},
                                           {"grooveSpeed", 0.5f, slot},
                                           {"doubleKickSpeed", 0.55f, slot},
                                           {"curve20", 0.5f, slot},
                                           {"alternate", 1.0f, slot},
                                           {"aftertouch", 0.0f, slot},
                                           {"groovePlay", 0.0f, Traits::global()}})
    {
        const auto* e = l.storeSet.entryFor(c.id);
        // An assertion rather than an expectation, because the following lines dereference the
        // entry.
        ASSERT_NE(e, nullptr) << c.id;
        EXPECT_NEAR(e->factoryDefault, c.factory, 1e-6f) << c.id;
        EXPECT_EQ(e->traits, c.traits) << c.id;
    }
    EXPECT_EQ(l.storeSet.entryFor("rules")->kind, ParamSet::choice);
    // The automation slots are transient, which is why their ids are missing from the stored tree
    // in the next test.
    EXPECT_EQ(l.mainSet.entryFor("auto07")->traits.scope, Scope::transient);
    EXPECT_EQ(l.mainSet.entryFor("bypass")->traits, Traits::global());
}

TEST(HostParameterLayout, StoredParametersFollowTheirTraits)
{
    LaidOut l;
    drums::PluginState state("TAVU_DRUMS");
    // The main set is attached first, and the test expects its one stored parameter, bypass, at
    // the head of the tree.
    state.attachParameters(l.mainSet);
    state.attachParameters(l.storeSet);
    const auto tree = state.parameterBackend()->toTree();
    juce::StringArray ids;
    for (const auto& child : tree)
        ids.add(child["id"].toString());
    EXPECT_EQ(ids.size(), 14); // bypass and the 13 hidden ones
    EXPECT_EQ(ids[0], "bypass");
    EXPECT_FALSE(ids.contains("master"));
    EXPECT_FALSE(ids.contains("auto01"));
    // The tree stores the value in the parameter's own unit, here milliseconds, and not the
    // normalised 0.55.
    EXPECT_EQ(tree.getChildWithProperty("id", "doubleKickSpeed")["value"].toString(), "160.0");
    // Dragging an undoable slot parameter makes one step; the session-wide toggle makes none.
    l.params.output->beginChangeGesture();
    l.params.output->setValueNotifyingHost(0.2f);
    l.params.output->endChangeGesture();
    l.params.groovePlay->beginChangeGesture();
    l.params.groovePlay->setValueNotifyingHost(1.0f);
    l.params.groovePlay->endChangeGesture();
    // Two complete gestures were made but a single name is expected: output has slot traits and is
    // undoable, while groovePlay is global and leaves no step.
    EXPECT_EQ(state.undoNames(0), juce::StringArray{"Output"});
    l.params.bypass->setValueNotifyingHost(1.0f);
    // Resetting at session scope brings output from 0.2 back to 60 / 72, but leaves the bypass
    // switched on just before as it is.
    state.applyFactoryDefaults(FactoryScope::Session);
    EXPECT_NEAR(valueOf(*l.params.output), 60.0f / 72.0f, 1e-6f);
    EXPECT_TRUE(l.params.bypass->get());
}

TEST(ParameterTexts, BothWays)
{
    LaidOut l;
    // Through the base class: the framework's parameter classes hide their text functions.
    juce::RangedAudioParameter* automation = l.params.automation[0];
    juce::RangedAudioParameter* level = l.params.output;
    juce::RangedAudioParameter* speed = l.params.doubleKickSpeed;
    juce::RangedAudioParameter* toggle = l.params.alternate;
    juce::RangedAudioParameter* curve = l.params.hihatCurve;

    EXPECT_EQ(automation->getText(0.5f, 64), "50 %");
    // Letters, the percent sign and a leading minus are dropped before the number is divided by
    // 100: "a42.7%" gives 0.427 and "-30" gives 0.30.
    EXPECT_NEAR(automation->getValueForText("a42.7%"), 0.427f, 1e-6f);
    EXPECT_NEAR(automation->getValueForText("-30"), 0.30f, 1e-6f);

    struct LevelCase
    {
        juce::String text;
        float db;
    };
    // The unit is optional and its case does not matter, surrounding blanks are ignored, and "inf"
    // with or without a minus means the bottom of the range, -60 dB. Each result is converted back
    // to decibels so that the table can be read in the unit a user types.
    for (const auto& c : std::vector<LevelCase>{{"-30", -30.0f},
                                                {"-30 dB", -30.0f},
                                                {"3.5dB", 3.5f},
                                                {"INF", -60.0f},
                                                {"-Inf", -60.0f},
                                                {" 12 DB", 12.0f}})
        EXPECT_NEAR(level->convertFrom0to1(level->getValueForText(c.text)), c.db, 1e-4f) << c.text;
    // The lowest value of the range is displayed as "-inf" instead of "-60.0 dB". Together with
    // the parsing above, the text survives a round trip.
    EXPECT_EQ(level->getText(level->convertTo0to1(-60.0f), 64), "-inf");
    EXPECT_EQ(level->getText(level->convertTo0to1(-12.34f), 64), "-12.3 dB");
    EXPECT_EQ(level->getText(level->convertTo0to1(0.0f), 64), "0.0 dB");

    struct ToggleCase
    {
        juce::String text;
        bool on;
    };
    // Unlike the level's unit, the toggle's word is matched with its exact case, so "on" counts as
    // off. A number is accepted as well: "1" switches on and "0.2" does not.
    for (const auto& c : std::vector<ToggleCase>{{"On", true}, {"1", true}, {"on", false}, {"0.2", false}})
        EXPECT_EQ(toggle->getValueForText(c.text) >= 0.5f, c.on) << c.text;
    EXPECT_EQ(toggle->getText(1.0f, 64), "On");
    EXPECT_EQ(toggle->getText(0.0f, 64), "Off");

    EXPECT_EQ(speed->getText(speed->getValue(), 64), "160 ms");
    EXPECT_NEAR(speed->convertFrom0to1(speed->getValueForText("200MS")), 200.0f, 1e-4f);
    // The curve's text is a bare whole number without a unit.
    EXPECT_EQ(curve->getText(curve->convertTo0to1(-12.0f), 64), "-12");

    // The master shows the hidden output level's text while bound to it.
    EXPECT_EQ(l.params.master->getText(0.5f, 64), "50 %");
    // addRelay returns the relay's index, or -1 on refusal. The assertion keeps a refused index
    // from reaching bind.
    const int relay = l.relays.addRelay("master");
    ASSERT_EQ(relay, 0);
    l.relays.bind(relay, "output", {});
    // While bound, the master's position is read on the output's scale: 60 / 72 becomes "0.0 dB"
    // and 0 becomes "-inf". Unbound, the same parameter showed a percentage.
    EXPECT_EQ(l.params.master->getText(defaultOf(*l.params.master), 64), "0.0 dB");
    EXPECT_EQ(l.params.master->getText(0.0f, 64), "-inf");
    EXPECT_NEAR(l.params.master->getValueForText("-inf"), 0.0f, 1e-6f);
    // Binding lends this parameter the target's texts but not its name; compare the name-following
    // parameter in the last test.
    EXPECT_EQ(l.params.master->getName(64), "Master");
}

TEST(ParameterFactories, FactoryDefaultsAndNumberTexts)
{
    // The factory default is index / (count - 1), here 1 / 2 = 0.5. With a single choice that
    // divisor would be zero, so the expected result is 0. The optional last argument sets the
    // factory index apart from the initial one, and 7 is limited to the last index, 2, giving 2 /
    // 2 = 1.
    EXPECT_FLOAT_EQ(params::choice("c", "C", {"a", "b", "c"}, 1)->factoryDefault(), 0.5f);
    EXPECT_FLOAT_EQ(params::choice("c", "C", {"a"}, 0)->factoryDefault(), 0.0f);
    EXPECT_FLOAT_EQ(params::choice("c", "C", {"a", "b", "c"}, 1, 7)->factoryDefault(), 1.0f);
    // The toggle starts off but resets to on: the last argument overrides the initial value for
    // the factory default.
    EXPECT_FLOAT_EQ(params::toggle("t", "T", false, "Off", "On", true)->factoryDefault(), 1.0f);
    // A default of -100 dB lies below the range and is limited to its bottom, which gives 0
    // instead of a negative fraction.
    EXPECT_FLOAT_EQ(drums::levelParameter("l", "L", 6.0f, -100.0f)->factoryDefault(), 0.0f);
    // One decimal sets the step to 0.1. The value starts at 2 Hz while the factory default is 5
    // Hz, which is 5 / 10 = 0.5 normalised.
    auto fine = params::makeFloat("f", "F", juce::NormalisableRange<float>(0.0f, 10.0f), 2.0f, "Hz", 1, 5.0f);
    EXPECT_FLOAT_EQ(fine->range.interval, 0.1f);
    EXPECT_FLOAT_EQ(fine->factoryDefault(), 0.5f);
    EXPECT_EQ(fine->getLabel(), "Hz");

    struct Case
    {
        double value;
        int decimals;
        const char* text;
    };
    // Halves go to the even neighbour, so 2.5 gives "2", 3.5 gives "4" and 1.25 gives "1.2". A
    // negative number that rounds to zero loses its sign, and trailing zeros are kept.
    for (const auto& c :
         std::vector<Case>{{2.5, 0, "2"}, {3.5, 0, "4"}, {-0.4, 0, "0"}, {1.25, 1, "1.2"}, {-7.0, 2, "-7.00"}})
        EXPECT_EQ(params::detail::numberText(c.value, c.decimals), c.text) << c.value;

    // A snapped range is continuous for hosts but still converts through the original one.
    const juce::NormalisableRange<float> skewed(5.0f, 10000.0f, 1.0f, 0.3f);
    // The lambda rounds to tens: 1234 / 10 = 123.4, rounded to 123, gives 1230. The result is
    // still limited to the range, so 20000 ends at 10000. The interval is 0, which leaves the
    // legal steps to the lambda alone.
    const auto range = params::detail::snapped(skewed, [](float v) { return std::round(v / 10.0f) * 10.0f; });
    EXPECT_EQ(range.interval, 0.0f);
    EXPECT_FLOAT_EQ(range.convertFrom0to1(0.5f), skewed.convertFrom0to1(0.5f));
    EXPECT_FLOAT_EQ(range.snapToLegalValue(1234.0f), 1230.0f);
    EXPECT_FLOAT_EQ(range.snapToLegalValue(20000.0f), 10000.0f);
}

TEST(PanParameter, TextsNameTheSideAndThePercentage)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // Positive values are left and negative ones right, so 0.3 reads "L30" and -0.5 reads "R50".
    // Because the text keeps whole percents, 0.004 becomes "C" and reads back as 0; the tolerance
    // below allows for that loss of up to half a percent.
    for (const auto c : {Case{0.0f, "C"}, Case{0.004f, "C"}, Case{0.3f, "L30"}, Case{-0.5f, "R50"}, Case{1.0f, "L100"}})
    {
        EXPECT_EQ(params::PanParameter::panText(c.value), c.text);
        EXPECT_NEAR(params::PanParameter::panValue(c.text), c.value, 0.0051f) << c.text;
    }
    EXPECT_FLOAT_EQ(params::PanParameter::panValue("r 25"), -0.25f);
    EXPECT_FLOAT_EQ(params::PanParameter::panValue("L300"), 1.0f) << "clamped";
    // Without a side letter the number is the signed pan value itself and not a percentage.
    EXPECT_FLOAT_EQ(params::PanParameter::panValue("-0.4"), -0.4f);
    params::PanParameter pan("pan", "Pan", 0.25f);
    EXPECT_EQ(pan.getCurrentValueAsText(), "L25");
    EXPECT_FLOAT_EQ(pan.factoryDefault(), pan.convertTo0to1(0.25f));
}

TEST(HostParameterRelays, ValuesFlowBothWaysAndGesturesFollow)
{
    LaidOut l;
    auto& master = *l.params.master;
    auto& output = *l.params.output;
    // Set before the binding so that the direction of the first copy shows: bind brings the master
    // to the output's -6 dB, which is 54 / 72 = 0.75, and not the output to the master's default.
    output.setValueNotifyingHost(output.convertTo0to1(-6.0f));
    const int relay = l.relays.addRelay("master");
    EXPECT_EQ(l.relays.addRelay("bypass"), -1); // not a host parameter that can stand for another
    EXPECT_EQ(l.relays.addRelay("nothing"), -1);
    l.relays.bind(relay, "output", "Output");
    EXPECT_EQ(valueOf(master), valueOf(output));
    EXPECT_EQ(l.relays.hostIndexFor(output), 0);
    // -1 means that no relay has this parameter as its target.
    EXPECT_EQ(l.relays.hostIndexFor(*l.params.rules), -1);
    EXPECT_FALSE(l.relays.takeHostInfoChanged()); // the master keeps its own name

    // Counts callbacks only. The message-thread pass is judged by how often listeners were told,
    // the gestures by their begin and end calls.
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        int values = 0, gestures = 0;
        void parameterValueChanged(int, float) override { ++values; }
        void parameterGestureChanged(int, bool) override { ++gestures; }
    } onOutput, onMaster;
    output.addListener(&onOutput);
    master.addListener(&onMaster);

    // The host moves the master: the audio thread pushes it silently, the message pass tells the listeners.
    master.setValueNotifyingHost(0.25f);
    l.relays.pushToTargets();
    // The expected value takes the same trip through decibels and back as the target's stored
    // value: 0.25 is -60 + 18 = -42 dB.
    EXPECT_FLOAT_EQ(valueOf(output), output.convertTo0to1(output.convertFrom0to1(0.25f)));
    // Read after the push, so the difference of one belongs to the message pass alone.
    const int before = onOutput.values;
    l.relays.syncOnMessageThread();
    EXPECT_EQ(onOutput.values, before + 1);

    // The editor moves the output: the message pass carries it to the master.
    output.setValueNotifyingHost(output.convertTo0to1(3.0f));
    l.relays.syncOnMessageThread();
    EXPECT_EQ(valueOf(master), valueOf(output));

    // Gestures on the output become gestures of the master.
    output.beginChangeGesture();
    output.endChangeGesture();
    // Two callbacks, one for the begin and one for the end.
    EXPECT_EQ(onMaster.gestures, 2);

    // Unbinding stops the flow and the master shows its own text again.
    l.relays.bind(relay, "", "");
    EXPECT_EQ(master.getText(0.5f, 64), "50 %");
    output.beginChangeGesture();
    output.endChangeGesture();
    // The count stays at 2 because the output's second gesture has no relay left to travel
    // through.
    EXPECT_EQ(onMaster.gestures, 2);
    // The counters were declared after the LaidOut object and die before it, so they must be
    // detached while they still exist.
    output.removeListener(&onOutput);
    master.removeListener(&onMaster);
}

// A session restored between the binding and the first audio block (a standalone's start, a host's restore before
// it plays) sets the target alone: the audio thread's first look at the target leaves it, and the message pass
// brings the host parameter to it. A host move after the binding still reaches the target.
TEST(HostParameterRelays, ATargetRestoredAfterTheBindingKeepsItsValueThroughTheFirstBlock)
{
    // Both runs share the restore to -16.8 dB, which is 43.2 / 72 = 0.6, and differ only in
    // whether the host then moves the master to 0.25. Each needs a new LaidOut, since the case
    // concerns the first push after a binding.
    for (const bool hostMoves : {false, true})
    {
        SCOPED_TRACE(hostMoves ? "the host moved the master" : "only the target was restored");
        LaidOut l;
        auto& master = *l.params.master;
        auto& output = *l.params.output;
        const int relay = l.relays.addRelay("master");
        l.relays.bind(relay, "output", "Output");
        output.setValueNotifyingHost(output.convertTo0to1(-16.8f));
        if (hostMoves)
            master.setValueNotifyingHost(0.25f);
        l.relays.pushToTargets();
        const float expected =
            hostMoves ? output.convertTo0to1(output.convertFrom0to1(0.25f)) : output.convertTo0to1(-16.8f);
        EXPECT_FLOAT_EQ(valueOf(output), expected);
        l.relays.syncOnMessageThread();
        EXPECT_FLOAT_EQ(valueOf(master), valueOf(output));
        // A second push, after both sides agree, must not bring back a value from before the
        // restore.
        l.relays.pushToTargets();
        EXPECT_FLOAT_EQ(valueOf(output), expected);
    }
}

TEST(HostParameterRelays, NameFollowingHostParameterTakesTheTargetsName)
{
    juce::AudioProcessorParameter* hostRaw = nullptr;
    TestProcessor processor;
    ParameterStore store;
    ParamSet visible{&processor, "PARAMS"};
    ParamSet hidden{&store, "PARAMS"};
    auto* host = new HostParameter("macro", "Macro", HostParameter::followsTargetName, nullptr);
    hostRaw = host;
    // The processor takes ownership of the raw pointer, as JUCE's addParameter does, so nothing
    // here deletes it.
    processor.addParameter(host);
    visible.add(*host, ParamSet::plain, Traits::transientValue(), 0.0f);
    auto level = drums::levelParameter("level", "Level", 6.0f, 0.0f);
    // The set gets its reference before release() empties the smart pointer on the next line and
    // hands the parameter to the store.
    hidden.add(*level, ParamSet::plain, Traits::slot(), 0.0f);
    store.addParameter(level.release());

    HostParameters relays(processor, visible, hidden);
    const int r = relays.addRelay("macro");
    relays.bind(r, "level", "Kick Volume");
    EXPECT_EQ(hostRaw->getName(64), "Kick Volume");
    // The length limit applies to the borrowed name too: four characters of "Kick Volume" leave
    // "Kick".
    EXPECT_EQ(hostRaw->getName(4), "Kick");
    EXPECT_EQ(hostRaw->getText(0.5f, 64), "50 %"); // kind 0 keeps its own texts
    EXPECT_TRUE(relays.takeHostInfoChanged());
    // An id that the hidden set does not know unbinds the relay. The name passed with it is not
    // used, the host parameter returns to its own, and the target becomes null.
    relays.bind(r, "unknown", "Ignored");
    EXPECT_EQ(hostRaw->getName(64), "Macro");
    EXPECT_EQ(relays.relay(r).target(), nullptr);
}

} // namespace
} // namespace halvek::test
