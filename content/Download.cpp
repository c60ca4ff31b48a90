/*
 * Fetches the missing parts of a kit one after another into a working file, then turns that into
 * the finished kit. While the thread runs, the owner's calls leave the file alone: they set flags
 * and cancel the open stream, and install() and downloadPart() notice through stopping(). A part
 * is gathered and checked in memory and goes to disk when whole, so a stop costs at most the part
 * in flight. run() carries out a requested discard after install() has returned and let go of the
 * file. lock guards state, total and message; streamLock guards the stream pointer.
 */
#include "content/Download.h"

#include "content/PartsFile.h"
#include "platform/FileFacts.h"
#include "platform/FileHelpers.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <optional>

namespace halvek::drums::content
{
namespace
{
const char* const cannotSaveFolder = "Couldn't save to the download folder. Pick another folder.";
const char* const cannotReach = "Couldn't reach the download server.";
const char* const didNotWork = "The download didn't work. Try again later.";
const char* const connectionDropped = "The connection dropped.";
const char* const wentWrong = "Something went wrong with the download. Try again later.";
const char* const driveFull = "Couldn't save the kit. Your drive may be full.";
const char* const inUse = "Couldn't update the kit while it's in use. Close other sessions using it and try again.";
const char* const cannotFinish = "Couldn't finish installing the kit. Try again.";

constexpr double reportIntervalMs = 100.0;

std::string utf8(const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

juce::File partialFile(const juce::File& target)
{
    // "Studio.hkit" gives "Studio.hkit.part" in the same folder.
    return target.getSiblingFile(target.getFileName() + ".part");
}
} // namespace

Download::Download(StoreKit k, juce::File t) : Download(std::move(k), std::move(t), Options{}) {}

// reused is computed from the members kit and target, not from the moved-from parameters, so both
// must stay declared before it in the class.
Download::Download(StoreKit k, juce::File t, Options o)
    : juce::Thread("Kit download"), kit(std::move(k)), target(std::move(t)), options(std::move(o)), total(kit.total),
      reused(kit.reusableBytes(target))
{
    bytesDone = kit.bytesPresent(target);
}

Download::~Download()
{
    // Cleared first, so an onChange call already queued on the message thread finds the flag down
    // and does nothing.
    alive->store(false);
    stopRequested = true;
    signalThreadShouldExit();
    cancelTransfer();
    // Wakes a thread that sleeps between two attempts; the exit signal alone would leave it
    // waiting for up to 8 seconds.
    notify();
    joinThread();
}

void Download::start()
{
    if (isThreadRunning())
    {
        // A run that is ending can't be revived, so the wish is noted and resumePending() launches
        // again once the thread is gone. A start during a healthy run changes nothing.
        if (stopRequested)
            restartRequested = true;
        return;
    }
    launch();
}

void Download::resumePending()
{
    if (isThreadRunning())
        return;
    // A cancel that reached a run already past its last check is finished here.
    if (discardRequested.exchange(false))
        discard();
    if (restartRequested)
        launch();
}

void Download::launch()
{
    restartRequested = false;
    discardRequested = false;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (state == State::Installed)
            return;
        state = State::Downloading;
        message.clear();
    }
    // Must come before startThread(), or the new run would see the old stop and end at once.
    stopRequested = false;
    startThread(juce::Thread::Priority::normal);
}

void Download::stop()
{
    restartRequested = false;
    stopRequested = true;
    signalThreadShouldExit();
    cancelTransfer();
    const std::lock_guard<std::mutex> hold(lock);
    // Installing is left as it is: past that point install() no longer looks at the stop and runs
    // to Installed or Failed.
    if (state == State::Downloading)
        state = State::Stopped;
}

void Download::stopAndWait()
{
    stopRequested = true;
    signalThreadShouldExit();
    cancelTransfer();
    notify();
    joinThread();
    // The exchange hands the discard to one taker: run() if it still saw the request, otherwise
    // this call or resumePending().
    if (discardRequested.exchange(false))
        discard();
    bytesDone = kit.bytesPresent(target);
    const std::lock_guard<std::mutex> hold(lock);
    if (state == State::Downloading)
        state = State::Stopped;
}

void Download::cancel()
{
    restartRequested = false;
    if (isThreadRunning())
    {
        // Set before the stop, so a run ended by that stop finds the request when install()
        // returns. Deleting the file here would pull it from under the running thread.
        discardRequested = true;
        stopRequested = true;
        signalThreadShouldExit();
        cancelTransfer();
        const std::lock_guard<std::mutex> hold(lock);
        state = State::Idle;
        total = kit.total;
        message.clear();
        return;
    }
    stopRequested = true;
    bytesDone = kit.bytesPresent(target);
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (state == State::Downloading)
            state = State::Stopped;
    }
    discard();
}

Download::Status Download::status() const
{
    const std::lock_guard<std::mutex> hold(lock);
    // Both numbers leave out what could be reused when the object was made. With 500 bytes in
    // total, 300 reused and 350 present, this reports 50 of 200. The clamp covers a file that now
    // holds less than it did then.
    return {state, std::max<std::int64_t>(0, bytesDone.load() - reused), std::max<std::int64_t>(0, total - reused),
            message};
}

