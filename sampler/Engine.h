#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace halvek::drums
{
struct KitModel;
}

namespace halvek::sampler
{
class SincTable;
struct PieceSound;

// The render engine of one loaded kit. Built on a loader thread; the audio
// thread reads its settings atomically; preparation workers append log lines
// under the engine mutex, which the processor's tick drains.
class Engine
{
public:
    // Builds the shared interpolation table bank, so that it is never built on
    // the audio thread.
    Engine();

    // Message thread: the play and bounce qualities (1 .. 3, clamped) and
    // whether the engine renders offline.
    void setQualities(int playQuality, int bounceQuality, bool nonRealtime);

    // Any thread, lock-free: the bank table for reading at ratio (source frames
    // per output frame), from the bounce set when rendering offline, else the
    // play set.
    const SincTable* sincTableFor(double ratio) const;

    // Any thread: why the kit's analysis of the piece cannot be used for the
    // prepared sound, or empty when it can. Reads only.
    static std::string loadReport(const drums::KitModel& kit, int piece, const PieceSound& sound);

    // Preparation workers: holds the engine mutex for the append only.
    void appendLogLine(std::string line);
    // Message thread: the lines appended since the last call.
    std::vector<std::string> takeLogLines();

private:
    std::atomic<int> play{1};
    std::atomic<int> bounce{3};
    std::atomic<bool> offline{false};

    std::mutex mutex;
    std::vector<std::string> pendingLog;
};
} // namespace halvek::sampler
