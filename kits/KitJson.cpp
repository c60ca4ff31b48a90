/*
 * Converts JSON numbers to int and float by clamping them to the target's range before the cast.
 */
#include "kits/KitJson.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>

namespace halvek::drums
{
int readInt(const nlohmann::json& value)
{
    // Tested first because is_number_integer also accepts unsigned values, and a huge one read as
    // signed would turn negative; 3000000000 gives 2147483647.
    if (value.is_number_unsigned())
        return static_cast<int>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT_MAX));
    if (value.is_number_integer())
        return static_cast<int>(std::clamp<std::int64_t>(value.get<std::int64_t>(), INT_MIN, INT_MAX));
    if (value.is_number_float())
        return static_cast<int>(std::clamp(value.get<double>(), double(INT_MIN), double(INT_MAX)));
    return value.get<int>();
}

float readFloat(const nlohmann::json& value)
{
    if (value.is_number())
        return static_cast<float>(std::clamp(value.get<double>(), double(-FLT_MAX), double(FLT_MAX)));
    return value.get<float>();
}
} // namespace halvek::drums
