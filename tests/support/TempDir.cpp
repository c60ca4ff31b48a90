/*
 * Creates uniquely named folders for tests under one process-wide root, or under the system's
 * temporary folder while no root is set, and deletes them on destruction.
 */
#include "support/TempDir.h"

#include <atomic>
#include <stdexcept>
#include <unistd.h>

namespace halvek::test
{
namespace
{
std::filesystem::path& rootStorage()
{
    static std::filesystem::path root;
    return root;
}
} // namespace

const std::filesystem::path& runRoot()
{
    return rootStorage();
}

void setRunRoot(const std::filesystem::path& p)
{
    rootStorage() = p;
}

TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    auto base = runRoot().empty() ? std::filesystem::temp_directory_path() : runRoot();
    root = base / ("t" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // An ended process with the same id may have left a folder of this name.
    std::filesystem::remove_all(root);
    if (! std::filesystem::create_directories(root))
        throw std::runtime_error("cannot create " + root.string());
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error-code form does not throw, so a failed removal just leaves the folder.
    std::filesystem::remove_all(root, ec);
}

std::string TempDir::file(const std::string& name) const
{
    return (root / name).string();
}
} // namespace halvek::test
