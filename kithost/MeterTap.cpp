#include "kithost/MeterTap.h"

#include "kits/KitHostAccess.h"
#include "kits/LiveKit.h"
#include "sampler/MeterBank.h"

#include <array>

namespace halvek::drums
{
namespace
{
void setUp(MeterBallistics& follower)
{
    follower.firstValue = 0.82f;
    follower.decaySeconds = 0.32f;
    follower.holdPeaks = false;
    follower.clipLevel = 1.0f;
    follower.clipLatched = true;
}

// The first copy of each channel's reading; the bank keeps a second one for another reader.
std::vector<std::atomic<float>*> taps(std::array<std::array<std::atomic<float>, 2>, 2>& reading, int channels)
{
    std::vector<std::atomic<float>*> result;
    for (int c = 0; c < channels; ++c)
        result.push_back(&reading[static_cast<std::size_t>(c)][0]);
    return result;
}
} // namespace

MeterTap::MeterTap(const KitHostAccess& kitHost, std::string name, std::function<void(MeterTap*)> onDestroy)
    : host(kitHost), pointName(std::move(name)), destroyed(std::move(onDestroy))
{
    setUp(peak);
    setUp(rms);
    update();
}

MeterTap::~MeterTap()
{
    release();
    if (destroyed)
        destroyed(this);
}

void MeterTap::release()
{
    // The point stops being measured once nobody watches it; an engine of an older kit may be gone already, so
    // only the live one is touched.
    if (bank != nullptr && pointIndex >= 0 && generation == host.swapCount())
        bank->row(pointIndex).watchers.fetch_sub(1, std::memory_order_relaxed);
}

void MeterTap::update()
{
    if (generation == host.swapCount())
        return;
    release();
    bank = nullptr;
    pointIndex = -1;
    generation = host.swapCount();
    if (auto* live = host.liveKit())
    {
        bank = &live->meters();
        pointIndex = bank->find(pointName);
    }
    if (pointIndex < 0)
    {
        peak.detach();
        rms.detach();
        return;
    }
    auto& row = bank->row(pointIndex);
    row.watchers.fetch_add(1, std::memory_order_relaxed);
    peak.bind(taps(row.peak, row.channels));
    rms.bind(taps(row.rms, row.channels));
}

void MeterTap::advance(double nowMs)
{
    if (! bound())
        return;
    peak.advance(nowMs, false);
    rms.advance(nowMs, false);
}
} // namespace halvek::drums
