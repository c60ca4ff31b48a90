/*
 * Builds the table of insert modules, a record per type with its id, kind, version, factory and
 * parameters, and answers lookups on it. Small helpers assemble the records: num and choice make
 * parameters, wrappers such as logTaper mark them, entry gathers them and compressor adds the
 * gain-reduction displays. catalogue() makes a fresh list, while modules() keeps one that
 * findModule and insertMenuGroups hand out pointers into. The upgrade functions find settings by
 * parameter id, and a choice is stored as a position in its labels, so ids and label order must
 * stay stable or come with a higher version and an upgrade.
 */
#include "fx/Catalogue.h"

#include "fx/ModuleFactories.h"
#include "fx/ParameterValues.h"
#include "platform/ProcessServices.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace halvek::fx
{
namespace
{
// Makes a continuous control. The marks it leaves alone (panel, advanced, taper, outEnd) keep
// ParamInfo's own defaults until a wrapper below sets them. The unit is a label and says nothing
// about the scale: Mix runs from 0 to 1 with the unit "%", while Transient's Attack runs from -100
// to 100 with the same unit.
ParamInfo num(std::string id, std::string name, float min, float max, float def, std::string unit = {})
{
    ParamInfo p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.min = min;
    p.max = max;
    p.defaultValue = def;
    p.unit = std::move(unit);
    return p;
}

// Makes a stepped control whose value is a position in labels, counted from 0: five labels give
// the range 0 to 4. def is such a position too, so FET Comp's ratio default of 0 is "4:1". A label
// inserted ahead of others shifts the meaning of stored values, which then need converting as in
// upgradeBusComp.
ParamInfo choice(std::string id, std::string name, float def, std::vector<std::string> labels, std::string unit = {})
{
    // The size has to be read before labels is moved into the record below; an emptied list would
    // give a maximum of -1.
    ParamInfo p =
        num(std::move(id), std::move(name), 0.0f, static_cast<float>(labels.size()) - 1.0f, def, std::move(unit));
    p.choices = std::move(labels);
    return p;
}

// A voicing or fine-tuning control kept off the main panel.
ParamInfo advanced(ParamInfo p)
{
    // Two separate marks, since a control can be off the panel without being advanced: the magneto
    // entry's Quality clears panel alone.
    p.panel = false;
    p.advanced = true;
    return p;
}

// Changes the taper mark alone; minimum, maximum and default stay in plain units such as Hz. The
// ranges passed here start above zero, which a logarithmic scale needs. This wrapper, outAt and
// advanced write different fields, so they can be nested in either order.
ParamInfo logTaper(ParamInfo p)
{
    p.taper = 1;
    return p;
}

// Stores which end of the range a control is marked with. The entries pass 1 or 2: the EQ's High
// Pass has 1 and rests at the bottom of its range, 20 Hz, and its Low Pass has 2 and rests at the
// top, 20000 Hz.
ParamInfo outAt(std::int32_t end, ParamInfo p)
{
    p.outEnd = end;
    return p;
}

std::vector<MeterInfo> gainReductionMeter()
{
    return {{"gr", "Gain reduction", "dB"}};
}

// Uses the same id, "gr", as the meter above. The two live in separate lists of the record, so the
// ids don't clash there.
std::vector<SlotInfo> gainReductionHistory()
{
    return {{"gr", "Gain reduction", 1}};
}

// Fills the fields that a module of whatever kind has. Meters, histories, assets and the upgrade
// function are not arguments; an entry that needs them sets them on the returned record before it
// goes into the list.
ModuleInfo entry(std::string id, std::string name, ModuleKind kind, std::int32_t version, ModuleFactory factory,
                 std::vector<ParamInfo> params)
{
    ModuleInfo info;
    info.id = std::move(id);
    info.name = std::move(name);
    info.kind = kind;
    info.version = version;
    info.factory = factory;
    info.params = std::move(params);
    return info;
}

// Takes the finished record by value and returns it with the gain-reduction meter, so it can be
// wrapped around entry() in one expression. It assigns the meter list instead of adding to it, so
// meters set earlier would be lost. With keepsHistory false the histories stay as entry() left
// them.
ModuleInfo compressor(ModuleInfo info, bool keepsHistory = true)
{
    info.meters = gainReductionMeter();
    if (keepsHistory)
        info.histories = gainReductionHistory();
    return info;
}

// Version 1 stored the ratio as one of three steps; version 2 has six, of
// which the old three are "2:1", "4:1" and "10:1".
void upgradeBusComp(int fromVersion, std::map<std::string, float>& params)
{
    // Keeps the conversion from running on current settings: a version 2 ratio of 3 ("4:1") would
    // be clamped to 2 and come out as 5 ("10:1").
    if (fromVersion >= 2)
        return;
    // Settings without a stored ratio are left without one; nothing is inserted here.
    const auto ratio = params.find("ratio");
    if (ratio == params.end())
        return;
    // Clamping before rounding brings a stray value to one of the old steps, so 7 counts as 2 and
    // 0.4 as 0, and the result below stays within the six new positions.
    const float rounded = std::round(std::clamp(ratio->second, 0.0f, 2.0f));
    // The old steps 0, 1 and 2 become 1, 3 and 5, where the new label list has "2:1", "4:1" and
    // "10:1".
    ratio->second = 2.0f * rounded + 1.0f;
}

// The former second voicing is gone; its settings play through the first,
// whose mid-band Q ran the other way before version 2.
void upgradeChannelEq(int fromVersion, std::map<std::string, float>& params)
{
    // Position 1 of the voicing list is in use again in version 3, with another meaning. Without
    // this test a current setting of 1 would be reset to 0.
    if (fromVersion >= 3)
        return;
    // A voicing that is missing or rounds to something other than 1 needs no change, and the Q
    // values are then left alone as well. Rounding makes a stored 0.9 count as 1.
    const auto voicing = params.find("voicing");
    if (voicing == params.end() || std::round(voicing->second) != 1.0f)
        return;
    // Settings from version 2 skip this step and just have their voicing reset, since their Q
    // already runs the right way.
    if (fromVersion < 2)
    {
        for (const char* key : {"lmf_q", "hmf_q"})
        {
            // try_emplace keeps a stored Q and inserts 1, the control's default, where there is
            // none. A missing Q must be turned round too: it was heard as 1 on the old scale and
            // has to become 2 on the new one.
            auto [q, inserted] = params.try_emplace(key, 1.0f);
            // Mirrors the range 0.5 to 2.5 onto itself around 1.5: 0.5 becomes 2.5, 1 becomes 2
            // and 1.5 stays. The clamp keeps the result within the control's range even for a
            // stray stored value.
            q->second = 3.0f - std::clamp(q->second, 0.5f, 2.5f);
        }
    }
    voicing->second = 0.0f;
}
} // namespace

// Lists the default values in the order of params, so a position in the result is the position of
// the parameter. Moving a parameter within an entry moves its value here too. A module without
// parameters gives an empty vector.
std::vector<float> ModuleInfo::defaults() const
{
    std::vector<float> values;
    values.reserve(params.size());
    for (const auto& p : params)
        values.push_back(p.defaultValue);
    return values;
}

// A module type becomes available by defining its make function (declared in
// ModuleFactories.h) beside the module and naming it in place of the entry's
// null factory; the module-contract tests then cover it.
std::vector<ModuleInfo> catalogue()
{
    using K = ModuleKind;
    std::vector<ModuleInfo> entries;
    // The number of entries below. It only saves reallocations: a longer list would still work,
    // because pointers to entries are taken later, from the finished vector that modules() holds.
    entries.reserve(25);

    // Wrappers work from the inside out: for Harmonics, num makes the control, outAt marks its end
    // and advanced takes it off the panel. The defaults() of this entry are 10, -10, 4, 7, 0, 1, 0
    // and 0, the two advanced controls included.
    entries.push_back(compressor(entry("fet_comp", "FET Comp", K::Dynamics, 1, makeFetComp,
                                       {
                                           num("input", "Input", -10, 40, 10, "dB"),
                                           num("output", "Output", -40, 10, -10, "dB"),
                                           num("attack", "Attack", 1, 7, 4),
                                           num("release", "Release", 1, 7, 7),
                                           choice("ratio", "Ratio", 0, {"4:1", "8:1", "12:1", "20:1", "All"}),
                                           num("mix", "Mix", 0, 1, 1, "%"),
                                           advanced(choice("voicing", "Voicing", 0, {"Hardware", "Riredid"})),
                                           advanced(outAt(1, num("harmonics", "Harmonics", -24, 12, 0, "dB"))),
                                       })));

    {
        // Held in a local so that the upgrade function can be set before the record moves into the
        // list. Version 2 and the order of the ratio labels belong together: upgradeBusComp counts
        // on "2:1", "4:1" and "10:1" being at positions 1, 3 and 5.
        auto bus = compressor(entry("bus_comp", "Bus Comp", K::Dynamics, 2, makeBusComp,
                                    {
                                        num("threshold", "Threshold", -20, 20, 13, "dB"),
                                        choice("ratio", "Ratio", 3, {"1.5:1", "2:1", "3:1", "4:1", "5:1", "10:1"}),
                                        choice("attack", "Attack", 3, {"0.1", "0.3", "1", "3", "10", "30"}, "ms"),
                                        choice("release", "Release", 4, {"0.1", "0.3", "0.6", "1.2", "Auto"}, "s"),
                                        num("makeup", "Makeup", 0, 20, 0, "dB"),
                                        num("mix", "Mix", 0, 1, 1, "%"),
                                        advanced(choice("voicing", "Voicing", 0, {"Hardware", "Riredid"})),
                                        advanced(choice("release_1600", "Release 1.6 s", 0, {"Off", "On"})),
                                    }));
        bus.upgrade = upgradeBusComp;
        entries.push_back(std::move(bus));
    }

    // The ratio default of 3 is "4:1" here and in Bus Comp, but position 3 in FET Comp is "20:1".
    // A position has a meaning only with the label list of its own module, so values can't be
    // carried from one compressor to another by id.
    entries.push_back(
        compressor(entry("dist_comp", "Dist Comp", K::Dynamics, 1, makeDistComp,
                         {
                             num("input", "Input", 0, 40, 20, "dB"),
                             num("attack", "Attack", 0, 10, 5),
                             num("release", "Release", 0, 10, 5),
                             num("output", "Output", -20, 20, 0, "dB"),
                             choice("ratio", "Ratio", 3, {"1:1", "2:1", "3:1", "4:1", "6:1", "10:1", "20:1", "Nuke"}),
                             choice("hp", "Detector HP", 0, {"Off", "On"}),
                             choice("band", "Detector Band", 0, {"Off", "On"}),
                             choice("audio", "Audio", 0, {"Clean", "Dist 2", "Dist 3"}),
                             num("mix", "Mix", 0, 1, 1, "%"),
                         })));

    // Gain and Peak Reduction are plain scales from 0 to 100 without a unit, and the default gain
    // of 50 is the middle of its scale, not a level in dB.
    entries.push_back(compressor(entry("tube_opto", "Tube Opto", K::Dynamics, 1, makeTubeOpto,
                                       {
                                           num("gain", "Gain", 0, 100, 50),
                                           num("peak", "Peak Reduction", 0, 100, 40),
                                           num("mix", "Mix", 0, 1, 1, "%"),
                                           num("emphasis", "HF Emphasis", 0, 100, 0),
                                       })));

    // The Mode switch has the id "limit". Code that looks for a setting has to use the id, as the
    // upgrade functions do; the name is for display and can differ from it.
    entries.push_back(compressor(entry("solid_opto", "Solid Opto", K::Dynamics, 1, makeSolidOpto,
                                       {
                                           num("gain", "Gain", 0, 100, 50),
                                           num("peak", "Peak Reduction", 0, 100, 40),
                                           choice("limit", "Mode", 0, {"Comp", "Limit"}),
                                           num("mix", "Mix", 0, 1, 1, "%"),
                                       })));

    // The control shown as Compression has the id "ratio" and holds the number itself, 1 to 20. In
    // the compressors with stepped ratios the same id holds a position, so 4 is 4:1 here and "All"
    // in FET Comp.
    entries.push_back(compressor(entry("vca_160", "VCA 160", K::Dynamics, 1, makeVca160,
                                       {
                                           num("threshold", "Threshold", -40, 20, 0, "dB"),
                                           logTaper(num("ratio", "Compression", 1, 20, 4, ":1")),
                                           num("output", "Output", -20, 20, 0, "dB"),
                                           choice("overeasy", "OverEasy", 0, {"Off", "On"}),
                                           num("mix", "Mix", 0, 1, 1, "%"),
                                       })));

    // The switch positions have no regular step: the ratio default of 2 is "3:1", and the next
    // position is "5:1". The decay default of 2 is "0.4" s.
    entries.push_back(compressor(entry("broadcast_comp", "Broadcast Comp", K::Dynamics, 1, makeBroadcastComp,
                                       {
                                           num("threshold", "Threshold", -8, 24, 8, "dBm"),
                                           choice("ratio", "Ratio", 2, {"1:1", "2:1", "3:1", "5:1", "Lim"}),
                                           choice("decay", "Decay", 2, {"0.1", "0.2", "0.4", "0.8", "1.6", "3.2"}, "s"),
                                           outAt(1, num("gate", "Gate Threshold", 0, 10, 0)),
                                           num("output", "Output", -10, 20, 0, "dB"),
                                           num("mix", "Mix", 0, 1, 1, "%"),
                                           num("attenuation", "Gate Attenuation", -50, -20, -30, "dB"),
                                       })));

    // The parameter list is the same whatever Mode is set to; nothing in the record ties a control
    // such as Range to a mode.
    entries.push_back(compressor(entry("dyna_430", "Dyna 430", K::Dynamics, 1, makeDyna430,
                                       {
                                           choice("mode", "Mode", 0, {"Comp", "Limit", "Expand", "Gate"}),
                                           num("threshold", "Threshold", -40, 20, 0, "dB"),
                                           logTaper(num("ratio", "Ratio", 1, 20, 4, ":1")),
                                           num("release", "Release", 0, 10, 4),
                                           num("range", "Range", -80, 0, -40, "dB"),
                                           num("output", "Output", -20, 20, 0, "dB"),
                                           num("mix", "Mix", 0, 1, 1, "%"),
                                       })));

    // The defaults of the switches read as 1 ms attack (position 3), "4:1" (3), 0.2 s release (2),
    // and the first label of Knee, Thrust and Type.
    entries.push_back(
        compressor(entry("thrust_comp", "Thrust Comp", K::Dynamics, 1, makeThrustComp,
                         {
                             num("threshold", "Threshold", -20, 10, -6, "dB"),
                             choice("attack", "Attack", 3, {"0.03", "0.1", "0.3", "1", "3", "10", "30"}, "ms"),
                             choice("ratio", "Ratio", 3, {"1.5:1", "2:1", "3:1", "4:1", "6:1", "10:1", "Inf"}),
                             choice("release", "Release", 2, {"0.05", "0.1", "0.2", "0.5", "1", "2"}, "s"),
                             choice("knee", "Knee", 0, {"Hard", "Med", "Soft"}),
                             choice("thrust", "Thrust", 0, {"Norm", "Med", "Loud"}),
                             choice("type", "Type", 0, {"New", "Old"}),
                             num("makeup", "Makeup", -10, 20, 0, "dB"),
                             num("mix", "Mix", 0, 1, 1, "%"),
                         })));

    // The time constant's labels start at "1" but its positions at 0, so the default of 1 is the
    // setting labelled "2".
    entries.push_back(compressor(entry("vari_mu", "Vari-Mu 670", K::Dynamics, 1, makeVariMu,
                                       {
                                           num("input", "Input", -10, 20, 0, "dB"),
                                           num("threshold", "Threshold", 0, 10, 4),
                                           choice("time", "Time Constant", 1, {"1", "2", "3", "4", "5", "6"}),
                                           num("output", "Output", -20, 10, 0, "dB"),
                                           num("mix", "Mix", 0, 1, 1, "%"),
                                       })));

    // The only compressor without a gain-reduction history.
    entries.push_back(compressor(
        entry("diode_609", "Diode 609", K::Dynamics, 1, makeDiode609,
              {
                  num("comp_threshold", "Comp Threshold", -20, 10, -6, "dB"),
                  choice("ratio", "Ratio", 2, {"1.5:1", "2:1", "3:1", "4:1", "6:1"}),
                  choice("comp_recovery", "Comp Recovery", 1, {"100 ms", "400 ms", "800 ms", "1.5 s", "A1", "A2"}),
                  outAt(2, num("limit_threshold", "Limit Threshold", 4, 16, 16, "dB")),
                  choice("limit_recovery", "Limit Recovery", 1, {"50 ms", "100 ms", "200 ms", "800 ms", "A1", "A2"}),
                  num("gain", "Gain", 0, 20, 0, "dB"),
                  num("mix", "Mix", 0, 1, 1, "%"),
              }),
        false));

    entries.push_back(compressor(entry("photo_comp", "Photo Comp", K::Dynamics, 1, makePhotoComp,
                                       {
                                           num("compression", "Compression", 0, 10, 4),
                                           num("slope", "Slope", 0, 10, 4),
                                           num("attack", "Attack", 0, 10, 3),
                                           num("release", "Release", 0, 10, 4),
                                           num("gain", "Gain", -10, 20, 0, "dB"),
                                           num("mix", "Mix", 0, 1, 1, "%"),
                                       })));

    {
        // The Q ranges of 0.5 to 2.5 and the default of 1 are the numbers upgradeChannelEq works
        // with. That function leaves settings from version 3 on untouched, so a later change of
        // the voicing labels needs a higher version here and a further step there.
        auto eq = entry("channel_eq", "EQ", K::EQ, 3, makeChannelEq,
                        {
                            logTaper(num("lf_freq", "LF Freq", 30, 450, 200, "Hz")),
                            num("lf_gain", "LF Gain", -12, 12, 0, "dB"),
                            choice("lf_bell", "LF Bell", 0, {"Shelf", "Bell"}),
                            logTaper(num("lmf_freq", "LMF Freq", 200, 2500, 1000, "Hz")),
                            num("lmf_gain", "LMF Gain", -12, 12, 0, "dB"),
                            num("lmf_q", "LMF Q", 0.5f, 2.5f, 1),
                            logTaper(num("hmf_freq", "HMF Freq", 600, 7000, 3000, "Hz")),
                            num("hmf_gain", "HMF Gain", -12, 12, 0, "dB"),
                            num("hmf_q", "HMF Q", 0.5f, 2.5f, 1),
                            logTaper(num("hf_freq", "HF Freq", 1500, 16000, 8000, "Hz")),
                            num("hf_gain", "HF Gain", -12, 12, 0, "dB"),
                            choice("hf_bell", "HF Bell", 0, {"Shelf", "Bell"}),
                            outAt(1, logTaper(num("hpf", "High Pass", 20, 500, 20, "Hz"))),
                            outAt(2, logTaper(num("lpf", "Low Pass", 3000, 20000, 20000, "Hz"))),
                            advanced(choice("black", "Black", 0, {"Brown", "Black"})),
                            choice("analog", "Analog", 1, {"Off", "On"}),
                            advanced(choice("voicing", "Voicing", 0, {"SSL", "Riredid"})),
                        });
        eq.upgrade = upgradeChannelEq;
        entries.push_back(std::move(eq));
    }

    // Of kind Dynamics but not passed through compressor(), so it gets neither the gain-reduction
    // meter nor the history. Its Voicing control has the id "floor" and starts at position 1,
    // "Ideal".
    entries.push_back(entry("transient", "Transient", K::Dynamics, 1, makeTransient,
                            {
                                num("attack", "Attack", -100, 100, 0, "%"),
                                num("sustain", "Sustain", -100, 100, 0, "%"),
                                num("output", "Output", -12, 12, 0, "dB"),
                                choice("mode", "Mode", 0, {"Differential", "Classic"}),
                                advanced(choice("floor", "Voicing", 1, {"Hardware", "Ideal", "Riredid"})),
                            }));

    // Both controls start at 0, the bottom of their ranges, and the second one is kept among the
    // advanced controls.
    entries.push_back(entry("saturation", "Saturation", K::Colour, 1, makeSaturation,
                            {
                                num("amount", "Saturation", 0, 1, 0),
                                advanced(num("comp", "Comp", 0, 1, 0)),
                            }));

    {
        // Quality has to stay the last parameter: its panel mark is cleared through params.back()
        // after the list is built. A control added behind it would be taken off the panel in its
        // place, and Quality would keep the default mark.
        auto magneto =
            entry("magneto", "Dezerir AVE", K::Colour, 1, makeMagneto,
                  {
                      num("drive", "Drive", -12, 24, 0, "dB"),
                      choice("character", "Character", 2, {"Schottky", "Germanium", "Silicon", "Silicon x2", "LED"}),
                      choice("lowcut", "Low Cut", 0, {"Off", "30 Hz", "60 Hz"}),
                      logTaper(num("source", "Source", 50, 2000, 600, "ohm")),
                      choice("low_mode", "Low Mode", 0, {"Clip", "EQ", "Off"}),
                      logTaper(num("low_freq", "Low Freq", 30, 16000, 150, "Hz")),
                      num("low_amount", "Low Amount", -24, 24, 0, "dB"),
                      logTaper(num("low_q", "Low Q", 0.5f, 4, 1.5f)),
                      choice("mid_mode", "Mid Mode", 0, {"Clip", "EQ", "Off"}),
                      logTaper(num("mid_freq", "Mid Freq", 30, 16000, 1000, "Hz")),
                      num("mid_amount", "Mid Amount", -24, 24, 0, "dB"),
                      logTaper(num("mid_q", "Mid Q", 0.5f, 4, 1.5f)),
                      choice("high_mode", "High Mode", 0, {"Clip", "EQ", "Off"}),
                      logTaper(num("high_freq", "High Freq", 30, 16000, 6000, "Hz")),
                      num("high_amount", "High Amount", -24, 24, 0, "dB"),
                      logTaper(num("high_q", "High Q", 0.5f, 4, 1.5f)),
                      choice("overall_mode", "Overall", 0, {"Off", "Flat", "Tilt", "Top"}),
                      num("overall_amount", "Overall Amount", -24, 24, 0, "dB"),
                      num("output", "Output", -24, 12, 0, "dB"),
                      choice("auto_match", "Auto Match", 1, {"Off", "On"}),
                      choice("delta", "Delta", 0, {"Off", "On"}),
                      choice("quality", "Quality", 1, {"Eco", "Normal", "Mastering"}),
                  });
        // Quality is set from the host layers, neither on the panel nor among the advanced controls.
        magneto.params.back().panel = false;
        // The meters are set directly here because this entry does not go through compressor(); it
        // gets no history. The list has one meter for each of the low, mid, high and overall
        // groups of controls, and one more for "removed".
        magneto.meters = {{"removed", "Removed", "dB"},
                          {"low_act", "Low activity", "dB"},
                          {"mid_act", "Mid activity", "dB"},
                          {"high_act", "High activity", "dB"},
                          {"overall_act", "Overall activity", "dB"}};
        entries.push_back(std::move(magneto));
    }

    // Drive runs from 0 to 1 here, in dB in FET Output and Tape, and from 0 to 10 in Line Amp. An
    // id shared between modules does not mean a shared scale.
    entries.push_back(entry("tube_drive", "Tube Drive", K::Colour, 1, makeTubeDrive,
                            {
                                num("drive", "Drive", 0, 1, 0.5f),
                                choice("mode", "Mode", 0, {"Triode", "Pentode"}),
                                num("bias", "Bias", -1, 1, 0),
                                choice("overdrive", "Overdrive", 0, {"Off", "On"}),
                                num("output", "Output", -24, 12, 0, "dB"),
                            }));

    // The defaults of 10 and 21 are the positions of the label "0" in the Input and Trim lists.
    // The steps are uneven, so dB can't be worked out from a position by a fixed factor: Input
    // goes from "0" to "+0.75" between 10 and 11, but from "+3" to "+4" between 14 and 15. Adding
    // a label in front of "0" means moving the default along.
    entries.push_back(
        entry("valve_eq", "Valve EQ", K::EQ, 1, makeValveEq,
              {
                  choice("input", "Input", 10,
                         {"-6.5",  "-6.25", "-6",    "-5.25", "-4.5", "-3.75", "-3", "-2.25", "-1.5", "-0.75", "0",
                          "+0.75", "+1.5",  "+2.25", "+3",    "+4",   "+5",    "+6", "+7",    "+7.5", "+8"},
                         "dB"),
                  num("bass_boost", "Bass Boost", 0, 10, 0),
                  choice("boost_freq", "Boost Freq", 1, {"70", "140"}, "Hz"),
                  choice("hpf", "HPF", 0, {"0", "20", "40"}, "Hz"),
                  num("top_shelf", "Top Shelf", 0, 10, 0),
                  choice("top_freq", "Top Freq", 1, {"0.7", "1.2"}, "kHz"),
                  num("bass_cut", "Bass Cut", 0, 10, 0),
                  choice("cut_freq", "Cut Freq", 1, {"0.4", "1.0"}, "kHz"),
                  num("air", "Air", 0, 10, 0),
                  choice("attitude", "Attitude", 0, {"1", "2", "3", "4", "5", "MAX"}),
                  choice("trim", "Trim", 21,
                         {"-11",   "-10.33", "-9.67", "-9",    "-8.17", "-7.33", "-6.5",  "-6",    "-5.5", "-5",
                          "-4.5",  "-4",     "-3.5",  "-3",    "-2.5",  "-2",    "-1.67", "-1.33", "-1",   "-0.67",
                          "-0.33", "0",      "+0.33", "+0.67", "+1",    "+1.17", "+1.33", "+1.5"},
                         "dB"),
                  choice("pad", "Pad", 0, {"Off", "-6 dB"}),
                  choice("att_comp", "Attitude Comp", 0, {"Off", "On"}),
              }));

    entries.push_back(entry("fet_output", "FET Output", K::Colour, 1, makeFetOutput,
                            {
                                num("drive", "Drive", -12, 18, 0, "dB"),
                            }));

    // The two trims are advanced, so they are missing from the main panel but still take their
    // places in params and in defaults().
    entries.push_back(entry("line_amp", "Line Amp", K::Colour, 1, makeLineAmp,
                            {
                                choice("model", "Model", 0, {"Neve 1073", "API 312 Line", "Neve Master", "CA81"}),
                                num("drive", "Drive", 0, 10, 5),
                                num("output", "Output", -20, 20, 0, "dB"),
                                advanced(num("amp_trim", "Amp Trim", -12, 12, 0, "dB")),
                                advanced(num("transformer_trim", "Transformer Trim", -12, 12, 0, "dB")),
                            }));

    // The six bands sit at fixed frequencies named in the ids; the values are their gains, which
    // start at 0 dB.
    entries.push_back(entry("master_eq", "Master EQ", K::EQ, 1, makeMasterEq,
                            {
                                num("g60", "60 Hz", -6, 6, 0, "dB"),
                                num("g250", "250 Hz", -6, 6, 0, "dB"),
                                num("g600", "600 Hz", -6, 6, 0, "dB"),
                                num("g2k", "2 kHz", -6, 6, 0, "dB"),
                                num("g5k", "5 kHz", -6, 6, 0, "dB"),
                                num("g12k", "12 kHz", -6, 6, 0, "dB"),
                                advanced(choice("voicing", "Voicing", 0, {"API", "Riredid", "Graphic"})),
                            }));

    entries.push_back(entry("tape", "Tape", K::Colour, 1, makeTape,
                            {
                                num("drive", "Drive", 0, 25, 0, "dB"),
                                num("tone", "Tone", 0, 1, 0.5f),
                                num("trim", "Trim", -10, 6, 0, "dB"),
                                advanced(choice("voicing", "Voicing", 0, {"Hysteresis", "Riredid"})),
                                advanced(num("rolloff", "HF Rolloff", 12000, 20000, 20000, "Hz")),
                            }));

    // Mode, Size and Mix are the panel's controls. The rest are advanced, named after the two
    // characters they belong to, and still count as parameters: defaults() returns 28 values for
    // this entry.
    entries.push_back(
        entry("reverb", "Reverb", K::Space, 1, makeReverb,
              {
                  choice("mode", "Character", 0, {"Short", "Long"}),
                  num("size", "Size", 0, 1, 0.5f),
                  num("mix", "Mix", 0, 1, 1, "%"),
                  advanced(num("short_gain", "Short Gain", -40, 0, -20.8f, "dB")),
                  advanced(num("short_delay", "Short Delay", 0, 60, 14.25f, "ms")),
                  advanced(num("short_scale_min", "Short Scale Min", 0.05f, 1, 0.55f)),
                  advanced(num("long_gain", "Long Gain", -40, 0, -9.79144f, "dB")),
                  advanced(num("long_gain_span", "Long Gain Span", -12, 12, -0.93368f, "dB")),
                  advanced(num("long_predelay", "Long Predelay", 0, 250, 62.9892f, "ms")),
                  advanced(num("long_size", "Long Size", 0.25f, 2, 0.387347f)),
                  advanced(num("long_decay_low_min", "Long Decay Low Min", 0.1f, 3, 0.656f, "s")),
                  advanced(num("long_decay_low_span", "Long Decay Low Span", 0, 8, 2.9285f, "s")),
                  advanced(num("long_decay_high_min", "Long Decay High Min", 0.1f, 3, 0.1496f, "s")),
                  advanced(num("long_decay_high_span", "Long Decay High Span", 0, 8, 1.3455f, "s")),
                  advanced(logTaper(num("long_crossover", "Long Crossover", 100, 8000, 3000, "Hz"))),
                  advanced(logTaper(num("long_bandwidth", "Long Bandwidth", 1000, 20000, 16121.9f, "Hz"))),
                  advanced(logTaper(num("long_low_shelf_hz", "Long Low Shelf", 40, 2000, 216.128f, "Hz"))),
                  advanced(num("long_low_shelf_db", "Long Low Shelf Gain", -12, 12, 2.7066f, "dB")),
                  advanced(logTaper(num("long_damp", "Long Damping", 1000, 20000, 9641.17f, "Hz"))),
                  advanced(num("long_in_diff1", "Long Input Diffusion 1", 0, 0.95f, 0.721266f)),
                  advanced(num("long_in_diff2", "Long Input Diffusion 2", 0, 0.95f, 0.737125f)),
                  advanced(num("long_decay_diff1", "Long Decay Diffusion 1", 0, 0.95f, 0.748262f)),
                  advanced(num("long_decay_diff2", "Long Decay Diffusion 2", 0, 0.95f, 0.45f)),
                  advanced(num("long_mod_rate", "Long Mod Rate", 0.1f, 3, 1.06345f, "Hz")),
                  advanced(num("long_mod_depth", "Long Mod Depth", 0, 2, 0.458042f, "ms")),
                  advanced(num("long_early_level", "Long Early Level", 0, 4, 0.6f)),
                  advanced(num("long_early_ms", "Long Early Spread", 1, 80, 32, "ms")),
                  advanced(num("long_width", "Long Width", 0, 1, 1)),
              }));

    {
        // The cuts start at the outer ends of their ranges, 20 Hz and 20000 Hz. The impulse
        // response is no parameter; it is declared as an asset slot below, so defaults() gives no
        // hint that the module needs one.
        auto ir = entry("ir_reverb", "IR Reverb", K::Space, 1, makeIrReverb,
                        {
                            num("mix", "Mix", 0, 1, 1, "%"),
                            num("predelay", "Predelay", 0, 250, 0, "ms"),
                            logTaper(num("lowcut", "Low Cut", 20, 1000, 20, "Hz")),
                            logTaper(num("highcut", "High Cut", 1000, 20000, 20000, "Hz")),
                            num("output", "Output", -24, 12, 0, "dB"),
                        });
        ir.assets = {{"ir", "Impulse response", 0}};
        entries.push_back(std::move(ir));
    }

    // Gives the state without an insert an id and a factory of its own, so findModule("empty")
    // succeeds. insertMenuGroups leaves this id out by its literal text, so the two have to change
    // together.
    entries.push_back(entry("empty", "No insert", K::Utility, 1, makeEmptySlot, {}));

    return entries;
}

// Builds the catalogue on the first call; callers that arrive meanwhile wait, as C++ initialises a
// local static once. The list is const from then on, and it has to be: findModule and
// insertMenuGroups give out pointers to its elements, which a change of the vector could leave
// dangling.
const std::vector<ModuleInfo>& modules()
{
    // Kept by the process's services: the kit preparation of an instance that a host leaves alive at exit goes on
    // looking modules up while the statics are destroyed.
    static const std::vector<ModuleInfo>& built = detail::ProcessServices::process().adopt(
        detail::ProcessServices::sharedRecordsRank, std::make_unique<std::vector<ModuleInfo>>(catalogue()));
    return built;
}

// Searches the list from the front for an exact match, case included; if two entries had the same
// id, the first would win. An unknown id gives null, which callers have to check for. The pointer
// belongs to the shared list and must not be deleted.
const ModuleInfo* findModule(std::string_view id)
{
    // An empty id is answered without building the catalogue. It is not the same as the id
    // "empty", which names an entry.
    if (id.empty())
        return nullptr;
    for (const auto& info : modules())
        if (info.id == id)
            return &info;
    return nullptr;
}

// The labels are string literals, so the returned pointer stays valid and needs no freeing.
const char* kindLabel(ModuleKind kind)
{
    switch (kind)
    {
    case ModuleKind::EQ:
        return "EQ";
    case ModuleKind::Dynamics:
        return "Dynamics";
    case ModuleKind::Colour:
        return "Colour";
    case ModuleKind::Space:
        return "Space";
    case ModuleKind::Amp:
        return "Amp";
    case ModuleKind::Utility:
        return "Utility";
    }
    // Reached with a value outside the listed kinds. The switch has no default case, which lets
    // compilers warn when a new kind is left out above.
    return "";
}

// Sorts the modules into groups by kind, keeping the order of the catalogue within a group. The
// groups hold pointers into the list of modules(), not copies.
std::vector<MenuGroup> insertMenuGroups()
{
    std::vector<MenuGroup> groups;
    // The order of this list is the order of the menu. A new kind has to be added here as well, or
    // its modules won't show up in a group.
    for (auto kind : {ModuleKind::EQ, ModuleKind::Dynamics, ModuleKind::Colour, ModuleKind::Amp, ModuleKind::Space,
                      ModuleKind::Utility})
    {
        MenuGroup group{kind, kindLabel(kind), {}};
        // The loop variable must stay a reference, since its address is stored; a copy would be
        // gone after its turn of the loop.
        for (const auto& info : modules())
            if (info.kind == kind && info.id != "empty")
                group.entries.push_back(&info);
        // Drops kinds with nothing to offer. With the present entries those are Amp, which has no
        // modules, and Utility, whose single entry is "empty", so the result has four groups: EQ,
        // Dynamics, Colour and Space.
        if (! group.entries.empty())
            groups.push_back(std::move(group));
    }
    return groups;
}

// An unknown id and a module without parameters both give an empty vector; a caller that must tell
// them apart has to use findModule.
std::vector<float> catalogueDefaults(std::string_view moduleId)
{
    const auto* info = findModule(moduleId);
    return info != nullptr ? info->defaults() : std::vector<float>{};
}

// The factory of the "empty" entry. Each call makes a new object, which the caller owns.
std::unique_ptr<Module> makeEmptySlot()
{
    return std::make_unique<EmptySlot>();
}
} // namespace halvek::fx
