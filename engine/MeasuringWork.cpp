#include "engine/MeasuringWork.h"

#include "platform/ProcessServices.h"
#include "sampler/Spares.h"

namespace halvek::sampler
{
namespace
{
Spares<MeasuringWork>& spares()
{
    // Kept by the process's services: the kit preparation of an instance that a host leaves alive at exit goes on
    // measuring while the statics are destroyed.
    static Spares<MeasuringWork>& s = detail::ProcessServices::process().adopt(
        detail::ProcessServices::sharedRecordsRank, std::make_unique<Spares<MeasuringWork>>());
    return s;
}
} // namespace

MeasuringWork::Lease::Lease() : work(spares().take()) {}

MeasuringWork::Lease::~Lease()
{
    spares().giveBack(std::move(work));
}

MeasuringWork::Keep::Keep()
{
    spares().hold();
}

MeasuringWork::Keep::~Keep()
{
    spares().release();
}

std::size_t MeasuringWork::waiting()
{
    return spares().waiting();
}
} // namespace halvek::sampler
