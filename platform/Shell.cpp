#include "platform/Shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace halvek::platform
{
namespace
{
Shell*& installed()
{
    static Shell* shell = nullptr;
    return shell;
}

bool hasControlCharacters(const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

// Whether a "scheme://" address names a host: the part between "//" and the path, without any user name and
// port, is not empty.
bool hasHost(const juce::String& address)
{
    auto authority = address.fromFirstOccurrenceOf("://", false, false);
    const int end = authority.indexOfAnyOf("/?#");
    if (end >= 0)
        authority = authority.substring(0, end);
    authority = authority.fromLastOccurrenceOf("@", false, false);
    return authority.upToFirstOccurrenceOf(":", false, false).isNotEmpty();
}

// The full path of a program on PATH, found before anything forks.
std::string findOnPath(const char* program)
{
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr && *path != 0 ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size())
    {
        const auto end = std::min(folders.find(':', start), folders.size());
        const auto folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/')
            continue; // a relative entry would depend on the working folder
        const auto candidate = folder + "/" + program;
        struct stat info
        {
        };
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
} // namespace

juce::String Shell::targetFor(const juce::URL& address)
{
    const auto text = address.toString(true);
    if (text.isEmpty() || hasControlCharacters(text))
        return {};
    if (text.startsWith("https://") && hasHost(text))
        return text;
    if (address.isLocalFile())
    {
        const auto file = address.getLocalFile();
        const auto path = file.getFullPathName();
        if (juce::File::isAbsolutePath(path) && file.existsAsFile() && ! hasControlCharacters(path))
            return path;
    }
    return {};
}

bool Shell::openAddress(const juce::URL& address)
{
    const auto target = targetFor(address);
    return target.isNotEmpty() && launch(target);
}

bool Shell::openFile(const juce::File& file)
{
    if (file == juce::File())
        return false;
    return openAddress(juce::URL(file));
}

bool Shell::openFolder(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (folder == juce::File() || ! juce::File::isAbsolutePath(path) || ! folder.isDirectory() ||
        hasControlCharacters(path))
        return false;
    return launch(path);
}

Shell& Shell::current()
{
    static SystemShell system;
    auto* shell = installed();
    return shell != nullptr ? *shell : system;
}

Shell::ScopedReplacement::ScopedReplacement(Shell& replacement) : previous(installed())
{
    installed() = &replacement;
}

Shell::ScopedReplacement::~ScopedReplacement()
{
    installed() = previous;
}

bool SystemShell::launch(const juce::String& target)
{
    const auto program = findOnPath("xdg-open");
    if (program.empty())
        return false;
    const std::string argument = target.toStdString();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    // Forked twice, so the opener belongs to init at once and leaves no zombie behind; between fork and exec
    // only async-signal-safe calls.
    const pid_t child = ::fork();
    if (child < 0)
    {
        if (devNull >= 0)
            ::close(devNull);
        return false;
    }
    if (child == 0)
    {
        ::setsid();
        const pid_t opener = ::fork();
        if (opener != 0)
            ::_exit(opener < 0 ? 1 : 0);
        if (devNull >= 0)
            for (int fd = 0; fd <= 2; ++fd)
                ::dup2(devNull, fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (devNull >= 0)
        ::close(devNull);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace halvek::platform
