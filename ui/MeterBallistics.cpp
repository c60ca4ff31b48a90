/*
 * Turns per-channel peak taps into meter readings: advance drains each tap and updates the level,
 * held peak and clip state that attach sizes and clearHeld resets.
 */
#include "ui/MeterBallistics.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums
{
void MeterBallistics::attach(std::vector<std::atomic<float>*> channelTaps)
{
    taps = std::move(channelTaps);
    const auto n = taps.size();
    levels.assign(n, 0.0f);
    peaks.assign(n, 0.0f);
    held.assign(n, 0.0f);
    clipped.assign(n, 0);
    clipCounts.assign(n, 0);
    for (auto* tap : taps)
        if (tap != nullptr)
            tap->store(0.0f, std::memory_order_relaxed);
    advanced = false;
}

void MeterBallistics::advance(double nowMs, bool holdPeaksNow)
{
    // The first advance after attach has no earlier time and so decays nothing; a clock that steps
    // back counts as zero elapsed.
    const double elapsed = advanced ? std::max(0.0, nowMs - lastTime) / 1000.0 : 0.0;
    lastTime = nowMs;
    advanced = true;
    const float decay = decaySeconds > 0.0f ? (float)std::exp(-elapsed / (double)decaySeconds) : 0.0f;
    for (size_t c = 0; c < taps.size(); ++c)
    {
        // Reads and zeroes the tap in one atomic step, so a peak stored between two advances is
        // not wiped unread.
        const float peak = taps[c] != nullptr ? taps[c]->exchange(0.0f, std::memory_order_relaxed) : 0.0f;
        levels[c] = std::max(peak, levels[c] * decay);
        held[c] = std::max(held[c], peak);
        peaks[c] = holdPeaksNow || holdPeaks ? std::max(peaks[c], levels[c]) : levels[c];
        if (peak >= clipLevel)
        {
            clipped[c] = 1;
            ++clipCounts[c];
        }
    }
}

void MeterBallistics::clearHeld()
{
    std::fill(held.begin(), held.end(), 0.0f);
    std::fill(peaks.begin(), peaks.end(), 0.0f);
    std::fill(clipped.begin(), clipped.end(), 0);
    std::fill(clipCounts.begin(), clipCounts.end(), 0);
}
} // namespace halvek::drums
