// Runs every suite with HOME, the XDG folders and the temporary folder pointed
// at a private folder that is removed afterwards: tests write nothing outside it.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace halvek::test
{
void setRunRoot(const std::filesystem::path& p);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    std::string pattern = (std::filesystem::temp_directory_path() / "tavu-tests-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 2;
    const std::filesystem::path root(pattern);
    halvek::test::setRunRoot(root);

    const auto make = [&](const char* sub)
    {
        auto p = root / sub;
        std::filesystem::create_directories(p);
        return p.string();
    };
    ::setenv("HOME", make("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", make("home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", make("home/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", make("home/.cache").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", make("home/Documents").c_str(), 1);
    ::setenv("TMPDIR", make("tmp").c_str(), 1);
    // Named locks live here; a second process started by a test inherits it.
    const auto runtime = make("run");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    for (const char* name : {"HALVEK_DRUMS_APP_CONFIG", "HALVEK_DRUMS_CACHE", "HALVEK_PROMO_URL",
                             "TAVU_CONTENT_MANIFEST", "TAVU_DRUMS_GROOVES"})
        ::unsetenv(name);

    const int result = RUN_ALL_TESTS();

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return result;
}
