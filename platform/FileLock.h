#pragma once

#include <string>
#include <string_view>

namespace halvek::platform
{
// An exclusive lock between processes on one file, taken by the constructor and held while the object lives (or
// until its process ends). The lock file is created when missing and left in place. Taking it tries up to
// `attempts` times, a millisecond apart, so that a holder that hangs cannot stop the caller for good: held() then
// says it was not taken.
// Thread contract: one thread at a time.
class FileLock
{
public:
    explicit FileLock(std::string_view lockPath, int attempts = 5000);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return descriptor >= 0; }

    // The lock file that guards a file: "." + its name + ".lock" in its folder.
    static std::string beside(std::string_view filePath);

private:
    int descriptor = -1;
};
} // namespace halvek::platform
