#pragma once

#include "processor/DiagLog.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace halvek::drums
{
// A processor's watchdog thread "Tick probe": four times a second it looks at
// when the editor and the processor last ticked and logs stalls of the editor's
// tick and of the message loop. It only observes. It also carries the
// processor's instance number used by every "[%d] " line.
// Thread contract: the editor and processor tick hooks run on the message
// thread, check() on the probe thread; every shared member is atomic.
class TickProbe : public juce::Thread
{
public:
    // Milliseconds on a steady high-resolution counter.
    using Clock = std::function<double()>;
    // Hands a call to the message thread.
    using Post = std::function<void(std::function<void()>)>;

    static constexpr int periodMs = 250;
    static constexpr double stallMs = 1500.0;
    static constexpr double pingLateMs = 2000.0;
    static constexpr double resumedMs = 500.0;
    static constexpr double slowTickMs = 200.0;

    // Takes the next instance number of the process (the first is 1).
    explicit TickProbe(DiagLog& log, Clock clock = {}, Post post = {});
    // Outstanding pings become harmless, then the thread stops.
    ~TickProbe() override;

    int getInstance() const noexcept { return instance; }

    // An editor opened: resets the editor record and starts the thread when it
    // is not running yet.
    void editorOpened();
    // Around every editor tick; `showing` is what the editor shows, for the log.
    void editorTickBegin(int showing);
    void editorTickEnd();
    // The editor closed while its timer ran.
    void editorClosed();
    // After every processor tick that began at `started`.
    void processorTicked(double started);

    // Whether the editor should log its state text (it changed since the last
    // time); remembers the new text.
    bool takeStateText(const juce::String& text);

    // One watchdog pass (the thread calls it every 250 ms).
    void check();

    double now() const { return clock(); }
    // When the last editor tick ended (the opening time before the first).
    double lastEditorTickEnd() const { return lastEditorTick.load(); }

private:
    void run() override;
    void ping(double sentAt);

    DiagLog& log;
    const int instance;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    Clock clock;
    Post post;
    double editorOpenedAt = 0.0;
    int editorTicks = 0;
    juce::String editorStateText;
    std::atomic<bool> active{false};
    std::atomic<bool> stallReported{false};
    std::atomic<bool> pingLateReported{false};
    std::atomic<double> lastEditorTick{0.0};
    std::atomic<double> editorTickStarted{0.0};
    std::atomic<double> lastProcessorTick{0.0};
    std::atomic<double> pingSentAt{0.0};
};
// What a processor does each time one of its editors opens: the log gets its
// file "diagnostics.log" in the product's data folder (none when that is
// empty), the watchdog starts watching the new editor, and the opening is
// logged with `text`. Message thread.
void logEditorOpened(DiagLog& log, TickProbe& probe, const juce::File& dataFolder, const juce::String& text);
} // namespace halvek::drums
