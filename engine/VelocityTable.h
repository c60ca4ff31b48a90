#pragma once

#include <array>
#include <cstdint>

namespace halvek::sampler
{
// The 128-entry velocity map of one curve amount: entry v is the output
// velocity (1 .. 127) for input velocity v. Built in integer arithmetic with
// fixed-size locals only, so the audio thread may rebuild it when an amount
// changes.
struct VelocityTable
{
    // amount: -50 .. 50 (clamped); negative plays softer, positive harder, 0 straight.
    void build(int amount) noexcept;

    int32_t operator[](int velocity) const noexcept { return table[static_cast<std::size_t>(velocity)]; }

    std::array<int32_t, 128> table{};
};
} // namespace halvek::sampler
