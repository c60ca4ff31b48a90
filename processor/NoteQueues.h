#pragma once

#include "engine/BlockEvent.h"
#include "platform/SpscQueue.h"

namespace halvek::drums
{
// Notes and controllers from the editor and the keys strip to the audio thread.
// Thread contract: the message thread queues; the audio thread drains.
class NoteQueues
{
public:
    using UiQueue = platform::SpscQueue<BlockEvent, 256>;

    bool queueNoteOn(int note, int velocity) noexcept { return queue(0x90, note, velocity); }
    bool queueNoteOff(int note) noexcept { return queue(0x80, note, 0); }
    bool queueController(int controller, int value) noexcept { return queue(0xB0, controller, value); }

    UiQueue& ui() noexcept { return uiQueue; }

private:
    bool queue(int status, int data1, int data2) noexcept
    {
        // Played at the start of the block that takes them.
        return uiQueue.push({0, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1 & 0x7f),
                             static_cast<std::uint8_t>(data2 & 0x7f)});
    }

    UiQueue uiQueue;
};
} // namespace halvek::drums
