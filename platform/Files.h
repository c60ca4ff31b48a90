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
    std::int64_t modified = 0;       // seconds since 1970-01-01 UTC
    std::int64_t modifiedMillis = 0; // the same time in milliseconds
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

// Gives an existing file a second name in the same step: afterwards both
// names reach it, or only the old one when it failed. Never replaces a file of
// the new name (EEXIST). False with errno set on failure; EXDEV, EPERM or
// ENOTSUP say the file system keeps no second names.
bool linkFile(std::string_view existingPath, std::string_view newPath);

// How a write ended: 0 when it succeeded, else the system's error number of
// the step that failed (ENOSPC for a full disk, EACCES for a folder the user
// may not write, ...).
struct WriteResult
{
    enum class Step
    {
        none,    // it succeeded
        create,  // the temporary file could not be made
        write,   // writing or flushing the bytes failed
        replace, // the temporary file could not take the target's place
    };

    int error = 0;
    Step step = Step::none;

    explicit operator bool() const noexcept { return error == 0; }
};

// The project's one checked writer. Writes the bytes to a temporary file in the
// target's folder, flushes them to disk and renames it over the target only
// when every step succeeded. On failure the old file stays byte for byte and
// the temporary file is removed. Until it has replaced the target the temporary file is
// locked, so that a scan of another process can tell it from one left by a
// writer that died (removeStaleTemporaries).
WriteResult writeFileAtomically(std::string_view targetPath, std::string_view bytes);

// The temporary name of a target's file name: "." + the name + ".tmp-" + six
// letters or digits. Hidden, and never ending in the target's extension, so
// no listing of presets, maps, kits or caches shows one.
bool isWriteTemporary(std::string_view fileName);

// Removes the temporary files of the checked writer directly in the folder
// that no writer holds any more (its process ended during the write). The
// number removed.
int removeStaleTemporaries(std::string_view folderPath);

// What a failed write's error means to the user: "the disk is full" (ENOSPC,
// EDQUOT), "no write access?" (EACCES, EPERM, EROFS), else the system's text.
std::string writeFailureReason(int error);
bool isDiskFull(int error);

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

// One folder level as the bytes the system holds, without "." and "..", in
// the system's order. A symbolic link says so; folder then tells whether what
// it points to is a folder (false for a dangling link).
struct FolderEntry
{
    std::string name;
    bool folder = false;
    bool link = false;
};
std::optional<std::vector<FolderEntry>> listEntries(std::string_view utf8Path);

// The path with every symbolic link, "." and ".." resolved; empty when it
// does not exist.
std::optional<std::string> resolvedPath(std::string_view utf8Path);
} // namespace halvek::platform
