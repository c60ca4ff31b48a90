#include "kithost/MeterTap.h"

#include "kits/KitHostAccess.h"
#include "kits/LiveKit.h"
#include "sampler/MeterBank.h"

namespace halvek::drums
{
void MeterTap::Reader::bind(Source* row, int channelCount)
{
    source = row;
    channels = channelCount;
    const auto n = static_cast<std::size_t>(channelCount);
    value.assign(n, 0.0f);
    held.assign(n, 0.0f);
    fall.assign(n, 0.0f);
    over.assign(n, 0);
    since.assign(n, 0.0f);
    for (int c = 0; c < channelCount; ++c)
        for (auto& copy : (*row)[static_cast<std::size_t>(c)])
            copy.store(0.0f, std::memory_order_relaxed);
}

void MeterTap::Reader::unbind()
{
    source = nullptr;
    channels = 0;
    value.clear();
    held.clear();
    fall.clear();
    over.clear();
    since.clear();
}

MeterTap::MeterTap(const KitHostAccess& kitHost, std::string channelName, std::function<void(MeterTap*)> onDestroy)
    : host(kitHost), name(std::move(channelName)), destroyed(std::move(onDestroy))
{
    rebind();
}

MeterTap::~MeterTap()
{
    release();
    if (destroyed)
        destroyed(this);
}

void MeterTap::release()
{
    // The row stops being measured once nobody watches it; an engine of an older kit may be gone already, so
    // only the live one is touched.
    if (bank != nullptr && rowIndex >= 0 && generation == host.swapCount())
        bank->row(rowIndex).watchers.fetch_sub(1, std::memory_order_relaxed);
}

void MeterTap::rebind()
{
    if (generation == host.swapCount())
        return;
    release();
    bank = nullptr;
    rowIndex = -1;
    generation = host.swapCount();
    if (auto* live = host.liveKit())
    {
        bank = &live->meters();
        rowIndex = bank->find(name);
    }
    if (rowIndex >= 0)
    {
        auto& row = bank->row(rowIndex);
        row.watchers.fetch_add(1, std::memory_order_relaxed);
        peak.bind(&row.peak, row.channels);
        level.bind(&row.rms, row.channels);
    }
    else
    {
        peak.unbind();
        level.unbind();
    }
}
} // namespace halvek::drums
