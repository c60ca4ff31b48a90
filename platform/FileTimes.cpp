/*
 * Asks the system for file times, kinds and access rights, and sets modification times. Each path
 * goes through nativePath first, and an empty result counts as failure.
 */
#include "platform/FileTimes.h"

#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvek::platform
{
std::optional<FileTimes> fileTimes(std::string_view utf8Path)
{
    const auto native = nativePath(utf8Path);
    struct stat st;
    if (native.empty() || ::stat(native.c_str(), &st) != 0)
        return std::nullopt;
    FileTimes t;
    // Cut down, not rounded: 5 s and 250,999,999 ns give 5250.
    t.modifiedMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    t.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    t.isRegular = S_ISREG(st.st_mode);
    t.isFolder = S_ISDIR(st.st_mode);
    return t;
}

bool readRefused(std::string_view utf8Path)
{
    const auto native = nativePath(utf8Path);
    struct stat st;
    if (native.empty())
        return false;
    // EACCES here means a folder on the way may not be entered; a missing path fails with another
    // code and gives false.
    if (::stat(native.c_str(), &st) != 0)
        return errno == EACCES;
    return ::access(native.c_str(), S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK) != 0 && errno == EACCES;
}

std::int64_t modificationTimeMs(std::string_view utf8Path)
{
    const auto t = fileTimes(utf8Path);
    return t && t->isRegular ? t->modifiedMs : 0;
}

bool setModificationTimeMs(std::string_view utf8Path, std::int64_t milliseconds)
{
    const auto native = nativePath(utf8Path);
    // A negative time would leave a negative nanosecond part below.
    if (native.empty() || milliseconds < 0)
        return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(milliseconds / 1000);
    // 1234 ms becomes 1 s and 234,000,000 ns.
    times[1].tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    return ::utimensat(AT_FDCWD, native.c_str(), times, 0) == 0;
}
} // namespace halvek::platform
