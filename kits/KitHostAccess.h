#pragma once

#include <cstdint>
#include <functional>

namespace halvek::drums
{
class LiveKit;

// What the kit-side facade, the drum maps and the note-map refresh need of the processor's kit host:
// the kit it plays now, the count of kit swaps that per-kit caches compare with, the load progress
// counters, the swap notification and its deferred release queue.
// Thread contract: liveKit, swapCount and setOnKitSwapped on the message thread (the host swaps its live
// kit only there, so the pointer is stable between calls); the counters on any thread; postRelease from
// the message thread, its jobs run one at a time in queue order on the release thread.
class KitHostAccess
{
public:
    virtual ~KitHostAccess() = default;

    // The live kit, null when none.
    virtual LiveKit* liveKit() const = 0;
    // Grows whenever the live kit changes.
    virtual int swapCount() const = 0;
    // Sample files handed out and sample bytes read by the live kit's sample pool.
    virtual std::int64_t filesRead() const = 0;
    virtual std::int64_t bytesRead() const = 0;
    // Called on the message thread every time the live kit is swapped or cleared; an empty function
    // removes the callback.
    virtual void setOnKitSwapped(std::function<void()> callback) = 0;
    // Queues a job for the release thread, ahead of any kit released later.
    virtual void postRelease(std::function<void()> job) = 0;
};
} // namespace halvek::drums
