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
    static ProcessServices services;
    return services;
}

void ProcessServices::add(int rank, std::unique_ptr<Erased> owned)
{
    const std::lock_guard<std::mutex> hold(mutex);
    entries.push_back({rank, std::move(owned)});
}

void ProcessServices::shutdown()
{
    for (;;)
    {
        std::unique_ptr<Erased> next;
        {
            const std::lock_guard<std::mutex> hold(mutex);
            if (entries.empty())
                return;
            // Lowest rank; among equal ranks the latest adopted.
            auto pick = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->rank <= pick->rank)
                    pick = it;
            next = std::move(pick->owned);
            entries.erase(pick);
        }
        // Destroyed outside the mutex: a service's shutdown may still use
        // services of a higher rank.
        next.reset();
    }
}
} // namespace halvek::detail
