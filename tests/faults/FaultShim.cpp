// A fault shim loaded with LD_PRELOAD into a child process: the file calls of the program (and of the framework)
// on paths below one folder fail as a full disk or a folder without write access fails, or the process is killed
// at a chosen call of a write. Set by the environment:
//   TAVU_FAULT_FOLDER  the folder whose files are touched (an absolute path; paths below it are matched by prefix)
//   TAVU_FAULT         "enospc": writes of data fail with ENOSPC (creating empty files still works, as on a
//                      full disk); "eacces": creating, opening for writing, renaming into and removing in the folder
//                      fail with EACCES; "kill:N": the process kills itself at its Nth call that writes there
//                      "hold:N": at its Nth call that writes there the process makes the file TAVU_FAULT_HELD
//                      and waits until somebody removes it (another process's scan can run in that moment)
//   TAVU_FAULT_SWITCH  optional: a file; the fault holds only while that file exists
//   TAVU_FAULT_LOG     optional: a file to which each matched call appends one line (its name and path)
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
enum class Mode
{
    off,
    enospc,
    eacces,
    kill,
    hold
};

struct Settings
{
    std::string folder;
    std::string switchFile;
    std::string logFile;
    std::string heldFile;
    Mode mode = Mode::off;
    long killAt = 0;
};

const Settings& settings()
{
    static const Settings s = []
    {
        Settings out;
        if (const char* f = std::getenv("TAVU_FAULT_FOLDER"))
        {
            out.folder = f;
            while (out.folder.size() > 1 && out.folder.back() == '/')
                out.folder.pop_back();
        }
        if (const char* w = std::getenv("TAVU_FAULT_SWITCH"))
            out.switchFile = w;
        if (const char* l = std::getenv("TAVU_FAULT_LOG"))
            out.logFile = l;
        if (const char* h = std::getenv("TAVU_FAULT_HELD"))
            out.heldFile = h;
        const char* m = std::getenv("TAVU_FAULT");
        const std::string mode = m != nullptr ? m : "";
        if (mode == "enospc")
            out.mode = Mode::enospc;
        else if (mode == "eacces")
            out.mode = Mode::eacces;
        else if (mode.rfind("kill:", 0) == 0)
        {
            out.mode = Mode::kill;
            out.killAt = std::strtol(mode.c_str() + 5, nullptr, 10);
        }
        else if (mode.rfind("hold:", 0) == 0)
        {
            out.mode = Mode::hold;
            out.killAt = std::strtol(mode.c_str() + 5, nullptr, 10);
        }
        if (out.folder.empty())
            out.mode = Mode::off;
        return out;
    }();
    return s;
}

template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The descriptors opened for writing below the folder.
constexpr int maxTracked = 4096;
std::atomic<bool> tracked[maxTracked];
std::atomic<long> writeCalls{0};

bool active()
{
    const auto& s = settings();
    if (s.mode == Mode::off)
        return false;
    if (s.switchFile.empty())
        return true;
    struct stat st;
    return ::syscall(SYS_newfstatat, AT_FDCWD, s.switchFile.c_str(), &st, 0) == 0;
}

// Whether a path a caller handed over is absolute; the system's headers call some of these paths never null, but a
// caller may still pass one, which the real call refuses.
bool absolutePath(const char* path)
{
    return path != nullptr && path[0] == '/';
}

bool below(const char* path)
{
    const auto& s = settings();
    if (path == nullptr || s.folder.empty())
        return false;
    const std::size_t n = s.folder.size();
    return std::strncmp(path, s.folder.c_str(), n) == 0 && (path[n] == '/' || path[n] == '\0');
}

void log(const char* call, const char* path)
{
    const auto& s = settings();
    if (s.logFile.empty())
        return;
    const std::string line = std::string(call) + " " + (path != nullptr ? path : "") + "\n";
    const int fd = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, s.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd >= 0)
    {
        ::syscall(SYS_write, fd, line.data(), line.size());
        ::syscall(SYS_close, fd);
    }
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::syscall(SYS_newfstatat, AT_FDCWD, path.c_str(), &st, 0) == 0;
}

