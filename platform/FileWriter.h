#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace halvek::detail
{
// The process-wide background writer of whole files (the application
// configuration among them): a queued text is written on the writer's thread
// through a temporary file that then replaces the target; only the newest text
// per path is written. It also keeps reading the modification time of watched
// files, so that their owners notice writes by other processes.
// Thread contract: queue, waitFor and watch from any thread; the files are
// touched only on the writer's own thread, never under its mutex.
class FileWriter
{
public:
    // Where the writer reports a finished write; shared by whoever queued the
    // text and the writer.
    struct Result
    {
        // Modification time of the file after the last completed write, in
        // milliseconds since 1970; 0 before any write.
        std::atomic<juce::int64> time{0};
        std::mutex lock;
        juce::String error; // of the last write; empty after a success; guarded by lock
        // Set when a merge found the file changed by someone else: its owner should read it again.
        std::atomic<bool> changedOutside{false};
        // The text last written for this owner; touched by the writer only.
        juce::String lastWritten;

        // Takes the error text out, leaving it empty.
        juce::String takeError();
    };

    static constexpr std::chrono::milliseconds defaultScanPeriod{250};

    // Starts the worker thread; the period paces both the batching of queued
    // texts and the polling of watched files.
    explicit FileWriter(std::chrono::milliseconds scanPeriod = defaultScanPeriod);
    // Writes what is still pending, then joins the worker.
    ~FileWriter();

    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // The writer of this process, created on first use; stopped (after its last
    // writes) when the module unloads.
    static FileWriter& instance();

    // Hands over the newest text of a file; replaces a text of the same path not
    // yet written. Returns at once. Once the writer stops, writes on the caller.
    void queue(const juce::String& path, const juce::String& text, std::shared_ptr<Result> result);
    // What a merge writes, given the file's current text (empty and false when
    // there is no file to read); no value writes nothing. Called on the
    // writer's thread, never under the writer's mutex.
    using Compose = std::function<std::optional<juce::String>(const juce::String& current, bool exists)>;
    // Hands over a merge of a file that several processes write: the writer
    // takes the lock between processes beside the file (FileLock::beside),
    // reads the file, writes what compose makes of it and only then lets go,
    // so that no process writes over a change it has not seen. Replaces a
    // write of the same path not yet done. Returns at once.
    // written, when given, hears on the writer's thread whether the merged
    // text reached the file.
    void queueMerge(const juce::String& path, Compose compose, std::shared_ptr<Result> result,
                    std::function<void(bool written)> written = {});
    // Returns when no write of the path is pending or running.
    void waitFor(const juce::String& path);
    // Marks the file as watched; returns its modification time as last written
    // or seen by the writer (0 when missing or not seen yet).
    juce::int64 watch(const juce::String& path);
    // Returns once every text handed over has been written; the writer goes on.
    void settle();

    // "Couldn't write <path> (<why>)": "the disk is full" for ENOSPC and
    // EDQUOT, "no write access?" for EACCES, EPERM and EROFS, else the system's
    // text for the error number.
    static juce::String writeFailedText(const juce::String& path, int error);
    // Writes a text (or bytes) through the checked writer (platform/Files.h),
    // creating the folder first; empty on success, else the failure text. Any
    // thread.
    static juce::String writeFile(const juce::File& target, const juce::String& text);
    static juce::String writeBytes(const juce::File& target, std::string_view bytes);

private:
    struct Entry
    {
        juce::String text;
        Compose compose; // set for a merge
        std::function<void(bool)> written;
        std::shared_ptr<Result> result;
        bool pending = false;
        bool writing = false;
        bool watched = false;
        juce::int64 observedTime = 0;
    };

    void run();
    struct Outcome
    {
        juce::String error;
        juce::int64 time = 0; // the file's time right after the write
    };
    // Writes one entry's job. Without the mutex.
    static Outcome perform(const juce::File& target, const juce::String& text, const Compose& compose,
                           const std::function<void(bool)>& written, Result* result, juce::int64 previousTime);
    static juce::int64 fileTime(const juce::File& f);
    static void report(Result* result, juce::int64 time, const juce::String& error);

    const std::chrono::milliseconds period;
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    std::map<juce::String, Entry> entries;
    bool stop = false;
    std::thread thread;
};
} // namespace halvek::detail
