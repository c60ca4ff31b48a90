/*
 * Works out the base folders from environment variables, with fallbacks below the home folder, and
 * builds the program's own paths on them. Values from the environment or the user database pass
 * through one check that turns an unusable path into an empty string, and the callers pass that
 * emptiness on. Most of the functions only compute a path; the private folder ones also create the
 * folder and check its owner and mode.
 */
#include "platform/KnownFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace halvek::platform
{
namespace
{
// An absolute folder other than the root itself, without trailing slashes.
std::string usable(std::string p)
{
    if (p.empty() || p[0] != '/')
        return {};
    // "/home/a//" becomes "/home/a"; "///" shrinks to "/", which the return below turns into
    // empty.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p == "/" ? std::string() : p;
}

// A variable that is unset, empty or relative gives the same empty result, so callers fall back
// alike for all three.
std::string fromEnvironment(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? usable(v) : std::string();
}

std::string homeFolder()
{
    if (auto home = fromEnvironment("HOME"); ! home.empty())
        return home;
    // sysconf gives -1 when the system names no size; 16384 bytes then serve.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry also returns 0, but with found left null, so both are tested. pw_dir
    // points into buffer and is copied into the returned string before the buffer goes.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return usable(found->pw_dir);
    return {};
}

std::string underHome(const char* relative)
{
    const auto home = homeFolder();
    return home.empty() ? std::string() : home + "/" + relative;
}
} // namespace

std::string knownFolder(KnownFolder which)
{
    std::string p;
    switch (which)
    {
    case KnownFolder::applicationData:
        p = fromEnvironment("XDG_CONFIG_HOME");
        return p.empty() ? underHome(".config") : p;
    case KnownFolder::userData:
        p = fromEnvironment("XDG_DATA_HOME");
        return p.empty() ? underHome(".local/share") : p;
    case KnownFolder::cache:
        p = fromEnvironment("XDG_CACHE_HOME");
        return p.empty() ? underHome(".cache") : p;
    case KnownFolder::documents:
        p = fromEnvironment("XDG_DOCUMENTS_DIR");
        return p.empty() ? underHome("Documents") : p;
    case KnownFolder::desktop:
        p = fromEnvironment("XDG_DESKTOP_DIR");
        return p.empty() ? underHome("Desktop") : p;
    case KnownFolder::temporary:
        p = fromEnvironment("TMPDIR");
        return p.empty() ? std::string("/tmp") : p;
    }
    return {};
}

std::string savingFolder()
{
    const auto isFolder = [](const std::string& path)
    {
        struct stat info
        {
        };
        // stat follows links, so a desktop that is a link to a folder counts.
        return ! path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    for (const auto which : {KnownFolder::desktop, KnownFolder::documents})
        if (auto folder = knownFolder(which); isFolder(folder))
            return folder;
    auto home = homeFolder();
    return isFolder(home) ? home : std::string();
}

std::string privateFolder(const std::string& folder)
{
    if (folder.empty())
        return {};
    const auto uid = ::getuid();
    // Creates the last folder of the path only; its parent must exist. A name already taken goes
    // on to the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info
    {
    };
    // lstat: a link planted under this name is refused, never followed.
    if (::lstat(folder.c_str(), &info) != 0 || ! S_ISDIR(info.st_mode) || info.st_uid != uid)
        return {};
    // 077 covers the rights of group and others: 0755 leaves 055 and is reset to 0700. This comes
    // after the owner check, so only the user's own folder is changed.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

std::string privateTemporaryFolder()
{
    const auto base = knownFolder(KnownFolder::temporary);
    if (base.empty())
        return {};
    return privateFolder(base + "/halvek-" + std::to_string(::getuid()));
}

std::string legalFolderName(std::string_view name)
{
    std::string out;
    for (char c : name)
    {
        const auto u = static_cast<unsigned char>(c);
        const bool bad = u < 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                         c == '"' || c == '<' || c == '>' || c == '|';
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 letters whole.
        out += bad ? '_' : c;
    }
    // "../Kit" has become ".._Kit" by now and ends as "_Kit"; "..." ends empty.
    const auto first = out.find_first_not_of(". ");
    out = first == std::string::npos ? std::string() : out.substr(first);
    while (! out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

std::string productFolder(KnownFolder which, std::string_view productName)
{
    const auto base = knownFolder(which);
    if (base.empty())
        return {};
    auto p = base + "/Halvek";
    const auto product = legalFolderName(productName);
    // A name with nothing legal left, such as "..", gives the plain Halvek folder.
    if (! product.empty())
        p += "/" + product;
    return p;
}
} // namespace halvek::platform
