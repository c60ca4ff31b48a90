#include "platform/ProcessServices.h"

#include <algorithm>

namespace halvek::detail
{
ProcessServices::~ProcessServices()
{
    shutdown();
}

ProcessServices& ProcessServices::process()
{
    // Function-local, so it is constructed before the first service it owns
    // and destroyed with the module's other statics.
    static ProcessServices services;
    return services;
}

void ProcessServices::add(int rank, std::unique_ptr<Erased> owned)
{
    const std::lock_guard<std::mutex> hold(mutex);
    entries.push_back({ rank, std::move(owned) });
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
