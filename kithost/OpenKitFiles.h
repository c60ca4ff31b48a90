#pragma once

#include <mutex>
#include <set>
#include <string>

namespace halvek::drums
{
// The kit files whose removal was asked for while a loaded kit may still hold them. Shared by every
// processor of the process; the kit removal adds a file before it asks the kit host to drop the kit, and the
// kit hosts' threads ask whether a file is going. Thread contract: any thread; every access takes the mutex.
class OpenKitFiles
{
public:
    void add(const std::string& path);
    void remove(const std::string& path);
    bool contains(const std::string& path) const;

private:
    mutable std::mutex mutex;
    std::set<std::string> files;
};

// The process's registry, created on first use.
OpenKitFiles& openKitFiles();

// True while the kit file at path is being removed.
bool isBeingRemoved(const std::string& path);
} // namespace halvek::drums
