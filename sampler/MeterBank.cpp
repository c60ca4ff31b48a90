/*
 * Turns blocks of audio into peak and RMS readings that other threads can pick up without a lock.
 * measure raises the peaks on each call, but sums squares across calls and publishes an RMS only
 * once a whole window is counted, so the block size does not move the window edges. Each row sits
 * behind its own pointer because its atomics cannot be moved.
 */
#include "sampler/MeterBank.h"

#include <algorithm>
#include <cmath>

namespace halvek::sampler
{
namespace
{
// A failed exchange reloads seen, so the loop ends once the slot holds at least value, and tries
// again if a reader reset it meanwhile.
void raise(std::atomic<float>& slot, float value) noexcept
{
    float seen = slot.load(std::memory_order_relaxed);
    while (seen < value && ! slot.compare_exchange_weak(seen, value, std::memory_order_relaxed))
    {
    }
}
} // namespace

MeterBank::MeterBank(const std::vector<std::pair<std::string, int>>& names, double rate)
    : rmsWindow(std::max(1, static_cast<int>(std::floor(rate * 0.05))))
{
    rows.reserve(names.size());
    for (const auto& [name, channels] : names)
    {
        auto row = std::make_unique<Row>();
        row->name = name;
        // A Row has room for two channels, so 0 becomes 1 and 6 becomes 2.
        row->channels = std::clamp(channels, 1, 2);
        rows.push_back(std::move(row));
    }
}

int MeterBank::find(const std::string& name) const noexcept
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->name == name)
            return static_cast<int>(i);
    return -1;
}

void MeterBank::measure(int index, const float* left, const float* right, int n) noexcept
{
    if (index < 0 || index >= rowCount() || n <= 0)
        return;
    Row& r = row(index);
    const float* channel[2] = {left, right};
    const int channels = right != nullptr ? r.channels : 1;
    for (int c = 0; c < channels; ++c)
    {
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::fabs(channel[c][i]));
        raise(r.peak[static_cast<std::size_t>(c)][0], peak);
        raise(r.peak[static_cast<std::size_t>(c)][1], peak);
    }
    r.peakUpdates.fetch_add(1, std::memory_order_release);

    int done = 0;
    while (done < n)
    {
        // Cuts the block at the window edge. At 48000 Hz the window is 2400 samples: with 2000
        // counted, a block of 512 goes in as 400, which closes the window, and 112, which open the
        // next.
        const int piece = std::min(n - done, rmsWindow - r.counted);
        for (int c = 0; c < channels; ++c)
        {
            double sum = 0.0;
            for (int i = 0; i < piece; ++i)
            {
                const double v = channel[c][done + i];
                sum += v * v;
            }
            r.sums[static_cast<std::size_t>(c)] += sum;
        }
        r.counted += piece;
        done += piece;
        if (r.counted >= rmsWindow)
        {
            for (int c = 0; c < channels; ++c)
            {
                const auto level = static_cast<float>(std::sqrt(r.sums[static_cast<std::size_t>(c)] / rmsWindow));
                raise(r.rms[static_cast<std::size_t>(c)][0], level);
                raise(r.rms[static_cast<std::size_t>(c)][1], level);
            }
            r.rmsUpdates.fetch_add(1, std::memory_order_release);
            r.sums = {};
            r.counted = 0;
        }
    }
}
} // namespace halvek::sampler
