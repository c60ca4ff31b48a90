/*
 * Gives rendering voices one narrow way to the engine's parts: mixer questions go to the mixer
 * pass, note events to the pending list, and sounds, name numbers, equalisers and the note table
 * to the piece objects, whose answers come back unchanged. A few methods do work of their own:
 * requestLoad turns away takes that need no load, setQualities clamps and publishes three atomics,
 * and sincTableFor reads them to choose a table. The parts are held by reference or raw pointer
 * and must outlive this object, while the kit is kept alive by a shared pointer.
 */
#include "engine/RenderContext.h"

#include "engine/MixerPass.h"
#include "engine/PendingEvents.h"
#include "engine/PieceSounds.h"
#include "engine/PieceTables.h"
#include "kits/KitModel.h"
#include "sampler/DiskStreamer.h"
#include "sampler/LoadPool.h"
#include "sampler/SincTable.h"

#include <algorithm>

namespace halvek::sampler
{
// The piece count is read through kitModel rather than the moved-from parameter, which works
// because the class declares kitModel before pieces. The kit must not be null, as it is
// dereferenced here.
RenderContext::RenderContext(std::shared_ptr<const drums::KitModel> kit, double sampleRate, int chunkSize,
                             MixerPass& mixerPass, PendingEvents& pendingEvents, PieceSounds& pieceSounds,
                             PieceTables& pieceTables, LoadPool& loadPool, DiskStreamer* diskStreamer)
    : kitModel(std::move(kit)), rate(sampleRate), chunk(chunkSize), pieces(static_cast<int>(kitModel->pieces.size())),
      mixer(mixerPass), pending(pendingEvents), sounds(pieceSounds), tables(pieceTables), loads(loadPool),
      streamer(diskStreamer)
{
}

int RenderContext::busCount() const noexcept
{
    return mixer.busCount();
}

int RenderContext::returnCount() const noexcept
{
    return mixer.returnCount();
}

bool RenderContext::busIsStereo(int b) const noexcept
{
    return mixer.busIsStereo(b);
}

const MixState& RenderContext::mixState() const noexcept
{
    return mixer.mixState();
}

const MixGains& RenderContext::gains() const noexcept
{
    return mixer.gains();
}

float* RenderContext::busInput(int b, int side) noexcept
{
    return mixer.busInput(b, side);
}

void RenderContext::markBusInput(int b) noexcept
{
    mixer.markBusInput(b);
}

float* RenderContext::returnDirectSend(int r, int side) noexcept
{
    return mixer.returnDirectSend(r, side);
}

float* RenderContext::meterInput(int row, int side) noexcept
{
    return mixer.meterInput(row, side);
}

bool RenderContext::schedule(const NoteEvent& event) noexcept
{
    return pending.schedule(event);
}

int RenderContext::pendingRoom() const noexcept
{
    return pending.room();
}

void RenderContext::releasePending(int note) noexcept
{
    pending.releaseNote(note);
}

PieceSound* RenderContext::currentSound(int piece) const noexcept
{
    return sounds.current(piece);
}

const HitNames& RenderContext::hitNames() const noexcept
{
    return tables.hitNames();
}

const std::vector<std::string>& RenderContext::articulationNames(int piece) const noexcept
{
    return tables.articulationNames(piece);
}

bool RenderContext::readEq(int piece, int slot, int stem, drums::EqFilterSet& out) const noexcept
{
    return tables.readEq(piece, slot, stem, out);
}

int RenderContext::alterationCount() const noexcept
{
    return tables.alterationCount();
}

const drums::NoteTable& RenderContext::noteTable() const noexcept
{
    return tables.noteTable();
}

bool RenderContext::requestLoad(const PieceSound& sound, int articulation, int alteration, int layer,
                                int robin) noexcept
{
    // The four indices are used unchecked, so the caller must pass ones that exist in this sound;
    // a negative one would become a huge index in the cast.
    const auto& take = sound.articulations[static_cast<std::size_t>(articulation)]
                           .alterations[static_cast<std::size_t>(alteration)]
                           .layers[static_cast<std::size_t>(layer)]
                           .robins[static_cast<std::size_t>(robin)];
    // No load job, no loaded flag or a flag already set means there is nothing to ask for, and the
    // pool is left alone.
    if (take.loadJob < 0 || ! take.loadedFlag.exists() || take.loadedFlag.ready())
        return false;
    return loads.request(take.loadJob);
}

void RenderContext::setQualities(int playQuality, int bounceQuality, bool nonRealtime)
{
    // Out-of-range qualities are pulled in, so 0 is stored as 1 and 5 as 3. The three stores are
    // separate and relaxed: a reader in between may pair an old quality with the new mode, but
    // each value it sees is valid by itself.
    play.store(std::clamp(playQuality, 1, 3), std::memory_order_relaxed);
    bounce.store(std::clamp(bounceQuality, 1, 3), std::memory_order_relaxed);
    offline.store(nonRealtime, std::memory_order_relaxed);
    // A bounce must not lose streamed samples to the disk.
    if (streamer != nullptr)
        streamer->setOffline(nonRealtime);
}

const SincTable* RenderContext::sincTableFor(double ratio) const
{
    // Until setQualities is called, the defaults apply: not offline, hence play quality 1.
    const int quality = offline.load(std::memory_order_relaxed) ? bounce.load(std::memory_order_relaxed)
                                                                : play.load(std::memory_order_relaxed);
    return SincTable::pick(quality, ratio);
}
} // namespace halvek::sampler
