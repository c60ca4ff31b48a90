#include "platform/FreeMemory.h"

#include <cstdlib> // names the C library (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace halvek::platform
{
void returnFreeMemory() noexcept
{
#if defined(__GLIBC__)
    // glibc keeps freed memory in its arenas (one per thread that allocated); this gives back the free pages inside
    // each and the top of the first, but not the free tops of the others (see keepOneHeap).
    ::malloc_trim(0);
#endif
}

void keepOneHeap() noexcept
{
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}
} // namespace halvek::platform
