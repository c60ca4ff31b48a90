#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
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
    // Returns when no write of the path is pending or running.
    void waitFor(const juce::String& path);
    // Marks the file as watched; returns its modification time as last written
    // or seen by the writer (0 when missing or not seen yet).
    juce::int64 watch(const juce::String& path);

    // "Couldn't write <path> (no write access?)"
    static juce::String writeFailedText(const juce::String& path);
    // Writes a text through a temporary file; empty on success, else the
    // failure text. Any thread.
    static juce::String writeFile(const juce::File& target, const juce::String& text);

private:
    struct Entry
    {
        juce::String text;
        std::shared_ptr<Result> result;
        bool pending = false;
        bool writing = false;
        bool watched = false;
        juce::int64 observedTime = 0;
    };

    void run();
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
