#pragma once

#include <juce_core/juce_core.h>

#include <array>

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

// A fixed-size single-producer, single-consumer queue. One thread pushes, one other thread pops; a push into a
// full queue is dropped. Neither side allocates, locks or waits.
template <typename T, int Capacity> class SpscQueue
{
public:
    static constexpr int capacity = Capacity;

    // False when the queue was full and the item was dropped.
    bool push(const T& item) noexcept
    {
        int start1, size1, start2, size2;
        fifo.prepareToWrite(1, start1, size1, start2, size2);
        if (size1 + size2 == 0)
            return false;
        slots[(size_t)(size1 > 0 ? start1 : start2)] = item;
        fifo.finishedWrite(1);
        return true;
    }

    bool pop(T& item) noexcept
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead(1, start1, size1, start2, size2);
        if (size1 + size2 == 0)
            return false;
        item = slots[(size_t)(size1 > 0 ? start1 : start2)];
        fifo.finishedRead(1);
        return true;
    }

    int size() const noexcept { return fifo.getNumReady(); }

private:
    // The framework's queue keeps one entry free, so it gets one more slot than it holds.
    juce::AbstractFifo fifo{Capacity + 1};
    std::array<T, (size_t)Capacity + 1> slots{};
};

// Notes and controllers from the editor and the keys strip to the audio thread.
// Thread contract: the message thread queues; the audio thread drains.
class NoteQueues
{
public:
    using UiQueue = SpscQueue<MidiEventRecord, 256>;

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
