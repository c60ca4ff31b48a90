/*
 * Caches what the file system reports about paths. get answers from the map while the calling
 * thread is inside a Scope and otherwise asks the disk through read, which stores the answer. If
 * enabled, a low-priority thread starts with a read, then periodically drops paths not asked for
 * lately and queries the rest again. One mutex guards the map and is released during disk queries,
 * so a slow disk does not hold up cached answers.
 */
#include "platform/FileFacts.h"

#include "platform/FileTimes.h"
#include "platform/ProcessServices.h"
#include "platform/ThreadPriority.h"
#include "platform/Utf8.h"

#include <vector>

namespace halvek::drums
{
namespace
{
// A depth, not a flag, so that the end of a nested scope leaves the outer one active; per thread,
// so a scope does not affect other threads.
thread_local int scopeDepth = 0;

juce::uint32 systemCounter()
{
    return juce::Time::getMillisecondCounter();
}
} // namespace

FileFacts::Scope::Scope() noexcept
{
    ++scopeDepth;
}

FileFacts::Scope::~Scope()
{
    --scopeDepth;
}

bool FileFacts::Scope::active() noexcept
{
    return scopeDepth > 0;
}

FileFacts::FileFacts(Clock c, bool withThread)
    : juce::Thread("File facts"), clock(c != nullptr ? c : systemCounter), refreshThread(withThread)
{
}

FileFacts::~FileFacts()
{
    stopThread(2000);
}

FileFacts& FileFacts::instance()
{
    static FileFacts& facts =
        detail::ProcessServices::process().adopt(detail::ProcessServices::fileFactsRank, std::make_unique<FileFacts>());
    return facts;
}

FileFacts::Facts FileFacts::query(const juce::String& path)
{
    Facts f;
    if (path.isEmpty() || ! juce::File::isAbsolutePath(path))
        return f;
    const auto t = platform::fileTimes(path.toStdString());
    // Recorded before the early return, so a path that yields no times can still be reported as
    // refused.
    f.refused = platform::readRefused(path.toStdString());
    if (! t)
        return f;
    f.exists = true;
    f.isFolder = t->isFolder;
    f.modified = t->modifiedMs;
    if (! f.isFolder)
        f.size = static_cast<juce::int64>(t->size);
    return f;
}

FileFacts::Facts FileFacts::get(const juce::String& path)
{
    if (Scope::active())
    {
        const std::lock_guard<std::mutex> hold(mutex);
        const auto found = map.find(path);
        if (found != map.end())
        {
            found->second.lastAsked = clock();
            return found->second.facts;
        }
    }
    return read(path);
}

FileFacts::Facts FileFacts::read(const juce::String& path)
{
    const auto facts = query(path);
    {
        const std::lock_guard<std::mutex> hold(mutex);
        auto& e = map[path];
        e.facts = facts;
        e.lastAsked = clock();
    }
    if (refreshThread && ! isThreadRunning())
        startThread(juce::Thread::Priority::low);
    return facts;
}

void FileFacts::forget(const juce::String& path)
{
    const std::lock_guard<std::mutex> hold(mutex);
    const auto found = map.find(path);
    // The entry stays with default facts, which a get inside a scope returns until a read or
    // refresh replaces them.
    if (found != map.end())
        found->second.facts = {};
}

juce::int64 FileFacts::modifiedTime(const char* utf8Path)
{
    const auto path = platform::utf8Text(utf8Path != nullptr ? utf8Path : "");
    return path ? get(*path).modified : 0;
}

std::size_t FileFacts::cachedCount() const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return map.size();
}

void FileFacts::refresh()
{
    std::vector<juce::String> live;
    {
        const std::lock_guard<std::mutex> hold(mutex);
        const auto now = clock();
        for (auto it = map.begin(); it != map.end();)
        {
            // Refreshing does not renew lastAsked, so a path drops out unless callers keep asking
            // for it.
            if (now - it->second.lastAsked <= forgetAfterMs)
            {
                live.push_back(it->first);
                ++it;
            }
            else
            {
                it = map.erase(it);
            }
        }
    }
    for (const auto& path : live)
    {
        // Checked between paths, so a stop waits for one query at most, not the whole list.
        if (threadShouldExit())
            return;
        const auto facts = query(path);
        const std::lock_guard<std::mutex> hold(mutex);
        // find, unlike map[path], does not bring back an entry that was dropped during the query.
        const auto found = map.find(path);
        if (found != map.end())
            found->second.facts = facts;
    }
}

void FileFacts::run()
{
    platform::setCurrentThreadPriority(platform::ThreadPriority::low);
    while (! threadShouldExit())
    {
        wait(refreshMs);
        if (threadShouldExit())
            return;
        refresh();
    }
}
} // namespace halvek::drums
