#pragma once

#include <map>
#include <string>

namespace halvek::drums
{
struct KitModel;
}

namespace halvek::sampler
{
struct PieceFacts;
struct PieceSound;

// Why a kit's stored analysis of a piece cannot be used for its prepared sound,
// in one short phrase; empty when it can. facts is the analysis that fits the
// piece's layout (null when there is none), channels the piece's channel count.
std::string loadReport(const PieceFacts* facts, int channels, const PieceSound& sound);

// Channels of a piece: two per stereo stem, one per mono stem.
int pieceChannels(const drums::KitModel& kit, int piece);

// loadReport for a piece of a kit, with the kit's analysis of the sound's variant.
std::string loadReport(const drums::KitModel& kit, int piece, const PieceSound& sound);

// The phrase for a piece without a usable analysis; such a piece is measured
// without a warning.
inline constexpr const char* noAnalysisReport = "the kit carries no analysis of it";

// The diagnostics warning for a piece measured although the kit analysed it:
// the report, then the first three of the pool's failures (ordered by path).
std::string measuringWarning(const std::string& pieceId, const std::string& variantId, const std::string& report,
                             const std::map<std::string, std::string>& failures);
} // namespace halvek::sampler
