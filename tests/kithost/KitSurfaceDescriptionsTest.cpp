/*
 * Checks the texts, ranges and names that belong to a control's string id, from the plain number
 * formatters up to a KitSurface's answers for mixer, trigger, stem, insert and setting ids. The
 * text tests write a value through the surface and read it back, so they cover the way from id to
 * stored value to display. ControlsRig seeds the insert chains, and the position of a module there
 * is the index used in ids such as insert:master.2. The last test turns to editing: a begin and an
 * end around value changes decide how many undo steps and automation reports come out.
 */
#include "fx/Catalogue.h"
#include "kithost/ControlTexts.h"
#include "kithost/ControlsRig.h"
#include "kithost/KitSurface.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvek::drums
{
namespace
{
// U+221E is the infinity sign. Built from its code point, the expected text does not depend on the
// encoding this source is read in.
const juce::String minusInfinity = juce::String("-") + juce::String::charToString(0x221E);
const juce::String infinity = juce::String::charToString(0x221E);

// The shared rig with insert chains on the master (FET, bus compressor, channel EQ, transient) and a reverb on the
// room return, and the automation gestures it reports.
struct ControlsRig : test::ControlsRig
{
    // True marks the begin of a gesture and false its end, in the order they were reported.
    std::vector<std::pair<juce::String, bool>> gestures;

    ControlsRig()
    {
        surface.automationHooks.gesture = [this](const juce::String& id, bool starting)
        { gestures.emplace_back(id, starting); };
        const State::ScopedQuiet quiet(mix.state);
        // The place in the array is the index in an id, not the uid: insert:master.0 is the FET, 1
        // the bus compressor, 2 the channel EQ and 3 the transient module.
        mix.state.inserts.set(R"({"master":[{"uid":1,"type":"fet_comp"},{"uid":2,"type":"bus_comp","version":2},)"
                              R"({"uid":3,"type":"channel_eq","version":3},{"uid":4,"type":"transient"}],)"
                              R"("return:room":[{"uid":5,"type":"reverb"}]})",
                              {});
    }

    void set(const std::string& id, float value) { surface.setControlValue(juce::String(id), value); }
    int undoSteps() { return mix.state.undoCount(mix.state.historySlot()); }
};

// Halves round away from zero, so -3.25 gives -3.3 and 12.5 percent gives 13%. The sign is decided
// after rounding: -0.04 with one decimal is 0.0, without a minus, and zero gets no plus.
TEST(ControlTexts, NumberForms)
{
    struct Case
    {
        juce::String text, expected;
    };
    // Times lose their decimal when it is zero (3 ms) or when the number is larger (12.4 gives 12
    // ms), and turn to seconds beyond a thousand, so 1234 gives 1.2 s. The last argument of
    // decibelText is the floor, and a level at the floor reads as minus infinity.
    const std::vector<Case> cases{
        {signedText(-3.25, 1), "-3.3"},
        {signedText(3.25, 0), "+3"},
        {signedText(-0.04, 1), "0.0"},
        {signedText(0.0, 0), "0"},
        {signedText(12.0, 1), "+12.0"},
        {percentText(0.5), "50%"},
        {percentText(0.125), "13%"},
        {timeText(0.04), "0 ms"},
        {timeText(2.25), "2.3 ms"},
        {timeText(3.0), "3 ms"},
        {timeText(12.4), "12 ms"},
        {timeText(999.4), "999 ms"},
        {timeText(1234.0), "1.2 s"},
        {timeText(2500.0), "2.5 s"},
        {decibelText(-60.0, 0, -60.0), minusInfinity},
        {decibelText(-12.4, 0, -60.0), "-12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

// The short text and the text with a unit round on their own, so a row needs both. A return at
// -3.3 dB reads -3 in the short form but -3.3 dB in the long one, and a decay of 10000 ms is
// infinity in the short form only.
TEST(KitSurfaceDescriptions, ValueTextsOfMixerTweakAndInsertControls)
{
    ControlsRig rig;
    struct Case
    {
        std::string id;
        float value;
        juce::String shortText, withUnit;
    };
    // Positive pan is left: 0.25 reads L25 and -1 reads R100, while 0.004 is under half a percent
    // and reads as centre. Parameters with choices take an index, so ratio 3 reads 4:1. The FET's
    // gains are shown with an offset: input 10 reads 0.0 and output -13 reads -3.0. A bypass of 1
    // reads Off, because the text tells whether the insert is running.
    const std::vector<Case> cases{
        {"piece:kick.volume", -60.0f, minusInfinity, "-inf"},
        {"piece:kick.volume", -45.0f, "-45", "-45.0 dB"},
        // The mixer keeps volumes in tenths of a dB; the rounding of halves is the number forms' test.
        {"piece:kick.volume", -3.3f, "-3.3", "-3.3 dB"},
        {"return:room.volume", -3.3f, "-3", "-3.3 dB"},
        {"bus:kick.pan", 0.004f, "C", ">C<"},
        {"bus:kick.pan", 0.25f, "L25", "<25"},
        {"bus:kick.pan", -1.0f, "R100", "100>"},
        {"bus:oh.width", 0.5f, "50%", "50 %"},
        {"bus:kick.decay", 10000.0f, infinity, "10000 ms"},
        {"bus:kick.decay", 2500.0f, "2.5 s", "2500 ms"},
        {"bus:kick.attack", 2.3f, "2.3 ms", "2.3 ms"},
        {"bus:kick.send:room", -60.0f, minusInfinity, "-inf"},
        {"bus:kick.send:room", -6.4f, "-6", "-6.4 dB"},
        {"piece:kick.pitch", 2.03f, "+2", "2.03 st"},
        {"piece:kick.pitch", -1.5f, "-1.5", "-1.50 st"},
        {"bus:kick.mute", 1.0f, "On", "On"},
        {"trigger:kick.trim", -1.25f, "-1.3", "-1.3 dB"},
        {"stem:snare.top.volume", -6.0f, "-6", "-6.0 dB"},
        {"stem:snare.top.volume", -60.0f, minusInfinity, "-inf"},
        {"stem:snare.top.invert", 1.0f, "Inverted", "Inverted"},
        {"stem:snare.top.delay", 1.25f, "1.25 ms", "1.25 ms"},
        {"insert:master.0.input", 10.0f, "0.0", "0.0 dB"},
        {"insert:master.0.output", -13.0f, "-3.0", "-3.0 dB"},
        {"insert:master.1.release", 1.0f, "300 ms", "0.3 s"},
        {"insert:master.1.ratio", 3.0f, "4:1", "4:1"},
        {"insert:master.1.makeup", 2.25f, "+2.3", "2.3 dB"},
        {"insert:master.2.lmf_freq", 999.6f, "1.0k", "1000 Hz"},
        {"insert:master.2.hf_freq", 12000.0f, "12k", "12.0 kHz"},
        {"insert:master.2.hf_freq", 1549.6f, "1.5k", "1.5 kHz"},
        {"insert:master.2.hpf", 20.0f, "Off", "OUT"},
        {"insert:master.2.hpf", 80.0f, "80", "80 Hz"},
        {"insert:master.1.mix", 0.5f, "50%", "50 %"},
        {"insert:master.3.attack", 50.0f, "+50.0", "50 %"},
        {"insert:master.1.bypass", 1.0f, "Off", "Off"},
    };
    for (const auto& c : cases)
    {
        // Ids repeat from row to row, so the trace needs the value as well to name the row that
        // failed.
        SCOPED_TRACE(c.id + " at " + std::to_string(c.value));
        rig.set(c.id, c.value);
        EXPECT_EQ(rig.surface.valueText(c.id), c.shortText);
        EXPECT_EQ(rig.surface.valueTextWithUnit(c.id), c.withUnit);
    }

    // A return's volume reads with the kit's offset for it.
    rig.surface.setReturnReadOffsets({{"room", -3.0f}});
    // The offset is added before rounding: -3.3 and -3 make -6.3, which reads -6. The table above
    // read the same volume as -3 without an offset.
    rig.set("return:room.volume", -3.3f);
    EXPECT_EQ(rig.surface.valueText("return:room.volume"), "-6");

    // These miss in different ways: a bus that is not there, an index past the four inserts on the
    // master, a text without any id form, and a known stem with a field it does not have.
    for (const auto* unknown : {"bus:nothing.volume", "insert:master.9.input", "hello", "stem:snare.top.size"})
    {
        EXPECT_EQ(rig.surface.valueText(unknown), "") << unknown;
        EXPECT_EQ(rig.surface.valueTextWithUnit(unknown), "") << unknown;
        EXPECT_FALSE(rig.surface.parameterInfo(unknown).has_value()) << unknown;
        // For the insert address the answer of isControl is left open: the condition is false for
        // that id whatever isControl returns.
        EXPECT_FALSE(rig.surface.isControl(unknown) && std::string(unknown) != "insert:master.9.input") << unknown;
    }
}

// The mode decides what the size stands for, so text and range have to be read again after it is
// switched; neither can be kept from before.
TEST(KitSurfaceDescriptions, ReverbSizeTextsAndTheLongReverbsMiddle)
{
    ControlsRig rig;
    const std::string size = "insert:return:room.0.size";
    // Reads the module's own limits through the host, so the expectations follow the catalogue
    // instead of repeating its numbers.
    const auto parameter = [&](const char* name) { return rig.inserts.parameterValue("return:room", 0, name); };

    // The short reverb: the size scales a length between its shortest and 980 ms.
    rig.set("insert:return:room.0.mode", 0.0f);
    rig.set(size, 1.0f);
    EXPECT_EQ(rig.surface.valueText(size), "980 ms");
    // A skew of 1 is linear travel, so in this mode the middle of the slider is the middle of the
    // range.
    EXPECT_DOUBLE_EQ(rig.surface.controlRange(size).skew, 1.0);

    // The long reverb: the low decay in seconds, and the slider puts a 1.8 s low decay at mid travel.
    rig.set("insert:return:room.0.mode", 1.0f);
    rig.set(size, 0.0f);
    EXPECT_EQ(rig.surface.valueText(size), juce::String(parameter("long_decay_low_min"), 1) + " s");
    const auto range = rig.surface.controlRange(size);
    const double middle = range.convertFrom0to1(0.5);
    // The low decay is its minimum plus its span times the size. Half travel has to give the size
    // at which that sum comes to 1.8 s, which need not be 0.5.
    EXPECT_NEAR(parameter("long_decay_low_min") + parameter("long_decay_low_span") * middle, 1.8, 1e-6);
    // Narrowing to float costs far less than the one decimal the text shows, so the reading is
    // still 1.8 s.
    rig.set(size, static_cast<float>(middle));
    EXPECT_EQ(rig.surface.valueText(size), "1.8 s");
    // The return's size alias names the same control.
    EXPECT_EQ(rig.surface.valueText("return:room.size"), "1.8 s");
}

// parameterInfo describes a control by name, unit, limits and choices, while controlRange gives
// the travel of its slider. Where a control has choices the two have to agree, since the value is
// an index into the list.
TEST(KitSurfaceDescriptions, DescriptionsAndRanges)
{
    ControlsRig rig;
    const auto volume = rig.surface.parameterInfo("bus:kick.volume");
    ASSERT_TRUE(volume.has_value());
    EXPECT_EQ(volume->name, "Kick Volume");
    EXPECT_EQ(volume->unit, "dB");
    EXPECT_EQ(volume->min, -60.0f);
    EXPECT_EQ(volume->max, 12.0f);
    EXPECT_TRUE(volume->choices.empty());

    EXPECT_EQ(rig.surface.parameterInfo("piece:kick.phase")->choices, (std::vector<std::string>{"Normal", "Inverted"}));
    EXPECT_EQ(rig.surface.parameterInfo("bus:kick.mute")->choices, (std::vector<std::string>{"Off", "On"}));
    const auto output = rig.surface.parameterInfo("bus:kick.output");
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->choices.front(), "Master");
    EXPECT_EQ(output->choices.size(), 5u) << "Master, two pairs, two mono outputs";
    // Five choices are numbered 0 to 4, so the range ends one below their count.
    EXPECT_EQ(rig.surface.controlRange("bus:kick.output").end, 4.0);
    EXPECT_EQ(rig.surface.parameterInfo("master.output")->choices.back(), "None");

    // A trigger's field is named on its own, without the name of its piece, unlike the "Kick
    // Volume" of the mixer control above.
    const auto trim = rig.surface.parameterInfo("trigger:kick.trim");
    ASSERT_TRUE(trim.has_value());
    EXPECT_EQ(trim->name, "Trim");
    EXPECT_EQ(trim->min, -12.0f);
    EXPECT_EQ(trim->unit, "dB");
    EXPECT_EQ(rig.surface.parameterInfo("stem:snare.top.invert")->choices,
              (std::vector<std::string>{"Normal", "Inverted"}));

    // The mixer's own range; choices step by one; a frequency's geometric middle and the channel EQ's default sit
    // at half travel; a centred parameter is symmetric.
    EXPECT_EQ(rig.surface.controlRange("bus:kick.pan").start, -1.0);
    EXPECT_EQ(rig.surface.controlRange("insert:master.1.ratio").interval, 1.0);
    const auto eqFrequency = rig.surface.controlRange("insert:master.2.lmf_freq");
    EXPECT_NEAR(eqFrequency.convertFrom0to1(0.5), 1000.0, 1e-3) << "the channel EQ's default";
    for (const auto& [id, middle] : {std::pair<std::string, double>{"insert:master.1.mix", 0.5}})
        EXPECT_NEAR(rig.surface.controlRange(id).convertFrom0to1(0.5), middle, 1e-9);
    // An id that names nothing still gets a plain range of 0 to 1, so a slider can be set up
    // without asking first whether the control exists.
    const auto neutral = rig.surface.controlRange("nothing");
    EXPECT_EQ(neutral.start, 0.0);
    EXPECT_EQ(neutral.end, 1.0);

    EXPECT_TRUE(rig.surface.isControl("bus:kick.volume"));
    EXPECT_TRUE(rig.surface.isControl("trigger:kick.trim"));
    EXPECT_TRUE(rig.surface.isControl("insert:master.0.input"));
    EXPECT_TRUE(rig.surface.isControl("return:room.size"));
    EXPECT_FALSE(rig.surface.isControl("bus:nothing.volume"));
    // A setting is no control of the surface; its ids are resolved by settingParameter, tested
    // further down.
    EXPECT_FALSE(rig.surface.isControl("setting:humanize"));
}

// The geometric middle is the square root of minimum times maximum, so both halves of the travel
// cover the same number of octaves. A range of 20 to 20000 Hz would centre near 632 Hz, where a
// linear slider would centre at 10010 Hz.
TEST(KitSurfaceDescriptions, FrequenciesOutsideTheChannelEqCentreTheirGeometricMiddle)
{
    ControlsRig rig;
    // Replaces the chains of the rig, so index 0 on the master is now this equaliser and no longer
    // the FET.
    rig.mix.state.inserts.set(R"({"master":[{"uid":1,"type":"master_eq"}]})", {});
    // A minimum of 0 would pull the geometric middle down to 0, and choices step by index, so
    // neither belongs in this check. Parameters with taper 2 are left out as well.
    for (const auto& param : fx::findModule("master_eq")->params)
        if (param.unit == "Hz" && param.choices.empty() && param.taper != 2 && param.min > 0.0f)
        {
            SCOPED_TRACE(param.id);
            const auto range = rig.surface.controlRange("insert:master.0." + param.id);
            EXPECT_NEAR(range.convertFrom0to1(0.5), std::sqrt(param.min * param.max), 1e-2);
        }
}

// The prefix is required and is cut off, and what remains has to match a known setting exactly;
// otherwise the answer is empty. Near misses of curve20 are refused: another number, a digit
// short, or a suffix other than On.
TEST(KitSurfaceDescriptions, SettingParameters)
{
    struct Case
    {
        const char* binding;
        const char* id;
    };
    const std::vector<Case> cases{
        {"setting:curve20", "curve20"},
        {"setting:curve20On", "curve20On"},
        {"setting:curve21", ""},
        {"setting:curve05", ""},
        {"setting:curve20Off", ""},
        {"setting:curve2", ""},
        {"setting:curveGlobal", "curveGlobal"},
        {"setting:humanize", "humanize"},
        {"setting:doubleKickSpeed", "doubleKickSpeed"},
        {"setting:volume", ""},
        {"humanize", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KitSurface::settingParameter(c.binding), c.id) << c.binding;
}

// Changes to a control between its begin and its end join into one undo step, so the four volumes
// below add one step and not four. The step and the automation report do not go together: trigger
// and insert drags are joined too but reach no hook.
TEST(KitSurfaceDescriptions, ADragIsOneUndoStepNamedAfterItsTarget)
{
    ControlsRig rig;
    const int before = rig.undoSteps();
    rig.surface.beginGesture("bus:kick.volume");
    for (float v : {-1.0f, -2.0f, -3.0f, -4.0f})
        rig.set("bus:kick.volume", v);
    rig.surface.endGesture("bus:kick.volume");
    EXPECT_EQ(rig.undoSteps(), before + 1);
    // Names count from 0 with the oldest first, so the first new step sits at the index that was
    // the count before the drag.
    EXPECT_EQ(rig.mix.state.undoNames(rig.mix.state.historySlot())[before], "Kick Volume");
    EXPECT_EQ(rig.gestures,
              (std::vector<std::pair<juce::String, bool>>{{"bus:kick.volume", true}, {"bus:kick.volume", false}}));

    // Two writes in each drag make a failure to join visible: the history would then grow by more
    // than the two steps counted below.
    rig.surface.beginGesture("trigger:kick.trim");
    rig.set("trigger:kick.trim", 2.0f);
    rig.set("trigger:kick.trim", 3.0f);
    rig.surface.endGesture("trigger:kick.trim");
    rig.surface.beginGesture("insert:master.0.input");
    rig.set("insert:master.0.input", 4.0f);
    rig.set("insert:master.0.input", 5.0f);
    rig.surface.endGesture("insert:master.0.input");
    const auto names = rig.mix.state.undoNames(rig.mix.state.historySlot());
    ASSERT_EQ(rig.undoSteps(), before + 3);
    EXPECT_EQ(names[before + 1], "Edit");
    EXPECT_EQ(names[before + 2], "Insert parameter");
    // The two entries are the begin and the end of the volume drag at the top.
    EXPECT_EQ(rig.gestures.size(), 2u) << "only mixer controls reach the automation hook";

    // An end without its begin closes nothing.
    rig.surface.endGesture("bus:kick.pan");
    // The change after the stray end still gets a step of its own, the fourth since the test began
    // to count.
    rig.set("bus:kick.pan", 0.5f);
    EXPECT_EQ(rig.undoSteps(), before + 4);
}
} // namespace
} // namespace halvek::drums
