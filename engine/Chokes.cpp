/*
 * Prepares per-piece tables from the kit and answers the lookups that the stop logic in the
 * header's templates makes while rendering. The constructor gathers rules, piece types and stem
 * kinds, and fills a fixed pool of dampers, so that voices can later take and return them without
 * allocating. Articulation names are reduced to trait bits and rules to indices, which spares the
 * audio thread string comparisons. The rule tables hold pointers into the kit, so it must outlive
 * this object and keep its rules in place.
 */
#include "engine/Chokes.h"

namespace halvek::sampler
{
bool isChokeArticulation(std::string_view name) noexcept
{
    return name == "ChokeLong" || name == "ChokeShort" || name == "Choke";
}

std::uint8_t articulationTraits(std::string_view name) noexcept
{
    const auto has = [name](std::string_view part) { return name.find(part) != std::string_view::npos; };
    std::uint8_t traits = 0;
    // The name tests are case-sensitive and can overlap: "FootCircus" contains "Foot", so it gets
    // closesHat and choked, 1 | 2 = 3.
    if (has("Closed") || has("Foot"))
        traits |= closesHat;
    if (has("Open") || name == "FootCircus")
        traits |= choked;
    if (isChokeArticulation(name))
        traits |= chokeArticulation;
    if (name == "Crashed")
        traits |= crashed;
    return traits;
}

// Both fade lengths are at least one sample, since a fade's step is its gain divided by its
// length. At 48000 Hz they are 1440 and 7200 samples.
Chokes::Chokes(const drums::KitModel& kit, double sampleRate)
    : rate(sampleRate), chokeFade(std::max(1, static_cast<int>(std::lround(sampleRate * chokeFadeSeconds)))),
      maskRelease(std::max(1, static_cast<int>(std::lround(maskReleaseSeconds * sampleRate)))), rules(pieceRules(kit)),
      shared(sampleRate), dampers(std::make_unique<std::array<VoiceDamper, damperCount>>())
{
    for (const auto& piece : kit.pieces)
    {
        types.push_back(piece.type);
        auto& kinds = stemKinds.emplace_back();
        for (const auto& stem : piece.stems)
            kinds.push_back(static_cast<VoiceDamper::Kind>(kit.stemClass(stem)));
    }
    // Popped from the top: damper 0 goes first.
    for (int i = 0; i < damperCount; ++i)
        freeStack[static_cast<std::size_t>(i)] = damperCount - 1 - i;
    freeTop = damperCount;
}

drums::PieceType Chokes::pieceType(int piece) const noexcept
{
    // Unknown pieces become "other", so isMetal is false for them.
    if (piece < 0 || static_cast<std::size_t>(piece) >= types.size())
        return drums::PieceType::other;
    return types[static_cast<std::size_t>(piece)];
}

bool Chokes::isMetal(int piece) const noexcept
{
    const auto type = pieceType(piece);
    return type == drums::PieceType::hihat || type == drums::PieceType::ride || type == drums::PieceType::cymbal;
}

std::vector<std::vector<const drums::KitRule*>> Chokes::pieceRules(const drums::KitModel& kit)
{
    std::vector<std::vector<const drums::KitRule*>> byPiece(kit.pieces.size());
    for (const auto& set : kit.ruleSets)
    {
        if (set.name != "classic")
            continue;
        // Kit order matters to ruleIndex: among rules naming an articulation the first wins, among
        // rules for all the last.
        for (const auto& rule : set.rules)
            if (rule.piece >= 0 && static_cast<std::size_t>(rule.piece) < byPiece.size())
                byPiece[static_cast<std::size_t>(rule.piece)].push_back(&rule);
    }
    return byPiece;
}

int Chokes::ruleIndex(std::span<const drums::KitRule* const> list, std::string_view name) noexcept
{
    int forAll = -1;
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        if (list[i]->allArticulations)
        {
            // Only remembered, since a later rule may still name the articulation. With the rules
            // all, "Open", all, the name "Open" gives 1, "Edge" gives 2 and "choke" gives -1.
            forAll = static_cast<int>(i);
            continue;
        }
        for (const auto& articulation : list[i]->articulations)
            if (articulation == name)
                return static_cast<int>(i);
    }
    if (name == "choke" || name == "grab")
        return -1;
    return forAll;
}

const drums::KitRule* Chokes::findRule(int piece, std::string_view name) const noexcept
{
    if (piece < 0 || static_cast<std::size_t>(piece) >= rules.size())
        return nullptr;
    return rule(piece, ruleIndex(rules[static_cast<std::size_t>(piece)], name));
}

const drums::KitRule* Chokes::rule(int piece, int index) const noexcept
{
    if (piece < 0 || static_cast<std::size_t>(piece) >= rules.size() || index < 0)
        return nullptr;
    const auto& list = rules[static_cast<std::size_t>(piece)];
    return static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)] : nullptr;
}

void Chokes::releaseDamper(int index) noexcept
{
    // A full stack is left alone, which prevents a write past its end. Duplicates aren't detected
    // otherwise, so return an index once per attachDamper, or two voices could share a damper.
    if (index < 0 || index >= damperCount || freeTop >= damperCount)
        return;
    freeStack[static_cast<std::size_t>(freeTop++)] = index;
}

std::array<float, 4> Chokes::damperEnergies(const VoiceDamper& d) const noexcept
{
    std::array<float, 4> sums{};
    for (int c = 0; c < d.channelCount; ++c)
        for (std::size_t b = 0; b < 4; ++b)
            sums[b] += d.choked ? d.bandEnergy[static_cast<std::size_t>(c)][b] : d.estimate(c, static_cast<int>(b));
    return sums;
}
} // namespace halvek::sampler
