#pragma once

#include <cstddef>

namespace halvek::test
{
// Counts heap allocations and lock acquisitions made by the calling thread
// while armed. Render-thread tests wrap the audio path in one and expect both
// counts to stay zero.
//
// Allocations are seen through the replaced global operator new (and, outside
// sanitizer builds, malloc itself); locks through the mutex and rwlock entry
// points. Under ThreadSanitizer the lock hooks stay off, since the sanitizer
// owns those symbols.
class RealtimeGuard
{
public:
    RealtimeGuard();
    ~RealtimeGuard();

    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    std::size_t allocations() const;
    std::size_t locks() const;
    // Non-null blocks released (operator delete, and free where malloc is seen).
    std::size_t frees() const;

    // Whether this build can see locks at all (false under ThreadSanitizer).
    static bool detectsLocks();
    // Whether plain malloc calls are seen (false under the address sanitizer).
    static bool detectsMalloc();

private:
    std::size_t allocationsAtStart;
    std::size_t locksAtStart;
    std::size_t freesAtStart;
    bool wasArmed;
};

// While it lives, operator new (every form) fails with std::bad_alloc for blocks of exactly `bytes`, the first
// `count` of them on any thread (a negative count: every one), as a process out of address space fails them. A size
// picks out one kind of block, such as the chunks a sample pool cuts its heads from. Plain malloc is left alone: C
// code that finds null where it expects memory would crash, not fail.
class FailingAllocations
{
public:
    FailingAllocations(std::size_t bytes, long count);
    ~FailingAllocations();

    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // How many allocations it failed so far.
    long failed() const;
};
} // namespace halvek::test
