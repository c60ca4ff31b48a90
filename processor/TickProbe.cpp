/*
 * Times the editor's and the processor's ticks and logs the slow, late and missing ones. The tick
 * hooks leave their times in atomics; check() reads them on the probe thread and reports each
 * stall once until an editor tick ends or an editor opens. When editor ticks have stopped
 * altogether, it also posts a ping to the message thread, whose answer tells a blocked message
 * loop from a timer that no longer fires.
 */
#include "processor/TickProbe.h"

#include "platform/ThreadPriority.h"

#include <juce_events/juce_events.h>

namespace halvek::drums
{
namespace
{
std::atomic<int> nextInstance{1};
}

TickProbe::TickProbe(DiagLog& l, Clock c, Post p)
    : juce::Thread("Tick probe"), log(l), instance(nextInstance.fetch_add(1)), clock(std::move(c)), post(std::move(p))
{
    if (! clock)
        clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    if (! post)
        post = [](std::function<void()> call) { juce::MessageManager::callAsync(std::move(call)); };
}

TickProbe::~TickProbe()
{
    // Comes before the thread stops, so a ping still queued finds the flag down and does not touch
    // the destroyed probe.
    alive->store(false);
    stopThread(2000);
}

void TickProbe::editorOpened()
{
    const double t = now();
    editorOpenedAt = t;
    lastEditorTick.store(t);
    editorTicks = 0;
    editorTickStarted.store(0.0);
    stallReported.store(false);
    // Set last: while it is false check() returns at once, so a tick time left from an earlier
    // editor is not taken for a stall.
    active.store(true);
    if (! isThreadRunning())
        startThread(juce::Thread::Priority::low);
}

void TickProbe::editorTickBegin(int showing)
{
    const double t = now();
    ++editorTicks;
    if (editorTicks == 1)
        diagPrint(log, "[%d] editor first tick %.0f ms after opening", instance, t - editorOpenedAt);
    else if (t - lastEditorTick.load() > resumedMs)
        diagPrint(log, "[%d] editor ticks resumed after %.0f ms (showing %d, processor ticked %.0f ms ago)", instance,
                  t - lastEditorTick.load(), showing, t - lastProcessorTick.load());
    // A value above zero marks a tick in progress; editorTickEnd puts it back to zero.
    editorTickStarted.store(t);
}

void TickProbe::editorTickEnd()
{
    const double t = now();
    const double started = editorTickStarted.exchange(0.0);
    if (started > 0.0 && t - started > slowTickMs)
        diagPrint(log, "[%d] editor tick took %.0f ms", instance, t - started);
    lastEditorTick.store(t);
    stallReported.store(false);
}

void TickProbe::editorClosed()
{
    active.store(false);
    diagPrint(log, "[%d] editor closed", instance);
}

void TickProbe::processorTicked(double started)
{
    const double t = now();
    // Recorded even with no editor open, so the first tick after one opens is not logged as
    // resumed after a long pause.
    const double previous = lastProcessorTick.exchange(t);
    if (! active.load())
        return;
    if (previous > 0.0 && started - previous > resumedMs)
        diagPrint(log, "[%d] processor ticks resumed after %.0f ms", instance, started - previous);
    if (t - started > slowTickMs)
        diagPrint(log, "[%d] processor tick took %.0f ms", instance, t - started);
}

bool TickProbe::takeStateText(const juce::String& text)
{
    if (text == editorStateText)
        return false;
    editorStateText = text;
    return true;
}

void TickProbe::check()
{
    if (! active.load())
        return;
    const double t = now();
    const double started = editorTickStarted.load();
    // A tick still running explains the silence, so this case sends no ping.
    if (started > 0.0 && t - started > stallMs)
    {
        if (! stallReported.exchange(true))
            diagPrint(log, "[%d] editor tick busy for %.0f ms", instance, t - started);
    }
    else if (t - lastEditorTick.load() > stallMs && ! stallReported.exchange(true))
    {
        diagPrint(log, "[%d] editor ticks stopped %.0f ms ago, processor ticks %.0f ms ago", instance,
                  t - lastEditorTick.load(), t - lastProcessorTick.load());
        // Stored before posting, since the answer resets it to zero and could otherwise come
        // first, leaving a ping that looks unanswered.
        pingSentAt.exchange(t);
        pingLateReported.exchange(false);
        post(
            [this, token = alive, t]
            {
                // The call holds its own share of the flag, so it can be read even after the probe
                // is gone.
                if (token->load())
                    ping(t);
            });
    }
    const double sent = pingSentAt.load();
    // Zero means no ping is waiting; a late one is logged once, after more than 2000 ms.
    if (sent > 0.0 && t - sent > pingLateMs && ! pingLateReported.exchange(true))
        diagPrint(log, "[%d] message loop has not answered for %.0f ms", instance, t - sent);
}

void TickProbe::ping(double sentAt)
{
    diagPrint(log, "[%d] message loop answered in %.0f ms", instance, now() - sentAt);
    pingSentAt.exchange(0.0);
}

void TickProbe::run()
{
    platform::setCurrentThreadPriority(platform::ThreadPriority::low);
    while (! threadShouldExit())
    {
        // stopThread wakes this wait early, and the check after it skips a last pass during
        // shutdown.
        wait(periodMs);
        if (threadShouldExit())
            break;
        check();
    }
}
void logEditorOpened(DiagLog& log, TickProbe& probe, const juce::File& dataFolder, const juce::String& text)
{
    const auto file =
        dataFolder.getFullPathName().isEmpty() ? juce::File() : dataFolder.getChildFile("diagnostics.log");
    // Attached before the probe starts watching, so the log has its file by the time the opening
    // is logged.
    log.attachFile(file);
    probe.editorOpened();
    diagPrint(log, "[%d] editor opened: %s", probe.getInstance(), text.toRawUTF8());
}
} // namespace halvek::drums
