/*
 * Builds float, pan, on/off, choice and level parameters, each with a normalised factory default
 * beside its ordinary default. Apart from choices, they also get functions that turn values into
 * text and typed text back into values; these pairs must agree, or a value typed as displayed
 * would change. The text functions capture what they need by value because they live on in the
 * parameter after the maker returns. Numbers are printed through numberText, which doesn't depend
 * on the locale.
 */
#include "state/ParameterFactories.h"

#include <charconv>
#include <cmath>

namespace halvek
{
namespace params
{
namespace detail
{

juce::String numberText(double value, int decimals)
{
    // The largest double has 309 digits before the point, so the buffer also holds a sign, the
    // point and more than 80 decimals.
    char buffer[400];
    if (decimals > 0)
    {
        const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
        return juce::String(buffer, (size_t)(r.ptr - buffer));
    }
    // Rounding before printing exposes negative zero: -0.3 becomes -0.0, which compares equal to
    // 0.0 and is replaced, so the text is "0".
    double rounded = std::nearbyint(value); // the default rounding mode: halves to even
    if (rounded == 0.0)
        rounded = 0.0; // no "-0"
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), rounded, std::chars_format::fixed, 0);
    return juce::String(buffer, (size_t)(r.ptr - buffer));
}

juce::NormalisableRange<float> snapped(const juce::NormalisableRange<float>& range, std::function<float(float)> snap)
{
    using Remap = std::function<float(float, float, float)>;
    // The three arguments are the start, the end and the value. The first two are ignored because
    // the captured copy of the original range already knows its limits and curve.
    const Remap from = [range](float, float, float v) { return range.convertFrom0to1(v); };
    const Remap to = [range](float, float, float v) { return range.convertTo0to1(v); };
    Remap legal;
    // The limit keeps a snap function from leaving the range. Without one, legal stays empty and,
    // with the interval at 0 below, values are only limited to the range.
    if (snap)
        legal = [snap, range](float, float, float v) { return juce::jlimit(range.start, range.end, snap(v)); };
    juce::NormalisableRange<float> result(range.start, range.end, from, to, legal);
    result.interval = 0.0f;
    // The conversions above already apply the curve. These two fields only keep the original
    // settings readable on the new range.
    result.skew = range.skew;
    result.symmetricSkew = range.symmetricSkew;
    return result;
}

} // namespace detail

std::unique_ptr<FloatParameter> makeFloat(const juce::String& id, const juce::String& name,
                                          juce::NormalisableRange<float> range, float defaultValue,
                                          const juce::String& unit, int decimals, std::optional<float> factoryDefault)
{
    // A range without a step gets one that matches the text: 2 decimals give 0.01, and 0 or fewer
    // give 1. A step set by the caller stays.
    if (range.interval <= 0.0f)
        range.interval = (float)std::pow(10.0, -(double)std::max(decimals, 0));
    auto toText = [unit, decimals](float value, int)
    {
        auto text = detail::numberText(value, decimals);
        return unit.isEmpty() ? text : text + " " + unit;
    };
    auto fromText = [unit](const juce::String& text)
    {
        if (unit.isEmpty())
            return text.getFloatValue();
        // The unit is found in any case and cut off with all that follows, so with the unit dB, "3
        // db" reads as 3. Text without the unit is parsed whole.
        const int at = text.indexOfIgnoreCase(unit);
        return (at >= 0 ? text.substring(0, at) : text).getFloatValue();
    };
    // Uses the ordinary default when no factory default is given. On an unskewed range from 0 to
    // 10, 2.5 becomes 0.25; the value isn't snapped to the step.
    const float factory = range.convertTo0to1(factoryDefault.value_or(defaultValue));
    return std::make_unique<FloatParameter>(factory, std::nullopt, juce::ParameterID{id, 1}, name, range, defaultValue,
                                            juce::AudioParameterFloatAttributes()
                                                .withLabel(unit)
                                                .withStringFromValueFunction(toText)
                                                .withValueFromStringFunction(fromText));
}

PanParameter::PanParameter(const juce::String& id, const juce::String& parameterName, float defaultValue)
    : FloatParameter(juce::NormalisableRange<float>(-1.0f, 1.0f).convertTo0to1(juce::jlimit(-1.0f, 1.0f, defaultValue)),
                     std::nullopt, juce::ParameterID{id, 1}, parameterName,
                     juce::NormalisableRange<float>(-1.0f, 1.0f, 0.01f), juce::jlimit(-1.0f, 1.0f, defaultValue),
                     juce::AudioParameterFloatAttributes()
                         .withStringFromValueFunction([](float pan, int) { return panText(pan); })
                         .withValueFromStringFunction([](const juce::String& text) { return panValue(text); }))
{
}

