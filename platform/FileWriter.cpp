/*
 * Writes text files on a worker thread, one request at a time. queue and queueMerge leave a
 * request in the path's entry; run takes it out under the mutex, carries it out through perform
 * with the mutex released, then fills in the Result and the entry's observedTime. waitFor and
 * settle sleep on done until the work is finished. The same thread re-reads the times of watched
 * paths about once a period. After stop is set, new requests are carried out on the caller's
 * thread.
 */
#include "platform/FileWriter.h"

#include "platform/FileHelpers.h"
#include "platform/FileLock.h"
#include "platform/FileNames.h"
#include "platform/FileTimes.h"
#include "platform/Files.h"
#include "platform/ProcessServices.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace halvek::detail
{
// The swap leaves the stored error empty, so each error is handed out once.
juce::String FileWriter::Result::takeError()
{
    const std::lock_guard<std::mutex> hold(lock);
    juce::String taken;
    std::swap(taken, error);
    return taken;
}

FileWriter::FileWriter(std::chrono::milliseconds scanPeriod) : period(scanPeriod)
{
    thread = std::thread([this] { run(); });
}

FileWriter::~FileWriter()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep. The join below then lasts until the requests still pending are written.
        stop = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

FileWriter& FileWriter::instance()
{
    static FileWriter& writer =
        ProcessServices::process().adopt(ProcessServices::fileWriterRank, std::make_unique<FileWriter>());
    return writer;
}

void FileWriter::queue(const juce::String& path, const juce::String& text, std::shared_ptr<Result> result)
{
    bool handed = false;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (! stop)
        {
            // A request still pending for this path is replaced: two calls before the worker gets
            // to it cause one write, with the later text, and only the later Result is reported
            // to.
            auto& e = entries[path];
            e.text = text;
            e.compose = nullptr;
            e.result = std::move(result);
            e.pending = true;
            handed = true;
        }
    }
    if (handed)
    {
        wake.notify_all();
        return;
    }
    // The worker has ended: write here rather than lose the text.
    const juce::File target(path);
    const auto error = writeFile(target, text);
    report(result.get(), fileTime(target), error);
}

void FileWriter::queueMerge(const juce::String& path, Compose compose, std::shared_ptr<Result> result,
                            std::function<void(bool)> written)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (! stop)
        {
            // As in queue, the newest request wins: a merge still pending is dropped with its
            // callbacks, and only this compose will run.
            auto& e = entries[path];
            e.text = {};
            e.compose = std::move(compose);
            e.written = std::move(written);
            e.result = std::move(result);
            e.pending = true;
            wake.notify_all();
            return;
        }
    }
    // The worker has ended: merge here rather than lose the change.
    const auto outcome = perform(juce::File(path), {}, compose, written, result.get(), 0);
    report(result.get(), outcome.time, outcome.error);
}

FileWriter::Outcome FileWriter::perform(const juce::File& target, const juce::String& text, const Compose& compose,
                                        const std::function<void(bool)>& written, Result* result,
                                        juce::int64 previousTime)
{
    const auto path = target.getFullPathName().toStdString();
    // The file's time is read before the lock goes, so that it is the time of this write and not of another
    // process's that follows it.
    const auto finish = [&](juce::String error, const juce::String& writtenText)
    {
        // Updated only after a successful write, so the next merge compares the file with text
        // that really reached it.
        if (error.isEmpty() && result != nullptr)
            result->lastWritten = writtenText;
        // If previousTime is 5000 and this write also lands on 5000, the file is set to 5001 and
        // its time read again, since the file system may store a coarser value. A time of 0 means
        // no regular file was found and is left alone.
        auto time = fileTime(target);
        // File times advance in coarse steps: a write within the same step as the previous one would look
        // unchanged to everyone comparing times, and its values would be missed and later overwritten.
        if (error.isEmpty() && time != 0 && time <= previousTime &&
            platform::setModificationTimeMs(path, previousTime + 1))
            time = fileTime(target);
        return Outcome{std::move(error), time};
    };
    // Plain text replaces the whole file, so nothing is read or locked first.
    if (! compose)
        return finish(writeFile(target, text), text);

    // The lock file lies in the target's folder, so the folder has to exist before the lock is
    // taken. The result is not looked at because writeFile makes the folder again when needed and
    // reports a failure.
    platform::createFolders(target.getParentDirectory().getFullPathName().toStdString());
    // Without the lock (a holder that hangs) the merge still reads the file right before it writes.
    const platform::FileLock between(platform::FileLock::beside(path));
    juce::String current;
    bool exists = false;
    if (target.existsAsFile())
    {
        juce::MemoryBlock bytes;
        exists = target.loadFileAsData(bytes);
        current = platform::shownText(std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()));
    }
    if (exists && result != nullptr && current != result->lastWritten)
        result->changedOutside.store(true);
    // compose may return nothing to leave the file alone. That counts as success, but written is
    // not called; the file's time is still returned for observedTime.
    const auto merged = compose(current, exists);
    if (! merged)
        return {{}, fileTime(target)};
    // The lock is held from before the read until after written returns, so another process that
    // takes the same lock cannot write between this read and this write.
    auto outcome = finish(writeFile(target, *merged), *merged);
    if (written)
        written(outcome.error.isEmpty());
    return outcome;
}

