/*
 * Wraps Linux file calls behind UTF-8 paths: opening, querying, positioned reads, renaming,
 * linking, folder listing, and one writer that replaces whole files. Paths pass through nativePath
 * first, and an empty result makes the call fail. The writer and the cleanup of its leftovers
 * depend on each other: createTemporary makes a locked, recognisably named file,
 * writeFileAtomically fills, flushes and renames it before closing, and removeStaleTemporaries
 * deletes only files of that name whose lock it can get. Changing the name pattern, the lock or
 * the order of rename and close on one side breaks the other.
 */
#include "platform/Files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace halvek::platform
{
namespace
{
FileStatus fromStat(const struct stat& st)
{
    FileStatus s;
    // A negative size becomes 0 before the cast, which would otherwise turn -1 into a huge
    // unsigned number.
    s.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    s.modified = static_cast<std::int64_t>(st.st_mtime);
    // Nanoseconds are cut to whole milliseconds: 5 s and 1,999,999 ns give 5001.
    s.modifiedMillis = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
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

    // The type is checked on the open descriptor, not on the path, so the answer holds for the
    // very file the caller gets even if the name changes hands meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0 || ! S_ISREG(st.st_mode))
    {
        ::close(fd);
        return -1;
    }
    // Only the O_NONBLOCK bit is cleared again; others, such as O_APPEND for an "a" stream, have
    // to survive.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Gives the folder to open for flushing a changed name: "a/b.txt" yields "a", "/b.txt" yields "/",
// and a bare "b.txt" yields ".".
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
        // One call may write less than asked, so the loop goes on from where it stopped. Pieces
        // are capped at 1 GiB: 2.5 GiB needs at least three calls, of 1, 1 and 0.5 GiB.
        const std::size_t piece = size < 0x40000000u ? size : 0x40000000u;
        const ssize_t n = ::write(fd, data, piece);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure too, or the loop could spin without progress. errno may
        // then say nothing, which writeAllKeepingErrno allows for.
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
    // A NUL inside the path would end the C string early and make the system act on a different,
    // shorter name.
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
    // The first letter alone picks the base flags, as with fopen. "r" and "r+" go without O_CREAT,
    // so a missing file makes them fail.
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
    // "wx" fails when the file already exists; an "x" after "r" has no effect, since nothing is
    // created there.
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
    // From a successful fdopen on the stream owns the descriptor, and fclose closes both. Only
    // after a failure must it be closed here.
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
    // Asks the descriptor, so bytes still in the stream's own buffer are not counted until they
    // are flushed.
    const auto s = status(::fileno(stream));
    if (! s || ! s->isRegular)
        return std::nullopt;
    return s->size;
}

bool readAt(int descriptor, std::uint64_t offset, void* destination, std::uint64_t count)
{
    // Offset plus count must fit a signed 64-bit file position. The offset is tested first so that
    // the subtraction cannot wrap, and subtracting avoids an overflowing sum: with an offset 10
    // below the maximum, a count of 20 is refused.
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
        // 0 means the file ended before count bytes arrived. The destination may by then hold the
        // pieces read so far.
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
    // rename works only within one file system. Nothing is flushed here, unlike in
    // writeFileAtomically.
    return ! from.empty() && ! to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

bool linkFile(std::string_view existingPath, std::string_view newPath)
{
    const auto from = nativePath(existingPath);
    const auto to = nativePath(newPath);
    if (from.empty() || to.empty())
    {
        // No system call has run yet, so errno is set by hand to keep the promise that a failure
        // explains itself.
        errno = EINVAL;
        return false;
    }
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    // Make the new name durable before the caller lets the old one go.
    const int dir = ::open(parentOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed does not turn the result into a failure: the new
    // name already exists.
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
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
    // The mask 07777 drops the file type and keeps the permissions with the set-user, set-group
    // and sticky bits.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    // Read once, on first use, and kept for the life of the process; a later change of the umask
    // is not noticed.
    static const mode_t mask = []
    {
        // Stands when /proc cannot be read or has no such line.
        mode_t m = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re"))
        {
            char line[256];
            while (std::fgets(line, sizeof line, f) != nullptr)
                if (std::strncmp(line, "Umask:", 6) == 0)
                {
                    // The value is octal, and strtoul skips the white space before it: "0022"
                    // gives 022, so a new file gets 0666 & ~022 = 0644.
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

namespace
{
constexpr std::string_view temporaryMark = ".tmp-";
constexpr std::size_t temporarySuffix = 6;

// Spelled out as ASCII ranges so that the locale has no say; it must accept every character
// randomSuffix can produce.
bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Ends in ".tmp-" and six letters or digits, after at least one character.
bool hasTemporarySuffix(std::string_view name)
{
    // The tail is 5 + 6 = 11 characters, so ".tmp-Ab3xYz" alone is refused while "a.tmp-Ab3xYz"
    // passes.
    const std::size_t tail = temporaryMark.size() + temporarySuffix;
    if (name.size() <= tail || name.substr(name.size() - tail, temporaryMark.size()) != temporaryMark)
        return false;
    for (std::size_t i = name.size() - temporarySuffix; i < name.size(); ++i)
        if (! isNameCharacter(name[i]))
            return false;
    return true;
}

std::string randomSuffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char noise[temporarySuffix] = {};
    if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise))
    {
        static std::atomic<unsigned> counter{0};
        // Without system randomness, the process id, a counter and the time keep names of
        // different processes and calls apart. A clash costs only another attempt, because
        // createTemporary opens with O_EXCL.
        const auto seed = static_cast<unsigned>(::getpid()) * 2654435761u + counter.fetch_add(1) * 40503u +
                          static_cast<unsigned>(::time(nullptr));
        for (std::size_t i = 0; i < sizeof noise; ++i)
            noise[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string out;
    // The array's size includes the closing NUL, hence the - 1, leaving 62 characters: a byte of
    // 200 gives 200 % 62 = 14, the letter "o".
    for (auto n : noise)
        out += letters[n % (sizeof letters - 1)];
    return out;
}

// Creates the locked temporary file for target; -1 with errno set when it cannot be made.
int createTemporary(const std::string& target, std::string& temp)
{
    const auto slash = target.find_last_of('/');
    // The folder keeps its slash and is empty for a bare name, so the temporary file lands beside
    // the target, where a rename stays within one file system: "/d/a.cfg" becomes "/d/.a.cfg.tmp-"
    // plus the suffix.
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temp = folder + "." + name + std::string(temporaryMark) + randomSuffix();
        int fd;
        do
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // Held until the file is closed: a scan takes files it can lock for left behind.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            ::close(fd);
            continue;
        }
        // A scan may have taken the file between its creation and the lock: then make another.
        struct stat st
        {
        };
        // A link count of 0 means the name is gone although the descriptor still works; bytes
        // written to it could never be renamed into place.
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    // The calls of the last attempt may have left another errno, and the caller reports whatever
    // stands here.
    errno = EEXIST;
    return -1;
}

bool writeAllKeepingErrno(int fd, std::string_view bytes, int& error)
{
    if (writeAll(fd, bytes.data(), bytes.size()))
        return true;
    // The error must never be 0 after a failure, because WriteResult takes 0 for success.
    error = errno != 0 ? errno : EIO;
    return false;
}
} // namespace

WriteResult writeFileAtomically(std::string_view targetPath, std::string_view bytes)
{
    using Step = WriteResult::Step;
    const auto target = nativePath(targetPath);
    if (target.empty() || target.back() == '/')
        return {EINVAL, Step::create};

    std::string temp;
    const int fd = createTemporary(target, temp);
    if (fd < 0)
        return {errno != 0 ? errno : EIO, Step::create};

    // Keep the replaced file's permissions, or those an ordinary new file gets,
    // rather than the temporary file's 0600.
    int error = 0;
    Step step = Step::write;
    // fchmod ignores the umask, which is why replacementMode has already taken it off. A failure
    // here is reported as Step::write.
    if (::fchmod(fd, replacementMode(target)) != 0)
        error = errno;
    // Each part runs only if the one before succeeded, so the first error is the one kept. The
    // flush has to precede the rename, or a crash could leave the target's name on a file without
    // its bytes.
    if (error == 0 && writeAllKeepingErrno(fd, bytes, error) && ::fsync(fd) != 0)
        error = errno;
    // Renamed while the descriptor, and with it the lock, is still held: a scan of another process that found the
    // file between its close and its rename would take it for one left behind and remove it. The bytes are on
    // disk after the fsync, so a close that fails afterwards cannot undo them.
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
    {
        error = errno != 0 ? errno : EIO;
        step = Step::replace;
    }
    // The name is removed while the lock is still held, and the error was saved beforehand, so
    // neither call can alter what is reported.
    if (error != 0)
    {
        ::unlink(temp.c_str());
        ::close(fd);
        return {error, step};
    }
    ::close(fd);
    // Make the rename itself durable.
    const int dir = ::open(parentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The target already holds the new bytes, so trouble with flushing the folder is not reported
    // as a failed write.
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

bool isWriteTemporary(std::string_view fileName)
{
    // The hidden form, and the form earlier builds left ("<name>.tmp-XXXXXX").
    return hasTemporarySuffix(fileName) && fileName.find('/') == std::string_view::npos;
}

int removeStaleTemporaries(std::string_view folderPath)
{
    const auto listing = listFolder(folderPath);
    if (! listing)
        return 0;
    auto folder = nativePath(folderPath);
    if (! folder.empty() && folder.back() != '/')
        folder += '/';
    int removed = 0;
    for (const auto& name : listing->files)
    {
        if (! isWriteTemporary(name))
            continue;
        const auto path = folder + name;
        // O_NOFOLLOW refuses a symbolic link of a matching name, and O_NONBLOCK keeps a FIFO from
        // hanging the scan, since the listing's files include everything that is not a folder.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        // Unlinking goes by name, while the lock belongs to the opened file. Between the two, a
        // writer may have finished and renamed its file away, so the name must still lead to the
        // same inode on the same device before it is removed.
        struct stat opened
        {
        }, named{};
        // A file some writer still holds is being written now.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev &&
            ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

std::string writeFailureReason(int error)
{
    if (isDiskFull(error))
        return "the disk is full";
    if (error == EACCES || error == EPERM || error == EROFS)
        return "no write access?";
    // Caught before strerror, which would describe 0 as a success.
    if (error == 0)
        return {};
    return std::strerror(error);
}

bool createFolders(std::string_view utf8Path)
{
    auto native = nativePath(utf8Path);
    if (native.empty())
        return false;
    // Trailing slashes would leave an empty last part: "a/b/" becomes "a/b", while "/" stays as it
    // is.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();

    struct stat st;
    if (::stat(native.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }

    // Parents are made first, by recursion: for "/x/y/z" with only "/x" present, the calls go up
    // to "/x", then make "y" and "z" on the way back. The recursion ends at an existing folder, at
    // the root or at a name without a slash.
    const auto slash = native.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && ! createFolders(native.substr(0, slash)))
        return false;
    if (::mkdir(native.c_str(), 0777) == 0)
        return true;
    // Another thread or process may have made the folder since the check above; that counts as
    // success, but a file of that name does not.
    return errno == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::vector<FolderEntry>> listEntries(std::string_view utf8Path)
{
    auto native = nativePath(utf8Path);
    if (native.empty())
        return std::nullopt;
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr)
        return std::nullopt;

    if (native.back() != '/')
        native += '/';
    std::vector<FolderEntry> entries;
    while (const dirent* e = ::readdir(dir))
    {
        FolderEntry entry{e->d_name, e->d_type == DT_DIR, e->d_type == DT_LNK};
        if (entry.name.empty() || entry.name == "." || entry.name == "..")
            continue;
        // The type in the directory entry usually saves a query per name. Some file systems leave
        // it unknown, and a link's own type does not tell what it points to, so these two cases
        // ask: lstat for the link itself, stat for what lies behind it.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK)
        {
            struct stat st;
            if (e->d_type == DT_UNKNOWN && ::lstat((native + entry.name).c_str(), &st) == 0)
                entry.link = S_ISLNK(st.st_mode);
            entry.folder = ::stat((native + entry.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

std::optional<FolderListing> listFolder(std::string_view utf8Path)
{
    auto entries = listEntries(utf8Path);
    if (! entries)
        return std::nullopt;
    FolderListing listing;
    // Whatever is not a folder ends up in files, including dangling links, sockets and FIFOs; a
    // link to a folder counts as a folder.
    for (auto& entry : *entries)
        (entry.folder ? listing.folders : listing.files).push_back(std::move(entry.name));
    return listing;
}

std::optional<std::string> resolvedPath(std::string_view utf8Path)
{
    const auto native = nativePath(utf8Path);
    if (native.empty())
        return std::nullopt;
    // Given a null buffer, realpath allocates the result with malloc, so it is copied and then
    // released with free.
    char* resolved = ::realpath(native.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string path = resolved;
    std::free(resolved);
    return path;
}
} // namespace halvek::platform
