/*
 * Chooses the line by rank and returns at the first match. One pass over the wanted kits looks for
 * a download, an installation or a failure, where the earlier kit in the queue wins; a second pass
 * looks for paused kits, so a paused one can't hide activity further down. Updates come last, kits
 * before the program.
 */
#include "content/DownloadStatus.h"

#include "content/KitManagerTexts.h"
#include "content/UpdateTracking.h"

namespace tavu
{
using State = KitQueue::State;

juce::String updateStatusText(ContentHost& host, float& progress, juce::String* address)
{
    progress = -1.0f;
    if (address != nullptr)
        *address = {};

    auto& queue = host.kitQueue();
    const auto wanted = queue.wanted();
    for (const auto& kit : wanted)
    {
        const auto s = queue.progressOf(kit);
        if (s.state == State::Downloading)
        {
            // A total of zero would divide by zero and counts as no progress; 50 of 200 bytes
            // gives 0.25.
            progress =
                s.total < 1 ? 0.0f : static_cast<float>(static_cast<double>(s.done) / static_cast<double>(s.total));
            return (host.contentInfo(kit).version >= 0 ? "Updating " : "Downloading ") + kit + " " +
                   juce::String(percentOf(s.done, s.total)) + "%";
        }
        if (s.state == State::Installing)
            return "Finishing " + kit + "...";
        if (s.state == State::Failed)
            return kit + " download stopped";
    }
    for (const auto& kit : wanted)
    {
        const auto s = queue.progressOf(kit);
        // A kit that merely waits its turn in the queue is not called paused.
        if (s.state != State::Installed && ! queue.isQueuedIdle(kit))
            return kit + " download paused at " + juce::String(percentOf(s.done, s.total)) + "%";
    }

    const auto unseen = unseenKitUpdates(host);
    if (unseen.size() == 1)
        return unseen[0] + " update available";
    if (unseen.size() > 1)
        return "Kit updates available";
    if (const auto update = appUpdate(host); update && hasUnseenAppUpdate(host))
    {
        if (address != nullptr)
            *address = update->url;
        return "Tavu Drums update available";
    }
    return {};
}
} // namespace tavu
