#pragma once

#include "platform/Notice.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace halvek
{
// The processor's notices centre: keeps a short list of pending notices, hands
// them on the message thread to the editor's presenter (or shows the ones that
// must reach the user as a native message box when no editor is open), and
// remembers which notices were seen: for this instance, for the process, or for
// good in "notices.xml".
// Thread contract: report from any thread; everything else on the message thread.
class MessageCenter
{
public:
    static constexpr std::size_t maxPending = 32;
    static constexpr int mustReachUser = 3;

    // `noticesFile` may be empty: scope-3 notices are then remembered for the
    // process only.
    explicit MessageCenter(const juce::File& noticesFile);
    virtual ~MessageCenter();

    MessageCenter(const MessageCenter&) = delete;
    MessageCenter& operator=(const MessageCenter&) = delete;

    // Installed by the editor's presenter; true when it took the notice.
    std::function<bool(const Notice&)> presenter;
    // Installed by the processor: true while it renders offline (no message boxes).
    std::function<bool()> quiet;
    // Installed by the processor; called for every report on the reporting
    // thread, so it must be thread-safe.
    std::function<void(const Notice&)> listener;

    void report(const Notice& notice);
    // Takes back notices a presenter had taken and not shown (its editor closed), oldest first: they wait ahead
    // of newer reports for the next presenter, without being reported (or logged) again. An id that is pending
    // already is not added twice.
    void takeBack(const std::vector<Notice>& notices);
    // Hands pending notices on, most important first.
    void deliver();
    bool isSeen(const Notice& notice);
    void markSeen(const Notice& notice);
    // Shows a native message box unless quiet or headless; true when shown.
    virtual bool showAlert(const Notice& notice);

    // A copy of the pending notices, in their current order.
    std::vector<Notice> pendingNotices() const;

private:
    // Puts a notice into pending; lock held. Drops it only when it is below
    // kind 3 and the list is full of notices that must reach the user.
    bool insertPending(const Notice& notice);
    // Posts a delivery to the message thread that runs while the centre exists.
    void postDelivery();
    void reloadShown();
    void rememberShown(const juce::String& id);
    bool shownHas(const juce::String& id) const;
    // The notices file's modification time and size; 0 and 0 when missing.
    std::pair<juce::int64, juce::int64> timeAndSize() const;

    juce::File noticesFile;
    juce::ValueTree shownTree{"HALVEK_NOTICES"};
    juce::int64 fileTime = -1;
    juce::int64 fileSize = -1;
    std::vector<Notice> pending;
    std::set<juce::String> seenHere;
    juce::CriticalSection lock;

    JUCE_DECLARE_WEAK_REFERENCEABLE(MessageCenter)
};
} // namespace halvek
