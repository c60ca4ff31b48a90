#include "platform/Shell.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <time.h>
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

juce::String notOpenedTitle(const Opening& opening)
{
    if (opening.outcome == Opened::yes)
        return {};
    if (opening.outcome == Opened::noProgram || opening.outcome == Opened::failed)
        return "No program to open it";
    using Kind = Opening::Kind;
    return opening.kind == Kind::folder ? "Couldn't show the folder"
           : opening.kind == Kind::file ? "Couldn't open the file"
                                        : "Couldn't open the web page";
}

juce::String notOpenedText(const Opening& opening)
{
    using Kind = Opening::Kind;
    const auto where = opening.kind == Kind::address  ? "The address is " + opening.target + "."
                       : opening.kind == Kind::folder ? "The folder is " + opening.target + "."
                                                      : "The file is " + opening.target + ".";
    switch (opening.outcome)
    {
    case Opened::yes:
        return {};
    case Opened::noProgram:
        return "No program to open it was found on this computer (xdg-open, gio, kde-open or exo-open). " + where;
    case Opened::notStarted:
        return "The program that opens it could not be started. " + where;
    case Opened::failed:
        return "The desktop has no program set up to open it. " + where;
    case Opened::refused:
        break;
    }
    if (opening.kind == Kind::address)
        return "Only secure web addresses (https) are opened. " + where;
    return (opening.kind == Kind::folder ? "The folder is not there: " : "The file is not there: ") + opening.target +
           ".";
}

Opening Shell::told(Opening opening, const juce::String& target, NotOpened tell)
{
    if (target.isNotEmpty())
        opening.outcome = launch(target,
                                 [opening, tell](Opened outcome) mutable
                                 {
                                     opening.outcome = outcome;
                                     if (tell)
                                         tell(opening);
                                 });
    if (! opening && tell)
        tell(opening);
    return opening;
}

Opening Shell::openAddress(const juce::URL& address, NotOpened tell)
{
    Opening opening;
    opening.kind = Opening::Kind::address;
    opening.target = address.toString(true);
    if (address.isLocalFile())
    {
        opening.kind = Opening::Kind::file;
        opening.target = address.getLocalFile().getFullPathName();
    }
    return told(opening, targetFor(address), std::move(tell));
}

Opening Shell::openFile(const juce::File& file, NotOpened tell)
{
    if (file == juce::File())
        return told({}, {}, std::move(tell));
    return openAddress(juce::URL(file), std::move(tell));
}

Opening Shell::openFolder(const juce::File& folder, NotOpened tell)
{
    Opening opening;
    opening.kind = Opening::Kind::folder;
    const auto path = folder.getFullPathName();
    opening.target = path;
    const bool shown = folder != juce::File() && juce::File::isAbsolutePath(path) && folder.isDirectory() &&
                       ! hasControlCharacters(path);
    return told(opening, shown ? path : juce::String(), std::move(tell));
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

const std::vector<std::vector<std::string>>& SystemShell::openers()
{
    static const std::vector<std::vector<std::string>> list{{"xdg-open"}, {"gio", "open"}, {"kde-open"}, {"exo-open"}};
    return list;
}

SystemShell::~SystemShell()
{
    std::vector<std::unique_ptr<Watch>> ending;
    {
        const std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        // The watching processes end now; the openers they watch run on, as they would have after the grace.
        for (const auto& watch : watches)
            if (! watch->done && watch->watcher > 0)
                ::kill(watch->watcher, SIGKILL);
        ending.swap(watches);
    }
    for (const auto& watch : ending)
        if (watch->thread.joinable())
            watch->thread.join();
}

int SystemShell::watching() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(std::count_if(watches.begin(), watches.end(), [](const auto& w) { return ! w->done; }));
}

void SystemShell::reapLocked()
{
    for (auto it = watches.begin(); it != watches.end();)
    {
        if ((*it)->done)
        {
            // Done under the lock with nothing left to do but return: joining here waits for no lock.
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = watches.erase(it);
        }
        else
            ++it;
    }
}

Opened SystemShell::launch(const juce::String& target, std::function<void(Opened)> failedLater)
{
    std::vector<std::string> words;
    for (const auto& opener : openers())
    {
        if (auto program = findOnPath(opener.front().c_str()); ! program.empty())
        {
            words = opener;
            words.front() = std::move(program);
            break;
        }
    }
    if (words.empty())
        return Opened::noProgram;
    words.push_back(target.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Made before the fork, so that nothing after it fails for want of memory.
    auto watch = std::make_unique<Watch>();
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    // Forked twice, so the opener belongs to init once the middle process ends and leaves no zombie behind. The
    // middle process watches the opener for at most the grace time: an opener that ends with an error in that time
    // (no application handles the target) is reported; one that is still running has started something. Between
    // fork and exec (and in the middle process) only async-signal-safe calls.
    const int steps = std::max(1, graceMs / 10);
    const pid_t child = ::fork();
    if (child < 0)
    {
        if (devNull >= 0)
            ::close(devNull);
        return Opened::notStarted;
    }
    if (child == 0)
    {
        ::setsid();
        const pid_t opener = ::fork();
        if (opener < 0)
            ::_exit(1);
        if (opener > 0)
        {
            const timespec step{0, 10 * 1000 * 1000};
            for (int i = 0; i < steps; ++i)
            {
                int ended = 0;
                if (::waitpid(opener, &ended, WNOHANG) == opener)
                    ::_exit(WIFEXITED(ended) && WEXITSTATUS(ended) == 0     ? 0
                            : WIFEXITED(ended) && WEXITSTATUS(ended) == 127 ? 127
                                                                            : 2);
                ::nanosleep(&step, nullptr);
            }
            ::_exit(0);
        }
        if (devNull >= 0)
            for (int fd = 0; fd <= 2; ++fd)
                ::dup2(devNull, fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (devNull >= 0)
        ::close(devNull);

    // The wait for the middle process happens on a thread of its own, so that the click that opened something
    // returns at once; what it finds comes back to the message thread.
    watch->watcher = child;
    auto* watched = watch.get();
    {
        const std::lock_guard<std::mutex> hold(lock);
        reapLocked();
        watches.push_back(std::move(watch));
    }
    auto waitFor = [this, watched, child, failedLater = std::move(failedLater)]
    {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        const Opened outcome = ! WIFEXITED(status)        ? Opened::notStarted
                               : WEXITSTATUS(status) == 0 ? Opened::yes
                               : WEXITSTATUS(status) == 2 ? Opened::failed
                                                          : Opened::notStarted;
        const std::lock_guard<std::mutex> done(lock);
        if (outcome != Opened::yes && ! stopping && failedLater)
            juce::MessageManager::callAsync([failedLater, outcome] { failedLater(outcome); });
        watched->done = true;
    };
    try
    {
        // Set on the message thread, as the destructor and the reaping that join it run there.
        watched->thread = std::thread(waitFor);
    }
    catch (const std::system_error&)
    {
        // No thread to wait on: the middle process is waited for here, as it ends within the grace time.
        waitFor();
    }
    return Opened::yes;
}
} // namespace halvek::platform
