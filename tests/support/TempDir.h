#pragma once

#include <filesystem>
#include <string>

namespace halvek::test
{
// A fresh folder under the test run's private root, removed with its contents
// when the object goes away.
class TempDir
{
public:
    TempDir();
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root; }
    // UTF-8 path of a name inside the folder.
    std::string file(const std::string& name) const;

private:
    std::filesystem::path root;
};

// The private root that HOME and the XDG folders point into for this run; the test main sets it once.
const std::filesystem::path& runRoot();
void setRunRoot(const std::filesystem::path& p);
} // namespace halvek::test
