#pragma once

#include "platform/MessageCenter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>

namespace tavu
{
// The editor's notice presenter: takes the notices the processor's centre delivers and shows them one at a time
// as a simple dialog over the editor, when nothing else is open there. Content-version notices are acknowledged
// without being shown. Notices still waiting when the presenter goes are handed back to the centre for the next
// editor. Message thread only.
class Notices
{
public:
    // host is the component that hosts dialogs (the editor's dialog layer).
    Notices(halvek::MessageCenter& center, juce::Component* host);
    ~Notices();

    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    // Shows the next waiting notice when the host exists and has no child; at most one per call.
    void tick();
    // Closes the open notice and from now on marks every notice seen without showing it. Cannot be undone.
    void mute();

    // The title of every notice queued so far, in arrival order.
    const juce::StringArray& titles() const { return queuedTitles; }
    // The notices waiting to be shown, oldest first.
    const std::deque<halvek::Notice>& waiting() const { return queue; }
    // The overlay of the notice shown now; null when none is open.
    juce::Component* shownOverlay() const { return shown.getComponent(); }

private:
    bool take(const halvek::Notice& notice);
    void acknowledgeQueue();

    juce::WeakReference<halvek::MessageCenter> center;
    juce::Component::SafePointer<juce::Component> host;
    std::deque<halvek::Notice> queue;
    juce::Component::SafePointer<juce::Component> shown;
    juce::StringArray queuedTitles;
    bool muted = false;
};
} // namespace tavu