// The hold mode's pause: the held file is made, and the call goes on once somebody removed it.
void holdHere()
{
    const auto& held = settings().heldFile;
    if (held.empty())
        return;
    const int fd =
        static_cast<int>(::syscall(SYS_openat, AT_FDCWD, held.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd >= 0)
        ::syscall(SYS_close, fd);
    while (exists(held))
    {
        struct timespec pause
        {
            0, 2000000
        };
        ::syscall(SYS_nanosleep, &pause, nullptr);
    }
}

// One call that writes below the folder: the kill and hold modes count it.
void step(const char* call, const char* path)
{
    log(call, path);
    if (settings().mode == Mode::kill && writeCalls.fetch_add(1) + 1 >= settings().killAt)
        ::syscall(SYS_kill, ::getpid(), SIGKILL);
    if (settings().mode == Mode::hold && writeCalls.fetch_add(1) + 1 == settings().killAt)
        holdHere();
}

bool isTracked(int fd)
{
    return fd >= 0 && fd < maxTracked && tracked[fd].load();
}

void track(int fd, bool on)
{
    if (fd >= 0 && fd < maxTracked)
        tracked[fd].store(on);
}

bool writes(int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// Before an open below the folder: -1 with errno set when it must fail.
int refuseOpen(const char* path, int flags)
{
    if (! active() || ! below(path) || ! writes(flags))
        return 0;
    if (settings().mode == Mode::eacces)
    {
        log("open-refused", path);
        errno = EACCES;
        return -1;
    }
    step("open", path);
    return 0;
}

int afterOpen(int fd, const char* path, int flags)
{
    if (fd >= 0)
        track(fd, active() && below(path) && writes(flags));
    return fd;
}

// Before a write to a descriptor: -1 with errno set when it must fail.
int refuseWrite(int fd, std::size_t count)
{
    if (! isTracked(fd) || ! active())
        return 0;
    if (settings().mode == Mode::enospc && count > 0)
    {
        errno = ENOSPC;
        return -1;
    }
    step("write", nullptr);
    return 0;
}

int refusePath(const char* call, const char* path)
{
    if (! active() || ! below(path))
        return 0;
    if (settings().mode == Mode::eacces)
    {
        log(call, path);
        errno = EACCES;
        return -1;
    }
    step(call, path);
    return 0;
}
} // namespace

extern "C"
{
    int open(const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if (flags & (O_CREAT | O_TMPFILE))
        {
            va_list a;
            va_start(a, flags);
            mode = va_arg(a, mode_t);
            va_end(a);
        }
        if (refuseOpen(path, flags) != 0)
            return -1;
        static auto real = next<int (*)(const char*, int, ...)>("open");
        return afterOpen(real(path, flags, mode), path, flags);
    }

    int open64(const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if (flags & (O_CREAT | O_TMPFILE))
        {
            va_list a;
            va_start(a, flags);
            mode = va_arg(a, mode_t);
            va_end(a);
        }
        if (refuseOpen(path, flags) != 0)
            return -1;
        static auto real = next<int (*)(const char*, int, ...)>("open64");
        return afterOpen(real(path, flags, mode), path, flags);
    }

    int openat(int dir, const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if (flags & (O_CREAT | O_TMPFILE))
        {
            va_list a;
            va_start(a, flags);
            mode = va_arg(a, mode_t);
            va_end(a);
        }
        const bool absolute = absolutePath(path);
        if (absolute && refuseOpen(path, flags) != 0)
            return -1;
        static auto real = next<int (*)(int, const char*, int, ...)>("openat");
        const int fd = real(dir, path, flags, mode);
        return absolute ? afterOpen(fd, path, flags) : fd;
    }

    int creat(const char* path, mode_t mode)
    {
        return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
    }

    ssize_t write(int fd, const void* data, size_t count)
    {
        if (refuseWrite(fd, count) != 0)
            return -1;
        static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
        return real(fd, data, count);
    }

    ssize_t pwrite(int fd, const void* data, size_t count, off_t offset)
    {
        if (refuseWrite(fd, count) != 0)
            return -1;
        static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
        return real(fd, data, count, offset);
    }

    ssize_t pwrite64(int fd, const void* data, size_t count, off64_t offset)
    {
        if (refuseWrite(fd, count) != 0)
            return -1;
        static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
        return real(fd, data, count, offset);
    }

    ssize_t writev(int fd, const struct iovec* parts, int count)
    {
        std::size_t total = 0;
        for (int i = 0; i < count; ++i)
            total += parts[i].iov_len;
        if (refuseWrite(fd, total) != 0)
            return -1;
        static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
        return real(fd, parts, count);
    }

    int fsync(int fd)
    {
        if (isTracked(fd) && active())
        {
            if (settings().mode == Mode::enospc)
            {
                errno = ENOSPC;
                return -1;
            }
            step("fsync", nullptr);
        }
        static auto real = next<int (*)(int)>("fsync");
        return real(fd);
    }

    int fdatasync(int fd)
    {
        return fsync(fd);
    }

    int close(int fd)
    {
        if (isTracked(fd))
        {
            track(fd, false);
            if (active())
                step("close", nullptr);
        }
        static auto real = next<int (*)(int)>("close");
        return real(fd);
    }

    int rename(const char* from, const char* to)
    {
        if (refusePath("rename", to) != 0)
            return -1;
        static auto real = next<int (*)(const char*, const char*)>("rename");
        return real(from, to);
    }

    int renameat(int fromDir, const char* from, int toDir, const char* to)
    {
        if (absolutePath(to) && refusePath("rename", to) != 0)
            return -1;
        static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
        return real(fromDir, from, toDir, to);
    }

    int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
    {
        if (absolutePath(to) && refusePath("rename", to) != 0)
            return -1;
        static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
        return real(fromDir, from, toDir, to, flags);
    }

    int link(const char* from, const char* to)
    {
        if (refusePath("link", to) != 0)
            return -1;
        static auto real = next<int (*)(const char*, const char*)>("link");
        return real(from, to);
    }

    int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
    {
        if (absolutePath(to) && refusePath("link", to) != 0)
            return -1;
        static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
        return real(fromDir, from, toDir, to, flags);
    }

    int unlink(const char* path)
    {
        if (settings().mode == Mode::eacces && refusePath("unlink", path) != 0)
            return -1;
        static auto real = next<int (*)(const char*)>("unlink");
        return real(path);
    }

    int mkdir(const char* path, mode_t mode)
    {
        if (settings().mode == Mode::eacces && refusePath("mkdir", path) != 0)
            return -1;
        static auto real = next<int (*)(const char*, mode_t)>("mkdir");
        return real(path, mode);
    }
}
