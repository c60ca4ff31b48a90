/*
 * Picks the interpolation table for a read ratio from atomically held settings, and gathers log
 * lines until one call takes them all. Table lookups leave the mutex alone, so log traffic cannot
 * hold them up.
 */
#include "sampler/Engine.h"

#include "sampler/LoadReport.h"
#include "sampler/SincTable.h"

#include <algorithm>

namespace halvek::sampler
{
Engine::Engine()
{
    SincTable::bank();
}

void Engine::setQualities(int playQuality, int bounceQuality, bool nonRealtime)
{
    // A quality of 0 is stored as 1, and 7 as 3. The three stores are separate, so a concurrent
    // lookup may mix old and new settings, but each quality stays in range.
    play.store(std::clamp(playQuality, 1, 3), std::memory_order_relaxed);
    bounce.store(std::clamp(bounceQuality, 1, 3), std::memory_order_relaxed);
    offline.store(nonRealtime, std::memory_order_relaxed);
}

const SincTable* Engine::sincTableFor(double ratio) const
{
    const int quality = offline.load(std::memory_order_relaxed) ? bounce.load(std::memory_order_relaxed)
                                                                : play.load(std::memory_order_relaxed);
    return SincTable::pick(quality, ratio);
}

std::string Engine::loadReport(const drums::KitModel& kit, int piece, const PieceSound& sound)
{
    return sampler::loadReport(kit, piece, sound);
}

void Engine::appendLogLine(std::string line)
{
    const std::lock_guard<std::mutex> lock(mutex);
    pendingLog.push_back(std::move(line));
}

std::vector<std::string> Engine::takeLogLines()
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> lines;
    lines.swap(pendingLog);
    return lines;
}
} // namespace halvek::sampler
