#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Our stand-ins for the operating system's file calls. Paths are UTF-8 byte
// strings; "\" counts as a separator like "/" so that paths written on other
// systems resolve. Every call is stateless and safe on any thread.
namespace halvek::platform
{
// The path as the operating system gets it: backslashes become slashes. Empty
// when the path cannot name a file at all (empty, or holding a NUL byte).
std::string nativePath(std::string_view utf8Path);

// Opens an existing regular file read-only and returns its descriptor, or -1.
// A FIFO, a device, a socket or a folder is refused without blocking.
int openReadOnly(std::string_view utf8Path);

// Opens a C stream with an fopen-style mode ("rb", "r+b", "wb", "ab", ...).
// Only regular files are opened; a mode that reads never creates a file.
std::FILE* openStream(std::string_view utf8Path, std::string_view mode);

struct FileStatus
{
    std::uint64_t size = 0;
    std::int64_t modified = 0; // seconds since 1970-01-01 UTC
    bool isRegular = false;
    bool isFolder = false;
};

// Follows symbolic links; empty when the path cannot be queried.
std::optional<FileStatus> status(std::string_view utf8Path);
std::optional<FileStatus> status(int descriptor);

// Size of the regular file behind an open stream; empty for anything else.
std::optional<std::uint64_t> regularFileSize(std::FILE* stream);

// Positioned read that does not move the descriptor's file position, so any
// number of threads may read one descriptor at once. Reads in pieces of at
// most 1 GiB until count bytes arrived; false on an error or the end of file.
bool readAt(int descriptor, std::uint64_t offset, void* destination, std::uint64_t count);

bool removeFile(std::string_view utf8Path);

// Renames source over target in one atomic step: a reader sees either the old
// or the new file, never none. The target is never removed first.
bool replaceFile(std::string_view sourcePath, std::string_view targetPath);

// Writes the bytes to a temporary file beside the target, flushes them to
// disk and renames it over the target. On failure the old file stays as it
// was and the temporary file is removed.
bool writeFileAtomically(std::string_view targetPath, std::string_view bytes);

// Creates the folder and its parents; true when it exists afterwards.
bool createFolders(std::string_view utf8Path);

// One folder level, names only, without "." and "..". Empty lists when the
// folder cannot be read.
struct FolderListing
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
};
std::optional<FolderListing> listFolder(std::string_view utf8Path);
} // namespace halvek::platform
