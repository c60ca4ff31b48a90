#pragma once

#include "content/StoreManifest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace halvek::drums::content
{
// Brings one store kit onto the disk on the "Kit download" thread: fetches
// every part the kit file does not hold yet (resuming a broken transfer with a
// range request), checks its SHA-256, appends it to the working file, then
// finishes the kit file and moves it into place.
// Thread contract: the public operations run on the owner's thread (the
// queue's message thread); status() on any thread; onChange on the message
// thread.
class Download : private juce::Thread
{
public:
    enum class State : int
    {
        Idle = 0,
        Downloading = 1,
        Stopped = 2,
        Installing = 3,
        Installed = 4,
        Failed = 5
    };

    struct Status
    {
        State state = State::Idle;
        std::int64_t done = 0;  // bytes, net of what an older installed version already holds
        std::int64_t total = 0; // bytes, net of the same
        juce::String message;
    };

    struct Options
    {
        // Waits between attempts that brought no bytes (1, 2, 4 and 8 s);
        // returns false when the wait was cut short. Empty: the thread's own
        // wake-up event.
        std::function<bool(int delayMs)> retryWait;
        int connectTimeoutMs = 15000;
    };

    // Bytes asked of the connection at a time: each read waits until that many have come (or the transfer ends),
    // so a small step keeps the progress moving on a slow link. At most 1 MiB.
    static constexpr int readStepBytes = 16 * 1024;
    static constexpr int maxFailures = 5;
    static constexpr int firstRetryDelayMs = 1000;
    static constexpr int joinTimeoutMs = 20000;

    Download(StoreKit kit, juce::File target);
    Download(StoreKit kit, juce::File target, Options options);
    // Cancels the open transfer and joins the thread.
    ~Download() override;

    void start();
    // Starts when a start came while the previous run was still winding down.
    void resumePending();
    // Asks the thread to end; stored parts stay for a later start. Does not wait.
    void stop();
    // Stops and joins the thread.
    void stopAndWait();
    // Stops and discards the partial download; reports Idle at once.
    void cancel();

    Status status() const;
    // True while the download thread runs, also after a stop until it has ended: until then it may still store a
    // part it has fetched.
    bool running() const { return isThreadRunning(); }

    const StoreKit& storeKit() const { return kit; }
    const juce::File& targetFile() const { return target; }

    // Runs on the message thread after a change (at most one per 100 ms, state
    // changes always); never after destruction began. Set it before start.
    std::function<void()> onChange;

private:
    void run() override;
    void install();
    bool downloadPart(const StorePart& part, std::string& buffer, std::int64_t doneBefore, juce::String& message);
    void discard();
    void setState(State state, const juce::String& message);
    void changed();
    bool stopping() const;
    // Ends the transfer in progress, if any, so a blocked read returns.
    void cancelTransfer();
    void joinThread();
    void launch();
    bool retryWait(int delayMs);

    const StoreKit kit;
    const juce::File target;
    const Options options;

    mutable std::mutex lock;
    State state = State::Idle;
    std::int64_t total = 0;
    juce::String message;

    std::atomic<std::int64_t> bytesDone{0};
    const std::int64_t reused;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> discardRequested{false};
    bool restartRequested = false; // owner's thread only

    // Guards the pointer to the transfer in progress, so that another thread
    // can cancel it while the download thread is blocked in it.
    std::mutex streamLock;
    juce::WebInputStream* openStream = nullptr;

    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<double> lastReport{0.0}; // high-resolution milliseconds
};
} // namespace halvek::drums::content
