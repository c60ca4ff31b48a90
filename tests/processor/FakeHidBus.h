/*
 * Lets the keyboard code run without hardware by answering HID calls from a script and recording
 * what it sends. Every handle the bus opens shares one Device, so a test can still look at the
 * record after the code under test has dropped its handle. A read tries the hold, then the
 * failure, then the queued reports, and otherwise acts as a short time-out. To catch a read in
 * progress, set holdReads under the lock and end the wait with release.
 */
#pragma once

#include "processor/KompleteKeyboard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace halvek::test
{
// A HID bus with keyboards that record what is written to them and answer reads from a script.
// Thread contract: the light thread reads and writes the device; the test thread scripts and inspects it
// under the lock.
class FakeHidBus : public drums::HidBus
{
public:
    // Nothing here resets closed: once a handle has gone it stays true, even if the bus opens
    // another one.
    struct Device
    {
        std::mutex lock;
        std::vector<std::vector<std::uint8_t>> written;
        std::vector<std::uint8_t> inputReport;       // what the initial input report answers; empty: nothing
        std::deque<std::vector<std::uint8_t>> reads; // answered one per read, else a time-out
        bool failNextRead = false;
        bool closed = false;
        // While set, a read waits, however long its time-out, until the test clears it and calls release.
        bool holdReads = false;
        // True just while a held read waits, which lets a test know that the reader is inside the
        // call before it goes on.
        bool readWaiting = false;
        std::condition_variable readReleased;

        void release()
        {
            {
                // The flag changes under the lock so that a read about to wait cannot miss it; the
                // notify follows after the unlock, so the woken read can take the lock at once.
                const std::lock_guard<std::mutex> hold(lock);
                holdReads = false;
            }
            readReleased.notify_all();
        }

        bool isClosed()
        {
            const std::lock_guard<std::mutex> hold(lock);
            return closed;
        }
        // Returns a copy, so the caller can go through it without the lock while more writes
        // arrive.
        std::vector<std::vector<std::uint8_t>> writes()
        {
            const std::lock_guard<std::mutex> hold(lock);
            return written;
        }
        void queueRead(std::vector<std::uint8_t> report)
        {
            const std::lock_guard<std::mutex> hold(lock);
            reads.push_back(std::move(report));
        }
    };

    std::vector<Entry> entries;
    std::shared_ptr<Device> device = std::make_shared<Device>();
    int enumerations = 0;
    int opens = 0;
    std::atomic<int> exits{0};

    bool init() override { return true; }
    void exit() override { ++exits; }
    std::vector<Entry> enumerate(std::uint16_t vendor) override
    {
        ++enumerations;
        return vendor == drums::KompleteKeyboard::vendorId ? entries : std::vector<Entry>{};
    }
    // The path is ignored: whichever entry is opened, the handle leads to the same device.
    std::unique_ptr<drums::HidDevice> open(const std::string&) override
    {
        ++opens;
        return std::make_unique<Handle>(device);
    }

private:
    class Handle : public drums::HidDevice
    {
    public:
        explicit Handle(std::shared_ptr<Device> shared) : d(std::move(shared)) {}
        ~Handle() override
        {
            const std::lock_guard<std::mutex> hold(d->lock);
            d->closed = true;
        }
        int write(const std::uint8_t* data, std::size_t size) override
        {
            const std::lock_guard<std::mutex> hold(d->lock);
            // One element per call, which keeps both the order of the writes and where each report
            // ends.
            d->written.emplace_back(data, data + size);
            return (int)size;
        }
        int getInputReport(std::uint8_t* data, std::size_t size) override
        {
            const std::lock_guard<std::mutex> hold(d->lock);
            // Copies no more than the buffer holds; an empty script gives 0 bytes.
            const auto n = std::min(size, d->inputReport.size());
            std::copy_n(d->inputReport.begin(), n, data);
            return (int)n;
        }
        int readTimeout(std::uint8_t* data, std::size_t size, int milliseconds) override
        {
            {
                std::unique_lock<std::mutex> hold(d->lock);
                if (d->holdReads)
                {
                    d->readWaiting = true;
                    // Waiting gives up the lock, so the test can still script the device and call
                    // release; the condition covers spurious wake-ups. The read then ends as a
                    // time-out and leaves queued reports for the next one.
                    d->readReleased.wait(hold, [this] { return ! d->holdReads; });
                    d->readWaiting = false;
                    return 0;
                }
                if (d->failNextRead)
                    return -1;
                if (! d->reads.empty())
                {
                    const auto report = std::move(d->reads.front());
                    d->reads.pop_front();
                    const auto n = std::min(size, report.size());
                    std::copy_n(report.begin(), n, data);
                    return (int)n;
                }
            }
            // Sleeps outside the lock and for 5 ms at most: a time-out of 1000 ms returns after
            // about 5, yet a reading loop does not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 5)));
            return 0;
        }

    private:
        std::shared_ptr<Device> d;
    };
};
} // namespace halvek::test