bool Download::stopping() const
{
    return threadShouldExit() || stopRequested.load();
}

void Download::cancelTransfer()
{
    const std::lock_guard<std::mutex> hold(streamLock);
    if (openStream != nullptr)
        openStream->cancel();
}

void Download::joinThread()
{
    // Never killed: with its transfer cancelled the thread ends within one
    // network step, so the wait goes on past the time-out if it must.
    if (! waitForThreadToExit(joinTimeoutMs))
        waitForThreadToExit(-1);
}

bool Download::retryWait(int delayMs)
{
    if (options.retryWait)
        return options.retryWait(delayMs);
    // wait() returns true when it was woken and false when the time ran out, so the negation means
    // "waited in full, try again".
    return ! wait(delayMs);
}

void Download::run()
{
    install();
    if (discardRequested.exchange(false))
    {
        discard();
        return;
    }
    // Bytes of a part that was not stored are lost.
    if (stopRequested)
        bytesDone = kit.bytesPresent(target);
}

void Download::install()
{
    const auto work = workingFile(target);
    work.getParentDirectory().createDirectory();
    std::optional<PartsFile> file;
    try
    {
        // Three cases: a readable parts table means an earlier run or an older kit to continue
        // from, a target without one is refused, and everything else starts as a new file.
        if (readPartsTable(utf8(work)))
            file = PartsFile::open(utf8(work));
        else if (work == target)
            return setState(State::Failed, cannotSaveFolder); // an installed kit is never truncated
        else
            file = PartsFile::create(utf8(work), kit.name.toStdString());
    }
    catch (const std::exception&)
    {
        return setState(State::Failed, cannotSaveFolder);
    }

    std::int64_t done = 0;
    // Counts the stored parts before the first transfer, so progress continues from there instead
    // of from zero.
    for (const auto& part : kit.parts)
        if (file->hasPart(part.id.toStdString()))
            done += part.bytes;
    bytesDone = done;

    std::string buffer;
    for (const auto& part : kit.parts)
    {
        const auto id = part.id.toStdString();
        if (file->hasPart(id))
            continue;
        juce::String failure;
        if (! downloadPart(part, buffer, done, failure))
        {
            bytesDone = done;
            // Tested before the failure text is used: a stopped part is no failure, and the state
            // the owner has set must stand.
            if (stopping())
                return;
            return setState(State::Failed, failure);
        }
        try
        {
            file->appendPart(id, buffer);
            // Written after every part, not once at the end, so a later start can find the part
            // through hasPart() and skip it.
            file->writeTables(false, {});
        }
        catch (const std::exception&)
        {
            // Makes run() read bytesDone from the disk again, since the part just counted was not
            // stored.
            stopRequested = true;
            return setState(State::Failed, driveFull);
        }
        done += part.bytes;
        bytesDone = done;
        changed();
    }
    // Last look at a stop. From here the run goes to its end, and a cancel that comes later is
    // carried out afterwards.
    if (stopping())
        return;

    setState(State::Installing, {});
    try
    {
        std::vector<std::string> ids;
        for (const auto& part : kit.parts)
            ids.push_back(part.id.toStdString());
        file->writeTables(true, ids);
        file->close();
    }
    catch (const std::exception&)
    {
        return setState(State::Failed, driveFull);
    }
    // Closed and destroyed before the rename, because Windows can refuse to rename a file that is
    // still open.
    file.reset();

    if (work != target)
    {
        // One atomic rename: readers of the old kit file see it whole or the new one.
        if (! detail::replaceFile(utf8(work), utf8(target)))
            return setState(State::Failed, target.existsAsFile() ? inUse : cannotFinish);
        FileFacts::instance().forget(work.getFullPathName());
    }
    // Read before Installed is announced, so whoever reacts to the new state finds facts taken
    // after the move.
    FileFacts::instance().read(target.getFullPathName());
    setState(State::Installed, {});
}

