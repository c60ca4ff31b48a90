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
    // glibc keeps freed memory in its arenas (one per thread that allocated) and gives back only the top of each.
    ::malloc_trim(0);
#endif
}
} // namespace halvek::platform
