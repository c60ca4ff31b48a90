#pragma once

#include "engine/HitNames.h"
#include "kits/EqDesign.h"
#include "kits/LiveKit.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvek::drums
{
struct KitModel;
}

namespace halvek::sampler
{
// The names of one kit's pieces resolved to numbers once, when the engine is
// built: the articulation slots of each piece's equalisers with their filter
// sets, the round-robin counter slot of every (piece, articulation, alteration)
// and the note table of the selected drum map.
// Thread contract: built with the engine; applyPieceEq and selectMapping on the
// message thread; readEq, eqVersion and the note table from any thread (the
// filter sets under a version count, the note table atomic); the rest is read
// only once built.
class PieceTables
{
public:
    PieceTables(const drums::KitModel& kit, double sampleRate);

    PieceTables(const PieceTables&) = delete;
    PieceTables& operator=(const PieceTables&) = delete;

    // (articulation, alteration) pairs the kit's triggers play on the piece; ("Regular", "C") when none.
    std::vector<std::pair<std::string, std::string>> articulationsFor(int piece) const;
    // The counter slot of a (piece, articulation, alteration), added when new.
    int internArticulation(int piece, const std::string& articulation, const std::string& alteration);
    // The counter slot of a (piece, articulation, alteration); -1 when the kit has none.
    int alterationSlot(int piece, const std::string& articulation, const std::string& alteration) const;
    // The round-robin counter slots: one per (piece, articulation, alteration) of the kit.
    int alterationCount() const noexcept { return static_cast<int>(alterationTable.size()); }
    // The distinct articulation ids of the piece's variants: the piece's equaliser slots 1 .. n.
    const std::vector<std::string>& articulationNames(int piece) const;
    // The numbers of every name a hit can carry.
    const HitNames& hitNames() const noexcept { return hits; }

    // Designs the equaliser slots of a piece: per articulation slot and stem.
    void applyPieceEq(int piece, const std::vector<drums::EqSetting>& eq);
    // Any thread: a consistent copy of one slot's filter set; false for an index out of range.
    bool readEq(int piece, int slot, int stem, drums::EqFilterSet& out) const noexcept;
    std::uint32_t eqVersion(int piece, int slot, int stem) const noexcept;

    // Rebuilds the note table from the kit's mapping (an invalid index leaves every note unmapped).
    void selectMapping(int mappingIndex);
    drums::NoteTable& noteTable() noexcept { return notes; }
    const drums::NoteTable& noteTable() const noexcept { return notes; }
    int mappingIndex() const noexcept { return mapping; }

private:
    struct AlterationKey
    {
        int piece;
        std::string articulation, alteration;
    };
    struct EqSlot
    {
        std::atomic<std::uint32_t> version{0};
        drums::EqFilterSet set;
    };

    const drums::KitModel& kit;
    double rate;
    int numPieces = 0;
    HitNames hits;
    std::vector<std::vector<std::string>> pieceArticulations;
    std::vector<AlterationKey> alterationTable;
    std::vector<std::unique_ptr<EqSlot[]>> eqSlots; // per piece: (articulations + 1) x stems
    drums::NoteTable notes{};
    int mapping = -1;
};
} // namespace halvek::sampler
