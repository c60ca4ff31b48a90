#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace halvek
{

// A host-visible parameter that can stand for a hidden one: it takes the hidden parameter's name (kind 0) or its
// value text (kind 1) while bound. Host threads query names and texts; the message thread binds.
class HostParameter : public juce::AudioParameterFloat
{
public:
    enum Kind : int
    {
        followsTargetName = 0,
        usesTargetText = 1
    };

    // The binding shared between the parameter and the relay that drives it.
    struct Text
    {
        std::atomic<juce::RangedAudioParameter*> target{nullptr};
        bool useTargetText = false;
    };

    HostParameter(const juce::String& id, const juce::String& parameterName, Kind kind, std::shared_ptr<Text> text);

    Kind kind() const { return parameterKind; }
    const std::shared_ptr<Text>& text() const { return binding; }

    juce::String getName(int maximumLength) const override;
    // Stores an override name; true when it changed.
    bool setOverrideName(const juce::String& newName);
    juce::String overrideName() const;

    juce::String getText(float normalised, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;

private:
    juce::String baseName;
    Kind parameterKind;
    std::shared_ptr<Text> binding;
    juce::SpinLock nameLock;
    juce::String override_;
};

// The host's master level: shows the hidden output level's text while bound; defaults to 0 dB of -60 ... 12 dB.
class MasterHostParameter : public HostParameter
{
public:
    MasterHostParameter(const juce::String& id, const juce::String& parameterName, std::shared_ptr<Text> text)
        : HostParameter(id, parameterName, usesTargetText, std::move(text))
    {
    }

    float getDefaultValue() const override;
};

namespace params::detail
{
// The fallback texts of unbound host parameters: "50 %" for 0.5, and back with only digits and points kept.
juce::String percentText(float value);
float percentValue(const juce::String& text);
} // namespace params::detail

} // namespace halvek
