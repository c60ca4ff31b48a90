#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace halvek::drums
{
// A level follower over per-channel peak taps that the audio side raises: each advance takes the peaks left
// since the last one, lets the displayed levels fall, and keeps held peaks and clip marks for the meters that
// draw it. Thread contract: message thread; the audio thread only raises the taps (atomic maximum).
class MeterBallistics
{
public:
    // What the first bar of a meter starts at (handed to the look with each bar).
    float firstValue = 0.0f;
    // Seconds for a level to fall by a factor e; 0 drops it at once.
    float decaySeconds = 0.3f;
    // Whether the displayed peaks stay at their highest until cleared.
    bool holdPeaks = false;
    // A tap peak at or above this (linear) lights the clip mark.
    float clipLevel = 1.0f;
    // For takePeaks: whether held peaks are kept at all, how many seconds a hold stays before it falls, and
    // whether it then decays with the level (else it drops to it).
    bool holdEnabled = false;
    float holdSeconds = 0.0f;
    bool holdDecays = true;
    // For takePeaks: clip marks stay until cleared (clearHeld), else they go after clipHoldCount further steps
    // without a clip.
    bool clipLatched = true;
    int clipHoldCount = 0;

    // Follows these taps: one per channel, cleared now.
    void attach(std::vector<std::atomic<float>*> taps);
    void bind(std::vector<std::atomic<float>*> channelTaps) { attach(std::move(channelTaps)); }
    void detach() { attach({}); }
    int channels() const { return (int)taps.size(); }

    // Takes the new peaks at a time in ms: elapsed = the time since the last call (0 at the first), each level
    // is the larger of the new peak and the old level times exp(-elapsed / decaySeconds).
    void advance(double nowMs, bool holdPeaksNow);
    // One step for callers that keep their own clock: per channel, takes the tap's peak (used only when take is
    // true; a clip is seen either way), level = max(peak, decay x level), then the hold and the clip mark.
    void takePeaks(float decay, float elapsedSeconds, bool take);
    // Sets every channel's held value to 0 and clears the clip marks and counts.
    void clearHeld();

    double lastMs() const { return lastTime; }
    // For callers that step takePeaks on their own clock: the time of this step (0: none yet).
    void setLastMs(double nowMs)
    {
        lastTime = nowMs;
        advanced = nowMs > 0.0;
    }

    // Per channel: the displayed level, the displayed peak, the largest tap value since the last clear (all
    // linear), whether it clipped and how often.
    std::vector<float> levels, peaks, held;
    std::vector<std::uint8_t> clipped;
    std::vector<int> clipCounts;
    // Seconds each held peak of takePeaks has been kept.
    std::vector<float> holdTimes;

private:
    std::vector<std::atomic<float>*> taps;
    double lastTime = 0.0;
    bool advanced = false;
};
} // namespace halvek::drums
