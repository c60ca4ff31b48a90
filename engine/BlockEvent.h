#pragma once

#include <cstdint>

namespace halvek::drums
{
// One MIDI event of a render block: its sample offset within the block and
// the three bytes of a short message.
struct BlockEvent
{
    std::int32_t offset = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;

    bool isNoteOn() const noexcept { return (status & 0xf0) == 0x90 && data2 > 0; }
    bool isController() const noexcept { return (status & 0xf0) == 0xb0; }
};
} // namespace halvek::drums
