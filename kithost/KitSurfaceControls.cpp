/*
 * Reads, writes and formats controls addressed by text id. An id first has its alias resolved,
 * then goes to the insert path if it starts with "insert:", to the mixer if it names a mixer
 * control that exists in the live kit, and otherwise to the kit's tweaks. Reading and writing
 * follow the same order, so an id reaches the same owner both ways. Ids that nobody claims read as
 * zero and ignore writes.
 */
#include "kithost/KitSurface.h"

#include "kits/KitHostAccess.h"
#include "kits/KitModel.h"
#include "kits/LiveKit.h"
#include "mixer/MixerHost.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums
{
namespace
{
// Position of the return with this id, or -1, which mixerControl uses as its existence test.
int returnIndexOf(const KitModel& kit, const std::string& id)
{
    for (size_t i = 0; i < kit.returns.size(); ++i)
        if (kit.returns[i].id == id)
            return (int)i;
    return -1;
}

// Nearest integer, halves to even.
int evenRounded(double x)
{
    // The clamp keeps the value within int range before the cast, and NaN or infinity becomes 0
    // because converting them to int is undefined. So 2.5 gives 2 and 3.5 gives 4.
    return std::isfinite(x) ? (int)std::nearbyint(std::clamp(x, -1.0e9, 1.0e9)) : 0;
}
} // namespace

TweakAddress KitSurface::tweakAddress(const juce::String& id) const
{
    auto* live = host.liveKit();
    const auto text = id.toStdString();
    return parseTweakAddress(live != nullptr ? &live->model() : nullptr, text);
}

// Parses the id and keeps it only if what it names is present in the live kit. A result also
// guarantees that mixerHost is not null, which controlValue and setControlValue rely on when they
// dereference it.
std::optional<mixer::ControlId> KitSurface::mixerControl(const juce::String& id) const
{
    using mixer::ControlScope;
    if (mixerHost == nullptr)
        return std::nullopt;
    auto control = mixer::parseControlId(id.toStdString());
    if (! control)
        return std::nullopt;
    // The master link depends on no kit content, so it is accepted before the live kit is required
    // and works with no kit loaded.
    if (control->scope == ControlScope::master && control->kind == mixer::ControlKind::link)
        return control;
    auto* live = host.liveKit();
    if (live == nullptr)
        return std::nullopt;
    const auto& kit = live->model();
    // A send names two things: the return it feeds, checked here, and the channel it leaves from,
    // checked by scope below.
    const bool sends = control->kind == mixer::ControlKind::send || control->kind == mixer::ControlKind::sendPre;
    if (sends && returnIndexOf(kit, control->target) < 0)
        return std::nullopt;
    switch (control->scope)
    {
    case ControlScope::master:
        return control;
    case ControlScope::bus:
        return kit.busIndex(control->name) >= 0 ? control : std::nullopt;
    case ControlScope::piece:
        return indexByName(kit, control->name) >= 0 ? control : std::nullopt;
    case ControlScope::returnChannel:
        return returnIndexOf(kit, control->name) >= 0 ? control : std::nullopt;
    }
    return std::nullopt;
}

float KitSurface::controlValue(const juce::String& text)
{
    const auto id = juce::String(resolveControlAlias(text.toStdString()));
    if (id.startsWith("insert:"))
        return insertValue(id.toStdString());
    auto* live = host.liveKit();
    if (const auto control = mixerControl(id))
    {
        // The mixer call needs a kit reference even when none is live, which can happen only for
        // the master link. The empty kit is static so that it is built once.
        static const KitModel noKit;
        return mixerHost->value(*control, live != nullptr ? live->model() : noKit);
    }
    if (tweaks == nullptr || live == nullptr)
        return 0.0f;
    const auto address = tweakAddress(id);
    return address.valid ? tweaks->value(live->model(), address) : 0.0f;
}

void KitSurface::setControlValue(const juce::String& text, float value)
{
    const auto id = juce::String(resolveControlAlias(text.toStdString()));
    if (id.startsWith("insert:"))
    {
        setInsertValue(id.toStdString(), value);
        return;
    }
    auto* live = host.liveKit();
    if (const auto control = mixerControl(id))
    {
        // The automation name is looked up with the resolved id, not the alias the caller passed;
        // without the callback it is empty.
        mixerHost->setValue(*control, value, automationTargetName ? automationTargetName(id) : juce::String());
        return;
    }
    if (tweaks == nullptr || live == nullptr)
        return;
    // An id that does not parse to a valid address is dropped without changing anything.
    if (const auto address = tweakAddress(id); address.valid)
        tweaks->setValue(live->model(), address, value);
}

juce::String KitSurface::mixValueText(const mixer::ControlId& control, float value) const
{
    using mixer::ControlKind;
    // Exactly 0.5 reads as Off, since only values above it count as on.
    const auto onOff = [value] { return juce::String(value > 0.5f ? "On" : "Off"); };
    switch (control.kind)
    {
    case ControlKind::volume:
    case ControlKind::send:
        return formatDecibels(value);
    case ControlKind::pan:
    {
        // The magnitude is rounded to a percentage first, so tiny offsets show as centre: 0.004
        // gives 0 and ">C<". The sign then picks the side of the mark: 0.25 gives "<25" and -0.25
        // gives "25>".
        const int r = evenRounded(100.0 * std::abs((double)value));
        if (r == 0)
            return ">C<";
        return value > 0.0f ? "<" + juce::String(r) : juce::String(r) + ">";
    }
    case ControlKind::width:
        return juce::String(evenRounded((double)value * 100.0)) + " %";
    case ControlKind::output:
    {
        if (mixerHost == nullptr)
            return {};
        // The value is a position in a list of names, and the master has a list of its own. A
        // position outside the list gives empty text.
        const auto& names =
            control.scope == mixer::ControlScope::master ? mixerHost->masterOutputs : mixerHost->outputTargets;
        const int position = evenRounded((double)value);
        return position >= 0 && position < names.size() ? names[position] : juce::String();
    }
    case ControlKind::attack:
        return juce::String(value, 1) + " ms";
    case ControlKind::hold:
    case ControlKind::decay:
        return juce::String(evenRounded((double)value)) + " ms";
    case ControlKind::pitch:
        return juce::String(value, 2) + " st";
    case ControlKind::phase:
        return value > 0.5f ? "Inverted" : "Normal";
    case ControlKind::mute:
    case ControlKind::solo:
    case ControlKind::env:
    case ControlKind::sendPre:
    case ControlKind::link:
        return onOff();
    }
    // Reached only by a kind that has no case above, which is then shown as a switch.
    return onOff();
}
} // namespace halvek::drums
