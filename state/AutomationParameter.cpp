/*
 * Implements an automation slot as a 0 to 1 float parameter that can borrow a control's name and
 * text conversions. bind swaps all three overrides under one spin lock, and the getters take the
 * same lock, so a host thread never sees half a binding. Whatever is empty falls back to the
 * slot's own name or the shared percent texts.
 */
#include "state/AutomationParameter.h"

#include "state/HostParameter.h"

namespace halvek::drums
{

juce::String AutomationParameter::idFor(int slot)
{
    return "auto" + juce::String(slot + 1).paddedLeft('0', 2);
}

AutomationParameter::AutomationParameter(int slot)
    : juce::AudioParameterFloat(juce::ParameterID{idFor(slot), 1}, "Automation " + juce::String(slot + 1),
                                juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f),
      slotIndex(slot), baseName("Automation " + juce::String(slot + 1))
{
}

void AutomationParameter::bind(const juce::String& displayName, std::function<juce::String(float)> valueToText,
                               std::function<float(const juce::String&)> textToValue)
{
    const juce::SpinLock::ScopedLockType l(lock);
    overrideName = displayName;
    toText = std::move(valueToText);
    fromText = std::move(textToValue);
}

void AutomationParameter::unbind()
{
    bind({}, {}, {});
}

juce::String AutomationParameter::getName(int maximumLength) const
{
    const juce::SpinLock::ScopedLockType l(lock);
    return (overrideName.isNotEmpty() ? overrideName : baseName).substring(0, maximumLength);
}

juce::String AutomationParameter::getText(float normalised, int) const
{
    const juce::SpinLock::ScopedLockType l(lock);
    // The bound function runs with the spin lock held, and that lock is not re-entrant: it must
    // not call this parameter's bind or getters.
    return toText ? toText(normalised) : params::detail::percentText(normalised);
}

float AutomationParameter::getValueForText(const juce::String& text) const
{
    const juce::SpinLock::ScopedLockType l(lock);
    return fromText ? fromText(text) : params::detail::percentValue(text);
}

} // namespace halvek::drums
