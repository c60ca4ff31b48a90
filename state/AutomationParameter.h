#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace halvek::drums
{

// One of the 32 host automation slots ("auto01" ... "auto32"). While bound to a control it shows that control's
// name and texts; host threads query them, the message thread binds.
class AutomationParameter : public juce::AudioParameterFloat
{
public:
    explicit AutomationParameter(int slot);

    static juce::String idFor(int slot); // "auto" and slot + 1 in two digits

    int slot() const { return slotIndex; }

    void bind(const juce::String& displayName, std::function<juce::String(float)> valueToText,
              std::function<float(const juce::String&)> textToValue);
    void unbind();

    juce::String getName(int maximumLength) const override;
    juce::String getText(float normalised, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;

private:
    int slotIndex;
    juce::String baseName;
    juce::SpinLock lock;
    juce::String overrideName;
    std::function<juce::String(float)> toText;
    std::function<float(const juce::String&)> fromText;
};

} // namespace halvek::drums
