/*
 * Carries diagnostic lines from a lock-free ring to a time-stamped history and on to a file. write
 * fills ring entries; drain, run by takeNewLines, moves finished ones into the history. The timer
 * passes lines not yet handed out to the writer, whose flush does the file work on a pool thread.
 * Sequence numbers tell a drain which entries are whole, and the running totals dropped and handed
 * keep its place in the history as old lines leave.
 */
#include "processor/DiagLog.h"

#include "platform/BackgroundPool.h"
#include "platform/FileHelpers.h"
#include "platform/FileNames.h"
#include "platform/Utf8.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace halvek
{
namespace
{
// An unfinished entry among the newest 512 makes the drain wait for it; an older one is given up,
// so a stalled writer cannot hold back later lines until the ring overwrites them.
constexpr std::uint64_t waitForIncompleteWithin = 512;
}

void DiagLog::Writer::append(const juce::File& target, const juce::String& text)
{
    const std::lock_guard<std::mutex> hold(queueMutex);
    // Joining text for the same file saves reopening it; comparing only with the last item keeps
    // the order of writing.
    if (! pending.empty() && pending.back().file == target)
        pending.back().text += text;
    else
        pending.push_back({target, text});
}

bool DiagLog::Writer::scheduleFlush()
{
    const std::lock_guard<std::mutex> hold(queueMutex);
    if (pending.empty() || flushScheduled)
        return false;
    flushScheduled = true;
    return true;
}

void DiagLog::Writer::flush()
{
    // Held for the whole flush, so batches reach the file in the order they were taken. The queue
    // lock is released before any file work, which keeps append from waiting on the disk.
    const std::lock_guard<std::mutex> serial(fileMutex);
    std::vector<Item> items;
    {
        const std::lock_guard<std::mutex> hold(queueMutex);
        items.swap(pending);
        // Cleared before the writing starts, so text appended meanwhile can schedule a flush of
        // its own.
        flushScheduled = false;
    }
    // The logs of several processors append to the same file from different
    // pool threads; appends and cuts of one process take turns, and appending
    // mode keeps other processes' lines from being overwritten.
    static std::mutex sharedFiles;
    const std::lock_guard<std::mutex> turns(sharedFiles);
    for (const auto& item : items)
    {
        item.file.getParentDirectory().createDirectory();
        const auto path = item.file.getFullPathName().toStdString();
        {
            // The handle's scope ends before the size check below, so the buffered text is already
            // in the file when it is measured. An item whose file does not open is skipped and not
            // queued again.
            const detail::FileHandle out(detail::openFile(path, "ab"));
            if (out == nullptr)
                continue;
            std::setvbuf(out.get(), nullptr, _IOFBF, 16384);
            std::fwrite(item.text.toRawUTF8(), 1, item.text.getNumBytesAsUTF8(), out.get());
        }
        if (item.file.getSize() > fileLimit)
        {
            // The kept tail may start inside a line; it is written with CR LF
            // line ends while later appends use line feeds again.
            const auto text = item.file.loadFileAsString();
            std::string kept;
            for (const char c : text.substring(text.length() - keptCharacters).toStdString())
            {
                if (c == '\n')
                    kept += '\r';
                kept += c;
            }
            detail::writeFileAtomically(path, kept);
        }
    }
}

// Takes the wall clock and the millisecond counter together; drain uses the pair to turn counter
// times into wall times.
DiagLog::DiagLog()
    : startWallTime(juce::Time::getCurrentTime().toMilliseconds()),
      startCounter(juce::Time::getMillisecondCounterHiRes())
{
}

DiagLog::~DiagLog()
{
    stopTimer();
    const auto text = takeNewLines();
    if (text.isNotEmpty())
        writer->append(file, text);
    // Runs even without new text, since earlier text may still wait for its pool job.
    writer->flush();
}

std::uint64_t DiagLog::write(const char* text) noexcept
{
    // The zero fill ends the text with a NUL and clears what an older, longer line left in the
    // entry. A null text is stored as an empty line.
    std::uint64_t words[textWords] = {};
    if (text != nullptr)
        std::memcpy(words, text, ::strnlen(text, lineBytes - 1));

    // Gives each writer its own number and thereby its slot: entry 1030 goes to slot 6 and is
    // complete when its sequence reads 1031.
    const std::uint64_t n = written.fetch_add(1, std::memory_order_relaxed);
    Entry& e = ring[n % ringSize];
    // Release stores keep the payload from becoming visible before the 0
    // that marks the entry as being written.
    e.sequence.store(0, std::memory_order_relaxed);
    e.time.store(juce::Time::getMillisecondCounterHiRes(), std::memory_order_release);
    for (std::size_t i = 0; i < textWords; ++i)
        e.text[i].store(words[i], std::memory_order_release);
    e.sequence.store(n + 1, std::memory_order_release);
    return n;
}

void DiagLog::drain()
{
    struct Copy
    {
        double time;
        char text[lineBytes];
    };

    const std::uint64_t w = written.load(std::memory_order_acquire);
    std::uint64_t s = drained;
    // Entries more than one ring behind are already overwritten. With drained 100 and written
    // 1300, 176 are lost and reading starts at 276.
    if (w - drained > ringSize)
    {
        lost += w - drained - ringSize;
        s = w - ringSize;
    }

    std::vector<Copy> kept;
    for (; s < w; ++s)
    {
        Entry& e = ring[s % ringSize];
        const std::uint64_t before = e.sequence.load(std::memory_order_acquire);
        if (before == s + 1)
        {
            Copy c;
            // Acquire loads keep the second look at the sequence after the copy.
            c.time = e.time.load(std::memory_order_acquire);
            std::uint64_t words[textWords];
            for (std::size_t i = 0; i < textWords; ++i)
                words[i] = e.text[i].load(std::memory_order_acquire);
            std::memcpy(c.text, words, lineBytes);
            c.text[lineBytes - 1] = '\0';
            // An unchanged sequence means no writer took the slot during the copy.
            if (e.sequence.load(std::memory_order_relaxed) == s + 1)
                kept.push_back(c);
            else
                ++lost;
        }
        else if (before < s + 1 && w - s <= waitForIncompleteWithin)
        {
            break; // still being written; taken at the next drain
        }
        else
        {
            // Either a newer entry has taken the slot, or this one is unfinished and too old to
            // wait for.
            ++lost;
        }
    }
    // After a break this is the unfinished entry, where the next drain resumes.
    drained = s;

    for (const auto& c : kept)
    {
        const auto wall = startWallTime + static_cast<juce::int64>(c.time - startCounter);
        history.push_back(formatLine(wall, c.text));
    }
    while (history.size() > maxHistory)
    {
        history.pop_front();
        ++dropped;
    }
}

juce::String DiagLog::takeNewLines()
{
    drain();
    if (file == juce::File())
        return {};
    const std::uint64_t total = dropped + history.size();
    if (handed >= total)
        return {};
    juce::String text;
    // Both totals count lines since the start: handed 60 and dropped 50 give index 10. Lines
    // dropped before being handed out are skipped.
    const std::size_t first = handed > dropped ? static_cast<std::size_t>(handed - dropped) : 0;
    for (std::size_t i = first; i < history.size(); ++i)
        text << history[i] << "\n";
    handed = total;
    return text;
}

void DiagLog::writeInBackground()
{
    const auto text = takeNewLines();
    if (text.isNotEmpty())
        writer->append(file, text);
    if (writer->scheduleFlush())
        platform::backgroundPool().addJob([w = writer] { w->flush(); });
}

void DiagLog::timerCallback()
{
    writeInBackground();
}

void DiagLog::attachFile(const juce::File& newFile)
{
    // Must come before the file changes, because the due lines are queued under the current one.
    writeInBackground();
    file = newFile;
    handed = dropped + history.size();
    if (file != juce::File())
        startTimer(1000);
    else
        stopTimer();
}

juce::String DiagLog::formatLine(juce::int64 wallMillis, const char* text)
{
    const juce::Time t(wallMillis);
    // A line cut at 159 bytes may end inside a character: that character goes.
    std::string_view line(text);
    // A UTF-8 character has at most four bytes, so a cut leaves at most three of it to remove.
    for (int cut = 0; cut < 3 && ! line.empty() && ! platform::isStrictUtf8(line); ++cut)
        line.remove_suffix(1);
    // If the trimmed line is still invalid, the fault lies further in, and the whole text is shown
    // instead.
    return t.formatted("%Y-%m-%d %H:%M:%S") + juce::String::formatted(".%03d", t.getMilliseconds()) + "  " +
           platform::shownText(platform::isStrictUtf8(line) ? line : std::string_view(text));
}

namespace drums
{
std::uint64_t diagPrint(DiagLog& log, const char* format, ...)
{
    char line[DiagLog::lineBytes] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    return log.write(line);
}
} // namespace drums
} // namespace halvek
