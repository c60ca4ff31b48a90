#pragma once

#include "state/State.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace halvek
{

namespace detail
{
// The audio thread's copy of a field's value; strings have none.
template <typename T> struct AudioCopyOf
{
    using type = std::atomic<T>;
};
template <> struct AudioCopyOf<juce::String>
{
    using type = void;
};
} // namespace detail

// One typed setting or session value of a State. The value itself lives only in the state's trees; the field
// knows where and how. get and set may be called on any thread (they take the state lock); on change runs on
// the thread that caused the change. The audio thread reads only audioCopy().
template <typename T> class Field
{
public:
    using Range = std::pair<T, T>;
    using AudioCopy = typename detail::AudioCopyOf<T>::type;

    Field(State& owner, const juce::Identifier& key, T defaultValue, const Traits& traits,
          std::optional<T> factoryDefault = std::nullopt, std::optional<Range> range = std::nullopt);
    virtual ~Field();

    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    // Called with the new value whenever the value seen by the field changes.
    std::function<void(T)> onChange;

    T get() const;
    void set(T value, const juce::String& undoLabel = {});
    // Re-reads the value after its tree changed underneath and reports a change.
    virtual void refresh();

    const juce::Identifier& key() const { return name; }
    const T& defaultValue() const { return fallback; }
    const T& factoryDefault() const { return factory; }
    const Traits& traits() const { return fieldTraits; }
    const std::optional<Range>& range() const { return limits; }
    // Null unless the traits ask for an audio copy.
    std::shared_ptr<AudioCopy> audioCopy() const { return audio; }

private:
    T clamp(T value) const;
    static juce::var toVar(const T& value);
    static T fromVar(const juce::var& value);
    // Under the state lock: reads the value, updates the audio copy and reports whether last seen changed.
    bool update(T& value);

    State& state;
    juce::Identifier name;
    T fallback;
    T factory;
    Traits fieldTraits;
    T lastSeen;
    std::shared_ptr<AudioCopy> audio;
    std::optional<Range> limits;
    int record = -1;
};

extern template class Field<int>;
extern template class Field<float>;
extern template class Field<bool>;
extern template class Field<juce::String>;

} // namespace halvek
