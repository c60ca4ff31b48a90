#include "platform/MemoryReserve.h"

#include <atomic>
#include <cstddef>
#include <thread>

#include <sys/mman.h>
#include <sys/resource.h>

namespace halvek::platform
{
namespace
{
constexpr std::size_t reserveBytes = std::size_t{64} << 20;

std::atomic<void*> reserve{nullptr};
std::atomic<bool> ranShort{false};
// A loader waited its patience out since memory ran short: the others try once and do not wait again.
std::atomic<bool> waitedOut{false};

// Address space only, never touched: it takes no memory, but it counts against the limit. Null where there is none.
void* mapAddressSpace(std::size_t bytes) noexcept
{
    void* block = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}
} // namespace

bool addressSpaceLimited() noexcept
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

void holdMemoryReserve() noexcept
{
    if (reserve.load(std::memory_order_acquire) != nullptr || ! addressSpaceLimited())
        return;
    void* block = mapAddressSpace(reserveBytes);
    if (block == nullptr)
    {
        ranShort.store(true, std::memory_order_release);
        return;
    }
    void* none = nullptr;
    if (reserve.compare_exchange_strong(none, block, std::memory_order_acq_rel))
    {
        waitedOut.store(false, std::memory_order_release);
        ranShort.store(false, std::memory_order_release);
    }
    else
        ::munmap(block, reserveBytes);
}

void releaseMemoryReserve() noexcept
{
    if (void* block = reserve.exchange(nullptr, std::memory_order_acq_rel); block != nullptr)
    {
        ranShort.store(true, std::memory_order_release);
        ::munmap(block, reserveBytes);
    }
}

bool retakeMemoryReserve(std::chrono::milliseconds patience) noexcept
{
    if (! ranShort.load(std::memory_order_acquire))
        return true;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    void* block = nullptr;
    for (;;)
    {
        block = mapAddressSpace(2 * reserveBytes);
        if (block != nullptr)
            break;
        if (! ranShort.load(std::memory_order_acquire))
            return true; // another loader took it again
        if (waitedOut.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= deadline)
        {
            waitedOut.store(true, std::memory_order_release);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::munmap(static_cast<char*>(block) + reserveBytes, reserveBytes); // the room to spare
    void* none = nullptr;
    if (! reserve.compare_exchange_strong(none, block, std::memory_order_acq_rel))
        ::munmap(block, reserveBytes); // another loader took it again first
    waitedOut.store(false, std::memory_order_release);
    ranShort.store(false, std::memory_order_release);
    return true;
}

bool memoryRanShort() noexcept
{
    return ranShort.load(std::memory_order_acquire);
}
} // namespace halvek::platform
