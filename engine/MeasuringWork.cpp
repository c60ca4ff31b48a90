#include "engine/MeasuringWork.h"

#include "platform/ProcessServices.h"

#include <mutex>
#include <new>

namespace halvek::sampler
{
namespace
{
struct Spares
{
    std::mutex lock;
    std::vector<std::unique_ptr<MeasuringWork>> waiting;
    int keeps = 0;
};

Spares& spares()
{
    // Kept by the process's services: the kit preparation of an instance that a host leaves alive at exit goes on
    // measuring while the statics are destroyed.
    static Spares& s = detail::ProcessServices::process().adopt(detail::ProcessServices::sharedRecordsRank,
                                                                std::make_unique<Spares>());
    return s;
}
} // namespace

MeasuringWork::Lease::Lease()
{
    auto& s = spares();
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        if (! s.waiting.empty())
        {
            work = std::move(s.waiting.back());
            s.waiting.pop_back();
        }
    }
    if (work == nullptr)
        work = std::make_unique<MeasuringWork>();
}

MeasuringWork::Lease::~Lease()
{
    auto& s = spares();
    std::unique_ptr<MeasuringWork> freed;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        if (s.keeps > 0)
        {
            try
            {
                s.waiting.push_back(std::move(work));
            }
            catch (const std::bad_alloc&)
            {
                // no room to keep it: freed below, as without a keep
            }
        }
        freed = std::move(work);
    }
}

MeasuringWork::Keep::Keep()
{
    auto& s = spares();
    const std::lock_guard<std::mutex> hold(s.lock);
    ++s.keeps;
}

MeasuringWork::Keep::~Keep()
{
    auto& s = spares();
    std::vector<std::unique_ptr<MeasuringWork>> freed;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        if (--s.keeps == 0)
            freed.swap(s.waiting);
    }
}

std::size_t MeasuringWork::waiting()
{
    auto& s = spares();
    const std::lock_guard<std::mutex> hold(s.lock);
    return s.waiting.size();
}
} // namespace halvek::sampler
