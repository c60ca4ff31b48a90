#pragma once

#include <array>

// The valve EQ's measured knob tables, one row per quarter step of knob 0 .. 10
// (row r belongs to knob r / 4). Three columns: centre frequency (Hz), gain
// (dB), Q; the top tables add the counter-shelf's frequency and Q.
namespace halvek::fx::valveeq
{
using Row3 = std::array<float, 3>;
using Row5 = std::array<float, 5>;

extern const std::array<Row3, 41> boost70, boost140;
extern const std::array<Row3, 41> cut400, cut1000;
extern const std::array<Row5, 41> top700, top1200;
extern const std::array<Row3, 41> air;
} // namespace halvek::fx::valveeq
