#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace halvek::drums
{
// Why audio stopped: the reasons the render path records.
enum class StopReason : int32_t
{
    none = 0,
    drive = 1,
    kitLoading = 2,
    computer = 3,
    effect = 4
};

// The dropout record: filled by the render path, reported by the tick, shown and cleared by the editor.
// Thread contract: record() on the audio thread; everything else on the message thread; all fields are atomic.
struct StopState
{
    std::atomic<bool> enabled{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> grace{false};
    std::atomic<int32_t> count{0};
    std::atomic<int32_t> reason{0};
    std::atomic<double> position{-1.0}; // seconds of play position; -1 when unknown
    int32_t lastLoggedCount = 0;        // message thread
    double graceUntilMs = 0.0;          // message thread

    // Records one stop unless stops are off or a kit load is in its grace period. Wait-free.
    bool record(StopReason why, double positionSeconds) noexcept
    {
        if (! enabled.load(std::memory_order_relaxed) || grace.load(std::memory_order_relaxed))
            return false;
        if (count.fetch_add(1) == 0)
        {
            position.store(positionSeconds);
            reason.store((int32_t)why);
        }
        stopped.store(true);
        return true;
    }

    // The user asked to play again (or switched stops off).
    void clear() noexcept
    {
        stopped.store(false);
        count.store(0);
        reason.store(0);
        position.store(-1.0);
    }
};

// "Stopped at 1:23.4 because your computer couldn't keep up. Click to play again."; empty for a count of 0.
juce::String dropoutNotice(int32_t count, int32_t reason, double positionSeconds);
} // namespace halvek::drums
