#include "kithost/KitReloadQueue.h"

#include <algorithm>

namespace halvek::drums
{
KitReloadQueue& KitReloadQueue::process()
{
    static KitReloadQueue queue;
    return queue;
}

void KitReloadQueue::enqueue(Client& client, const juce::String& kitPath, double nowMs)
{
    std::erase_if(entries, [&](const auto& e) { return e.first == &client; });
    entries.emplace_back(&client, kitPath);
    lastQueuedMs = nowMs;
}

void KitReloadQueue::remove(Client& client)
{
    std::erase_if(entries, [&](const auto& e) { return e.first == &client; });
    if (current == &client)
        current = nullptr;
}

bool KitReloadQueue::contains(const Client& client) const
{
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == &client; });
}

void KitReloadQueue::step(double nowMs)
{
    if (current != nullptr && ! current->reloadBusy())
        current = nullptr;
    if (current != nullptr || entries.empty() || nowMs - lastQueuedMs < settleMs)
        return;
    auto [client, path] = entries.front();
    entries.erase(entries.begin());
    // The reload is an ordinary kit request, which leaves the queue (and any ownership) on its way: the client
    // becomes the owner once it has started.
    client->startReload(path);
    current = client;
}
} // namespace halvek::drums
