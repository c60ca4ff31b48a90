#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvek::drums
{
// The kit load caches live in a folder of their own inside the processor's
// cache folder, so that cleaning them up can never touch files of anybody
// else, even when the cache folder is a shared one.
inline constexpr const char* kitCachesFolderName = "Kit load caches";

// The folder of the kit load caches in a cache folder; "" for "".
std::string kitCacheFolder(const std::string& cacheFolder);

// True for the names the kit load gives its cache files ("%016llx.cache") and
// the temporary files earlier builds left (the cache name, ".", decimal
// digits, ".tmp").
bool isCacheFileName(const std::string& name);
bool isCacheTempName(const std::string& name);

// Deletes, directly inside folder, the cache files of kits not in keep, the
// earlier temporary files older than an hour before now and the checked
// writer's temporary files that no writer holds (platform/Files.h). Only
// regular files with these names are touched; links, folders and other names
// stay. Returns the number of files deleted.
int pruneCacheFiles(const std::string& folder, const std::vector<std::string>& keep,
                    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());
} // namespace halvek::drums
