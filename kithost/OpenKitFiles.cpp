#include "kithost/OpenKitFiles.h"

#include "platform/ProcessServices.h"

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
    // Kept by the process's services: the load threads of an instance that a host leaves alive at exit go on
    // opening kit files while the statics are destroyed.
    static OpenKitFiles& registry = detail::ProcessServices::process().adopt(detail::ProcessServices::sharedRecordsRank,
                                                                             std::make_unique<OpenKitFiles>());
    return registry;
}

bool isBeingRemoved(const std::string& path)
{
    return openKitFiles().contains(path);
}
} // namespace halvek::drums
