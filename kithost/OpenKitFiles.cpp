#include "kithost/OpenKitFiles.h"

namespace halvek::drums
{
void OpenKitFiles::add(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(mutex);
    files.insert(path);
}

void OpenKitFiles::remove(const std::string& path)
{
    const std::lock_guard<std::mutex> lock(mutex);
    files.erase(path);
}

bool OpenKitFiles::contains(const std::string& path) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return files.count(path) > 0;
}

OpenKitFiles& openKitFiles()
{
    static OpenKitFiles registry;
    return registry;
}

bool isBeingRemoved(const std::string& path)
{
    return openKitFiles().contains(path);
}
} // namespace halvek::drums
