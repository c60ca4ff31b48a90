#pragma once

#include "state/Traits.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace halvek
{

class HostThread;

// The registry of one parameter container's parameters with their traits and factory defaults. Filled once
// on the message thread while the processor lays out its parameters; read under the state lock afterwards.
class ParamSet
{
public:
    enum Kind : uint8_t
    {
        plain = 0,   // a ranged parameter
        factory = 1, // a float or boolean parameter made by a factory
        choice = 2   // a choice parameter: stored by its choice text
    };

    struct Entry
    {
        juce::AudioParameterChoice* typed = nullptr; // set for choice entries
        uint8_t kind = plain;
        Traits traits;
        float factoryDefault = 0.0f; // normalised
        juce::RangedAudioParameter* parameter = nullptr;
    };

    ParamSet(juce::AudioProcessor* owner, juce::Identifier name);

    // Registers a parameter; a choice entry must be a juce::AudioParameterChoice.
    void add(juce::RangedAudioParameter& parameter, Kind kind, const Traits& traits, float factoryDefault);
    // Registers a parameter made by a factory, with its fixed factory default. Without traits, the traits the
    // parameter declares; when it declares none, per slot, in presets and undoable.
    void addFactoryParameter(juce::RangedAudioParameter& parameter, std::optional<Traits> traits = std::nullopt);
    void addChoiceParameter(juce::AudioParameterChoice& parameter, std::optional<Traits> traits = std::nullopt);

    juce::RangedAudioParameter* find(const juce::String& id) const;
    // The current value of the parameter with that id in its own units; 0 when the set has none.
    float value(const juce::String& id) const;
    const Entry* entryFor(const juce::String& id) const;

    juce::AudioProcessor* owner() const { return container; }
    const juce::Identifier& name() const { return treeName; }
    const std::vector<Entry>& entries() const { return list; }

private:
    juce::AudioProcessor* container = nullptr;
    juce::Identifier treeName;
    std::vector<Entry> list;
};

namespace detail
{

// The store's view of all registered parameters; used under the state lock.
class ParameterBackend
{
public:
    using Visitor = std::function<void(juce::RangedAudioParameter&, std::optional<Traits>, std::optional<float>)>;

    virtual ~ParameterBackend() = default;
    // The current values as a "PARAMS" tree, one "PARAM" child per stored parameter.
    virtual juce::ValueTree toTree() const = 0;
    // Parameters with the values an earlier step of the same apply left them.
    using Values = std::vector<std::pair<const juce::AudioProcessorParameter*, float>>;

    // Applies a "PARAMS" tree; stored parameters missing from it go back to their defaults. A parameter listed
    // in earlier is left alone when it moved since, or when treeSetEarlier says that the earlier step already
    // set the tree's values and the tree holds one for it: a value set once is not set again, and a newer one
    // stays.
    virtual void fromTree(const juce::ValueTree& tree, const Values& earlier, bool treeSetEarlier) = 0;
    void fromTree(const juce::ValueTree& tree) { fromTree(tree, {}, false); }
    virtual juce::RangedAudioParameter* find(const juce::String& id) const = 0;
    // Sets one stored parameter from a stored value; false for unknown or unstored ids.
    virtual bool set(const juce::String& id, const juce::var& value) = 0;
    // The value in the parameter's own units that a stored value stands for.
    virtual float valueFor(const juce::String& id, const juce::var& value) const = 0;
    virtual void visitAll(const Visitor& visit) const = 0;

    // Where parameter changes are announced to the host from; none announces them at once.
    HostThread* hostThread = nullptr;
};

class ParamSetBackend : public ParameterBackend
{
public:
    void add(ParamSet& set);
    const std::vector<ParamSet*>& sets() const { return list; }

    using ParameterBackend::fromTree;

    juce::ValueTree toTree() const override;
    void fromTree(const juce::ValueTree& tree, const Values& earlier, bool treeSetEarlier) override;
    juce::RangedAudioParameter* find(const juce::String& id) const override;
    bool set(const juce::String& id, const juce::var& value) override;
    float valueFor(const juce::String& id, const juce::var& value) const override;
    void visitAll(const Visitor& visit) const override;

private:
    std::vector<ParamSet*> list;
};

// The normalised value a stored value stands for: a choice by its text or index, anything else as a number
// in the parameter's range (clamped).
float normalisedFromStored(const ParamSet::Entry& entry, const juce::var& value);

// The stored form of an entry's current value: a choice's text, otherwise the value in its own units.
juce::var storedValue(const ParamSet::Entry& entry);

} // namespace detail
} // namespace halvek
