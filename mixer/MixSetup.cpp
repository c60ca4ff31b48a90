/*
 * Converts the mix of one kit between JSON and maps keyed by canonical control id. The JSON nests
 * by group, channel and control: reading rebuilds the flat ids from that nesting and passes each
 * value through storeMixValue, which drops unknown controls and snaps the rest, while writing
 * splits the ids again. Values shared by both flavours bypass the nesting and are kept under their
 * full id. parseMixSetup and mixSetupText wrap the two directions for callers that hold text.
 */
#include "mixer/MixSetup.h"

#include "mixer/MixerControlIds.h"
#include "platform/JsonGuard.h"

#include <cmath>
#include <optional>

namespace halvek::drums
{
namespace
{
using mixer::ControlKind;
using mixer::ControlScope;

// Clears the noise of widening a float: 0.1f becomes 0.100000001490116 as a double and would be
// written that way at 15 decimals, but rounds to 0.1.
double rounded4(double x)
{
    return std::round(x * 10000.0) / 10000.0;
}

// Booleans count as 1 or 0, so switches written by jsonValue read back as numbers. Text is not
// converted: "3" gives nothing, and the caller skips the entry.
std::optional<double> numberOf(const juce::var& v)
{
    if (v.isBool())
        return (bool)v ? 1.0 : 0.0;
    if (v.isInt() || v.isInt64() || v.isDouble())
        return (double)v;
    return std::nullopt;
}

// Kinds kept per flavour in the JSON; solo and output live in their own fields, pitch, phase and link in "setup".
bool keptInVariant(ControlKind kind)
{
    return kind != ControlKind::solo && kind != ControlKind::output && kind != ControlKind::pitch &&
           kind != ControlKind::phase && kind != ControlKind::link;
}

// Ignores the result of storeMixValue, so a control that does not exist or is kept elsewhere is
// skipped and the rest of the mix still loads.
void record(MixVariant& variant, const std::string& id, const juce::var& value)
{
    const auto number = numberOf(value);
    if (! number)
        return;
    storeMixValue(variant, id, (float)rounded4(*number));
}

juce::var jsonValue(const mixer::ControlSpec& spec, float value)
{
    if (spec.isSwitch)
        return value >= 0.5f;
    return rounded4((double)value);
}

// Finds or makes the object under a key; a value of another type there is replaced. The reference
// stays valid only while the parent holds the property, since the parent owns the child.
juce::DynamicObject& childObject(juce::DynamicObject& parent, const juce::Identifier& key)
{
    auto existing = parent.getProperty(key);
    if (auto* object = existing.getDynamicObject())
        return *object;
    auto* made = new juce::DynamicObject();
    parent.setProperty(key, juce::var(made));
    return *made;
}
} // namespace

bool storeMixValue(MixVariant& variant, const std::string& controlId, float value)
{
    const auto id = mixer::parseControlId(controlId);
    if (! id || ! keptInVariant(id->kind))
        return false;
    const auto spec = mixer::controlSpec(id->kind);
    // Volume runs from -60 to 12 in steps of 0.1, so 3.14 is stored as 3.1 and 20 as 12.
    const float stored = spec.isSwitch ? (value >= 0.5f ? 1.0f : 0.0f) : spec.range.snapToLegalValue(value);
    variant.values[mixer::formatControlId(*id)] = stored;
    return true;
}

// A value that is not an object, or lacks some of the groups, is no error: the missing parts stay
// empty. readMixSetup relies on this when a flavour is absent.
MixVariant readMixVariant(const juce::var& v)
{
    MixVariant variant;
    const auto master = v["master"];
    if (auto* object = master.getDynamicObject(); object != nullptr && object->hasProperty("volume"))
        record(variant, "master.volume", object->getProperty("volume"));

    struct Group
    {
        const char* key;
        const char* prefix;
    };
    for (const auto& group : {Group{"buses", "bus:"}, Group{"pieces", "piece:"}, Group{"returns", "return:"}})
    {
        auto* channels = v[group.key].getDynamicObject();
        if (channels == nullptr)
            continue;
        for (const auto& channel : channels->getProperties())
        {
            auto* controls = channel.value.getDynamicObject();
            if (controls == nullptr)
                continue;
            // Rebuilds the front of the id: channel "kick" under "buses" gives "bus:kick.", and
            // the word "volume" completes it to "bus:kick.volume".
            const auto base = group.prefix + channel.name.toString().toStdString() + ".";
            for (const auto& control : controls->getProperties())
            {
                const auto word = control.name.toString().toStdString();
                if (word != "sends")
                {
                    record(variant, base + word, control.value);
                    continue;
                }
                auto* sends = control.value.getDynamicObject();
                if (sends == nullptr)
                    continue;
                for (const auto& send : sends->getProperties())
                {
                    const auto target = send.name.toString().toStdString();
                    // A send comes in two shapes, an object with "level" and "pre" or a bare
                    // level. Both are accepted for each group, and storeMixValue then drops what
                    // the channel cannot have, such as any send of a return.
                    if (auto* levels = send.value.getDynamicObject())
                    {
                        if (levels->hasProperty("level"))
                            record(variant, base + "send:" + target, levels->getProperty("level"));
                        if (levels->hasProperty("pre"))
                            record(variant, base + "sendPre:" + target, levels->getProperty("pre"));
                    }
                    else
                    {
                        record(variant, base + "send:" + target, send.value);
                    }
                }
            }
        }
    }

    // Microphone keys are not control ids, so these levels do not pass through storeMixValue: they
    // are rounded but neither stepped nor clamped.
    if (auto* mics = v["mics"].getDynamicObject())
        for (const auto& mic : mics->getProperties())
            variant.mics[mic.name.toString().toStdString()] = (float)rounded4((double)mic.value);

    // Copying a var shares the object inside it, so changing the insert tree in place would show
    // in each copy of this variant.
    if (auto* object = v.getDynamicObject(); object != nullptr && object->hasProperty("inserts"))
        variant.inserts = object->getProperty("inserts");
    return variant;
}

juce::var writeMixVariant(const MixVariant& variant)
{
    // Made on first use, so a group without values leaves no key in the JSON.
    juce::DynamicObject::Ptr master, buses, pieces, returns;
    for (const auto& [key, value] : variant.values)
    {
        const auto id = mixer::parseControlId(key);
        if (! id)
            continue;
        const auto spec = mixer::controlSpec(id->kind);
        const auto json = jsonValue(spec, value);
        if (id->scope == ControlScope::master)
        {
            if (master == nullptr)
                master = new juce::DynamicObject();
            // storeMixValue lets in no master control but the volume, hence the fixed key.
            master->setProperty("volume", json);
            continue;
        }
        // Must be a reference: the object made below has to land in the outer pointer, where later
        // channels of the group find it.
        auto& group = id->scope == ControlScope::bus ? buses : id->scope == ControlScope::piece ? pieces : returns;
        if (group == nullptr)
            group = new juce::DynamicObject();
        auto& channel = childObject(*group, juce::Identifier(juce::String(id->name)));
        const juce::Identifier target(juce::String(id->target)); // sends always name a return
        // Buses write the object form, because a bus send has a level and a pre switch that arrive
        // as separate ids and must meet in one object. Pieces have no pre switch and write the
        // bare level: piece:snare.send:room at -12 becomes "room": -12 under the sends of snare.
        if (id->kind == ControlKind::send && id->scope == ControlScope::bus)
            childObject(childObject(channel, "sends"), target).setProperty("level", json);
        else if (id->kind == ControlKind::sendPre)
            childObject(childObject(channel, "sends"), target).setProperty("pre", json);
        else if (id->kind == ControlKind::send)
            childObject(channel, "sends").setProperty(target, json);
        else
            channel.setProperty(juce::String(std::string(mixer::controlKindName(id->kind))), json);
    }

    auto* result = new juce::DynamicObject();
    juce::var out(result);
    if (master != nullptr)
        result->setProperty("master", juce::var(master.get()));
    if (buses != nullptr)
        result->setProperty("buses", juce::var(buses.get()));
    if (pieces != nullptr)
        result->setProperty("pieces", juce::var(pieces.get()));
    if (returns != nullptr)
        result->setProperty("returns", juce::var(returns.get()));
    if (! variant.mics.empty())
    {
        auto* mics = new juce::DynamicObject();
        for (const auto& [key, level] : variant.mics)
            mics->setProperty(juce::String(key), rounded4((double)level));
        result->setProperty("mics", juce::var(mics));
    }
    if (! variant.inserts.isVoid())
        result->setProperty("inserts", variant.inserts);
    return out;
}

MixSetup readMixSetup(const juce::var& v)
{
    MixSetup setup;
    setup.mixed = readMixVariant(v["Mixed"]);
    setup.natural = readMixVariant(v["Natural"]);
    if (auto* shared = v["setup"].getDynamicObject())
    {
        for (const auto& entry : shared->getProperties())
        {
            const auto id = mixer::parseControlId(entry.name.toString().toStdString());
            // Lets through only pitch, phase and link. A per-flavour id such as bus:kick.volume
            // found here is skipped, so it cannot end up in both places.
            if (! id || keptInVariant(id->kind) || id->kind == ControlKind::solo || id->kind == ControlKind::output)
                continue;
            const auto number = numberOf(entry.value);
            // Unlike the values of a flavour, these are not snapped or clamped to the control's
            // range.
            if (number)
                setup.setup[mixer::formatControlId(*id)] = (float)rounded4(*number);
        }
    }
    return setup;
}

// "Mixed" is written even when it is empty; "Natural" and "setup" appear only with content, and
// readMixSetup gives the same empty parts back for missing keys.
juce::var writeMixSetup(const MixSetup& setup)
{
    auto* result = new juce::DynamicObject();
    juce::var out(result);
    result->setProperty("Mixed", writeMixVariant(setup.mixed));
    if (! setup.natural.empty())
        result->setProperty("Natural", writeMixVariant(setup.natural));
    if (! setup.setup.empty())
    {
        auto* shared = new juce::DynamicObject();
        // Switches go out as 0 or 1 here, not as true or false; numberOf reads either.
        for (const auto& [key, value] : setup.setup)
            shared->setProperty(juce::String(key), rounded4((double)value));
        result->setProperty("setup", juce::var(shared));
    }
    return out;
}

MixSetup parseMixSetup(const juce::String& json)
{
    if (json.isEmpty())
        return {};
    juce::var parsed;
    if (platform::readJson(json, parsed).failed())
        return {};
    return readMixSetup(parsed);
}

juce::String mixSetupText(const MixSetup& setup)
{
    return juce::JSON::toString(writeMixSetup(setup), true, 15);
}

} // namespace halvek::drums
