/*
 * Builds a kit's lookup tables once and then serves them by index: a slot number per piece,
 * articulation and alteration, a trigger per MIDI note, and filter sets per piece, articulation
 * and stem. The constructor fills them in an order that matters, since the filter rows are laid
 * out by the articulation names gathered just before. Later changes come through selectMapping,
 * which rewrites the atomic note entries, and applyPieceEq, which rewrites filter sets under a
 * version counter that readEq checks to get a whole set.
 */
#include "engine/PieceTables.h"

#include "kits/KitModel.h"

#include <algorithm>

namespace halvek::sampler
{
PieceTables::PieceTables(const drums::KitModel& model, double sampleRate)
    : kit(model), rate(sampleRate), numPieces(static_cast<int>(model.pieces.size())), hits(model)
{
    pieceArticulations.assign(static_cast<std::size_t>(numPieces), {});
    for (int p = 0; p < numPieces; ++p)
    {
        const auto& piece = kit.pieces[static_cast<std::size_t>(p)];
        auto& names = pieceArticulations[static_cast<std::size_t>(p)];
        for (const auto& variant : piece.variants)
            for (const auto& articulation : variant.articulations)
            {
                // Names are kept once, in the order first met across all variants; that position
                // decides the articulation's filter row.
                if (std::find(names.begin(), names.end(), articulation.id) == names.end())
                    names.push_back(articulation.id);
                for (const auto& alteration : articulation.alterations)
                    internArticulation(p, articulation.id, alteration.id);
            }
        // A user piece also gets slots for the pairs its triggers ask for, even where no variant
        // declares them.
        if (piece.type == drums::PieceType::user)
            for (const auto& [articulation, alteration] : articulationsFor(p))
                internArticulation(p, articulation, alteration);

        // Row 0 is the piece's general setting and row i + 1 belongs to name i. With 2 names and 3
        // stems there are 9 entries, and the second name's stem 1 is at 2 * 3 + 1 = 7.
        const std::size_t slots = (names.size() + 1) * std::max<std::size_t>(1, piece.stems.size());
        eqSlots.push_back(std::make_unique<EqSlot[]>(slots));
        // Needs the array pushed just above, which it indexes by piece.
        applyPieceEq(p, piece.eq);
    }
    for (auto& entry : notes)
        entry.store(-1, std::memory_order_relaxed);
    if (! kit.mappings.empty())
        selectMapping(0);
}

std::vector<std::pair<std::string, std::string>> PieceTables::articulationsFor(int piece) const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& trigger : kit.triggers)
        for (const auto& layer : trigger.layers)
            if (layer.piece == piece)
            {
                std::pair<std::string, std::string> pair{layer.articulation, layer.alteration};
                if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
                    pairs.push_back(std::move(pair));
            }
    // The result is never empty: a piece that no trigger layer plays gets this one pair.
    if (pairs.empty())
        pairs.emplace_back("Regular", "C");
    return pairs;
}

int PieceTables::alterationSlot(int piece, const std::string& articulation, const std::string& alteration) const
{
    for (std::size_t k = 0; k < alterationTable.size(); ++k)
        if (alterationTable[k].piece == piece && alterationTable[k].articulation == articulation &&
            alterationTable[k].alteration == alteration)
            return static_cast<int>(k);
    return -1;
}

// Appends only when the triple is new, so slot numbers given out earlier stay valid.
int PieceTables::internArticulation(int piece, const std::string& articulation, const std::string& alteration)
{
    if (const int slot = alterationSlot(piece, articulation, alteration); slot >= 0)
        return slot;
    alterationTable.push_back({piece, articulation, alteration});
    return static_cast<int>(alterationTable.size()) - 1;
}

const std::vector<std::string>& PieceTables::articulationNames(int piece) const
{
    return pieceArticulations[static_cast<std::size_t>(piece)];
}

