/*
 * Ties 32 host parameters to mixer controls of a kit and keeps both sides at the same value.
 * Assignments travel as text: assign edits a copy and returns it, and parseAutomationText reads
 * that form into slot configs. resolve fills the bank not in use from the configs, binds the
 * parameters and then publishes the bank. beginRead announces the bank a reader takes, and resolve
 * waits while the one it wants to fill is announced. Between resolves, pass compares both sides
 * with the values remembered per slot and carries changes across, sharing the open-gesture flag
 * with controlGesture.
 */
#include "mixer/AutomationSlots.h"

#include "fx/Catalogue.h"
#include "kits/KitModel.h"
#include "mixer/InsertAddress.h"
#include "platform/FileNames.h"
#include "state/AutomationParameter.h"
#include "state/HostThread.h"

#include <cmath>
#include <thread>

namespace halvek::drums
{
using mixer::ControlKind;
using mixer::ControlScope;

namespace
{
juce::String displayOf(const std::string& name, const std::string& id)
{
    // A part without a name is shown by its id.
    return platform::shownText(name.empty() ? id.c_str() : name);
}

int returnIndex(const KitModel& kit, const std::string& id)
{
    for (size_t i = 0; i < kit.returns.size(); ++i)
        if (kit.returns[i].id == id)
            return (int)i;
    return -1;
}

// The control's value mapped to 0 ... 1 through its range, clamped first.
float valueOf(const juce::AudioProcessorParameter& parameter)
{
    return parameter.getValue();
}

float toNormalised(const juce::NormalisableRange<float>& range, float plain)
{
    // NaN would pass through the clamp unchanged, because its comparisons are false. Infinities go
    // to the start of the range as well, not to the nearer end.
    if (! std::isfinite(plain))
        plain = range.start;
    return range.convertTo0to1(juce::jlimit(range.start, range.end, plain));
}
} // namespace

// Each line holds slot, target and an optional name, separated by tabs. A bad line is skipped
// without affecting the others, and of two lines for the same slot the later one wins.
AutomationConfigs parseAutomationText(const juce::String& text)
{
    AutomationConfigs out;
    for (const auto& line : juce::StringArray::fromTokens(text, "\n", ""))
    {
        const auto fields = juce::StringArray::fromTokens(line, "\t", "");
        if (fields.size() < 2)
            continue;
        const auto& number = fields[0];
        // An empty field passes containsOnly and is read as slot 0 below. Three digits at most
        // keep the number small: "007" is slot 7, while "032" is read as 32 and skipped as out of
        // range.
        if (! number.containsOnly("0123456789") || number.length() > 3)
            continue;
        const int slot = number.isEmpty() ? 0 : number.getIntValue();
        if (slot > 31 || fields[1].isEmpty())
            continue;
        out[(size_t)slot] = {fields[1], fields.size() > 2 ? fields[2] : juce::String()};
    }
    return out;
}

// Unused slots write no line. Each line carries its own slot number, so gaps survive the way back
// through parseAutomationText.
juce::String automationText(const AutomationConfigs& configs)
{
    juce::StringArray lines;
    for (size_t i = 0; i < configs.size(); ++i)
        if (configs[i].target.isNotEmpty())
            lines.add(juce::String((int)i) + "\t" + configs[i].target + "\t" + configs[i].name);
    return lines.joinIntoString("\n");
}

// Scopes accepted here need an index lookup in resolve; without one a slot would stay inactive.
// Master controls are refused as a whole.
bool acceptsAutomationTarget(const juce::String& target)
{
    const auto id = mixer::parseControlId(target.toStdString());
    if (! id)
        return false;
    switch (id->scope)
    {
    case ControlScope::bus:
        return id->kind == ControlKind::volume || id->kind == ControlKind::pan || id->kind == ControlKind::width ||
               id->kind == ControlKind::mute || id->kind == ControlKind::solo || id->kind == ControlKind::send;
    case ControlScope::piece:
        return id->kind == ControlKind::volume || id->kind == ControlKind::mute || id->kind == ControlKind::send ||
               id->kind == ControlKind::pitch;
    case ControlScope::returnChannel:
        return id->kind == ControlKind::volume || id->kind == ControlKind::mute;
    case ControlScope::master:
        return false;
    }
    return false;
}

juce::String controlDisplayName(const KitModel* kit, const juce::String& target, const InsertTypeOf& insertType)
{
    // These two names don't depend on the kit, so they are answered before the null test.
    if (target == "master.volume")
        return "Master Volume";
    if (target.startsWith("master.link:"))
        return "Link";
    if (kit == nullptr)
        return {};

    // The numbered curve settings carry two digits and name the pieces that use that curve.
    if (const juce::String curve = "setting:curve"; target.startsWith(curve) && target.length() >= curve.length() + 2 &&
                                                    juce::CharacterFunctions::isDigit(target[curve.length()]))
    {
        // Reading the two characters as a number drops a leading zero: "setting:curve07" looks for
        // pieces whose curve is "x_7".
        const auto key = "x_" + std::to_string(target.substring(curve.length(), curve.length() + 2).getIntValue());
        juce::StringArray names;
        for (const auto& piece : kit->pieces)
            if (piece.velocityCurve == key)
                names.add(displayOf(piece.name, piece.id));
        return names.isEmpty() ? juce::String("Velocity Curve") : names.joinIntoString(", ") + " Velocity Curve";
    }
    if (target.startsWith("insert:"))
        return insertControlName(kit, target, insertType);

    // The first colon and the last dot frame the name, which may itself hold dots:
    // "stem:kick.in.level" gives the kind "stem", the name "kick.in" and the control "level". With
    // no dot, or one only before the colon, there is no name to show.
    const int colon = target.indexOfChar(':');
    const int dot = target.lastIndexOfChar('.');
    if (colon < 0 || dot < colon)
        return {};
    const auto kind = target.substring(0, colon);
    const auto name = target.substring(colon + 1, dot).toStdString();
    const auto control = target.substring(dot + 1).toStdString();
    const auto label = platform::shownText(mixer::sendDisplayName(*kit, control));

    if (kind == "bus")
    {
        const int b = kit->busIndex(name);
        return b < 0 ? juce::String() : displayOf(kit->buses[(size_t)b].name, name) + " " + label;
    }
    if (kind == "return")
    {
        const int r = returnIndex(*kit, name);
        // A return missing from the kit is still shown by its id, while a missing bus or piece
        // gives an empty name.
        return (r < 0 ? platform::shownText(name) : displayOf(kit->returns[(size_t)r].name, name)) + " " + label;
    }
    if (kind == "piece")
    {
        const int p = indexByName(*kit, name);
        return p < 0 ? juce::String() : displayOf(kit->pieces[(size_t)p].name, name) + " " + label;
    }
    if (kind == "stem")
    {
        // The part before the first dot is the piece and all the rest is the stem's id, so
        // "kick.in" is stem "in" of piece "kick".
        const auto split = name.find('.');
        const int p = split == std::string::npos ? -1 : indexByName(*kit, name.substr(0, split));
        if (p < 0)
            return {};
        const auto& piece = kit->pieces[(size_t)p];
        const auto stemId = name.substr(split + 1);
        for (const auto& stem : piece.stems)
            if (stem.id == stemId)
                return displayOf(piece.name, piece.id) + " " + displayOf(stem.name, stem.id) + " Level";
        return {};
    }
    if (kind == "trigger" || kind == "map")
    {
        const int t = kit->triggerIndex(name);
        if (t < 0)
            return {};
        const auto trigger = displayOf(kit->triggers[(size_t)t].name, name);
        if (kind == "trigger")
            return trigger + " " + platform::shownText(mixer::capitalise(control));
        // The number in the target counts from 0 and the shown one from 1: "map:snare.0" ends in
        // "Note 1".
        return trigger + " Note " + juce::String(juce::String(control).getIntValue() + 1);
    }
    return {};
}

// Builds the name from up to three parts: channel, module and parameter. A part that can't be
// found stays empty and is left out at the end, so only a null kit or an invalid address stops the
// work early.
juce::String insertControlName(const KitModel* kit, const juce::String& target, const InsertTypeOf& insertType)
{
    const auto address = parseInsertAddress(target.toStdString(), "insert:", true);
    if (kit == nullptr || ! address.valid)
        return {};

    juce::String channel;
    if (address.chain == "master")
        channel = "Master";
    else if (address.chain.rfind("bus:", 0) == 0)
    {
        // Four is the length of "bus:"; the return branch skips the seven characters of "return:"
        // in the same way.
        if (const int b = kit->busIndex(address.chain.substr(4)); b >= 0)
            channel = displayOf(kit->buses[(size_t)b].name, kit->buses[(size_t)b].id);
    }
    else if (address.chain.rfind("return:", 0) == 0)
    {
        if (const int r = returnIndex(*kit, address.chain.substr(7)); r >= 0)
            channel = displayOf(kit->returns[(size_t)r].name, kit->returns[(size_t)r].id);
    }

    // Without a callback the type is empty, and the lookups below then have only that to go by.
    const auto type = insertType ? insertType(address.chain, address.index) : std::string();
    juce::String module;
    if (const auto* info = fx::findModule(type))
        module = platform::shownText(info->name);

    juce::String parameter;
    // The bypass switch adds no parameter name, so it is shown by channel and module alone.
    if (address.key != "bypass")
        if (const auto info = insertParameterInfo(type, address.key); info.valid)
            parameter = platform::shownText(info.name);
    // A parameter named like its module would otherwise show the same word twice.
    if (parameter == module)
        parameter.clear();
    // For these two controls the higher number is the faster time, which the label has to say. The
    // test uses the type's id, so renaming the module for display doesn't affect it.
    if (type == "fet_comp" && (address.key == "attack" || address.key == "release") && parameter.isNotEmpty())
        parameter << " (7 is fastest)";
    // If the module's name already begins with the channel's, the channel is dropped: "Master"
    // with "Master Limiter" shows only "Master Limiter". This comes after the suffix, which
    // depends only on the parameter.
    if (channel.isNotEmpty() && module.startsWith(channel))
        channel.clear();

    juce::StringArray parts;
    for (const auto& part : {channel, module, parameter})
        if (part.isNotEmpty())
            parts.add(part);
    return parts.joinIntoString(" ");
}

juce::String controlValueText(ControlKind kind, float value)
{
    const auto percent = [](float v) { return juce::String(juce::roundToInt(std::abs(v) * 100.0f)); };
    switch (kind)
    {
    case ControlKind::volume:
    case ControlKind::send:
        // From -60 dB down the level counts as silence.
        return value <= -60.0f ? juce::String("-inf") : juce::String(value, 1) + " dB";
    case ControlKind::pan:
        // Rounding comes before the test for the centre, so 0.004 shows ">C<" and not a side with
        // 0. Further out, 0.25 gives "<25" and -0.25 gives "25>".
        if (juce::roundToInt(value * 100.0f) == 0)
            return ">C<";
        return value > 0.0f ? "<" + percent(value) : percent(value) + ">";
    case ControlKind::width:
        return percent(value) + " %";
    case ControlKind::attack:
        return juce::String(value, 1) + " ms";
    case ControlKind::hold:
    case ControlKind::decay:
        return juce::String(juce::roundToInt(value)) + " ms";
    case ControlKind::pitch:
        return juce::String(value, 2) + " st";
    case ControlKind::phase:
        return value > 0.5f ? "Inverted" : "Normal";
    case ControlKind::output:
        // Outputs are stored from 0 and shown from 1.
        return juce::String(juce::roundToInt(value) + 1);
    // The switches share the On/Off text after the switch statement. Listing them instead of using
    // a default lets the compiler point out a newly added kind.
    case ControlKind::mute:
    case ControlKind::solo:
    case ControlKind::env:
    case ControlKind::sendPre:
    case ControlKind::link:
        break;
    }
    return value > 0.5f ? "On" : "Off";
}

AutomationSlots::AutomationSlots(std::array<AutomationParameter*, 32> parameters, HostThread* host)
    : params(parameters), hostThread(host)
{
    for (auto& a : applied)
        a.store(-1.0f);
}

float AutomationSlots::controlNormalised(const BankEntry& entry, const juce::String& target) const
{
    // The reader callback gives the live value; without it the control's default stands in.
    const float plain = readControl ? readControl(target) : mixer::controlSpec(entry.control).defaultValue;
    return toNormalised(entry.range, plain);
}

bool AutomationSlots::resolve(const KitModel* kit)
{
    // With two banks, the one that isn't current is free to fill once no reader holds it.
    const int writing = 1 - current.load(std::memory_order_acquire);
    // The audio thread may still hold the bank before the current one for the rest of its push.
    while (reading.load() == writing)
        std::this_thread::yield();
    auto& bank = banks[(size_t)writing];
    bank.kit = kit;
    bool namesChanged = false;

    for (size_t i = 0; i < 32; ++i)
    {
        auto& entry = bank.entries[i];
        // The entry still holds what an earlier resolve put there, so it is reset before any field
        // is set.
        entry = BankEntry{};
        auto& state = states[i];
        // An empty target makes pass and controlGesture skip the slot; it is filled again only
        // when the binding below succeeds.
        state.appliedTarget.clear();
        const auto& config = slotConfigs[i];
        auto* parameter = params[i];

        if (config.target.isNotEmpty() && kit != nullptr)
        {
            if (const auto id = mixer::parseControlId(config.target.toStdString()))
            {
                entry.kind = id->scope;
                entry.control = id->kind;
                entry.range = mixer::controlSpec(id->kind).range;
                if (id->scope == ControlScope::bus)
                {
                    entry.index = kit->busIndex(id->name);
                    entry.stereoBus = entry.index >= 0 && kit->buses[(size_t)entry.index].stereo;
                }
                else if (id->scope == ControlScope::returnChannel)
                    entry.index = returnIndex(*kit, id->name);
                else if (id->scope == ControlScope::piece)
                    entry.index = indexByName(*kit, id->name);
                if (id->kind == ControlKind::send)
                    entry.sendIndex = returnIndex(*kit, id->target);
                // A send needs two places in the kit, its source and the return it feeds. If
                // either is missing the slot is inactive, though its config stays for a later kit.
                entry.active = entry.index >= 0 && (id->kind != ControlKind::send || entry.sendIndex >= 0);
            }
        }

        if (parameter == nullptr)
            continue;
        const auto oldName = parameter->getName(1024);
        if (entry.active)
        {
            state.appliedTarget = config.target;
            // The callbacks outlive this entry, which a later resolve overwrites, so they capture
            // the range and the kind by value.
            const auto range = entry.range;
            const auto kind = entry.control;
            parameter->bind(
                config.name, [range, kind](float v) { return controlValueText(kind, range.convertFrom0to1(v)); },
                [range](const juce::String& text)
                {
                    // Units are stripped before the number is read: "-3.5 dB" becomes -3.5, which
                    // is clamped to the range and normalised.
                    const auto number = text.retainCharacters("-0123456789.").getFloatValue();
                    return range.convertTo0to1(juce::jlimit(range.start, range.end, number));
                });
            state.lastControlValue = controlNormalised(entry, config.target);
            // The control wins over a value the host had before.
            if (valueOf(*parameter) != state.lastControlValue)
                setAndAnnounce(hostThread, *parameter, state.lastControlValue);
            // Read back instead of copied, so that pass compares against what the parameter really
            // reports and doesn't take a small difference for a host move.
            state.lastParameterValue = valueOf(*parameter);
        }
        else
            parameter->unbind();
        // Collects over all slots whether any shown name differs from before; the caller gets this
        // as the result.
        namesChanged = namesChanged || parameter->getName(1024) != oldName;
    }

    // Forgets the values applied under the old bank, whose slots may have meant other controls.
    for (auto& a : applied)
        a.store(-1.0f);
    // Publishing comes last, when all entries are complete; a reader that sees the new index must
    // find a finished bank behind it.
    current.store(writing);
    return namesChanged;
}

const AutomationSlots::Bank& AutomationSlots::beginRead() noexcept
{
    // Announce the bank, then make sure it is still the current one: either the binding sees the announcement
    // and waits, or this sees the newer bank and takes that one instead.
    for (;;)
    {
        // These loads and the store rely on the default sequentially consistent order. With weaker
        // ordering the second load could run ahead of the announcement, and resolve could start to
        // overwrite a bank that a reader had just accepted.
        const int index = current.load();
        reading.store(index);
        if (current.load() == index)
            return banks[(size_t)index];
    }
}

// Must not run at the same time as resolve, since both use the slot states without a lock. Bound
// slots are compared with the two values remembered from the last round, which shows the side that
// moved.
void AutomationSlots::pass()
{
    const auto& bank = banks[(size_t)current.load(std::memory_order_acquire)];
    for (size_t i = 0; i < 32; ++i)
    {
        auto& state = states[i];
        auto* parameter = params[i];
        if (state.appliedTarget.isEmpty() || parameter == nullptr)
            continue;
        const float control = controlNormalised(bank.entries[i], state.appliedTarget);
        const float value = valueOf(*parameter);
        // The control is tested first, so it wins when both sides moved. With 0.5 remembered for
        // both, a control now at 0.3 sets the parameter to 0.3 even if the host has moved it to
        // 0.7.
        if (control != state.lastControlValue)
        {
            // The control moved elsewhere (editor, preset): the host follows.
            if (value != control)
            {
                // While controlGesture holds a gesture open, the change belongs to it; opening
                // another here would nest them and end the outer one early.
                if (! state.gestureOpen)
                    announceGesture(hostThread, *parameter, true);
                setAndAnnounce(hostThread, *parameter, control);
                if (! state.gestureOpen)
                    announceGesture(hostThread, *parameter, false);
            }
        }
        else if (value != state.lastParameterValue && writeControl)
            writeControl(state.appliedTarget, bank.entries[i].range.convertFrom0to1(value));
        // Both sides are read again after the exchange, so a change made here doesn't look like a
        // new move next time, even when the receiving side rounds or limits the value.
        state.lastParameterValue = valueOf(*parameter);
        state.lastControlValue = controlNormalised(bank.entries[i], state.appliedTarget);
    }
}

// Changes nothing in place: it returns the text of the new assignments, and the caller has to
// store and resolve them.
std::optional<juce::String> AutomationSlots::assign(const KitModel* kit, const juce::String& target, int slot) const
{
    auto copy = slotConfigs;
    // The target leaves its old slot first, so moving it doesn't leave two slots driving one
    // control.
    if (target.isNotEmpty())
        for (auto& config : copy)
            if (config.target == target)
            {
                config = {};
                break;
            }
    // A slot outside 0 ... 31 means removal only: the text comes back without the target.
    if (slot >= 0 && slot < 32)
    {
        if (! acceptsAutomationTarget(target))
            return std::nullopt;
        // The name is stored with the assignment, so it can be shown without looking the control
        // up again.
        copy[(size_t)slot] = {target, controlDisplayName(kit, target)};
    }
    return automationText(copy);
}

juce::String AutomationSlots::slotName(int slot) const
{
    return slot >= 0 && slot < 32 ? slotConfigs[(size_t)slot].name : juce::String();
}

int AutomationSlots::slotFor(const juce::String& target) const
{
    // Unused slots have an empty target, so without this test the first of them would be returned
    // as a match.
    if (target.isEmpty())
        return -1;
    for (size_t i = 0; i < slotConfigs.size(); ++i)
        if (slotConfigs[i].target == target)
            return (int)i;
    return -1;
}

void AutomationSlots::controlGesture(const juce::String& target, bool starting)
{
    if (target.isEmpty())
        return;
    for (size_t i = 0; i < 32; ++i)
    {
        auto& state = states[i];
        // A repeated start or end changes nothing, which keeps the host's begin and end calls in
        // pairs. The comparison is with the bound target, so a slot that is configured but
        // inactive takes no part.
        if (state.appliedTarget != target || state.gestureOpen == starting || params[i] == nullptr)
            continue;
        // The flag also tells pass not to wrap its own changes in a gesture until the matching end
        // arrives.
        state.gestureOpen = starting;
        announceGesture(hostThread, *params[i], starting);
    }
}
} // namespace halvek::drums
