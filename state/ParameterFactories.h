#pragma once

#include "state/Traits.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace halvek
{

// The normalised value a parameter goes back to when values are reset to their factory state.
class FactoryDefaultProvider
{
public:
    virtual ~FactoryDefaultProvider() = default;
    virtual float factoryDefault() const = 0;
};

// The traits a parameter declares for the state store, if any.
class ParameterTraitsProvider
{
public:
    virtual ~ParameterTraitsProvider() = default;
    virtual std::optional<Traits> traits() const = 0;
};

namespace params
{

class DeclaredTraits : public ParameterTraitsProvider
{
};

// A framework parameter with a factory default fixed at construction and optional declared traits.
template <typename T> class WithFactory : public T, public FactoryDefaultProvider, public DeclaredTraits
{
public:
    template <typename... Args>
    explicit WithFactory(float factoryValue, std::optional<Traits> declared, Args&&... args)
        : T(std::forward<Args>(args)...), factory(factoryValue), declaredTraits(declared)
    {
    }

    float factoryDefault() const override { return factory; }
    std::optional<Traits> traits() const override { return declaredTraits; }

private:
    float factory;
    std::optional<Traits> declaredTraits;
};

using FloatParameter = WithFactory<juce::AudioParameterFloat>;
using BoolParameter = WithFactory<juce::AudioParameterBool>;
using ChoiceParameter = WithFactory<juce::AudioParameterChoice>;

// A float parameter whose value text is the number with `decimals` decimals and the unit after a space.
std::unique_ptr<FloatParameter> makeFloat(const juce::String& id, const juce::String& name,
                                          juce::NormalisableRange<float> range, float defaultValue,
                                          const juce::String& unit, int decimals,
                                          std::optional<float> factoryDefault = std::nullopt);

// A host parameter of a pan: -1 to 1 in hundredths, positive to the left as the mixer's pans are, so that a
// filmstrip bound to one shows its frames in reverse order. Its text is "C", "L" or "R" with the percentage.
class PanParameter : public FloatParameter
{
public:
    PanParameter(const juce::String& id, const juce::String& name, float defaultValue = 0.0f);

    // "C" for the middle, else "L" (positive) or "R" (negative) and the percentage, rounded.
    static juce::String panText(float value);
    // The value of a pan text ("L30", "r 30", "C", or a plain number from -1 to 1), clamped to -1 .. 1.
    static float panValue(const juce::String& text);
};

std::unique_ptr<BoolParameter> toggle(const juce::String& id, const juce::String& name, bool defaultValue,
                                      const juce::String& offText, const juce::String& onText,
                                      std::optional<bool> factoryDefault = std::nullopt);

std::unique_ptr<ChoiceParameter> choice(const juce::String& id, const juce::String& name,
                                        const juce::StringArray& choices, int defaultIndex,
                                        std::optional<int> factoryDefault = std::nullopt);

namespace detail
{
// The value with exactly `decimals` decimals, or rounded to an integer (halves to even) for 0; the same in every
// locale.
juce::String numberText(double value, int decimals);

// A range that hosts see as continuous (interval 0) but that converts through the given range, and snaps with
// `snap` (clamped to the range) when one is given.
juce::NormalisableRange<float> snapped(const juce::NormalisableRange<float>& range,
                                       std::function<float(float)> snap = {});
} // namespace detail
} // namespace params

namespace drums
{
// A level in dB from -60 ("-inf") to `maximumDb`, one decimal.
std::unique_ptr<params::FloatParameter> levelParameter(const juce::String& id, const juce::String& name,
                                                       float maximumDb, float defaultDb);
} // namespace drums

} // namespace halvek
