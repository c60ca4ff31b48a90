/*
 * Turns control addresses into parameter descriptions, slider ranges and display texts, and
 * brackets the user's gestures on them. Most entry points first resolve aliases, then tell mixer
 * controls, tweaks and addresses starting with "insert:" apart, since each kind has its own source
 * of limits and values. The descriptions feed both the ranges and the insert texts, and the number
 * helpers at the top give the texts a common rounding. Texts come in a short form and a form with
 * units. Gestures share the openGestures list: each begin that found something to edit stays there
 * until an end with the same resolved address removes it.
 */
#include "kithost/ControlTexts.h"
#include "kithost/KitSurface.h"

#include "kits/KitHostAccess.h"
#include "kits/KitModel.h"
#include "kits/LiveKit.h"
#include "mixer/InsertHost.h"
#include "mixer/MixerHost.h"
#include "state/State.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace halvek::drums
{
namespace
{
constexpr std::string_view insertPrefix = "insert:";

// Scales by a power of ten so that std::round, which takes halves away from zero, acts on the
// wanted digit: 0.25 with one decimal becomes 2.5, then 3, then 0.3.
double awayRounded(double x, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(x * scale) / scale;
}

// Nearest integer, halves to even.
long long evenRounded(double x)
{
    // The clamp keeps the value well inside long long, beyond which llrint has no defined result;
    // NaN and infinities give 0. The halves-to-even rule is that of the default floating-point
    // rounding mode, which llrint follows.
    return std::isfinite(x) ? std::llrint(std::clamp(x, -1.0e15, 1.0e15)) : 0;
}

// Rounds before printing because printf usually takes exact halves to even: 0.25 with one decimal
// would print as 0.2, but gives 0.3 here. A negative number of decimals counts as none.
juce::String fixed(double x, int decimals)
{
    char text[64];
    const double rounded = awayRounded(x, std::max(0, decimals));
    // Negative zero compares equal to 0.0 and is replaced by plain zero, so -0.04 with one decimal
    // reads "0.0" and not "-0.0".
    std::snprintf(text, sizeof(text), "%.*f", std::max(0, decimals), rounded == 0.0 ? 0.0 : rounded);
    return text;
}

bool startsWith(std::string_view text, std::string_view head)
{
    return text.substr(0, head.size()) == head;
}

// Only digits and the given extra characters, and at least one character.
bool isNumberText(const std::string& text, std::string_view extra)
{
    return ! text.empty() &&
           std::all_of(text.begin(), text.end(),
                       [extra](char c) { return (c >= '0' && c <= '9') || extra.find(c) != std::string_view::npos; });
}

// An outEnd of 1 makes the minimum the off position, 2 the maximum; other values mean there is
// none. The tolerance is a thousandth of that end's size: with a maximum of 20000, 19980 already
// counts as off, while an end at 0 must be met exactly.
bool isOff(const fx::ParamInfo& info, double x)
{
    if (info.outEnd != 1 && info.outEnd != 2)
        return false;
    const double end = info.outEnd == 1 ? info.min : info.max;
    return std::abs(end) * 0.001 >= std::abs(x - end);
}

// Needs at least one choice, because with none the upper clamp bound would be -1, below the lower
// one; both callers check first. With three choices, 1.6 picks index 2, 7 is held at 2, and NaN
// picks 0.
std::string chosenLabel(const fx::ParamInfo& info, double x)
{
    const auto last = static_cast<long long>(info.choices.size()) - 1;
    const auto index = std::clamp(static_cast<long long>(std::isfinite(x) ? std::round(x) : 0.0), 0LL, last);
    return info.choices[static_cast<std::size_t>(index)];
}

// Tweaks have no host to describe them, so their limits are fixed here. All default to 0, and the
// two-choice ones run from 0 to 1 so that the value is also the index of its label.
fx::ParamInfo tweakInfo(TweakKind kind)
{
    fx::ParamInfo info;
    const auto set = [&info](std::string id, std::string name, float min, float max, std::vector<std::string> choices,
                             std::string unit)
    {
        info.id = std::move(id);
        info.name = std::move(name);
        info.min = min;
        info.max = max;
        info.defaultValue = 0.0f;
        info.choices = std::move(choices);
        info.unit = std::move(unit);
    };
    switch (kind)
    {
    case TweakKind::trim:
        set("trim", "Trim", -12, 12, {}, "dB");
        break;
    case TweakKind::curve:
        set("curve", "Curve", -50, 50, {}, {});
        break;
    case TweakKind::curveOn:
        set("curveOn", "Curve On", 0, 1, {"Off", "On"}, {});
        break;
    case TweakKind::stemVolume:
        set("volume", "Level", -60, 12, {}, "dB");
        break;
    case TweakKind::stemInvert:
        set("invert", "Polarity", 0, 1, {"Normal", "Inverted"}, {});
        break;
    case TweakKind::stemDelay:
        set("delay", "Delay", 0, 10, {}, "ms");
        break;
    }
    return info;
}

// A range with a skew maps a proportion p to p^skew, so log(0.5) / log(p) is the skew that sends p
// to one half. A value a quarter of the way up gives 0.5, as the square root of 0.25 is 0.5.
// Values at or outside the ends have no such skew and get 1, which is linear.
double skewPuttingAtMiddle(double value, double start, double end)
{
    const double proportion = (value - start) / (end - start);
    if (! std::isfinite(proportion) || proportion <= 0.0 || proportion >= 1.0)
        return 1.0;
    return std::log(0.5) / std::log(proportion);
}
} // namespace

// ---- Number forms

juce::String infinityText()
{
    return juce::String::charToString(static_cast<juce::juce_wchar>(0x221E));
}

// The sign is chosen after rounding, so 0.04 with one decimal reads "0.0" without a plus. Only the
// plus is added here; a minus comes from the number itself. Non-finite input reads as zero.
juce::String signedText(double x, int decimals)
{
    const double rounded = std::isfinite(x) ? awayRounded(x, decimals) : 0.0;
    if (rounded == 0.0)
        return fixed(0.0, decimals);
    return (rounded > 0.0 ? "+" : "") + fixed(rounded, decimals);
}

// Takes a fraction, so 0.256 reads "26%".
juce::String percentText(double x)
{
    return fixed(std::isfinite(x) ? std::round(x * 100.0) : 0.0, 0) + "%";
}

juce::String timeText(double ms)
{
    if (! std::isfinite(ms))
        ms = 0.0;
    // From 9.95 on, one decimal would round up to 10.0, so the whole-number form takes over there.
    // Below it, a decimal is shown only when it isn't zero: 4.0 reads "4 ms" and 4.25 reads "4.3
    // ms".
    if (ms < 9.95)
    {
        const double tenths = awayRounded(ms, 1);
        const bool whole = tenths == std::round(tenths);
        return fixed(tenths == 0.0 ? 0.0 : tenths, whole ? 0 : 1) + " ms";
    }
    const double whole = std::round(ms);
    // Tests the rounded value, so 999.6 becomes "1.0 s" instead of "1000 ms".
    if (whole >= 1000.0)
        return fixed(awayRounded(ms / 1000.0, 1), 1) + " s";
    return fixed(whole, 0) + " ms";
}

// The small margin above the floor lets a value that misses it by a conversion error still read as
// minus infinity.
juce::String decibelText(double x, int decimals, double floor)
{
    if (x <= floor + 0.0001)
        return "-" + infinityText();
    return signedText(x, decimals);
}

// ---- Descriptions

juce::String KitSurface::settingParameter(std::string_view binding)
{
    // The prefix is 13 characters long, so indexes 13 and 14 are the two digits after it. Only
    // "20", alone or followed by "On", is accepted: "setting:curve20On" gives "curve20On", while
    // "setting:curve21" gives an empty text. "setting:curveGlobal" has no digit there and falls
    // through to the list below.
    constexpr std::string_view curve = "setting:curve";
    if (startsWith(binding, curve) && binding.size() >= curve.size() + 2 && std::isdigit((unsigned char)binding[13]) &&
        std::isdigit((unsigned char)binding[14]))
    {
        const auto rest = binding.substr(curve.size() + 2);
        if (binding.substr(curve.size(), 2) != "20" || ! (rest.empty() || rest == "On"))
            return {};
        return juce::String(std::string(binding.substr(8)));
    }
    static const std::array<std::string_view, 10> settings{"alternate",   "doubleKick",     "fades",       "rules",
                                                           "humanize",    "groovePlay",     "grooveSpeed", "aftertouch",
                                                           "curveGlobal", "doubleKickSpeed"};
    constexpr std::string_view prefix = "setting:";
    if (! startsWith(binding, prefix))
        return {};
    // The rest must match a listed name exactly; anything else gives an empty text, which tells
    // the caller that the binding is no setting.
    const auto name = binding.substr(prefix.size());
    return std::find(settings.begin(), settings.end(), name) != settings.end() ? juce::String(std::string(name))
                                                                               : juce::String();
}

fx::ParamInfo KitSurface::mixParameterInfo(const mixer::ControlId& control) const
{
    using mixer::ControlKind;
    const auto id = mixer::formatControlId(control);
    const auto spec = mixer::controlSpec(control.kind);
    fx::ParamInfo info;
    info.id = id;
    info.name = automationTargetName ? automationTargetName(juce::String(id)).toStdString() : std::string();
    info.min = spec.range.start;
    info.max = spec.range.end;
    // The default follows the loaded kit when there is one and a mixer host to ask; otherwise the
    // general default of the control kind is used.
    if (auto* live = host.liveKit(); live != nullptr && mixerHost != nullptr)
        info.defaultValue = mixerHost->kitDefault(control, live->model());
    else
        info.defaultValue = spec.defaultValue;
    if (control.kind == ControlKind::phase)
        info.choices = {"Normal", "Inverted"};
    else if (control.kind == ControlKind::output)
    {
        if (mixerHost != nullptr)
            for (const auto& name :
                 control.scope == mixer::ControlScope::master ? mixerHost->masterOutputs : mixerHost->outputTargets)
                info.choices.push_back(name.toStdString());
        // The mixer keeps an output within its choices.
        if (! info.choices.empty())
            info.max = static_cast<float>(info.choices.size() - 1);
    }
    else if (spec.isSwitch)
        info.choices = {"Off", "On"};
    if (control.kind == ControlKind::volume || control.kind == ControlKind::send)
        info.unit = "dB";
    return info;
}

// Tries mixer controls, then tweaks, then inserts, and returns nothing for an address that fits
// none or an insert parameter that can't be described.
std::optional<fx::ParamInfo> KitSurface::parameterInfo(std::string_view address) const
{
    const auto id = resolveControlAlias(std::string(address));
    if (const auto control = mixerControl(juce::String(id)))
        return mixParameterInfo(*control);
    if (const auto tweak = tweakAddress(juce::String(id)); tweak.valid)
        return tweakInfo(tweak.kind);
    if (! startsWith(id, insertPrefix))
        return std::nullopt;
    const auto described = insertParameter(id);
    if (! described.valid)
        return std::nullopt;
    fx::ParamInfo info;
    info.id = described.id;
    info.name = described.name;
    info.min = described.minimum;
    info.max = described.maximum;
    info.defaultValue = described.defaultValue;
    info.choices = described.choices;
    info.unit = described.unit;
    const auto address_ = parseInsertAddress(id, insertPrefix, true);
    // These four fields are taken from the module's own parameter list, matched by key. Both taper
    // and outEnd matter later: controlRange bends the slider by the one, and isOff finds the off
    // position by the other. If the module or key isn't found, they keep their initial values.
    if (const auto* module = fx::findModule(insertType(address_.chain, address_.index)))
        for (const auto& param : module->params)
            if (param.id == address_.key)
            {
                info.taper = param.taper;
                info.outEnd = param.outEnd;
                info.panel = param.panel;
                info.advanced = param.advanced;
            }
    return info;
}

// Gives the slider mapping for an address. An insert's range can depend on the module in the slot
// and on its current settings, so a stored copy may no longer fit after either changes.
juce::NormalisableRange<double> KitSurface::controlRange(std::string_view address) const
{
    const auto id = resolveControlAlias(std::string(address));
    if (const auto control = mixerControl(juce::String(id)))
    {
        const auto range = mixer::controlSpec(control->kind).range;
        juce::NormalisableRange<double> result(range.start, range.end, range.interval, range.skew, range.symmetricSkew);
        // The spec can't know how many outputs there are, so the end is taken from the described
        // choices and kept from falling below 0.
        if (control->kind == mixer::ControlKind::output)
            result.end = std::max(0.0, static_cast<double>(mixParameterInfo(*control).max));
        return result;
    }
    const auto info = parameterInfo(id);
    // An unknown address or an empty span still gets a usable range, since mapping a value divides
    // by the range's length.
    if (! info || ! (info->max > info->min))
        return {0.0, 1.0};
    juce::NormalisableRange<double> range(info->min, info->max, info->choices.empty() ? 0.0 : 1.0);
    const double start = info->min, end = info->max;
    const auto where = parseInsertAddress(id, insertPrefix, true);
    const auto module = where.valid ? insertType(where.chain, where.index) : std::string();
    // Puts the default at the middle of the slider's travel, provided it lies strictly between the
    // ends.
    if (where.valid && info->choices.empty() && module == "channel_eq" && info->defaultValue > start &&
        info->defaultValue < end)
        range.skew = skewPuttingAtMiddle(info->defaultValue, start, end);
    else if (info->unit == "Hz")
        range.skew = start > 0.0 ? skewPuttingAtMiddle(std::sqrt(start * end), start, end) : 1.0;
    else if (where.valid && module == "reverb" && where.key == "size" && insertHost != nullptr &&
             insertHost->parameterValue(where.chain, where.index, "mode") >= 0.5f)
    {
        // In this mode insertValueText shows the size as low_min + low_span * size seconds.
        // Solving that for 1.8 gives the size to put at the middle: a minimum of 0.3 and a span of
        // 5 give 0.3. A zero span makes the quotient infinite or NaN, which the test below keeps
        // out of the skew.
        const double span = insertHost->parameterValue(where.chain, where.index, "long_decay_low_span");
        const double w = (1.8 - insertHost->parameterValue(where.chain, where.index, "long_decay_low_min")) / span;
        if (span > 0.0 && w > 0.0 && w < 1.0)
            range.skew = skewPuttingAtMiddle(w, start, end);
    }
    // Comes last because it replaces any skew chosen above. The travel is bent equally on both
    // sides of the centre, with finer steps near it: on a range of -12 to 12, three quarters of
    // the travel gives 3 where a linear slider would give 6.
    if (info->taper == 2)
    {
        range.skew = 0.5;
        range.symmetricSkew = true;
    }
    return range;
}

// The offset is for showing only: readInsert adds it to the value it reads, so a stored input of
// 24 is shown as 14. Aliases aren't resolved here, so the address must already be in its final
// form.
float KitSurface::insertDisplayOffset(std::string_view address) const
{
    const auto where = parseInsertAddress(address, insertPrefix, true);
    if (! where.valid || insertType(where.chain, where.index) != "fet_comp")
        return 0.0f;
    if (where.key == "input")
        return -10.0f;
    if (where.key == "output")
        return 10.0f;
    return 0.0f;
}

// For inserts the prefix alone decides, so true doesn't promise that the slot or parameter exists;
// parameterInfo tells that.
bool KitSurface::isControl(std::string_view address) const
{
    const auto id = resolveControlAlias(std::string(address));
    return startsWith(id, insertPrefix) || tweakAddress(juce::String(id)).valid ||
           mixerControl(juce::String(id)).has_value();
}

// ---- Value texts

namespace
{
// What both insert texts start from: the parameter, its shown value (offset added), its address and its module.
struct InsertReading
{
    fx::ParamInfo info;
    double x = 0.0;
    InsertAddress where;
    std::string module;
};

// Gives nothing when the address doesn't parse, there are no inserts or the parameter is unknown,
// and both insert texts are then empty. Expects a resolved address, as insertDisplayOffset does.
std::optional<InsertReading> readInsert(const KitSurface& surface, std::string_view address)
{
    const auto where = parseInsertAddress(address, insertPrefix, true);
    if (! where.valid || surface.inserts() == nullptr)
        return std::nullopt;
    auto info = surface.parameterInfo(address);
    if (! info)
        return std::nullopt;
    const double x = surface.insertValue(std::string(address)) + surface.insertDisplayOffset(address);
    return InsertReading{std::move(*info), x, where, surface.insertType(where.chain, where.index)};
}
} // namespace

// The short form, mostly without units. Mixer kinds that have no short form of their own leave the
// switch and share mixValueText with the form that has units.
juce::String KitSurface::valueText(std::string_view address)
{
    using mixer::ControlKind;
    const auto id = resolveControlAlias(std::string(address));
    if (startsWith(id, insertPrefix))
        return insertValueText(id);
    if (const auto control = mixerControl(juce::String(id)))
    {
        const double v = controlValue(juce::String(id));
        switch (control->kind)
        {
        case ControlKind::volume:
        {
            // Tested on the stored value, before a return's offset is added, so a fader at the
            // bottom reads minus infinity whatever its offset.
            if (v <= -60.0)
                return "-" + infinityText();
            const bool isReturn = control->scope == mixer::ControlScope::returnChannel;
            double shown = v;
            if (isReturn)
                if (const auto offset = readOffsets.find(control->name); offset != readOffsets.end())
                    shown += offset->second;
            // Returns and levels at or below -40 drop the decimal: -42.3 reads "-42", while -12.3
            // on another channel keeps it.
            return signedText(shown, isReturn || v <= -40.0 ? 0 : 1);
        }
        case ControlKind::pan:
        {
            // Positive values are left: 0.3 reads "L30" and -0.5 reads "R50". Testing the rounded
            // number makes anything under half a percent read "C".
            const auto n = static_cast<long long>(std::round(std::abs(v) * 100.0));
            if (n == 0)
                return "C";
            return (v > 0.0 ? "L" : "R") + juce::String(n);
        }
        case ControlKind::width:
            return percentText(v);
        case ControlKind::attack:
            return timeText(v);
        case ControlKind::hold:
        case ControlKind::decay:
            // Times of 10000 ms and more stand for no end, so they must be caught before timeText
            // would write them as seconds.
            return v >= 10000.0 ? infinityText() : timeText(v);
        case ControlKind::send:
            return decibelText(v, 0, -60.0);
        case ControlKind::pitch:
            // Within 0.05 of a whole number the decimal is dropped: 2.04 reads "+2", 2.3 reads
            // "+2.3".
            return signedText(v, std::abs(v - std::round(v)) <= 0.05 ? 0 : 1);
        case ControlKind::mute:
        case ControlKind::solo:
        case ControlKind::output:
        case ControlKind::env:
        case ControlKind::sendPre:
        case ControlKind::phase:
        case ControlKind::link:
            break;
        }
        return mixValueText(*control, static_cast<float>(v));
    }
    const auto tweak = tweakAddress(juce::String(id));
    if (! tweak.valid)
        return {};
    if (tweak.kind == TweakKind::stemVolume)
        return decibelText(controlValue(juce::String(id)), 0, -60.0);
    if (tweak.kind == TweakKind::trim)
        return signedText(controlValue(juce::String(id)), 1);
    return valueTextWithUnit(id);
}

// The long form. Unlike the short form, trim gets no plus sign here, and curve takes halves to
// even, so 2.5 reads "2".
juce::String KitSurface::valueTextWithUnit(std::string_view address)
{
    const auto id = resolveControlAlias(std::string(address));
    if (startsWith(id, insertPrefix))
        return insertValueTextWithUnit(id);
    if (const auto control = mixerControl(juce::String(id)))
        return mixValueText(*control, controlValue(juce::String(id)));
    const auto tweak = tweakAddress(juce::String(id));
    if (! tweak.valid)
        return {};
    const double v = controlValue(juce::String(id));
    switch (tweak.kind)
    {
    case TweakKind::trim:
        return fixed(v, 1) + " dB";
    case TweakKind::curveOn:
        return v > 0.5 ? "On" : "Off";
    case TweakKind::stemVolume:
        return formatDecibels(static_cast<float>(v));
    case TweakKind::stemInvert:
        return v > 0.5 ? "Inverted" : "Normal";
    case TweakKind::stemDelay:
        return fixed(v, 2) + " ms";
    case TweakKind::curve:
        return juce::String(evenRounded(v));
    }
    return {};
}

// The order of the tests matters: the off position wins over everything, then choice labels, then
// the modules with their own scales, and only then the general rule for the unit.
juce::String KitSurface::insertValueText(std::string_view address) const
{
    const auto reading = readInsert(*this, address);
    if (! reading)
        return {};
    const auto& [info, x, where, module] = *reading;
    const auto& key = where.key;
    const auto& unit = info.unit;
    if (isOff(info, x))
        return "Off";
    if (! info.choices.empty())
    {
        const auto label = chosenLabel(info, x);
        // A label that is a plain number is shown like a measured time: "0.3" with unit "s"
        // becomes "300 ms". Labels with a minus or letters stay as they are.
        if (isNumberText(label, "."))
        {
            const double number = std::atof(label.c_str());
            if (unit == "ms")
                return timeText(number);
            if (unit == "s")
                return timeText(number * 1000.0);
        }
        return juce::String(label);
    }
    // Goes through reading because a lambda can't capture structured bindings such as where before
    // C++20.
    const auto parameter = [&](const char* name)
    { return static_cast<double>(insertHost->parameterValue(reading->where.chain, reading->where.index, name)); };
    if (module == "tape" && key == "tone")
        return signedText((x - 0.5) * 20.0, 0);
    if ((module == "tape" || module == "bus_comp") && unit == "dB")
        return signedText(x, key == "makeup" ? 1 : 0);
    if (module == "reverb" && key == "size")
    {
        if (parameter("mode") < 0.5)
        {
            // The short mode maps the size onto s to 1, then to seconds. With s = 0.2 and a size
            // of 0.5, v is 0.6 and the time 0.6 * 0.887 + 0.093 = 0.6252 s, shown as "625 ms".
            const double s = parameter("short_scale_min");
            const double v = std::clamp((1.0 - s) * x + s, 0.05, 1.0);
            return timeText((v * 0.887 + 0.093) * 1000.0);
        }
        // The long mode is linear in seconds: a minimum of 0.5, a span of 4 and a size of 0.5 give
        // "2.5 s". controlRange inverts this same formula, so the two must change together.
        const double d = std::max(parameter("long_decay_low_min") + parameter("long_decay_low_span") * x, 0.05);
        return fixed(awayRounded(d, 1), 1) + " s";
    }
    if (module == "saturation" && key == "amount")
        return percentText(x);
    // A maximum of at most 1 means the value is a fraction, so 0.5 reads "50%". Otherwise it is
    // already in percent and is shown signed, without the percent sign.
    if (unit == "%")
        return info.max <= 1.0f ? percentText(x) : signedText(x, 1);
    if (unit == "Hz")
    {
        if (std::round(x) > 999.0)
        {
            // Rounds to tenths of a thousand first, then picks the form: 1250 reads "1.3k", while
            // 9960 rounds to 10.0 and so reads "10k", not "10.0k".
            const double tens = std::round(x / 100.0) / 10.0;
            return tens < 10.0 ? fixed(tens, 1) + "k" : fixed(std::round(x / 1000.0), 0) + "k";
        }
        return fixed(std::round(x), 0);
    }
    if (unit == "dB")
        return signedText(x, 1);
    if (unit == "ms")
        return timeText(x);
    if (unit == "s")
        return timeText(x * 1000.0);
    return fixed(awayRounded(x, 1), 1);
}

// Shows the value on its own scale plus the display offset, without the conversions that the short
// form makes for single modules.
juce::String KitSurface::insertValueTextWithUnit(std::string_view address) const
{
    const auto reading = readInsert(*this, address);
    if (! reading)
        return {};
    const auto& [info, x, where, module] = *reading;
    const auto& unit = info.unit;
    if (isOff(info, x))
        return "OUT";
    if (! info.choices.empty())
    {
        const auto label = chosenLabel(info, x);
        // The unit is added only to labels that are numbers, here also negative ones: "4" with
        // "ms" reads "4 ms", a word stays alone.
        if (isNumberText(label, ".-") && ! unit.empty())
            return juce::String(label + " " + unit);
        return juce::String(label);
    }
    if (unit == "%")
        return juce::String(evenRounded(info.max <= 1.0f ? x * 100.0 : x)) + " %";
    if (unit == "Hz")
        return x >= 1000.0 ? fixed(x / 1000.0, 1) + " kHz" : juce::String(evenRounded(x)) + " Hz";
    return fixed(x, 1) + (unit.empty() ? juce::String() : " " + juce::String(unit));
}

// ---- Gestures

void KitSurface::beginGesture(std::string_view address)
{
    const auto id = resolveControlAlias(std::string(address));
    OpenGesture gesture{id};
    juce::String label;
    if (! startsWith(id, insertPrefix))
    {
        if (mixerControl(juce::String(id)))
        {
            gesture.edit = true;
            gesture.hook = true;
            label = automationTargetName ? automationTargetName(juce::String(id)) : juce::String(id);
        }
        else if (tweaks != nullptr)
        {
            gesture.edit = true;
            label = "Edit";
        }
    }
    else if (insertHost != nullptr)
    {
        gesture.edit = true;
        label = "Insert parameter";
    }
    // Nothing to edit means nothing is recorded, so the matching endGesture finds no entry and
    // does nothing either.
    if (! gesture.edit)
        return;
    if (editState != nullptr)
        editState->beginEdit(label);
    if (gesture.hook && automationHooks.gesture)
        automationHooks.gesture(juce::String(id), true);
    openGestures.push_back(std::move(gesture));
}

void KitSurface::endGesture(std::string_view address)
{
    const auto id = resolveControlAlias(std::string(address));
    // Searches from the newest entry back, so that of several open gestures on one control the
    // last one begun is closed first.
    const auto open = std::find_if(openGestures.rbegin(), openGestures.rend(),
                                   [&id](const OpenGesture& gesture) { return gesture.address == id; });
    if (open == openGestures.rend())
        return;
    // Copied because the erase below destroys the entry, and its hook flag is still needed
    // afterwards.
    const auto gesture = *open;
    // The base of a reverse iterator points one element past the one it refers to; stepping on by
    // one first makes it point at the entry itself.
    openGestures.erase(std::next(open).base());
    if (editState != nullptr)
        editState->endEdit();
    if (gesture.hook && automationHooks.gesture)
        automationHooks.gesture(juce::String(id), false);
}
} // namespace halvek::drums
