/*
 * Maps four priority levels to niceness values and applies or reads them for the calling thread
 * through its kernel thread id.
 */
#include "platform/ThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvek::platform
{
namespace
{
// On Linux the niceness of a thread id applies to that thread alone.
id_t currentThreadId()
{
    return static_cast<id_t>(::syscall(SYS_gettid));
}

int nicenessFor(ThreadPriority p)
{
    switch (p)
    {
    case ThreadPriority::low:
        return 10;
    case ThreadPriority::belowNormal:
        return 5;
    case ThreadPriority::normal:
        return 0;
    case ThreadPriority::highest:
        return -10;
    }
    return 0;
}
} // namespace

bool setCurrentThreadPriority(ThreadPriority priority)
{
    return ::setpriority(PRIO_PROCESS, currentThreadId(), nicenessFor(priority)) == 0;
}

int currentThreadNiceness()
{
    // -1 is a valid niceness as well as the error return, so errno is cleared first and decides
    // which it was.
    errno = 0;
    const int n = ::getpriority(PRIO_PROCESS, currentThreadId());
    return errno == 0 ? n : 0;
}
} // namespace halvek::platform
