#pragma once

#include "platform/SpscQueue.h"

#include <cstdint>

namespace halvek::drums
{
// One MIDI event passed between threads: a sample time (always 0 from the message thread), the status byte and
// the two data bytes.
struct MidiEventRecord
{
    int32_t time = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// Notes and controllers from the editor and the keys strip to the audio thread.
// Thread contract: the message thread queues; the audio thread drains.
class NoteQueues
{
public:
    using UiQueue = platform::SpscQueue<MidiEventRecord, 256>;

    bool queueNoteOn(int note, int velocity) noexcept { return queue(0x90, note, velocity); }
    bool queueNoteOff(int note) noexcept { return queue(0x80, note, 0); }
    bool queueController(int controller, int value) noexcept { return queue(0xB0, controller, value); }

    UiQueue& ui() noexcept { return uiQueue; }

private:
    bool queue(int status, int data1, int data2) noexcept
    {
        return uiQueue.push({0, (uint8_t)status, (uint8_t)(data1 & 0x7f), (uint8_t)(data2 & 0x7f)});
    }

    UiQueue uiQueue;
};
} // namespace halvek::drums
