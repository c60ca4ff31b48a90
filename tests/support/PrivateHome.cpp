/*
 * Creates a uniquely named folder tree and points this process's environment at it; programs
 * started later inherit the settings. Call it before any code that reads these variables and keeps
 * their values.
 */
#include "support/PrivateHome.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace halvek::test
{
std::optional<std::filesystem::path> makePrivateHome(const char* prefix)
{
    std::error_code ec;
    // mkdtemp overwrites the six X's in place, so the string must be writable and afterwards holds
    // the real name: "demo-XXXXXX" becomes something like "demo-a1B2c3".
    std::string pattern = (std::filesystem::temp_directory_path(ec) / (std::string(prefix) + "-XXXXXX")).string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr)
        return std::nullopt;
    const std::filesystem::path root(pattern);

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
    ::setenv("XDG_DESKTOP_DIR", make("home/Desktop").c_str(), 1);
    ::setenv("TMPDIR", make("tmp").c_str(), 1);
    // Named locks live here; a second process started by a test inherits it.
    const auto runtime = make("run");
    // The XDG rules want a runtime folder that its owner alone can enter, while create_directories
    // leaves the mode to the umask.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    for (const char* name : {"HALVEK_DRUMS_APP_CONFIG", "HALVEK_DRUMS_CACHE", "HALVEK_PROMO_URL",
                             "TAVU_CONTENT_MANIFEST", "TAVU_DRUMS_GROOVES", "TAVU_DRUMS_KITS"})
        ::unsetenv(name);
    return root;
}
} // namespace halvek::test
