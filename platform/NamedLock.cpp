/*
 * Holds a lock between processes through flock on a file named after the key. The first tryEnter
 * prepares the folder, opens the file and locks it; the open descriptor then carries the lock
 * until the last matching exit or the destructor. Nested takes only change the count.
 */
#include "platform/NamedLock.h"

#include "platform/Files.h"
#include "platform/KnownFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvek::platform
{
namespace
{
bool validKey(std::string_view key)
{
    // The key becomes a file name, so without slashes or dots it cannot lead out of the folder.
    if (key.empty() || key.size() > 200)
        return false;
    for (const char c : key)
    {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (! ok)
            return false;
    }
    return true;
}

// Creates the folder for this user only; an existing folder is used as it is.
bool makePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

NamedLock::NamedLock(std::string k) : key(std::move(k)) {}

NamedLock::~NamedLock()
{
    if (descriptor >= 0)
        ::close(descriptor); // closing the last descriptor releases the flock
}

std::string NamedLock::folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path would depend on the working folder, and processes could then lock different
    // files.
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/halvek-locks";
    const auto cache = knownFolder(KnownFolder::cache);
    return cache.empty() ? std::string() : cache + "/halvek-locks";
}

bool NamedLock::tryEnter()
{
    if (count > 0)
    {
        ++count;
        return true;
    }
    if (! validKey(key))
        return false;
    const auto dir = folder();
    if (dir.empty())
        return false;
    // The cache folder itself may not exist yet.
    if (! makePrivateFolder(dir) && ! (createFolders(dir.substr(0, dir.find_last_of('/'))) && makePrivateFolder(dir)))
        return false;
    const auto path = dir + "/" + key + ".lock";
    int fd;
    // A flock belongs to the open file, so close-on-exec keeps a program started from here from
    // holding the lock on.
    do
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    int result;
    // Fails at once when the file is locked elsewhere, even by another NamedLock of this process,
    // as each opens the file for itself.
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        ::close(fd);
        return false;
    }
    // Set only once the lock is taken, so a failed try leaves the object not held.
    descriptor = fd;
    count = 1;
    return true;
}

void NamedLock::exit()
{
    if (count == 0)
        return;
    // The file itself stays: if it were removed, one process could lock the old file while another
    // locks a new one.
    if (--count == 0)
    {
        ::flock(descriptor, LOCK_UN);
        ::close(descriptor);
        descriptor = -1;
    }
}
} // namespace halvek::platform