juce::String PanParameter::panText(float value)
{
    // Positive is left: 0.25 gives "L25" and -0.5 gives "R50". Testing the rounded percentage
    // makes 0.004 read "C" rather than "L0".
    const auto percent = (long long)std::llround(std::abs((double)value) * 100.0);
    if (percent == 0)
        return "C";
    return (value > 0.0f ? "L" : "R") + juce::String(percent);
}

float PanParameter::panValue(const juce::String& text)
{
    const auto t = text.trim().toUpperCase();
    float value = 0.0f;
    // A number after a letter is a percentage, while a bare number is the pan value itself: "r 50"
    // gives -0.5 and "0.3" gives 0.3. "C" leaves 0, and "L250" is limited to 1.
    if (t.startsWithChar('L'))
        value = t.substring(1).trim().getFloatValue() / 100.0f;
    else if (t.startsWithChar('R'))
        value = -t.substring(1).trim().getFloatValue() / 100.0f;
    else if (! t.startsWithChar('C'))
        value = t.getFloatValue();
    return juce::jlimit(-1.0f, 1.0f, value);
}

std::unique_ptr<BoolParameter> toggle(const juce::String& id, const juce::String& name, bool defaultValue,
                                      const juce::String& offText, const juce::String& onText,
                                      std::optional<bool> factoryDefault)
{
    auto toText = [offText, onText](bool value, int) { return value ? onText : offText; };
    auto fromText = [onText](const juce::String& text)
    { return text.trim() == onText || text.getFloatValue() >= 0.5f; };
    const float factory = factoryDefault.value_or(defaultValue) ? 1.0f : 0.0f;
    return std::make_unique<BoolParameter>(
        factory, std::nullopt, juce::ParameterID{id, 1}, name, defaultValue,
        juce::AudioParameterBoolAttributes().withStringFromValueFunction(toText).withValueFromStringFunction(fromText));
}

std::unique_ptr<ChoiceParameter> choice(const juce::String& id, const juce::String& name,
                                        const juce::StringArray& choices, int defaultIndex,
                                        std::optional<int> factoryDefault)
{
    const int n = choices.size();
    // Fewer than two choices would divide by zero or give jlimit an upper bound below its lower
    // one. With four choices, index 2 gives 2/3, and a factory default of 9 is limited to 3 and
    // gives 1.
    const float factory =
        n < 2 ? 0.0f : (float)juce::jlimit(0, n - 1, factoryDefault.value_or(defaultIndex)) / (float)(n - 1);
    return std::make_unique<ChoiceParameter>(factory, std::nullopt, juce::ParameterID{id, 1}, name, choices,
                                             defaultIndex);
}

} // namespace params

namespace drums
{

std::unique_ptr<params::FloatParameter> levelParameter(const juce::String& id, const juce::String& name,
                                                       float maximumDb, float defaultDb)
{
    juce::NormalisableRange<float> range(-60.0f, maximumDb, 0.1f, 1.0f);
    // The bottom of the range is shown as silence: -60 gives "-inf", while -6 gives "-6.0 dB".
    auto toText = [](float db, int)
    { return db <= -60.0f ? juce::String("-inf") : params::detail::numberText(db, 1) + " dB"; };
    auto fromText = [](const juce::String& text)
    {
        const auto t = text.trim();
        // Tested before any number is read, so the displayed "-inf" comes back as the finite
        // bottom of the range.
        if (t.containsIgnoreCase("inf"))
            return -60.0f;
        const int at = t.indexOfIgnoreCase("dB");
        return (at >= 0 ? t.substring(0, at) : t).getFloatValue();
    };
    // Repeats the range's linear mapping by hand, so a skew other than 1 above would need a change
    // here too. With a maximum of 6, a default of 0 gives 60/66, about 0.91. maximumDb must be
    // above -60, or the divisor is not positive.
    const float factory = juce::jlimit(0.0f, 1.0f, (defaultDb + 60.0f) / (maximumDb + 60.0f));
    return std::make_unique<params::FloatParameter>(factory, std::nullopt, juce::ParameterID{id, 1}, name, range,
                                                    defaultDb,
                                                    juce::AudioParameterFloatAttributes()
                                                        .withLabel("dB")
                                                        .withStringFromValueFunction(toText)
                                                        .withValueFromStringFunction(fromText));
}

} // namespace drums
} // namespace halvek
