#pragma once

namespace halvek::fx
{
// The stereo room response of the reverb's short character: a dense,
// decorrelated response at 48 kHz, written by tools/make_short_room.py.
inline constexpr int shortRoomLength = 19344;
inline constexpr double shortRoomRate = 48000.0;
extern const float shortRoomLeft[shortRoomLength];
extern const float shortRoomRight[shortRoomLength];
} // namespace halvek::fx