// Leaves the whole checked part in buffer and returns true. On false, failure holds the text to
// show, unless the run is stopping, when install() ignores it. doneBefore is added to the bytes
// received to keep bytesDone a total for the whole kit.
bool Download::downloadPart(const StorePart& part, std::string& buffer, std::int64_t doneBefore, juce::String& failure)
{
    const auto size = static_cast<std::size_t>(part.bytes);
    try
    {
        // Sized for the full part at once, so a resumed transfer writes on at its offset in the
        // same memory.
        buffer.assign(size, '\0');
    }
    catch (const std::bad_alloc&)
    {
        failure = wentWrong;
        return false;
    }
    const auto address = kit.partAddress(part);
    if (! isAllowedAddress(address))
    {
        failure = cannotReach;
        return false;
    }

    std::int64_t resumeAt = 0;
    int failures = 0;
    int delay = firstRetryDelayMs;
    for (;;)
    {
        if (stopping())
            return false;

        // Starts at the resume point, so an attempt that gets no connection counts as one without
        // progress.
        std::int64_t received = resumeAt;
        std::unique_ptr<juce::InputStream> in;
        int status = 0;
        if (address.isLocalFile())
        {
            auto fileStream = std::make_unique<juce::FileInputStream>(address.getLocalFile());
            if (fileStream->openedOk())
            {
                in = std::move(fileStream);
                status = 200;
            }
        }
        else
        {
            auto web = std::make_unique<juce::WebInputStream>(address, false);
            // The address check above covered this address alone, so redirects are not followed; a
            // redirect answer ends as a status other than 200 or 206.
            web->withConnectionTimeout(options.connectTimeoutMs).withNumRedirectsToFollow(0);
            if (resumeAt > 0)
                web->withExtraHeaders("Range: bytes=" + juce::String(resumeAt) + "-");
            {
                const std::lock_guard<std::mutex> hold(streamLock);
                // Asked again under the lock. A stop sets its flag before cancelTransfer() takes
                // the lock, so either the flag is seen here or the stream is seen there; without
                // this, a stop in between would miss the connection.
                if (stopping())
                    return false;
                openStream = web.get();
            }
            // A response that broke off early still counts: its bytes are read below.
            if (web->connect(nullptr) && (status = web->getStatusCode()) > 0)
                in = std::move(web);
            else
            {
                const std::lock_guard<std::mutex> hold(streamLock);
                // Cleared before web is destroyed at the end of the block, so cancelTransfer()
                // can't reach a dead stream.
                openStream = nullptr;
            }
        }

        if (in == nullptr)
            failure = cannotReach;
        else if (status != 200 && status != 206)
            failure = didNotWork;
        else
        {
            // 206 continues at the offset asked for, while 200 sends everything from the first
            // byte. With resumeAt at 5000, a 200 writes from 0 again over what is there.
            received = status == 200 ? 0 : resumeAt;
            while (received < part.bytes && ! stopping())
            {
                // A part of 40000 bytes is read in steps of at most 16384, 16384 and 7232, so
                // nothing is written past the end of the buffer.
                const auto want = static_cast<int>(std::min<std::int64_t>(readStepBytes, part.bytes - received));
                const int got = in->read(buffer.data() + received, want);
                if (got <= 0)
                    break;
                received += got;
                bytesDone = doneBefore + received;
                changed();
            }
            failure = connectionDropped;
        }
        if (in != nullptr)
        {
            {
                const std::lock_guard<std::mutex> hold(streamLock);
                openStream = nullptr;
            }
            in.reset();
        }

        // Comes before the stop test, so a part that arrived whole is still checked and stored.
        if (received >= part.bytes)
            break;
        if (stopping())
            return false;
        // New bytes reset the count, so a link that keeps dropping but moves forward is not given
        // up.
        if (received > resumeAt)
        {
            failures = 0;
            delay = firstRetryDelayMs;
        }
        else
        {
            // Waits of 1, 2, 4 and 8 seconds follow the first four fruitless attempts in a row;
            // the fifth ends the part.
            if (++failures >= maxFailures || ! retryWait(delay))
                return false;
            delay *= 2;
        }
        resumeAt = received;
    }

    // The id is the expected hash itself. The comparison is case-sensitive and toHexString()
    // writes lower case, so ids must be lower case too.
    if (juce::SHA256(buffer.data(), buffer.size()).toHexString() != part.id)
    {
        failure = wentWrong;
        return false;
    }
    return true;
}

void Download::discard()
{
    const auto partial = partialFile(target);
    partial.deleteFile();
    FileFacts::instance().forget(partial.getFullPathName());
    // Here the unfinished parts sit in the target itself, which may hold an installed kit, so they
    // are dropped from it and the file is not deleted. An exception is swallowed, and Idle is
    // reached either way.
    if (workingFile(target) == target)
    {
        try
        {
            PartsFile::open(utf8(target)).dropUnfinished();
        }
        catch (const std::exception&)
        {
        }
    }
    bytesDone = kit.bytesPresent(target);
    const std::lock_guard<std::mutex> hold(lock);
    state = State::Idle;
    total = kit.total;
    message.clear();
}

void Download::setState(State s, const juce::String& text)
{
    // Zero lets this report through the interval test in changed(), so a state change isn't
    // swallowed by a progress report just before it.
    lastReport = 0.0;
    {
        const std::lock_guard<std::mutex> hold(lock);
        state = s;
        message = text;
    }
    changed();
}

void Download::changed()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Reports inside the interval are dropped, not queued; status() still gives the current
    // numbers.
    if (now - lastReport.load() < reportIntervalMs)
        return;
    lastReport = now;
    if (! onChange || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    // A weak pointer, because the callback may run after the object is gone. Using this in it is
    // sound as long as destruction happens on the message thread too, where it can't overlap the
    // callback.
    std::weak_ptr<std::atomic<bool>> token = alive;
    juce::MessageManager::callAsync(
        [this, token]
        {
            const auto living = token.lock();
            if (living != nullptr && living->load() && onChange)
                onChange();
        });
}
} // namespace halvek::drums::content
