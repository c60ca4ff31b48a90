#include "sampler/SpillFile.h"

#include "platform/Files.h"
#include "platform/KnownFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace halvek::sampler
{
namespace
{
// The cache folder's "halvek-spill", made for this user alone; empty when it cannot be had.
std::string spillFolder()
{
    const auto cache = platform::knownFolder(platform::KnownFolder::cache);
    if (cache.empty() || ! platform::createFolders(cache))
        return {};
    return platform::privateFolder(cache + "/halvek-spill");
}

int makeNameless(const std::string& folder)
{
    if (folder.empty())
        return -1;
    std::string name = folder + "/spill-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}
} // namespace

std::shared_ptr<SpillFile> SpillFile::create()
{
    // The temporary folder is often held in memory: the cache folder, on disk, is tried first.
    int fd = makeNameless(spillFolder());
    if (fd < 0)
        fd = makeNameless(platform::privateTemporaryFolder());
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<SpillFile>(new SpillFile(fd));
}

SpillFile::~SpillFile()
{
    ::close(file);
}

std::int64_t SpillFile::append(const void* bytes, std::size_t count)
{
    const auto at = end.fetch_add(static_cast<std::int64_t>(count), std::memory_order_relaxed);
    const auto* from = static_cast<const char*>(bytes);
    for (std::size_t done = 0; done < count;)
    {
        const auto wrote = ::pwrite(file, from + done, count - done, static_cast<off_t>(at) + static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return -1;
        done += static_cast<std::size_t>(wrote);
    }
    return at;
}
} // namespace halvek::sampler
