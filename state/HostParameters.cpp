/*
 * Keeps host-visible parameters and the hidden ones they stand for at the same value, through one
 * relay per pair. bind lines a pair up and publishes the target last; pushToTargets then carries
 * host moves to the hidden side without notifying anyone. syncOnMessageThread follows up: it
 * notifies listeners of those moves and carries changes of the hidden side back to the host.
 * Remembered last values tell the two directions apart.
 */
#include "state/HostParameters.h"

namespace halvek
{
namespace
{
// The framework hides the normalised value behind the float parameter's own class.
float valueOf(const juce::AudioProcessorParameter& p)
{
    return p.getValue();
}
} // namespace

HostParameters::Relay::~Relay()
{
    listenTo(nullptr);
}

void HostParameters::Relay::listenTo(juce::RangedAudioParameter* parameter)
{
    if (parameter == listened)
        return;
    if (listened != nullptr)
        listened->removeListener(this);
    listened = parameter;
    if (listened != nullptr)
        listened->addListener(this);
}

void HostParameters::Relay::parameterGestureChanged(int, bool starting)
{
    if (currentTarget.load() == nullptr)
        return;
    announceGesture(hostThread, hostParameter, starting);
}

HostParameters::HostParameters(juce::AudioProcessor& owner, ParamSet& visible, ParamSet& hidden, HostThread* host)
    : processor(owner), visibleSet(visible), hiddenSet(hidden), hostThread(host)
{
}

HostParameters::~HostParameters()
{
    relays.clear(); // each relay stops listening first
}

int HostParameters::addRelay(const juce::String& id)
{
    // An unknown id, or one that is not a HostParameter, gives -1, which bind ignores.
    auto* host = dynamic_cast<HostParameter*>(visibleSet.find(id));
    if (host == nullptr)
        return -1;
    relays.push_back(std::make_unique<Relay>(*host, hostThread));
    return (int)relays.size() - 1;
}

void HostParameters::bind(int index, const juce::String& targetId, const juce::String& displayName)
{
    if (index < 0 || index >= (int)relays.size())
        return;
    auto& r = *relays[(size_t)index];
    auto* target = targetId.isEmpty() ? nullptr : hiddenSet.find(targetId);
    r.listenTo(target);
    // Withdrawn while the values are lined up, so that pushToTargets skips this relay instead of
    // writing the old host value into the new target.
    r.currentTarget.store(nullptr);
    r.hostParameter.text()->target.store(target);
    if (target != nullptr)
    {
        // The hidden value wins on binding: a host parameter at 0.2 bound to a target at 0.7 moves
        // to 0.7.
        if (valueOf(r.hostParameter) != target->getValue())
            setAndAnnounce(hostThread, r.hostParameter, target->getValue());
        r.lastTarget = target->getValue();
        r.lastHost = valueOf(r.hostParameter);
    }
    // Stored before the target is published: pushToTargets takes it as its starting point when it
    // meets a new target, so binding alone does not count as a host move.
    r.hostAtBind.store(valueOf(r.hostParameter));
    r.currentTarget.store(target);
    if (r.hostParameter.kind() != HostParameter::followsTargetName)
        return;
    if (r.hostParameter.setOverrideName(target != nullptr ? displayName : juce::String()))
        hostInfoChanged = true;
}

int HostParameters::hostIndexFor(const juce::AudioProcessorParameter& hidden) const
{
    for (const auto& r : relays)
        if (r->currentTarget.load() == &hidden)
            return r->hostParameter.getParameterIndex();
    return -1;
}

void HostParameters::pushToTargets() noexcept
{
    for (const auto& r : relays)
    {
        auto* target = r->currentTarget.load();
        if (target == nullptr)
            continue;
        if (target != r->targetSeen)
        {
            r->targetSeen = target;
            r->lastPushedHost = r->hostAtBind.load();
        }
        const float host = valueOf(r->hostParameter);
        if (host != r->lastPushedHost)
        {
            r->lastPushedHost = host;
            target->setValue(host);
            // Read back rather than storing host, since a stepped parameter may hold a rounded
            // value, and the sync compares with what the target reports.
            r->pushedTarget.store(target->getValue());
        }
    }
}

void HostParameters::syncOnMessageThread()
{
    for (const auto& r : relays)
    {
        auto* target = r->currentTarget.load();
        if (target == nullptr)
            continue;
        const float targetValue = target->getValue();
        if (targetValue != r->lastTarget)
        {
            // Taking the mark resets it to -1, outside the 0 to 1 range, so it explains one change
            // only. If the host moves 0.2 to 0.5, the mark is 0.5 and only the target's listeners
            // are told; a later editor change to 0.8 finds -1 and goes to the host.
            const float pushed = r->pushedTarget.exchange(-1.0f);
            if (targetValue == pushed)
                target->sendValueChangedMessageToListeners(targetValue); // the host moved it
            else if (valueOf(r->hostParameter) != targetValue)
                setAndAnnounce(hostThread, r->hostParameter, targetValue); // the editor or a preset moved it
        }
        else if (valueOf(r->hostParameter) != r->lastHost)
        {
            // Reached when the host moved but the target did not, as when pushToTargets has not
            // run since. If both moved, the target's branch above takes precedence.
            target->setValueNotifyingHost(valueOf(r->hostParameter));
        }
        // Read again after the transfers, so that this pass's own changes are not taken for new
        // ones in the next.
        r->lastHost = valueOf(r->hostParameter);
        r->lastTarget = target->getValue();
    }
}

} // namespace halvek
