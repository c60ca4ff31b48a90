#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace halvek::drums
{
// The process-wide queue of kit reloads: instances whose load settings changed reload their kits one at a
// time, the first 600 ms after the last request. Thread contract: message thread only, so it has no lock.
class KitReloadQueue
{
public:
    // One instance that can reload its kit.
    class Client
    {
    public:
        virtual ~Client() = default;
        // True while its kit host loads or its current kit still prepares pieces.
        virtual bool reloadBusy() const = 0;
        virtual void startReload(const juce::String& kitPath) = 0;
    };

    static constexpr double settleMs = 600.0;

    static KitReloadQueue& process();

    // Replaces the client's entry with a new one at the end; `nowMs` is when it was queued.
    void enqueue(Client& client, const juce::String& kitPath, double nowMs);
    // Drops the client's entry and its ownership.
    void remove(Client& client);
    // One tick: releases an owner that is done, then starts the next reload when the queue has settled.
    void step(double nowMs);

    Client* owner() const { return current; }
    bool contains(const Client& client) const;
    int size() const { return (int)entries.size(); }

private:
    std::vector<std::pair<Client*, juce::String>> entries;
    Client* current = nullptr;
    double lastQueuedMs = 0.0;
};
} // namespace halvek::drums
