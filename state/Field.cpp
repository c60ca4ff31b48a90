/*
 * Moves one typed value between its caller and the state's trees, which hold the only lasting
 * copy. Reads convert from juce::var and clamp; writes clamp, take an undo snapshot and store.
 * Both set and refresh end in update, which compares against lastSeen to decide whether onChange
 * runs. Everything that touches lastSeen does so under the state's recursive lock.
 */
#include "state/Field.h"

#include "platform/TreeIO.h"

#include <cmath>

namespace halvek
{
namespace
{
template <typename T> constexpr int32_t typeCodeOf()
{
    if constexpr (std::is_same_v<T, bool>)
        return 0;
    else if constexpr (std::is_same_v<T, int>)
        return 1;
    else if constexpr (std::is_same_v<T, float>)
        return 2;
    else
        return 4;
}

template <typename T> bool sameValue(const T& a, const T& b)
{
    if constexpr (std::is_same_v<T, float>)
        return ! std::isnan(a) && ! std::isnan(b) && a == b; // a NaN always counts as a change
    else
        return a == b;
}
} // namespace

template <typename T>
Field<T>::Field(State& owner, const juce::Identifier& key, T defaultValue, const Traits& traits,
                std::optional<T> factoryDefault, std::optional<Range> range)
    : state(owner), name(key), fallback(defaultValue), factory(factoryDefault.value_or(defaultValue)),
      fieldTraits(traits), lastSeen(defaultValue)
{
    // The audio copy type is void for strings, so this branch must not be compiled for them; a
    // range given for a string is ignored.
    if constexpr (! std::is_same_v<T, juce::String>)
    {
        limits = range;
        if (traits.audioCopy)
            audio = std::make_shared<AudioCopy>(defaultValue);
    }
    // Registered last, because refresh relies on the limits and the audio copy set above.
    record = state.declare(name, fieldTraits, toVar(fallback), toVar(factory), typeCodeOf<T>(), [this] { refresh(); });
}

template <typename T> Field<T>::~Field()
{
    state.forgetField(record);
}

template <typename T> juce::var Field<T>::toVar(const T& value)
{
    if constexpr (std::is_same_v<T, float>)
        return platform::floatAsDouble(value);
    else
        return value;
}

template <typename T> T Field<T>::fromVar(const juce::var& value)
{
    if constexpr (std::is_same_v<T, float>)
        return (float)(double)value;
    else if constexpr (std::is_same_v<T, juce::String>)
        return value.toString();
    else
        return (T)value;
}

template <typename T> T Field<T>::clamp(T value) const
{
    if constexpr (! std::is_same_v<T, juce::String>)
    {
        if (limits)
        {
            if (value < limits->first)
                return limits->first;
            if (value > limits->second)
                return limits->second;
        }
    }
    return value;
}

template <typename T> T Field<T>::get() const
{
    // Clamped on reading too, since a tree can hold a value from outside the range; the tree
    // itself is not corrected. A NaN fails both comparisons in clamp and passes through.
    return clamp(fromVar(state.readProperty(name, fieldTraits, toVar(fallback))));
}

template <typename T> bool Field<T>::update(T& value)
{
    value = get();
    if constexpr (! std::is_same_v<T, juce::String>)
        if (audio)
            audio->store(value);
    // The audio copy is stored before this test, so it follows the tree even when no change is
    // reported.
    if (sameValue(value, lastSeen))
        return false;
    lastSeen = value;
    return true;
}

template <typename T> void Field<T>::set(T value, const juce::String& undoLabel)
{
    value = clamp(value);
    T now{};
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(state.lock());
        // Compares clamped values: with a range of 0 to 10 and 10 in the tree, set(15) adds no
        // undo step.
        if (sameValue(get(), value))
            return;
        if (fieldTraits.undoable)
            state.pushUndo(undoLabel); // before the write, so the snapshot holds the old value
        state.writeProperty(name, fieldTraits, toVar(value));
        // If the write has already led to refresh, lastSeen is up to date and this gives false, so
        // onChange does not run twice.
        changed = update(now);
    }
    if (changed && onChange)
        onChange(now);
}

template <typename T> void Field<T>::refresh()
{
    T now{};
    std::lock_guard<std::recursive_mutex> lock(state.lock());
    // Unlike in set, onChange runs here with the state lock held, so it must not wait for a thread
    // that needs that lock.
    if (update(now) && onChange)
        onChange(now);
}

template class Field<int>;
template class Field<float>;
template class Field<bool>;
template class Field<juce::String>;

} // namespace halvek
