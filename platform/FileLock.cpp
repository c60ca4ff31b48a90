/*
 * Takes an exclusive flock on the lock file by trying without blocking and pausing between tries;
 * descriptor is set only on success, and both held() and the destructor go by it.
 */
#include "platform/FileLock.h"

#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace halvek::platform
{
FileLock::FileLock(std::string_view lockPath, int attempts)
{
    const auto native = nativePath(lockPath);
    if (native.empty())
        return;
    int fd;
    do
        fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        {
            descriptor = fd;
            return;
        }
        // Only a lock held elsewhere or an interrupted call is worth another try; any other error
        // ends the loop at once, and the file is closed without a lock.
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    ::close(fd);
}

FileLock::~FileLock()
{
    if (descriptor >= 0)
    {
        ::flock(descriptor, LOCK_UN);
        ::close(descriptor);
    }
}

std::string FileLock::beside(std::string_view filePath)
{
    const auto native = nativePath(filePath);
    const auto slash = native.find_last_of('/');
    if (slash == std::string::npos)
        return "." + native + ".lock";
    // "/a/kit.txt" gives "/a/.kit.txt.lock".
    return native.substr(0, slash + 1) + "." + native.substr(slash + 1) + ".lock";
}
} // namespace halvek::platform
