#pragma once

#include "engine/NoteRing.h"
#include "kits/EqDesign.h"
#include "kits/LiveKit.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvek::drums
{
struct KitModel;
}

namespace halvek::sampler
{
class DiskStreamer;
class HitNames;
class LoadPool;
class MixerPass;
class MixState;
class PendingEvents;
class PieceSounds;
class PieceTables;
class SincTable;
struct MixGains;
struct NoteEvent;
struct PieceSound;

// What the voices of an engine use while they render, and nothing more: the
// kit and the engine's rate and chunk, the mixer inputs and gains of the chunk,
// the pending note events, each piece's current sound, equalisers, articulation
// slots and note table, load requests for robins not read yet, and the
// resampling tables of the play or bounce quality.
// Thread contract: built with the engine; setQualities on the message thread; the played notes as their ring
// says; everything else on the audio thread inside the engine's render.
class RenderContext
{
public:
    RenderContext(std::shared_ptr<const drums::KitModel> kit, double sampleRate, int chunkSize, MixerPass& mixer,
                  PendingEvents& pending, PieceSounds& sounds, PieceTables& tables, LoadPool& loads,
                  DiskStreamer* streamer);

    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    // ---- The kit and the layout
    const drums::KitModel& kit() const noexcept { return *kitModel; }
    const std::shared_ptr<const drums::KitModel>& kitShared() const noexcept { return kitModel; }
    double sampleRate() const noexcept { return rate; }
    int chunkSize() const noexcept { return chunk; }
    int pieceCount() const noexcept { return pieces; }
    int busCount() const noexcept;
    int returnCount() const noexcept;
    bool busIsStereo(int b) const noexcept;

    // ---- The mixer of the chunk
    const MixState& mixState() const noexcept;
    const MixGains& gains() const noexcept;
    // Voices add into these; markBusInput tells the bus it had input.
    float* busInput(int b, int side) noexcept;
    void markBusInput(int b) noexcept;
    float* returnDirectSend(int r, int side) noexcept;
    // A stem row (MixGains::mic order) or, after them, a piece row; null while nobody watches it.
    float* meterInput(int row, int side) noexcept;

    // ---- Note events
    // Appends a pending event; false when 256 are already waiting.
    bool schedule(const NoteEvent& event) noexcept;
    // Events that still fit before the pending list is full.
    int pendingRoom() const noexcept;
    // Marks the pending events of a MIDI note as released by its note-off.
    void releasePending(int note) noexcept;
    // The hits played, for the kit page (recorded here, taken on the message thread).
    NoteRing& playedNotes() noexcept { return played; }

    // ---- The pieces
    // The sound a piece plays in the current chunk, or null.
    PieceSound* currentSound(int piece) const noexcept;
    // The distinct articulation ids of the piece's variants: its equaliser slots 1 .. n.
    const std::vector<std::string>& articulationNames(int piece) const noexcept;
    bool readEq(int piece, int slot, int stem, drums::EqFilterSet& out) const noexcept;
    int alterationCount() const noexcept;
    // The numbers of the names on the hits.
    const HitNames& hitNames() const noexcept;
    const drums::NoteTable& noteTable() const noexcept;
    // Asks for a robin that is not loaded yet to be loaded next.
    bool requestLoad(const PieceSound& sound, int articulation, int alteration, int layer, int robin) noexcept;
    // Hits that found their robin not loaded yet (read by the processor's dropout watch).
    std::atomic<std::int32_t> notReady{0};

    // ---- Resampling
    // Message thread: the play and bounce qualities (1 .. 3, clamped) and whether the engine renders offline.
    void setQualities(int playQuality, int bounceQuality, bool nonRealtime);
    // Any thread, lock-free: the bank table for reading at ratio (source frames per output frame), from the
    // bounce set when rendering offline, else the play set.
    const SincTable* sincTableFor(double ratio) const;
    // The read-ahead of samples that play past their heads; null when the pool keeps whole samples.
    DiskStreamer* diskStreamer() const noexcept { return streamer; }

private:
    std::shared_ptr<const drums::KitModel> kitModel;
    double rate;
    int chunk;
    int pieces;
    MixerPass& mixer;
    PendingEvents& pending;
    PieceSounds& sounds;
    PieceTables& tables;
    LoadPool& loads;
    DiskStreamer* streamer;
    NoteRing played;
    std::atomic<int> play{1};
    std::atomic<int> bounce{3};
    std::atomic<bool> offline{false};
};
} // namespace halvek::sampler
