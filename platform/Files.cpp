#include "platform/Files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace halvek::platform
{
namespace
{
FileStatus fromStat(const struct stat& st)
{
    FileStatus s;
    s.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    s.modified = static_cast<std::int64_t>(st.st_mtime);
    s.isRegular = S_ISREG(st.st_mode);
    s.isFolder = S_ISDIR(st.st_mode);
    return s;
}

// Opens with O_NONBLOCK so that a FIFO without a writer cannot hang the
// caller, then keeps the descriptor only when it is a regular file.
int openRegular(const std::string& native, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(native.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;

    struct stat st;
    if (::fstat(fd, &st) != 0 || ! S_ISREG(st.st_mode))
    {
        ::close(fd);
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::string parentOf(const std::string& native)
{
    const auto slash = native.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return native.substr(0, slash);
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const std::size_t piece = size < 0x40000000u ? size : 0x40000000u;
        const ssize_t n = ::write(fd, data, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

std::string nativePath(std::string_view utf8Path)
{
    if (utf8Path.empty() || utf8Path.find('\0') != std::string_view::npos)
        return {};
    std::string p(utf8Path);
    for (auto& c : p)
        if (c == '\\')
            c = '/';
    return p;
}

int openReadOnly(std::string_view utf8Path)
{
    const auto native = nativePath(utf8Path);
    if (native.empty())
        return -1;
    return openRegular(native, O_RDONLY, 0);
}

std::FILE* openStream(std::string_view utf8Path, std::string_view mode)
{
    const auto native = nativePath(utf8Path);
    if (native.empty() || mode.empty())
        return nullptr;

    const bool plus = mode.find('+') != std::string_view::npos;
    const bool exclusive = mode.find('x') != std::string_view::npos;
    int flags = 0;
    switch (mode[0])
    {
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return nullptr;
    }
    if (exclusive && mode[0] != 'r')
        flags |= O_EXCL;

    const int fd = openRegular(native, flags, 0666);
    if (fd < 0)
        return nullptr;

    // fdopen does not know "x"; pass the mode without it.
    std::string fmode;
    for (char c : mode)
        if (c != 'x')
            fmode += c;
    std::FILE* f = ::fdopen(fd, fmode.c_str());
    if (f == nullptr)
        ::close(fd);
    return f;
}

std::optional<FileStatus> status(std::string_view utf8Path)
{
    const auto native = nativePath(utf8Path);
    struct stat st;
    if (native.empty() || ::stat(native.c_str(), &st) != 0)
        return std::nullopt;
    return fromStat(st);
}

std::optional<FileStatus> status(int descriptor)
{
    struct stat st;
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0)
        return std::nullopt;
    return fromStat(st);
}

std::optional<std::uint64_t> regularFileSize(std::FILE* stream)
{
    if (stream == nullptr)
        return std::nullopt;
    const auto s = status(::fileno(stream));
    if (! s || ! s->isRegular)
        return std::nullopt;
    return s->size;
}

bool readAt(int descriptor, std::uint64_t offset, void* destination, std::uint64_t count)
{
    if (descriptor < 0 || offset > static_cast<std::uint64_t>(LLONG_MAX) ||
        count > static_cast<std::uint64_t>(LLONG_MAX) - offset)
        return false;
    auto* out = static_cast<char*>(destination);
    while (count > 0)
    {
        const std::size_t piece = count < 0x40000000u ? static_cast<std::size_t>(count) : 0x40000000u;
        const ssize_t n = ::pread(descriptor, out, piece, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}

bool removeFile(std::string_view utf8Path)
{
    const auto native = nativePath(utf8Path);
    return ! native.empty() && ::unlink(native.c_str()) == 0;
}

bool replaceFile(std::string_view sourcePath, std::string_view targetPath)
{
    const auto from = nativePath(sourcePath);
    const auto to = nativePath(targetPath);
    return ! from.empty() && ! to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

namespace
{
// The permission bits for a file that replaces target: the old file's when
// there is one, else 0666 less the process's umask. The umask is read from
// /proc rather than with umask(), which would change it for every thread
// for a moment.
mode_t replacementMode(const std::string& target)
{
    struct stat st
    {
    };
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    static const mode_t mask = []
    {
        mode_t m = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re"))
        {
            char line[256];
            while (std::fgets(line, sizeof line, f) != nullptr)
                if (std::strncmp(line, "Umask:", 6) == 0)
                {
                    m = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
                    break;
                }
            std::fclose(f);
        }
        return m;
    }();
    return 0666 & ~mask;
}
} // namespace

bool writeFileAtomically(std::string_view targetPath, std::string_view bytes)
{
    const auto target = nativePath(targetPath);
    if (target.empty() || target.back() == '/')
        return false;

    std::string temp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    // Keep the replaced file's permissions, or those an ordinary new file gets,
    // rather than mkstemp's 0600.
    bool ok = ::fchmod(fd, replacementMode(target)) == 0;
    ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0 && ok;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (! ok)
    {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dir = ::open(parentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool createFolders(std::string_view utf8Path)
{
    auto native = nativePath(utf8Path);
    if (native.empty())
        return false;
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();

    struct stat st;
    if (::stat(native.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);

    const auto slash = native.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && ! createFolders(native.substr(0, slash)))
        return false;
    if (::mkdir(native.c_str(), 0777) == 0)
        return true;
    return errno == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<FolderListing> listFolder(std::string_view utf8Path)
{
    auto native = nativePath(utf8Path);
    if (native.empty())
        return std::nullopt;
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr)
        return std::nullopt;

    if (native.back() != '/')
        native += '/';
    FolderListing listing;
    while (const dirent* e = ::readdir(dir))
    {
        const std::string name = e->d_name;
        if (name.empty() || name == "." || name == "..")
            continue;
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK)
        {
            struct stat st;
            folder = ::stat((native + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        (folder ? listing.folders : listing.files).push_back(name);
    }
    ::closedir(dir);
    return listing;
}
} // namespace halvek::platform
