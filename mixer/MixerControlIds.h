#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvek::drums
{
struct KitModel;

// "-inf" at or below -60 dB, else the value with one decimal and " dB".
juce::String formatDecibels(float db);
} // namespace halvek::drums

namespace halvek::drums::mixer
{

enum class ControlScope : int32_t
{
    master = 0,
    bus = 1,
    piece = 2,
    returnChannel = 3
};

enum class ControlKind : int32_t
{
    volume = 0,
    pan = 1,
    width = 2,
    mute = 3,
    solo = 4,
    output = 5,
    env = 6,
    attack = 7,
    hold = 8,
    decay = 9,
    send = 10,    // post-fader send level
    sendPre = 11, // pre-fader switch of a send
    pitch = 12,
    phase = 13,
    link = 14
};

// The address of one mixer control, such as bus:kick.volume or piece:snare.send:room.
struct ControlId
{
    ControlScope scope = ControlScope::master;
    std::string name; // bus, piece or return id; empty for master controls
    ControlKind kind = ControlKind::volume;
    std::string target; // the return of a send, the link name of a master link

    bool operator==(const ControlId&) const = default;
};

struct ControlSpec
{
    juce::NormalisableRange<float> range;
    float defaultValue = 0.0f;
    bool isSwitch = false;         // at or above 0.5 means on, stored as 1
    bool perSetup = true;          // belongs to a mix setup rather than to the setup-wide values or another field
    bool legacyNormalised = false; // older sessions stored it normalised to 0 ... 1
};

// Byte-exact and case-sensitive; never throws; empty for anything that is not a control id.
std::optional<ControlId> parseControlId(std::string_view text);
// The canonical text: parsing it gives the same id back.
std::string formatControlId(const ControlId& id);
// "volume", "pan", ... "send:", "sendPre:", "link:"; empty for other values.
std::string_view controlKindName(ControlKind kind);
ControlSpec controlSpec(ControlKind kind);
// The text with its first byte upper-cased (ASCII).
std::string capitalise(std::string text);
// Display name of the control part of an id (the text after its last "."), e.g. "Room Send (Pre)".
std::string sendDisplayName(const KitModel& kit, std::string_view controlPart);
// Whether a text names a mixer channel of the kit that can hold insert chains: "master", "bus:" + a bus id or
// "return:" + a return id.
bool resolveRouteTarget(const KitModel& kit, std::string_view text);
// Key of the insert chain with the given index: buses first, then returns, then "master"; empty past the end.
std::string chainKey(const KitModel& kit, int index);

} // namespace halvek::drums::mixer
