/*
 * Defines the text addresses of mixer controls and the values each kind of control can take.
 * parseControlId and formatControlId convert between text and ControlId, with the plainKinds table
 * deciding which controls a channel has, while controlSpec gives range, default and storage flags
 * for a kind. The functions at the end work on a loaded kit: they build display names, check route
 * texts and number the insert chains. Nothing here keeps changing state, so results depend on the
 * arguments alone.
 */
#include "mixer/MixerControlIds.h"

#include "kits/KitModel.h"

#include <array>
#include <cmath>

namespace halvek::drums
{
juce::String formatDecibels(float db)
{
    // The silence test comes before rounding: -59.96 reads "-60.0 dB".
    return db <= -60.0f ? juce::String("-inf") : juce::String(db, 1) + " dB";
}
} // namespace halvek::drums

namespace halvek::drums::mixer
{
namespace
{
constexpr std::string_view masterVolume = "master.volume";
constexpr std::string_view masterOutput = "master.output";
constexpr std::string_view masterLink = "master.link:";

// One control word that stands alone. Sends are not in the table because their text goes on with a
// target, so parseControlId handles them separately.
struct KindRow
{
    std::string_view text;
    ControlKind kind;
    bool master, bus, piece, ret; // scopes accepted in the general form
};

// The plain control words of the general form, with the scopes that have them.
constexpr std::array<KindRow, 12> plainKinds{{
    {"volume", ControlKind::volume, true, true, true, true},
    {"pan", ControlKind::pan, false, true, false, false},
    {"width", ControlKind::width, false, true, false, false},
    {"mute", ControlKind::mute, false, true, true, true},
    {"solo", ControlKind::solo, false, true, false, false},
    {"output", ControlKind::output, true, true, false, true},
    {"env", ControlKind::env, false, true, false, false},
    {"attack", ControlKind::attack, false, true, false, false},
    {"hold", ControlKind::hold, false, true, false, false},
    {"decay", ControlKind::decay, false, true, false, false},
    {"pitch", ControlKind::pitch, false, false, true, false},
    {"phase", ControlKind::phase, false, false, true, false},
}};

bool accepts(const KindRow& row, ControlScope scope)
{
    switch (scope)
    {
    case ControlScope::master:
        return row.master;
    case ControlScope::bus:
        return row.bus;
    case ControlScope::piece:
        return row.piece;
    case ControlScope::returnChannel:
        return row.ret;
    }
    return false;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The range maps a value to its proportion raised to the skew, so solving for 0.5 at the centre
// gives log(0.5) / log(proportion). For attack, 100 of 1000 is 0.1 and the skew about 0.301. The
// centre must lie strictly between start and end: at the end the divisor would be log(1) = 0.
float centredSkew(float start, float end, float centre)
{
    return (float)(std::log(0.5) / std::log((double)(centre - start) / (double)(end - start)));
}

// Falls back to the id itself, so a send to a return the kit lacks still gets a readable name.
std::string returnDisplayName(const KitModel& kit, std::string_view id)
{
    for (const auto& r : kit.returns)
        if (r.id == id)
            return r.name;
    return std::string(id);
}
} // namespace

std::optional<ControlId> parseControlId(std::string_view text)
{
    if (text == masterVolume)
        return ControlId{ControlScope::master, {}, ControlKind::volume, {}};
    if (text == masterOutput)
        return ControlId{ControlScope::master, {}, ControlKind::output, {}};
    // Has to come before the general form, which would reject it: in "master.link:a" the colon
    // follows the dot.
    if (startsWith(text, masterLink))
    {
        if (text.size() == masterLink.size())
            return std::nullopt;
        return ControlId{ControlScope::master, {}, ControlKind::link, std::string(text.substr(masterLink.size()))};
    }

    // Splits at the first colon and the last dot: piece:snare.send:room has them at 5 and 11,
    // giving the name "snare" and the control "send:room". A channel name may therefore contain
    // dots, as in bus:a.b.volume, but a send target may not, because its dot would move the split.
    const auto c = text.find(':');
    const auto d = text.rfind('.');
    if (c == std::string_view::npos || d == std::string_view::npos || d <= c)
        return std::nullopt;

    ControlId id;
    const auto word = text.substr(0, c);
    if (word == "bus")
        id.scope = ControlScope::bus;
    else if (word == "piece")
        id.scope = ControlScope::piece;
    else if (word == "return")
        id.scope = ControlScope::returnChannel;
    else
        return std::nullopt;

    id.name = std::string(text.substr(c + 1, d - c - 1));
    if (id.name.empty())
        return std::nullopt;
    const auto control = text.substr(d + 1);

    if (startsWith(control, "sendPre:") || startsWith(control, "send:"))
    {
        const bool pre = startsWith(control, "sendPre:");
        id.kind = pre ? ControlKind::sendPre : ControlKind::send;
        // 8 and 5 are the lengths of "sendPre:" and "send:".
        id.target = std::string(control.substr(pre ? 8 : 5));
        if (id.target.empty())
            return std::nullopt;
        // Only buses have the pre switch; returns have no sends at all.
        if (pre ? id.scope != ControlScope::bus : id.scope == ControlScope::returnChannel)
            return std::nullopt;
        return id;
    }
    for (const auto& row : plainKinds)
    {
        if (control == row.text)
        {
            // The word is known but this kind of channel lacks it, as with piece:snare.pan.
            // legacyControl depends on this refusal to filter its ids.
            if (! accepts(row, id.scope))
                return std::nullopt;
            id.kind = row.kind;
            return id;
        }
    }
    return std::nullopt;
}

// Does not check that the channel has the control: a piece with pan gives a text that
// parseControlId refuses. For the master, each kind but output and link comes out as
// master.volume.
std::string formatControlId(const ControlId& id)
{
    if (id.scope == ControlScope::master)
    {
        if (id.kind == ControlKind::output)
            return std::string(masterOutput);
        if (id.kind == ControlKind::link)
            return std::string(masterLink) + id.target;
        return std::string(masterVolume);
    }
    std::string text = id.scope == ControlScope::bus ? "bus:" : id.scope == ControlScope::piece ? "piece:" : "return:";
    text += id.name;
    text += '.';
    text += controlKindName(id.kind);
    // Empty except for sends, whose kind name already ends in the colon: "bus:kick." + "send:" +
    // "room".
    text += id.target;
    return text;
}

// The words must match those in plainKinds and the prefixes in parseControlId, or written ids
// would no longer parse. The views point to literals and stay valid.
std::string_view controlKindName(ControlKind kind)
{
    switch (kind)
    {
    case ControlKind::volume:
        return "volume";
    case ControlKind::pan:
        return "pan";
    case ControlKind::width:
        return "width";
    case ControlKind::mute:
        return "mute";
    case ControlKind::solo:
        return "solo";
    case ControlKind::output:
        return "output";
    case ControlKind::env:
        return "env";
    case ControlKind::attack:
        return "attack";
    case ControlKind::hold:
        return "hold";
    case ControlKind::decay:
        return "decay";
    case ControlKind::send:
        return "send:";
    case ControlKind::sendPre:
        return "sendPre:";
    case ControlKind::pitch:
        return "pitch";
    case ControlKind::phase:
        return "phase";
    case ControlKind::link:
        return "link:";
    }
    return {};
}

// After the range come default, isSwitch, perSetup and legacyNormalised, in that order. perSetup
// is false for the same kinds that keptInVariant turns away in the mix setup code, so a new kind
// has to be entered in both.
ControlSpec controlSpec(ControlKind kind)
{
    using R = juce::NormalisableRange<float>;
    // Geometric mean of the limits 5 and 10000, about 223.6. As the centre of the skew it gives
    // the short times as much of the control's travel as the long ones.
    const float envCentre = std::sqrt(50000.0f);
    switch (kind)
    {
    case ControlKind::volume:
        return {R(-60.0f, 12.0f, 0.1f), 0.0f, false, true, true};
    case ControlKind::pan:
        return {R(-1.0f, 1.0f, 0.01f), 0.0f, false, true, true};
    case ControlKind::width:
        return {R(0.0f, 1.0f, 0.01f), 1.0f, false, true, true};
    case ControlKind::mute:
        return {R(0.0f, 1.0f, 1.0f), 0.0f, true, true, true};
    case ControlKind::solo:
        return {R(0.0f, 1.0f, 1.0f), 0.0f, true, false, false};
    case ControlKind::output:
        return {R(0.0f, 15.0f, 1.0f), 0.0f, false, false, false};
    case ControlKind::env:
        return {R(0.0f, 1.0f, 1.0f), 1.0f, true, true, true};
    case ControlKind::attack:
        return {R(0.0f, 1000.0f, 0.1f, centredSkew(0.0f, 1000.0f, 100.0f)), 0.0f, false, true, true};
    case ControlKind::hold:
    case ControlKind::decay:
        return {R(5.0f, 10000.0f, 1.0f, centredSkew(5.0f, 10000.0f, envCentre)), 10000.0f, false, true, true};
    case ControlKind::send:
        // The default is the bottom of the range, which formatDecibels shows as "-inf", so an
        // untouched send is off.
        return {R(-60.0f, 6.0f, 0.1f), -60.0f, false, true, true};
    case ControlKind::sendPre:
        return {R(0.0f, 1.0f, 1.0f), 0.0f, true, true, true};
    case ControlKind::pitch:
        return {R(-12.0f, 12.0f, 0.01f), 0.0f, false, false, false};
    case ControlKind::phase:
        return {R(0.0f, 1.0f, 1.0f), 0.0f, true, false, false};
    case ControlKind::link:
        return {R(0.0f, 1.0f, 1.0f), 0.0f, true, false, false};
    }
    // Reached only by a number outside the enum; gives a plain 0 to 1 range.
    return {R(0.0f, 1.0f), 0.0f, false, true, true};
}

// Tests the ASCII letters directly, so the result does not depend on the locale and a leading
// UTF-8 byte passes unchanged.
std::string capitalise(std::string text)
{
    if (! text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = (char)(text[0] - 'a' + 'A');
    return text;
}

// The order of the two send tests does not matter, as "sendPre:" does not begin with "send:".
// Envelope times get a prefix, so "attack" reads "Envelope Attack"; other words are only
// capitalised, so "pan" reads "Pan".
std::string sendDisplayName(const KitModel& kit, std::string_view controlPart)
{
    if (startsWith(controlPart, "sendPre:"))
        return returnDisplayName(kit, controlPart.substr(8)) + " Send (Pre)";
    if (startsWith(controlPart, "send:"))
        return returnDisplayName(kit, controlPart.substr(5)) + " Send";
    if (controlPart == "env")
        return "Envelope";
    if (controlPart == "attack" || controlPart == "hold" || controlPart == "decay")
        return "Envelope " + capitalise(std::string(controlPart));
    return capitalise(std::string(controlPart));
}

// Compares whole ids, so a longer text that merely begins with a return's id does not match.
// Pieces hold no chains, and "piece:snare" gives false.
bool resolveRouteTarget(const KitModel& kit, std::string_view text)
{
    if (text == "master")
        return true;
    if (startsWith(text, "bus:"))
        return kit.busIndex(std::string(text.substr(4))) >= 0;
    for (const auto& r : kit.returns)
        if (text.size() == 7 + r.id.size() && startsWith(text, "return:") && text.substr(7) == r.id)
            return true;
    return false;
}

// With 3 buses and 2 returns, 0 to 2 are buses, 3 and 4 returns, 5 is "master" and 6 gives an
// empty key. Adding a bus shifts the index of each later chain, while the key of a chain stays the
// same.
std::string chainKey(const KitModel& kit, int index)
{
    const int buses = (int)kit.buses.size();
    const int returns = (int)kit.returns.size();
    if (index < 0)
        return {};
    if (index < buses)
        return "bus:" + kit.buses[(size_t)index].id;
    if (index < buses + returns)
        return "return:" + kit.returns[(size_t)(index - buses)].id;
    if (index == buses + returns)
        return "master";
    return {};
}

} // namespace halvek::drums::mixer
