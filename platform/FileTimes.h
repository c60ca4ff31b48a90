#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// File times in milliseconds. Readers that notice other writers by a file's
// modification time need more than the whole seconds the framework reports
// here. Stateless; any thread.
namespace halvek::platform
{
struct FileTimes
{
    std::int64_t modifiedMs = 0; // milliseconds since 1970-01-01 UTC
    std::uint64_t size = 0;
    bool isRegular = false;
    bool isFolder = false;
};

// Follows symbolic links; empty when the path cannot be queried.
std::optional<FileTimes> fileTimes(std::string_view utf8Path);

// Whether this user is refused reading the path: a folder on the way may not be entered, or the path itself may
// not be read (a file opened for reading, a folder listed and entered). False for a path that is simply not there
// and for one that may be read.
bool readRefused(std::string_view utf8Path);

// The modification time of a regular file in milliseconds; 0 when the path is
// missing or not a regular file.
std::int64_t modificationTimeMs(std::string_view utf8Path);

// Sets a file's modification time (milliseconds since 1970); the access time
// is left alone.
bool setModificationTimeMs(std::string_view utf8Path, std::int64_t milliseconds);
} // namespace halvek::platform
