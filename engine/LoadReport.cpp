/*
 * Decides whether a stored analysis fits a prepared piece by walking its loaded sound and
 * comparing it with the limits and the take count of the analysis. The checks run in a fixed order
 * and the first that fails supplies the phrase, so a piece with several problems reports just one.
 * An empty string means the analysis can be used. The kit overload looks up the facts and the
 * channel count and then defers to the first one; measuringWarning puts a report into a longer
 * message.
 */
#include "engine/LoadReport.h"

#include "kits/KitModel.h"
#include "sampler/PieceFacts.h"
#include "sampler/PieceSound.h"

#include <cstdio>

namespace halvek::sampler
{
namespace
{
constexpr int analysedChannels = 8;
constexpr double analysedRatio = 4.0;
} // namespace

std::string loadReport(const PieceFacts* facts, int channels, const PieceSound& sound)
{
    if (sound.variant < 0 || facts == nullptr)
        return noAnalysisReport;
    if (channels > analysedChannels)
        return std::to_string(channels) + " channels, more than the " + std::to_string(analysedChannels) +
               " an analysis covers";

    std::size_t takes = 0;
    int missing = 0;
    int fast = 0;
    double top = 0.0;
    for (const auto& articulation : sound.articulations)
        for (const auto& alteration : articulation.alterations)
            for (const auto& layer : alteration.layers)
                for (const auto& robin : layer.robins)
                {
                    // A take is one round robin, however many files it has: 2 layers of 3 robins
                    // make 6 takes.
                    ++takes;
                    for (const auto& file : robin.files)
                    {
                        if (file.sample == nullptr)
                            ++missing;
                        // A ratio of exactly 4 still passes; only files above it count, and top
                        // keeps the highest.
                        if (file.ratio > analysedRatio)
                        {
                            ++fast;
                            if (file.ratio > top)
                                top = file.ratio;
                        }
                    }
                }

    // Missing files are reported before fast ones, and both before a differing take count.
    if (missing > 0)
        return std::to_string(missing) + " of its files did not load";
    if (fast > 0)
    {
        char ratio[64];
        std::snprintf(ratio, sizeof ratio, "%f", top);
        return std::to_string(fast) + " of its files play at up to " + ratio + " times their speed, past the " +
               std::to_string(static_cast<int>(analysedRatio)) + " an analysis covers";
    }
    if (takes == facts->takes.size())
        return {};
    return "its analysis covers " + std::to_string(facts->takes.size()) + " takes, the kit has " +
           std::to_string(takes);
}

int pieceChannels(const drums::KitModel& kit, int piece)
{
    int channels = 0;
    // Two stereo stems and one mono stem give 5 channels. The at call throws for a piece index
    // outside the kit.
    for (const auto& stem : kit.pieces.at(static_cast<std::size_t>(piece)).stems)
        channels += stem.stereo ? 2 : 1;
    return channels;
}

std::string loadReport(const drums::KitModel& kit, int piece, const PieceSound& sound)
{
    // A negative variant means there is no sound to look up, so factsFor is not asked.
    const PieceFacts* entry = sound.variant < 0 ? nullptr : kit.factsFor(piece, sound.variant);
    if (entry == nullptr)
        return noAnalysisReport;
    return loadReport(entry, pieceChannels(kit, piece), sound);
}

std::string measuringWarning(const std::string& pieceId, const std::string& variantId, const std::string& report,
                             const std::map<std::string, std::string>& failures)
{
    std::string text = pieceId + " (" + variantId + ") is measured as it loads: " + report;
    int shown = 0;
    for (const auto& [path, failure] : failures)
    {
        // The counter is compared before it goes up: failures 0, 1 and 2 are added, and the fourth
        // ends the loop.
        if (shown++ == 3)
            break;
        text += "\n  " + path + ": " + failure;
    }
    return text;
}
} // namespace halvek::sampler