// Returns at once for a path without an entry. A request queued during the wait extends it. It
// must not be called from compose or written for the same path: writing stays true until they
// return, so the worker would wait for itself.
void FileWriter::waitFor(const juce::String& path)
{
    std::unique_lock<std::mutex> hold(lock);
    const auto found = entries.find(path);
    if (found == entries.end())
        return;
    wake.notify_all();
    done.wait(hold, [&] { return ! found->second.pending && ! found->second.writing; });
}

void FileWriter::settle()
{
    std::unique_lock<std::mutex> hold(lock);
    // writing counts as well as pending because the worker clears pending before the write starts.
    const auto idle = [this]
    {
        return std::none_of(entries.begin(), entries.end(),
                            [](const auto& entry) { return entry.second.pending || entry.second.writing; });
    };
    if (idle() || stop)
        return;
    wake.notify_all();
    done.wait(hold, idle);
}

// Does not touch the disk. A first call may create the entry, and then returns its initial time
// until a scan or a write fills in the real one.
juce::int64 FileWriter::watch(const juce::String& path)
{
    const std::lock_guard<std::mutex> hold(lock);
    auto& e = entries[path];
    e.watched = true;
    return e.observedTime;
}

juce::String FileWriter::writeFailedText(const juce::String& path, int error)
{
    return "Couldn't write " + path + " (" + platform::shownText(platform::writeFailureReason(error)) + ")";
}

juce::String FileWriter::writeFile(const juce::File& target, const juce::String& text)
{
    // The byte count leaves out the terminating zero, so none ends up in the file.
    return writeBytes(target, std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

juce::String FileWriter::writeBytes(const juce::File& target, std::string_view bytes)
{
    const auto path = target.getFullPathName();
    // EACCES stands in when errno is 0, so that the message still names a reason.
    if (! platform::createFolders(target.getParentDirectory().getFullPathName().toStdString()))
        return writeFailedText(path, errno != 0 ? errno : EACCES);
    // A failed write leaves the old file as it was: the temporary file is
    // removed and the target never replaced.
    const auto result = platform::writeFileAtomically(path.toStdString(), bytes);
    return result ? juce::String() : writeFailedText(path, result.error);
}

juce::int64 FileWriter::fileTime(const juce::File& f)
{
    return platform::modificationTimeMs(f.getFullPathName().toStdString());
}

// An empty error clears the one from an earlier write that nobody has taken.
void FileWriter::report(Result* result, juce::int64 time, const juce::String& error)
{
    if (result == nullptr)
        return;
    result->time.store(time);
    const std::lock_guard<std::mutex> hold(result->lock);
    result->error = error;
}

void FileWriter::run()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> hold(lock);
    auto lastScan = Clock::now();

    const auto anyPending = [this]
    {
        for (const auto& [path, e] : entries)
            if (e.pending)
                return true;
        return false;
    };

    for (;;)
    {
        // Sleeps with the mutex released until there is work, a stop or the end of the period. The
        // condition is tested before sleeping, so a request queued during the last round is not
        // left waiting.
        wake.wait_until(hold, Clock::now() + period, [&] { return stop || anyPending(); });

        // A path added while a write has the mutex released may sort before the current one and be
        // passed over; it stays pending, so the next wait ends at once.
        for (auto& [path, e] : entries)
        {
            if (! e.pending)
                continue;
            // The request is emptied out of the entry before the mutex goes, so a call to queue
            // during the write stores a fresh request instead of disturbing this one.
            const auto text = std::move(e.text);
            e.text = {};
            const auto compose = std::move(e.compose);
            e.compose = nullptr;
            const auto written = std::move(e.written);
            e.written = nullptr;
            const auto result = std::move(e.result);
            e.result = nullptr;
            // Both flags change under one hold of the mutex, so a waiter never finds them both
            // false before the write is done.
            e.pending = false;
            e.writing = true;
            const auto previousTime = e.observedTime;
            const juce::File target(path);

            // std::map nodes stay put while the mutex is released; entries are
            // never erased.
            hold.unlock();
            const auto outcome = perform(target, text, compose, written, result.get(), previousTime);
            const auto time = outcome.time;
            report(result.get(), time, outcome.error);
            hold.lock();

            // Cleared only after report, so whoever returns from waitFor finds the Result filled
            // in.
            e.writing = false;
            e.observedTime = time;
        }

        done.notify_all();
        // Requests queued before stop are written first. queue and queueMerge add none after it,
        // so the loop comes to an end.
        if (stop && ! anyPending())
            return;

        const auto now = Clock::now();
        // Requests can wake the loop far more often than once a period; this keeps them from
        // causing a scan each time.
        if (now - lastScan >= period)
        {
            lastScan = now;
            // The paths are copied so that the disk can be read without the mutex, and callers are
            // not held up by a slow file system.
            std::vector<juce::String> watched;
            for (const auto& [path, e] : entries)
                if (e.watched)
                    watched.push_back(path);
            hold.unlock();
            std::vector<juce::int64> times;
            times.reserve(watched.size());
            for (const auto& path : watched)
                times.push_back(fileTime(juce::File(path)));
            hold.lock();
            for (std::size_t i = 0; i < watched.size(); ++i)
            {
                const auto found = entries.find(watched[i]);
                // If a request came in during the scan, the time read may be older than the coming
                // write, so the entry is left for that write to update.
                if (found != entries.end() && ! found->second.pending && ! found->second.writing)
                    found->second.observedTime = times[i];
            }
        }
    }
}
} // namespace halvek::detail
