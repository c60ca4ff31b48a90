/*
 * Replaces the program's allocation, release and lock entry points with versions that count the
 * call and pass it on. The counters are thread local and grow only while a guard has armed that
 * thread; a guard notes their values at its start and reports the difference, so they are not
 * reset. Separately, a block size and a count shared by the whole process make operator new throw
 * for matching requests on any thread. The sanitizer in the build decides which entry points are
 * replaced.
 */
#include "support/RealtimeGuard.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVEK_TEST_HOOK_MALLOC 0
#else
#define HALVEK_TEST_HOOK_MALLOC 1
#endif

#if defined(__SANITIZE_THREAD__)
#define HALVEK_TEST_HOOK_LOCKS 0
#else
#define HALVEK_TEST_HOOK_LOCKS 1
#endif

namespace
{
thread_local bool armed = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t lockCount = 0;
thread_local std::size_t freeCount = 0;

inline void noteAllocation() noexcept
{
    if (armed)
        ++allocationCount;
}

inline void noteFree(void* p) noexcept
{
    if (armed && p != nullptr)
        ++freeCount;
}

inline void noteLock() noexcept
{
    if (armed)
        ++lockCount;
}

// FailingAllocations: the size of the blocks that fail (0: none), how many more fail (negative: all), how many did.
std::atomic<std::size_t> failingSize{0};
std::atomic<long> failuresLeft{0};
std::atomic<long> failuresMade{0};

// Claims one failure for a request of exactly the chosen size. With two left and three threads
// asking at once, the exchange lets two of them take the count from 2 to 1 and from 1 to 0; the
// third reloads left, finds 0 and allocates normally. A negative count is not lowered, so it does
// not run out.
inline bool failsNow(std::size_t size) noexcept
{
    const auto failing = failingSize.load(std::memory_order_acquire);
    if (failing == 0 || size != failing)
        return false;
    long left = failuresLeft.load(std::memory_order_acquire);
    while (left != 0)
        if (left < 0 || failuresLeft.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel))
        {
            failuresMade.fetch_add(1, std::memory_order_acq_rel);
            return true;
        }
    return false;
}

#if HALVEK_TEST_HOOK_MALLOC
// free itself counts the release.
inline void release(void* p) noexcept
{
    std::free(p);
}

// A request for 0 bytes asks malloc for 1, since operator new must not return null and malloc(0)
// may.
inline void* allocate(std::size_t size)
{
    if (failsNow(size))
        throw std::bad_alloc();
    // malloc itself counts the allocation.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
#else
inline void release(void* p) noexcept
{
    noteFree(p);
    std::free(p);
}

inline void* allocate(std::size_t size)
{
    // malloc is not replaced in this build, so the count is taken here, ahead of the failure
    // check: a request made to fail counts too.
    noteAllocation();
    if (failsNow(size))
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
#endif

inline void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    // posix_memalign is not hooked, so aligned requests are counted here in both builds.
    noteAllocation();
    if (failsNow(size))
        throw std::bad_alloc();
    void* p = nullptr;
    auto align = static_cast<std::size_t>(alignment);
    // posix_memalign rejects an alignment below the pointer size; with 8-byte pointers a request
    // for 4 becomes 8.
    if (align < sizeof(void*))
        align = sizeof(void*);
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}
} // namespace

#if HALVEK_TEST_HOOK_MALLOC
// The C library's own entry points: calling malloc by name from its replacement would recurse
// without end.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

extern "C" void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(n, size);
}

// One call counts as one allocation, whether the block grows, shrinks or moves; no release is
// counted for the old block.
extern "C" void* realloc(void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc(p, size);
}

extern "C" void __libc_free(void*);

extern "C" void free(void* p)
{
    noteFree(p);
    __libc_free(p);
}
#endif

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
// The sized forms exist only where the compiler has sized deallocation on (clang 14 has it off): only there does
// the library declare them and the compiler call them.
#if __cpp_sized_deallocation
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
#endif
// Memory from posix_memalign goes back through free like any other, so aligned blocks share the
// same release.
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
#if __cpp_sized_deallocation
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
#endif
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}

#if HALVEK_TEST_HOOK_LOCKS
namespace
{
// RTLD_NEXT skips the definition in this object and finds the next one in search order; a default
// lookup could return the hook itself.
template <typename Fn> Fn nextSymbol(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    static const MutexFn real = nextSymbol<MutexFn>("pthread_mutex_lock");
    noteLock();
    return real(m);
}

extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    static const RwFn real = nextSymbol<RwFn>("pthread_rwlock_rdlock");
    noteLock();
    return real(l);
}

extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    static const RwFn real = nextSymbol<RwFn>("pthread_rwlock_wrlock");
    noteLock();
    return real(l);
}
#endif

namespace halvek::test
{
// Keeps the earlier armed state so that guards can nest: with the counter at 5, an outer guard,
// two allocations, an inner guard and one more allocation, the inner reports 1 and the outer 3.
// Create, read and destroy a guard on one thread, inner before outer, because the counters and the
// flag belong to the thread.
RealtimeGuard::RealtimeGuard()
    : allocationsAtStart(allocationCount), locksAtStart(lockCount), freesAtStart(freeCount), wasArmed(armed)
{
    armed = true;
}

RealtimeGuard::~RealtimeGuard()
{
    armed = wasArmed;
}

std::size_t RealtimeGuard::allocations() const
{
    return allocationCount - allocationsAtStart;
}
std::size_t RealtimeGuard::locks() const
{
    return lockCount - locksAtStart;
}
std::size_t RealtimeGuard::frees() const
{
    return freeCount - freesAtStart;
}
bool RealtimeGuard::detectsLocks()
{
    return HALVEK_TEST_HOOK_LOCKS != 0;
}
bool RealtimeGuard::detectsMalloc()
{
    return HALVEK_TEST_HOOK_MALLOC != 0;
}

FailingAllocations::FailingAllocations(std::size_t bytes, long count)
{
    failuresMade.store(0, std::memory_order_release);
    failuresLeft.store(count, std::memory_order_release);
    // Stored last because a non-zero size switches the failures on: a thread that sees it also
    // sees the count. The state is shared, so a second live object would overwrite the first
    // one's.
    failingSize.store(bytes, std::memory_order_release);
}

FailingAllocations::~FailingAllocations()
{
    // The size goes first, so new requests stop matching before the count is cleared.
    failingSize.store(0, std::memory_order_release);
    failuresLeft.store(0, std::memory_order_release);
}

long FailingAllocations::failed() const
{
    return failuresMade.load(std::memory_order_acquire);
}
} // namespace halvek::test