void PieceTables::selectMapping(int mappingIndex)
{
    mapping = mappingIndex;
    for (auto& entry : notes)
        entry.store(-1, std::memory_order_relaxed);
    // An index out of range leaves every note without a trigger, as the table is already cleared.
    if (mappingIndex < 0 || mappingIndex >= static_cast<int>(kit.mappings.size()))
        return;
    // A note listed by several entries keeps the trigger of the last one.
    for (const auto& entry : kit.mappings[static_cast<std::size_t>(mappingIndex)].entries)
        for (int note : entry.notes)
            if (note >= 0 && note <= 127)
                notes[static_cast<std::size_t>(note)].store(entry.trigger, std::memory_order_relaxed);
}

void PieceTables::applyPieceEq(int piece, const std::vector<drums::EqSetting>& eq)
{
    // An empty list keeps the filters as they are.
    if (piece < 0 || piece >= numPieces || eq.empty())
        return;
    const auto& kitPiece = kit.pieces[static_cast<std::size_t>(piece)];
    const auto& names = pieceArticulations[static_cast<std::size_t>(piece)];
    const std::size_t stems = kitPiece.stems.size();
    for (std::size_t e = 0; e <= names.size(); ++e)
    {
        // The first setting applies unless a later one lists the articulation; the earliest such
        // match wins.
        const drums::EqSetting* setting = &eq.front();
        if (e > 0)
            for (std::size_t k = 1; k < eq.size(); ++k)
                if (std::find(eq[k].articulations.begin(), eq[k].articulations.end(), names[e - 1]) !=
                    eq[k].articulations.end())
                {
                    setting = &eq[k];
                    break;
                }
        for (std::size_t s = 0; s < stems; ++s)
        {
            // Computed before the version turns odd, so that readers wait for the copy only.
            const auto set = drums::stemFilters(*setting, kitPiece.stems[s].id, rate);
            auto& slot = eqSlots[static_cast<std::size_t>(piece)][e * stems + s];
            // Odd while the copy is in progress, so a reader can tell a torn set.
            slot.version.fetch_add(1, std::memory_order_acq_rel);
            slot.set = set;
            slot.version.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

bool PieceTables::readEq(int piece, int slot, int stem, drums::EqFilterSet& out) const noexcept
{
    if (piece < 0 || piece >= numPieces)
        return false;
    const auto stems = static_cast<int>(kit.pieces[static_cast<std::size_t>(piece)].stems.size());
    const auto slots = static_cast<int>(pieceArticulations[static_cast<std::size_t>(piece)].size()) + 1;
    if (slot < 0 || slot >= slots || stem < 0 || stem >= stems)
        return false;
    const auto& entry = eqSlots[static_cast<std::size_t>(piece)][static_cast<std::size_t>(slot * stems + stem)];
    for (;;)
    {
        const auto before = entry.version.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        // Only the sections in use: the rest are never run.
        out.count = entry.set.count;
        // The count may come from a half-written set, so the clamp keeps the copy within the array
        // until the version check rejects it.
        const int used = std::clamp(out.count, 0, drums::EqFilterSet::maxStages);
        std::copy_n(entry.set.stages.begin(), used, out.stages.begin());
        // Keeps the copy ahead of the second version read. If the version was 4 before and is 6
        // now, a write came between and the loop copies again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (entry.version.load(std::memory_order_relaxed) == before)
            return true;
    }
}

// Checks no ranges, unlike readEq, so the indices must be valid. Each applied set raises the value
// by two, which lets a caller notice a change without copying the filters.
std::uint32_t PieceTables::eqVersion(int piece, int slot, int stem) const noexcept
{
    const auto stems = static_cast<int>(kit.pieces[static_cast<std::size_t>(piece)].stems.size());
    return eqSlots[static_cast<std::size_t>(piece)][static_cast<std::size_t>(slot * stems + stem)].version.load();
}
} // namespace halvek::sampler
