/*
 * Supplies the name, texts and default that a host-visible parameter shows, either its own or
 * those of a hidden one. The override name sits behind a spin lock, while the text source is an
 * atomic pointer in the shared Text. Without a target, the percent conversions are used.
 */
#include "state/HostParameter.h"

namespace halvek
{
namespace params::detail
{
juce::String percentText(float value)
{
    // Rounds to whole percent: 0.126 becomes "13 %".
    return juce::String(juce::roundToInt(value * 100.0f)) + " %";
}

float percentValue(const juce::String& text)
{
    return (float)(text.retainCharacters("0123456789.").getDoubleValue() / 100.0);
}
} // namespace params::detail

HostParameter::HostParameter(const juce::String& id, const juce::String& parameterName, Kind kind,
                             std::shared_ptr<Text> text)
    : juce::AudioParameterFloat(juce::ParameterID{id, 1}, parameterName, juce::NormalisableRange<float>(0.0f, 1.0f),
                                0.0f),
      baseName(parameterName), parameterKind(kind), binding(text ? std::move(text) : std::make_shared<Text>())
{
    // Overwrites the flag even in a Text that was passed in: this parameter's kind decides.
    binding->useTargetText = kind == usesTargetText;
}

juce::String HostParameter::getName(int maximumLength) const
{
    const juce::SpinLock::ScopedLockType lock(nameLock);
    return (override_.isNotEmpty() ? override_ : baseName).substring(0, maximumLength);
}

bool HostParameter::setOverrideName(const juce::String& newName)
{
    const juce::SpinLock::ScopedLockType lock(nameLock);
    // The false result lets HostParameters::bind skip telling the host about an unchanged name.
    if (override_ == newName)
        return false;
    override_ = newName;
    return true;
}

juce::String HostParameter::overrideName() const
{
    const juce::SpinLock::ScopedLockType lock(nameLock);
    return override_;
}

juce::String HostParameter::getText(float normalised, int) const
{
    // The pointer is loaded once, so an unbind between the test and the call cannot turn it into
    // null.
    if (binding->useTargetText)
        if (auto* target = binding->target.load())
            return target->getText(normalised, 64);
    return params::detail::percentText(normalised);
}

float HostParameter::getValueForText(const juce::String& text) const
{
    if (binding->useTargetText)
        if (auto* target = binding->target.load())
            return target->getValueForText(text);
    return params::detail::percentValue(text);
}

float MasterHostParameter::getDefaultValue() const
{
    // The range is linear (skew 1), so 0 dB lies at (0 + 60) / 72, about 0.833.
    return juce::NormalisableRange<float>(-60.0f, 12.0f, 0.1f, 1.0f).convertTo0to1(0.0f);
}

} // namespace halvek
