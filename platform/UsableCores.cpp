#include "platform/UsableCores.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace halvek::platform
{
int usableCores() noexcept
{
    const int reported = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#if defined(__linux__)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0)
        if (const int allowed = CPU_COUNT(&mask); allowed > 0)
            return allowed;
#endif
    return reported;
}
} // namespace halvek::platform
