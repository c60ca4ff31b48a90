#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace halvek
{

// Keeps whatever reaches the host's side of a plug-in (parameter values and gestures announced to the host,
// changes of parameter names and programs) on the thread the host calls the plug-in on.
//
// The processor's ticks run on the framework's message thread. Once an editor has handed the framework the
// host's run loop, that is the host's own thread; until then (on Linux) it is a thread of the framework's own,
// which the host knows nothing of. The host's state and setup calls come on the host's thread, and the framework's
// plug-in wrapper keeps its controller's values and its "inside a restore" flag there without any lock, so
// announcing a change from the framework's thread races with them. Off the host's thread a value is therefore set
// without telling anyone; the telling waits for flush, which the processor calls from its next host call (and from
// a tick that runs on the host's thread). A host reads every value again after a restore in any case.
// Parameters of any other processor (the hidden store) are announced at once: nothing of the host's listens to them.
//
// Thread contract: hostCalled and flush on the thread the host calls in on; announce, gesture and displayChanged on
// any thread but the audio thread (they may take the lock of the deferred list).
class HostThread
{
public:
    // The constructing thread is the host's until a host call says otherwise.
    explicit HostThread(juce::AudioProcessor& hostVisible);

    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // The host called in on this thread (a state or setup call): it is the host's from now on.
    void hostCalled();
    bool isHostThread() const;

    // Sets the parameter and announces it, now on the host's thread, else at the next flush.
    void announce(juce::AudioProcessorParameter& parameter, float value);
    // A change gesture around an announcement. Off the host's thread it is left out: no editor is open there, and
    // the announcement that follows later is not a drag of the user's.
    void gesture(juce::AudioProcessorParameter& parameter, bool starting);
    // Tells the host of changed parameter names or programs, now on the host's thread, else at the next flush.
    void displayChanged(const juce::AudioProcessorListener::ChangeDetails& details);

    // On the host's thread: announces every value and display change kept back since the last flush.
    void flush();

private:
    bool reachesHost(const juce::AudioProcessorParameter& parameter) const;

    juce::AudioProcessor& processor;
    std::atomic<std::thread::id> host;
    std::mutex mutex; // the deferred list
    std::vector<juce::AudioProcessorParameter*> deferred;
    bool displayDeferred = false;
    juce::AudioProcessorListener::ChangeDetails deferredDetails;
};

// Sets a parameter and tells the host, and brackets a change with a gesture: through the host thread where there
// is one, else at once.
void setAndAnnounce(HostThread* host, juce::AudioProcessorParameter& parameter, float value);
void announceGesture(HostThread* host, juce::AudioProcessorParameter& parameter, bool starting);

} // namespace halvek
