/*
 * Builds a velocity curve by summing 128 geometrically changing steps and scaling the running sum
 * to 1 .. 127.
 */
#include "engine/VelocityTable.h"

#include <algorithm>

namespace halvek::sampler
{
void VelocityTable::build(int amount) noexcept
{
    // Signed 64-bit throughout; every division truncates toward zero.
    const int64_t a = std::clamp(amount, -50, 50);
    // Above 0 the steps shrink, so the curve rises early; below 0 they grow.
    const int64_t c = 1000 - a;

    std::array<int64_t, 128> steps{};
    int64_t d = 1000;
    int64_t sum = 0;
    for (auto& step : steps)
    {
        d = d * c / 1000;
        step = d;
        sum += d;
    }

    std::array<int64_t, 128> cumulative{};
    // Entries 0 and 1 stay zero, so both give velocity 1.
    for (std::size_t i = 2; i < cumulative.size(); ++i)
        cumulative[i] = cumulative[i - 1] + steps[i];

    const int64_t f = sum / 100;
    std::array<int64_t, 128> scaled{};
    for (std::size_t i = 0; i < scaled.size(); ++i)
        scaled[i] = cumulative[i] * 128 / f;

    // Entry 127 always gives 12700 * 126 / 12700 + 1 = 127.
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<int32_t>((scaled[i] * 12700 / scaled[127]) * 126 / 12700 + 1);
}
} // namespace halvek::sampler
