#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace halvek
{
// A processor's diagnostics log. Any thread, real-time ones included, writes
// lines into a fixed lock-free ring (halvek::drums::diagPrint); the message
// thread drains the ring into a time-stamped history and, once an editor gave
// the log its file, appends new lines to the file through a background job.
// Thread contract: diagPrint from any thread; everything else message thread.
class DiagLog : private juce::Timer
{
public:
    static constexpr std::size_t ringSize = 1024;
    static constexpr std::size_t lineBytes = 160; // with the terminating NUL
    static constexpr std::size_t maxHistory = 4000;
    static constexpr juce::int64 fileLimit = 524288;
    static constexpr int keptCharacters = 262144;

    // Appends log text to files; shared with the pool job that flushes it, so
    // a job still queued when the log goes away finds a live, empty writer.
    class Writer
    {
    public:
        void append(const juce::File& file, const juce::String& text);
        // Writes every pending item; flushes of one writer never overlap.
        void flush();
        // Marks a flush scheduled; true when it was not yet.
        bool scheduleFlush();

    private:
        struct Item
        {
            juce::File file;
            juce::String text;
        };
        std::mutex queueMutex;
        std::mutex fileMutex;
        std::vector<Item> pending;
        bool flushScheduled = false;
    };

    DiagLog();
    ~DiagLog() override;

    DiagLog(const DiagLog&) = delete;
    DiagLog& operator=(const DiagLog&) = delete;

    // Moves completed ring entries into the history.
    void drain();
    // Drains, then hands out the history lines not yet given to the file, each
    // ending in a line feed. Empty while the log has no file.
    juce::String takeNewLines();
    // Hands new lines to the writer and queues one flush on the background pool.
    void writeInBackground();

    // Gives the log its file (or none): lines still due go to the previous file,
    // lines already in the history never reach the new one, and the once-a-second
    // writing runs while there is a file.
    void attachFile(const juce::File& file);
    const juce::File& getFile() const noexcept { return file; }

    const std::deque<juce::String>& getHistory() const noexcept { return history; }
    // Entries overwritten or torn before a drain could take them.
    std::uint64_t getLost() const noexcept { return lost; }
    // Lines removed from the front of the history.
    std::uint64_t getDropped() const noexcept { return dropped; }

    // "%Y-%m-%d %H:%M:%S.mmm  text" for a local wall-clock time in ms since 1970.
    static juce::String formatLine(juce::int64 wallMillis, const char* text);

    // Stores one line (cut to 159 bytes); wait-free. Returns the entry's
    // sequence number.
    std::uint64_t write(const char* text) noexcept;

private:
    static constexpr std::size_t textWords = lineBytes / sizeof(std::uint64_t);

    // The payload is kept in relaxed atomics so that a drain that races with
    // a writer reads a torn copy (which the sequence check then rejects)
    // instead of making a data race.
    struct Entry
    {
        std::atomic<std::uint64_t> sequence{0}; // n + 1 once entry n is complete
        std::atomic<double> time{0.0};
        std::array<std::atomic<std::uint64_t>, textWords> text{};
    };

    void timerCallback() override;

    std::array<Entry, ringSize> ring;
    std::atomic<std::uint64_t> written{0};
    std::uint64_t drained = 0;
    std::deque<juce::String> history;
    std::uint64_t lost = 0;
    std::uint64_t dropped = 0;
    std::uint64_t handed = 0;
    juce::File file;
    std::shared_ptr<Writer> writer = std::make_shared<Writer>();
    juce::int64 startWallTime;
    double startCounter;
};

namespace drums
{
// A printf-style line to a processor's diagnostics log, cut to 159 bytes.
// Wait-free and allocation-free: callable from any thread.
std::uint64_t diagPrint(DiagLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
} // namespace drums
} // namespace halvek
