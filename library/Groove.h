#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvek::drums
{
// A groove as the groove loader publishes it to the audio thread: read-only
// once published, and never freed on the audio thread.
struct Groove
{
    struct Event
    {
        double time = 0.0; // ticks
        std::uint8_t status = 0;
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
    };

    std::string name;
    int ticksPerBeat = 96;
    std::uint64_t loopTicks = 0; // 0: nothing to play
    std::vector<Event> events;   // sorted by time
};
} // namespace halvek::drums
