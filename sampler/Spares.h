#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace halvek::sampler
{
// Objects costly to make (decoders, work areas), given back by the thread done with one and taken by the next that
// needs one. One given back is kept while the spares are held, or within the room made for them up front (keeping
// one there never allocates); else it is freed. The lock is held only to move a pointer: objects are made and freed
// outside it. Any thread; an object taken is its taker's alone.
template <typename T> class Spares
{
public:
    explicit Spares(std::size_t room = 0) { spare.reserve(room); }

    // A waiting one, else a new one.
    std::unique_ptr<T> take()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (! spare.empty())
            {
                auto taken = std::move(spare.back());
                spare.pop_back();
                return taken;
            }
        }
        return std::make_unique<T>();
    }

    void giveBack(std::unique_ptr<T> given) noexcept
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (holds > 0 || spare.size() < spare.capacity())
            {
                try
                {
                    spare.push_back(std::move(given));
                }
                catch (const std::bad_alloc&)
                {
                    // no room to keep it: freed below, as when not held
                }
            }
        }
        // One not kept is freed here, after the lock.
    }

    // While held, everything given back waits for the next taker; at the last release the waiting ones are freed.
    void hold()
    {
        const std::lock_guard<std::mutex> hold(lock);
        ++holds;
    }

    void release()
    {
        std::vector<std::unique_ptr<T>> freed; // after the lock, which ends first
        const std::lock_guard<std::mutex> hold(lock);
        if (--holds == 0)
            freed.swap(spare);
    }

    std::size_t waiting() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return spare.size();
    }

private:
    mutable std::mutex lock;
    std::vector<std::unique_ptr<T>> spare;
    int holds = 0;
};
} // namespace halvek::sampler
