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

Chokes::Chokes(const drums::KitModel& kit, double sampleRate)
    : rate(sampleRate), chokeFade(std::max(1, static_cast<int>(std::lround(sampleRate * chokeFadeSeconds)))),
      maskRelease(std::max(1, static_cast<int>(std::lround(maskReleaseSeconds * sampleRate)))),
      rules(kit.pieces.size()), shared(sampleRate), dampers(std::make_unique<std::array<VoiceDamper, damperCount>>())
{
    for (const auto& piece : kit.pieces)
    {
        types.push_back(piece.type);
        auto& kinds = stemKinds.emplace_back();
        for (const auto& stem : piece.stems)
            kinds.push_back(static_cast<VoiceDamper::Kind>(kit.stemClass(stem)));
    }
    for (const auto& set : kit.ruleSets)
    {
        if (set.name != "classic")
            continue;
        for (const auto& rule : set.rules)
            if (rule.piece >= 0 && static_cast<std::size_t>(rule.piece) < rules.size())
                rules[static_cast<std::size_t>(rule.piece)].push_back(&rule);
    }
    // Popped from the top: damper 0 goes first.
    for (int i = 0; i < damperCount; ++i)
        freeStack[static_cast<std::size_t>(i)] = damperCount - 1 - i;
    freeTop = damperCount;
}

drums::PieceType Chokes::pieceType(int piece) const noexcept
{
    if (piece < 0 || static_cast<std::size_t>(piece) >= types.size())
        return drums::PieceType::other;
    return types[static_cast<std::size_t>(piece)];
}

bool Chokes::isMetal(int piece) const noexcept
{
    const auto type = pieceType(piece);
    return type == drums::PieceType::hihat || type == drums::PieceType::ride || type == drums::PieceType::cymbal;
}

const drums::KitRule* Chokes::findRule(int piece, std::string_view name) const noexcept
{
    if (piece < 0 || static_cast<std::size_t>(piece) >= rules.size())
        return nullptr;
    const drums::KitRule* forAll = nullptr;
    for (const drums::KitRule* rule : rules[static_cast<std::size_t>(piece)])
    {
        if (rule->allArticulations)
        {
            forAll = rule;
            continue;
        }
        for (const auto& articulation : rule->articulations)
            if (articulation == name)
                return rule;
    }
    if (name == "choke" || name == "grab")
        return nullptr;
    return forAll;
}

void Chokes::releaseDamper(int index) noexcept
{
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
