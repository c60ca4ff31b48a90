/*
 * Keeps lists of parameters with their storage rules and turns their values into a value tree and
 * back. ParamSet fills the entries and looks them up by id; ParamSetBackend walks its sets in the
 * order they were added. Writing goes through storedValue and reading through
 * normalisedFromStored, so a change to the stored form has to be made in both. Restoring a tree
 * and setting a single id both skip values already in place and send the others through
 * setAndAnnounce.
 */
#include "state/ParamSet.h"

#include "platform/TreeIO.h"
#include "state/HostThread.h"
#include "state/ParameterFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek
{
namespace
{
const juce::Identifier paramsType{"PARAMS"};
const juce::Identifier paramType{"PARAM"};
const juce::Identifier idKey{"id"};
const juce::Identifier valueKey{"value"};

juce::String idOf(const juce::RangedAudioParameter& p)
{
    return p.getParameterID();
}

bool isStored(const ParamSet::Entry& e)
{
    return e.traits.scope != Scope::transient;
}

// Round to the nearest integer, halves to even, without depending on the floating-point environment.
double roundHalfEven(double x)
{
    // Works for negative numbers too, because floor goes down: 2.5 gives 2, 3.5 gives 4, and -1.5
    // has lower -2, which is even, so it gives -2.
    const double lower = std::floor(x);
    const double diff = x - lower;
    if (diff < 0.5)
        return lower;
    if (diff > 0.5)
        return lower + 1.0;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

bool looksNumeric(const juce::String& text)
{
    // A test of the characters, not a parse: "1.5" passes and "Soft" fails, which keeps an unknown
    // choice name from being read as number 0.
    return text.trim().containsOnly("0123456789.-+eE");
}
} // namespace

ParamSet::ParamSet(juce::AudioProcessor* owner, juce::Identifier name) : container(owner), treeName(std::move(name)) {}

void ParamSet::add(juce::RangedAudioParameter& parameter, Kind kind, const Traits& traits, float factoryDefault)
{
    Entry e;
    e.kind = kind;
    e.typed = kind == choice ? dynamic_cast<juce::AudioParameterChoice*>(&parameter) : nullptr;
    jassert(kind != choice || e.typed != nullptr);
    // With assertions compiled out, a mismatched parameter is kept as a plain one and so stored as
    // a number. Later code can then rely on a choice entry having its typed pointer.
    if (kind == choice && e.typed == nullptr)
        e.kind = plain;
    e.traits = traits;
    e.factoryDefault = factoryDefault;
    e.parameter = &parameter;
    // Growing the list can move the entries, so a pointer from entryFor is good only until the
    // next add. The parameter itself is not owned here.
    list.push_back(e);
}

namespace
{
Traits resolvedTraits(const juce::RangedAudioParameter& p, std::optional<Traits> given)
{
    // Traits passed in win over those the parameter declares. A provider that returns nothing
    // falls through to the defaults, just like a parameter that is no provider.
    if (given)
        return *given;
    if (const auto* declared = dynamic_cast<const ParameterTraitsProvider*>(&p))
        if (const auto t = declared->traits())
            return *t;
    return defaultParameterTraits();
}

float factoryOf(const juce::RangedAudioParameter& p)
{
    if (const auto* provider = dynamic_cast<const FactoryDefaultProvider*>(&p))
        return provider->factoryDefault();
    // Both branches must give a normalised value; getDefaultValue already is one.
    return p.getDefaultValue();
}
} // namespace

void ParamSet::addFactoryParameter(juce::RangedAudioParameter& parameter, std::optional<Traits> traits)
{
    add(parameter, factory, resolvedTraits(parameter, traits), factoryOf(parameter));
}

void ParamSet::addChoiceParameter(juce::AudioParameterChoice& parameter, std::optional<Traits> traits)
{
    add(parameter, choice, resolvedTraits(parameter, traits), factoryOf(parameter));
}

juce::RangedAudioParameter* ParamSet::find(const juce::String& id) const
{
    const auto* e = entryFor(id);
    return e != nullptr ? e->parameter : nullptr;
}

float ParamSet::value(const juce::String& id) const
{
    const auto* p = find(id);
    // The 0 for an unknown id looks the same as a real 0. Callers that need to tell them apart
    // should use find.
    return p != nullptr ? p->convertFrom0to1(p->getValue()) : 0.0f;
}

const ParamSet::Entry* ParamSet::entryFor(const juce::String& id) const
{
    // Ids are compared exactly and the first match wins, so a second parameter with the same id in
    // this set can't be reached by id.
    for (const auto& e : list)
        if (idOf(*e.parameter) == id)
            return &e;
    return nullptr;
}

namespace detail
{

// For a choice, exact text comes before numbers, so a choice named "2" wins over index 2. With the
// choices Off, Soft and Hard, "Soft" gives index 1, "1.5" rounds to 2, and 7 or an unknown name
// gives the parameter's default.
float normalisedFromStored(const ParamSet::Entry& entry, const juce::var& value)
{
    auto& p = *entry.parameter;
    if (entry.kind == ParamSet::choice && entry.typed != nullptr)
    {
        const auto& choices = entry.typed->choices;
        std::optional<double> index;
        if (value.isString())
        {
            const auto i = choices.indexOf(value.toString(), false);
            if (i >= 0)
                index = i;
        }
        if (! index && (! value.isString() || looksNumeric(value.toString())))
            index = roundHalfEven(value.isString() ? value.toString().trim().getDoubleValue() : (double)value);
        // The range is tested after rounding and while still a double: -0.4 becomes 0 and is
        // accepted, -0.6 becomes -1 and is not. NaN fails both comparisons, and an empty choice
        // list admits no index.
        if (index && *index >= 0.0 && *index <= (double)(choices.size() - 1))
            return p.convertTo0to1((float)*index);
        return p.getDefaultValue();
    }
    return p.convertTo0to1((float)(double)value);
}

juce::var storedValue(const ParamSet::Entry& entry)
{
    auto& p = *entry.parameter;
    if (entry.kind == ParamSet::choice && entry.typed != nullptr)
    {
        // The value in the parameter's units is the index as a float, so it is rounded before use:
        // with three choices, 0.5 becomes index 1.
        const auto index = juce::roundToInt(p.convertFrom0to1(p.getValue()));
        return entry.typed->choices[index];
    }
    return platform::floatAsDouble(p.convertFrom0to1(p.getValue()));
}

void ParamSetBackend::add(ParamSet& set)
{
    list.push_back(&set);
}

juce::ValueTree ParamSetBackend::toTree() const
{
    // All sets share one flat root, named after the first set. Ids should therefore be unique
    // across sets, since fromTree finds a child by id alone.
    juce::ValueTree root(list.empty() ? paramsType : list.front()->name());
    for (const auto* set : list)
    {
        for (const auto& e : set->entries())
        {
            if (! isStored(e))
                continue;
            juce::ValueTree child(paramType);
            child.setProperty(idKey, idOf(*e.parameter), nullptr);
            child.setProperty(valueKey, storedValue(e), nullptr);
            root.appendChild(child, nullptr);
        }
    }
    return root;
}

void ParamSetBackend::fromTree(const juce::ValueTree& tree, const Values& earlier, bool treeSetEarlier)
{
    for (const auto* set : list)
    {
        for (const auto& e : set->entries())
        {
            if (! isStored(e))
                continue;
            auto& p = *e.parameter;
            const auto child = tree.getChildWithProperty(idKey, idOf(p));
            // A child without a value counts as missing, so the parameter goes to its default
            // instead of whatever an empty value converts to.
            const bool inTree = child.isValid() && child.hasProperty(valueKey);
            const auto before =
                std::find_if(earlier.begin(), earlier.end(), [&p](const auto& item) { return item.first == &p; });
            // Say earlier recorded 0.3. If the parameter now reads 0.5, it is left alone. If it
            // still reads 0.3, it is skipped when the earlier step used this tree's value, and
            // otherwise takes the tree's value or its default.
            if (before != earlier.end() && ((treeSetEarlier && inTree) || p.getValue() != before->second))
                continue;
            const float target = inTree ? normalisedFromStored(e, child.getProperty(valueKey)) : p.getDefaultValue();
            if (target != p.getValue())
                setAndAnnounce(hostThread, p, target);
        }
    }
}

juce::RangedAudioParameter* ParamSetBackend::find(const juce::String& id) const
{
    for (const auto* set : list)
        if (auto* p = set->find(id))
            return p;
    return nullptr;
}

bool ParamSetBackend::set(const juce::String& id, const juce::var& value)
{
    for (const auto* s : list)
    {
        const auto* e = s->entryFor(id);
        // An unstored match doesn't end the search, so a later set may still take the id. find and
        // valueFor do stop at the first match, stored or not.
        if (e == nullptr || ! isStored(*e))
            continue;
        const float target = normalisedFromStored(*e, value);
        if (target != e->parameter->getValue())
            setAndAnnounce(hostThread, *e->parameter, target);
        // True means the id was found, even if the value was already right and nothing was
        // announced.
        return true;
    }
    return false;
}

float ParamSetBackend::valueFor(const juce::String& id, const juce::var& value) const
{
    for (const auto* s : list)
        if (const auto* e = s->entryFor(id))
            return e->parameter->convertFrom0to1(normalisedFromStored(*e, value));
    return (float)(double)value;
}

void ParamSetBackend::visitAll(const Visitor& visit) const
{
    // Transient entries are visited too, unlike in toTree and fromTree, so a visitor that cares
    // about storage must check the traits.
    for (const auto* s : list)
        for (const auto& e : s->entries())
            visit(*e.parameter, e.traits, e.factoryDefault);
}

} // namespace detail
} // namespace halvek
