#pragma once

#include "state/State.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace halvek
{

// The processor's side of bulk edits: written by StateChanges on the thread of the edit, read by the audio
// thread, lock-free both ways. Times are in milliseconds of the processor's clock.
struct AudioChangeCounters
{
    std::atomic<int32_t> busy{0};        // bulk edits under way
    std::atomic<int32_t> softChanges{0}; // the audio side fades to the new values
    std::atomic<int32_t> hardChanges{1}; // the audio side switches at once; prepare counts one too
    std::atomic<double> fadeSeconds{0.0};
    std::atomic<bool> nonRealtime{false};
    std::atomic<double> lastBlockMs{-1.0e18}; // start of the last audio block; -1e18 before the first
    std::atomic<double> stallLimitMs{150.0};
};

// Tells the audio side how to take a bulk edit: with a fade while audio runs, at once before any audio or after
// the audio stalled, and always with a fade when rendering offline. Registers itself with the state for its
// lifetime; begin and end use only atomic operations.
class StateChanges : public BulkEditObserver
{
public:
    using Clock = std::function<double()>; // milliseconds

    StateChanges(State& state, AudioChangeCounters& counters, Clock clock = {});
    ~StateChanges() override;

    StateChanges(const StateChanges&) = delete;
    StateChanges& operator=(const StateChanges&) = delete;

    void begin(int kind) override;
    void end() override;

    // Fade time of each bulk-edit kind, in seconds.
    std::array<double, 8> fadeTimes;

private:
    State& state;
    AudioChangeCounters& counters;
    Clock now;
};

} // namespace halvek
