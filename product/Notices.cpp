/*
 * Queues the notices a message centre delivers and shows them one by one as overlays on the host.
 * The owner drives it by calling tick repeatedly; a notice is marked seen when it leaves the
 * queue, and the rest go back on destruction.
 */
#include "product/Notices.h"

#include "ui/Dialog.h"

namespace tavu
{
Notices::Notices(halvek::MessageCenter& messageCenter, juce::Component* dialogHost)
    : center(&messageCenter), host(dialogHost)
{
    // The presenter must be set before deliver, so that notices already waiting in the centre
    // reach take.
    messageCenter.presenter = [this](const halvek::Notice& notice) { return take(notice); };
    messageCenter.deliver();
}

Notices::~Notices()
{
    if (auto* c = center.get())
    {
        // The presenter holds this object's pointer, so it is cleared before the object goes.
        c->presenter = nullptr;
        c->takeBack({queue.begin(), queue.end()});
    }
}

bool Notices::take(const halvek::Notice& notice)
{
    // Content-version notices are for the kit manager's badges, never a dialog.
    if (notice.id.startsWith("content-outdated-") || notice.id.startsWith("content-newer-"))
    {
        if (auto* c = center.get())
            c->markSeen(notice);
        return true;
    }
    queuedTitles.add(notice.title);
    queue.push_back(notice);
    return true;
}

void Notices::acknowledgeQueue()
{
    for (const auto& notice : queue)
        if (auto* c = center.get())
            c->markSeen(notice);
    queue.clear();
}

void Notices::tick()
{
    if (muted)
    {
        // take still queues notices after mute, so each tick empties the queue again.
        acknowledgeQueue();
        return;
    }
    auto* h = host.getComponent();
    if (queue.empty() || h == nullptr || h->getNumChildComponents() > 0)
        return;

    const auto notice = queue.front();
    queue.pop_front();
    if (auto* c = center.get())
        c->markSeen(notice);

    auto dialog = halvek::Dialog::info(notice.title, notice.text, "OK");
    dialog->metrics.layout = 1;
    auto* shownDialog = dialog.get();
    halvek::Dialog::showOverlay(
        h, std::move(dialog), [](halvek::Dialog::Result) {}, halvek::DialogOverlayOptions{0.65f, false});
    shown = shownDialog->getParentComponent();
}

void Notices::mute()
{
    muted = true;
    // The pointer is null when the user has already closed the overlay, so it is not deleted
    // twice.
    if (auto* overlay = shown.getComponent())
        delete overlay;
    shown = nullptr;
    acknowledgeQueue();
}
} // namespace tavu
