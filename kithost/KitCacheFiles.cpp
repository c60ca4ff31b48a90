/*
 * Places the kit load caches in their own folder, recognises their file names and deletes the ones
 * no longer needed. The two name tests decide what pruning may delete: a finished cache goes when
 * its kit is not in the keep list, a leftover temporary when it is old enough. Errors are reported
 * through error codes, so a file that cannot be examined or removed stays and is left out of the
 * count.
 */
#include "kithost/KitCacheFiles.h"

#include "platform/Files.h"
#include "sampler/LoadCache.h"

#include <chrono>
#include <set>
#include <system_error>

namespace halvek::drums
{
namespace
{
bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

std::string kitCacheFolder(const std::string& cacheFolder)
{
    if (cacheFolder.empty())
        return {};
    return cacheFolder + "/" + kitCachesFolderName;
}

bool isCacheFileName(const std::string& name)
{
    if (name.size() != 22 || name.compare(16, 6, ".cache") != 0)
        return false;
    for (std::size_t i = 0; i < 16; ++i)
        if (! isLowerHex(name[i]))
            return false;
    return true;
}

// For example "0123456789abcdef.cache.42.tmp" has 29 characters: the first 22 are a cache name,
// index 22 is the dot, and the digits run from 23 up to size minus 4, here 25.
bool isCacheTempName(const std::string& name)
{
    // "<cache name>.<1 to 10 digits>.tmp"
    if (name.size() < 22 + 1 + 1 + 4 || name.size() > 22 + 1 + 10 + 4)
        return false;
    if (! isCacheFileName(name.substr(0, 22)) || name[22] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    for (std::size_t i = 23; i < name.size() - 4; ++i)
        if (! isDigit(name[i]))
            return false;
    return true;
}

int pruneCacheFiles(const std::string& folder, const std::vector<std::string>& keep,
                    std::filesystem::file_time_type now)
{
    namespace fs = std::filesystem;
    if (folder.empty())
        return 0;
    // What a cache write cut short by a crash left behind (a temporary file no writer holds any more) goes first.
    int deleted = platform::removeStaleTemporaries(folder);
    // The kept kits are turned into cache file names by the same function the loader's names come
    // from, so the comparison below needs names alone and opens no cache.
    std::set<std::string> kept;
    for (const auto& path : keep)
        kept.insert(loadCacheFileName(path));
    const auto cutoff = now - std::chrono::hours(1);

    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec)
        return deleted;
    for (; it != fs::directory_iterator(); it.increment(ec))
    {
        if (ec)
            break;
        // symlink_status: a link is never followed, whatever it points at.
        const auto status = it->symlink_status(ec);
        if (ec || ! fs::is_regular_file(status))
            continue;
        const std::string name = it->path().filename().string();
        bool remove = false;
        if (isCacheFileName(name))
            remove = kept.count(name) == 0;
        else if (isCacheTempName(name))
        {
            // An unreadable time keeps the file, as does one exactly an hour old.
            const auto written = fs::last_write_time(it->path(), ec);
            remove = ! ec && written < cutoff;
        }
        if (remove && fs::remove(it->path(), ec) && ! ec)
            ++deleted;
    }
    return deleted;
}
} // namespace halvek::drums
