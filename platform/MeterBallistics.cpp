/*
 * Turns the peaks collected in shared atomic taps into falling levels, held peaks and clip marks.
 * After attach, a caller steps either advance, which works out the fall from a clock time, or
 * takePeaks, which is handed its decay factor. Both empty the taps by exchange, so a peak counts
 * in one step only.
 */
#include "platform/MeterBallistics.h"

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
    holdTimes.assign(n, 0.0f);
    for (auto* tap : taps)
        if (tap != nullptr)
            tap->store(0.0f, std::memory_order_relaxed);
    advanced = false;
}

void MeterBallistics::advance(double nowMs, bool holdPeaksNow)
{
    // The first step after attach, or a clock that went back, counts as no time passed.
    const double elapsed = advanced ? std::max(0.0, nowMs - lastTime) / 1000.0 : 0.0;
    lastTime = nowMs;
    advanced = true;
    // With decaySeconds 0.3, a step of 300 ms gives exp(-1), so a level of 1.0 falls to about
    // 0.37.
    const float decay = decaySeconds > 0.0f ? (float)std::exp(-elapsed / (double)decaySeconds) : 0.0f;
    for (size_t c = 0; c < taps.size(); ++c)
    {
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

void MeterBallistics::takePeaks(float decay, float elapsedSeconds, bool take)
{
    for (size_t c = 0; c < levels.size(); ++c)
    {
        // Emptied even when take is false, so a skipped peak cannot turn up in a later step.
        const float old =
            c < taps.size() && taps[c] != nullptr ? taps[c]->exchange(0.0f, std::memory_order_relaxed) : 0.0f;
        const float e = take ? old : 0.0f;
        levels[c] = std::max(e, decay * levels[c]);
        if (holdEnabled)
        {
            // An equal peak also restarts the hold. With holdSeconds 1.0 and steps of 0.4, the
            // time grows to 1.2 and the fourth step lets the peak fall.
            if (e >= peaks[c])
            {
                peaks[c] = e;
                holdTimes[c] = 0.0f;
            }
            else if (holdTimes[c] < holdSeconds)
                holdTimes[c] += elapsedSeconds;
            else
                peaks[c] = holdDecays ? std::max(decay * peaks[c], levels[c]) : levels[c];
        }
        if (old >= clipLevel)
        {
            clipped[c] = 1;
            // Counts steps since the last clip here, whereas advance counts clips. With
            // clipHoldCount 2, the third step without a clip clears an unlatched mark.
            clipCounts[c] = 0;
        }
        else if (! clipLatched && clipped[c] != 0 && ++clipCounts[c] > clipHoldCount)
            clipped[c] = 0;
    }
}

// The levels are left alone, so moving bars go on falling from where they are.
void MeterBallistics::clearHeld()
{
    std::fill(held.begin(), held.end(), 0.0f);
    std::fill(peaks.begin(), peaks.end(), 0.0f);
    std::fill(clipped.begin(), clipped.end(), 0);
    std::fill(clipCounts.begin(), clipCounts.end(), 0);
    std::fill(holdTimes.begin(), holdTimes.end(), 0.0f);
}
} // namespace halvek::drums
