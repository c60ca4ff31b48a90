#include "platform/ProcessServices.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace halvek::detail
{
ProcessServices::~ProcessServices()
{
    shutdown();
}

ProcessServices& ProcessServices::process()
{
    // The framework keeps a function-local record of its running threads,
    // created when the first one starts. Made here first, it is destroyed
    // after the services, whose threads still start and stop while they shut
    // down; made later (by one of their threads) it would be gone by then.
    static const bool frameworkThreadsKnown = juce::Thread::getCurrentThread() == nullptr || true;
    juce::ignoreUnused(frameworkThreadsKnown);
    // The owner stays where it is as long as anything may use it: the pointer
    // is never destroyed, the owner only when no processor is left.
    static ProcessServices* const services = new ProcessServices;
    struct EndOfModule
    {
        ~EndOfModule() { endOfModule(services); }
    };
    static const EndOfModule end;
    return *services;
}

bool ProcessServices::endOfModule(ProcessServices* services)
{
    if (userCount() > 0)
    {
        services->settle();
        return false;
    }
    delete services;
    return true;
}

void ProcessServices::add(int rank, std::unique_ptr<Erased> owned)
{
    const std::lock_guard<std::mutex> hold(mutex);
    entries.push_back({rank, std::move(owned)});
}

std::unique_ptr<ProcessServices::Erased> ProcessServices::takeLowest()
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (entries.empty())
        return nullptr;
    // Lowest rank; among equal ranks the latest adopted.
    auto pick = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->rank <= pick->rank)
            pick = it;
    auto next = std::move(pick->owned);
    entries.erase(pick);
    return next;
}

void ProcessServices::shutdown()
{
    // Destroyed outside the mutex: a service's shutdown may still use services of a higher rank.
    while (auto next = takeLowest())
        next.reset();
}

std::vector<ProcessServices::Erased*> ProcessServices::byRank()
{
    const std::lock_guard<std::mutex> hold(mutex);
    std::vector<Entry*> sorted;
    for (auto& e : entries)
        sorted.push_back(&e);
    // Lowest rank first; among equal ranks the latest adopted first.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->rank < b->rank; });
    std::vector<Erased*> order;
    for (auto it = sorted.begin(); it != sorted.end();)
    {
        auto end = std::find_if(it, sorted.end(), [&](const Entry* e) { return e->rank != (*it)->rank; });
        for (auto r = end; r != it;)
            order.push_back((*--r)->owned.get());
        it = end;
    }
    return order;
}

void ProcessServices::settle()
{
    for (auto* service : byRank())
        service->settle();
}
} // namespace halvek::detail
