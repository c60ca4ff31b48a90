/*
 * Translates mixer settings stored under flat names such as bus2Vol into the current control ids
 * of one kit. applyLegacyMix walks the stored properties and legacyControl turns each name into a
 * ControlId; the control's kind then decides whether the value goes to the solo set, the output
 * map, or the raw or converted values. Numbers in the names are positions in the kit's lists, so
 * the same text gives other ids with another kit.
 */
#include "mixer/LegacyMix.h"

#include "kits/KitModel.h"
#include "mixer/MixerControlIds.h"
#include "platform/JsonGuard.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <regex>

namespace halvek::drums::mixer
{
namespace
{
std::optional<int> parseIndex(const std::string& digits)
{
    int value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        return std::nullopt; // more digits than an int holds: the property is dropped
    return value;
}

std::optional<ControlKind> kindOfWord(const std::string& word)
{
    static const std::map<std::string, ControlKind> words{
        {"Vol", ControlKind::volume},  {"Pan", ControlKind::pan},       {"Width", ControlKind::width},
        {"Mute", ControlKind::mute},   {"Solo", ControlKind::solo},     {"Out", ControlKind::output},
        {"Env", ControlKind::env},     {"Attack", ControlKind::attack}, {"Hold", ControlKind::hold},
        {"Decay", ControlKind::decay}, {"Pitch", ControlKind::pitch},   {"Phase", ControlKind::phase},
    };
    const auto it = words.find(word);
    return it != words.end() ? std::optional<ControlKind>(it->second) : std::nullopt;
}

// The control a legacy id stands for in this kit, or none.
std::optional<ControlId> legacyControl(const KitModel& kit, const std::string& name)
{
    // Group 3 is the control word, group 4 the digit of a send and group 5 its suffix:
    // bus1Send2Pre gives "Send2Pre", "2" and "Pre".
    static const std::regex channelPattern(
        "^(bus|piece)(\\d+)(Vol|Pan|Width|Mute|Solo|Out|Attack|Hold|Decay|Env|Pitch|Phase|Send(\\d)(Pre)?)$");
    static const std::regex returnPattern("^return(\\d)(Vol|Out|Mute)$");

    if (name == "master")
        return ControlId{ControlScope::master, {}, ControlKind::volume, {}};

    std::smatch m;
    ControlId id;
    if (std::regex_match(name, m, channelPattern))
    {
        const bool bus = m[1] == "bus";
        const auto number = parseIndex(m[2]);
        if (! number || *number < 1)
            return std::nullopt;
        // Names count from 1: bus1 is kit.buses[0], and bus0 names nothing.
        const auto index = (size_t)(*number - 1);
        if (bus ? index >= kit.buses.size() : index >= kit.pieces.size())
            return std::nullopt;
        id.scope = bus ? ControlScope::bus : ControlScope::piece;
        id.name = bus ? kit.buses[index].id : kit.pieces[index].id;
        if (m[4].matched)
        {
            const auto r = (size_t)(m[4].str()[0] - '1');
            if (m[4].str()[0] == '0' || r >= kit.returns.size())
                return std::nullopt;
            // A pre switch on a piece gets this far too; the round trip at the end drops it,
            // because parseControlId takes sendPre for buses only.
            id.kind = m[5].matched ? ControlKind::sendPre : ControlKind::send;
            id.target = kit.returns[r].id;
        }
        else
        {
            const auto kind = kindOfWord(m[3]);
            if (! kind)
                return std::nullopt;
            id.kind = *kind;
        }
    }
    else if (std::regex_match(name, m, returnPattern))
    {
        const auto r = (size_t)(m[1].str()[0] - '1');
        if (m[1].str()[0] == '0' || r >= kit.returns.size())
            return std::nullopt;
        id.scope = ControlScope::returnChannel;
        id.name = kit.returns[r].id;
        // The pattern admits only Vol, Out and Mute, all of which kindOfWord knows, so the
        // optional holds a value here.
        id.kind = *kindOfWord(m[2]);
    }
    else
    {
        return std::nullopt;
    }
    // Through the text form, so that a control the channel kind lacks (pan on a piece) is dropped.
    return parseControlId(formatControlId(id));
}
} // namespace

// Numbers 1 to 15 address the first group directly; from 16 up they address the second group, with
// one output of the first group as fallback for each two numbers. With counts 8 and 4, 3 gives 4,
// 18 gives 8 + 2 + 1 = 11, and 21 lies past the second group and falls back to 5 / 2 + 2 = 4. The
// first group is tested before the second, so a number whose fallback is missing goes to the main
// output even if the second group has it.
int mapLegacyOutput(LegacyOutputCounts counts, int n)
{
    if (n <= 0)
        return 0;
    const int b = n <= 15 ? n : (n - 16) / 2 + 1;
    if (b >= counts.first)
        return 0;
    if (n <= 15)
        return b + 1;
    const int d = n - 16;
    if (counts.second == 0 || d >= counts.second)
        return b + 1;
    return counts.first + d + 1;
}

// Adds to the three containers without clearing them, and leaves them as they are when the text
// holds no object. Where two names address one control, such as bus1Vol and bus01Vol, the later
// value wins.
void applyLegacyMix(const KitModel& kit, const juce::String& legacy, LegacyOutputCounts counts, LegacyMixValues& values,
                    std::set<std::string>& solo, std::map<std::string, int>& outputs)
{
    const auto parsed = platform::readJson(legacy);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return;
    for (const auto& property : object->getProperties())
    {
        const auto control = legacyControl(kit, property.name.toString().toStdString());
        if (! control)
            continue;
        const auto key = formatControlId(*control);
        const auto value = (float)(double)property.value;
        if (control->kind == ControlKind::solo)
        {
            // The set holds bare channel ids, not control ids, and a value below 0.5 does not
            // remove a channel already in it.
            if (value >= 0.5f)
                solo.insert(control->name);
            continue;
        }
        if (control->kind == ControlKind::output)
        {
            const int n = mapLegacyOutput(counts, (int)std::lround(value));
            // The main output adds no entry, so an entry already held under this key stays.
            if (n != 0)
                outputs[key] = n;
            continue;
        }
        // Of the kinds that get this far only pitch and phase are stored raw. The others arrive as
        // 0 to 1 and are spread over their range: a volume of 0.5 becomes -60 + 0.5 * 72 = -24 dB.
        const auto spec = controlSpec(control->kind);
        if (! spec.legacyNormalised)
            values.raw[key] = value;
        else if (spec.isSwitch)
            values.converted[key] = value >= 0.5f ? 1.0f : 0.0f;
        else
            values.converted[key] = spec.range.convertFrom0to1(juce::jlimit(0.0f, 1.0f, value));
    }
}

} // namespace halvek::drums::mixer
