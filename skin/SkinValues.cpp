/*
 * Converts loosely typed JSON values into the plain types a skin uses, without reporting errors.
 * Callers fetch a value with member, which gives a void value for anything absent, and pass it to
 * a converter that turns void into its fallback or an empty result. The array readers check the
 * shape first and then convert item by item, so one bad item becomes 0 and does not discard the
 * rest.
 */
#include "skin/SkinValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvek::drums::skin
{
namespace
{
// Text, numbers and booleans pass, so "12" in quotes still reads as 12.
bool unusable(const juce::var& value)
{
    return value.isVoid() || value.isUndefined() || value.isArray() || value.isObject() || value.isMethod() ||
           value.isBinaryData();
}
} // namespace

bool isCommentKey(const juce::String& key)
{
    return key.startsWithChar('_');
}

const juce::var& member(const juce::var& object, const char* key)
{
    // Static because the function returns a reference, which must outlive the call. A found
    // member's reference lives only as long as the object that holds it.
    static const juce::var none;
    auto* dynamic = object.getDynamicObject();
    if (dynamic == nullptr)
        return none;
    if (const auto* found = dynamic->getProperties().getVarPointer(juce::Identifier(key)))
        return *found;
    return none;
}

bool hasMember(const juce::var& object, const char* key)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && dynamic->hasProperty(juce::Identifier(key));
}

std::string textOf(const juce::var& value)
{
    return value.toString().toStdString();
}

int intOf(const juce::var& value, int fallback)
{
    if (unusable(value))
        return fallback;
    if (value.isDouble())
    {
        // The framework's own conversion would overflow on large numbers.
        const double d = static_cast<double>(value);
        if (std::isnan(d))
            return fallback;
        constexpr auto low = static_cast<double>(std::numeric_limits<int>::min());
        constexpr auto high = static_cast<double>(std::numeric_limits<int>::max());
        // Clamping comes before the cast, since casting a double outside the int range is
        // undefined: 1e12 gives 2147483647, and -3.9 gives -3. NaN would pass through the clamp,
        // hence the test above.
        return static_cast<int>(std::trunc(std::clamp(d, low, high)));
    }
    if (value.isInt64())
    {
        const auto wide = static_cast<juce::int64>(value);
        return static_cast<int>(
            std::clamp<juce::int64>(wide, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    // Int, boolean and text values end here; text without a leading number gives 0, not the
    // fallback.
    return static_cast<int>(value);
}

double numberOf(const juce::var& value, double fallback)
{
    return unusable(value) ? fallback : static_cast<double>(value);
}

bool flagOf(const juce::var& value, bool fallback)
{
    return unusable(value) ? fallback : static_cast<bool>(value);
}

juce::Colour parseColour(const juce::var& value, juce::Colour fallback)
{
    if (value.isVoid())
        return fallback;
    auto digits = value.toString();
    // The hashes go first because the length decides about alpha: "ff0000" has six digits and
    // becomes 0xffff0000, while "80ff0000" has eight and keeps 0x80.
    while (digits.startsWithChar('#'))
        digits = digits.substring(1);
    auto argb = static_cast<juce::uint32>(digits.getHexValue32());
    if (digits.length() <= 6)
        argb |= 0xff000000u;
    return juce::Colour(argb);
}

juce::Point<int> pointOf(const juce::var& value)
{
    const auto* items = value.getArray();
    if (items == nullptr || items->size() != 2)
        return {};
    return {intOf((*items)[0], 0), intOf((*items)[1], 0)};
}

juce::Rectangle<int> rectangleOf(const juce::var& value, juce::Rectangle<int> fallback)
{
    const auto* items = value.getArray();
    if (items == nullptr || items->size() != 4)
        return fallback;
    return {intOf((*items)[0], 0), intOf((*items)[1], 0), intOf((*items)[2], 0), intOf((*items)[3], 0)};
}

bool readPair(const juce::var& value, double& first, double& second)
{
    const auto* items = value.getArray();
    if (items == nullptr || items->size() != 2)
        return false;
    // Unusable items read as 0 and the result is still true; false speaks only of the array's
    // shape.
    first = numberOf((*items)[0], 0);
    second = numberOf((*items)[1], 0);
    return true;
}

std::vector<std::string> textListOf(const juce::var& value)
{
    std::vector<std::string> list;
    if (const auto* items = value.getArray())
        for (const auto& item : *items)
            list.push_back(textOf(item));
    return list;
}

std::vector<int> intListOf(const juce::var& value)
{
    std::vector<int> list;
    if (const auto* items = value.getArray())
        for (const auto& item : *items)
            list.push_back(intOf(item, 0));
    return list;
}

std::vector<juce::var> oneOrMany(const juce::var& value)
{
    // Lets a description write a single entry without brackets: {...} and [{...}] give the same
    // one-item list.
    if (const auto* items = value.getArray())
        return std::vector<juce::var>(items->begin(), items->end());
    if (value.isObject())
        return {value};
    return {};
}
} // namespace halvek::drums::skin
