/*
 * Fills the shared mixer values from a kit and provides the write bracket around later changes.
 * The microphones of all pieces lie in one flat vector, and each piece stores where its own begin.
 * The bracket works through a sequence counter that is odd during a batch and even otherwise, so a
 * reader that sees an odd or changed number knows its snapshot may be torn.
 */
#include "engine/MixState.h"

#include "kits/KitModel.h"

#include <algorithm>
#include <limits>

namespace halvek::sampler
{
MixState::MixState(const drums::KitModel& kit)
    : pieces(kit.pieces.size()), buses(kit.buses.size()), pieceSendDb(kit.pieces.size() * kit.returns.size()),
      busSendDb(kit.buses.size() * kit.returns.size()), busSendPre(kit.buses.size() * kit.returns.size()),
      returnDb(kit.returns.size()), returns(static_cast<int>(kit.returns.size()))
{
    // Atomics cannot be moved, so the vector cannot grow; the microphones are counted first and
    // allocated at once.
    std::size_t micTotal = 0;
    for (const auto& piece : kit.pieces)
        micTotal += piece.stems.size();
    mics = std::vector<Mic>(micTotal);

    int next = 0;
    for (std::size_t p = 0; p < kit.pieces.size(); ++p)
    {
        const auto& piece = kit.pieces[p];
        // Pieces with 2 and 3 stems get first microphones 0 and 2.
        pieces[p].firstMic = next;
        pieces[p].micCount = static_cast<int>(piece.stems.size());
        for (const auto& stem : piece.stems)
        {
            auto& mic = mics[static_cast<std::size_t>(next++)];
            mic.levelDb.store(storedLevel(stem.volumeDb), std::memory_order_relaxed);
            mic.polarity.store(stem.invert, std::memory_order_relaxed);
            mic.delayMs.store(std::clamp(stem.delayMs, 0.0f, 10.0f), std::memory_order_relaxed);
            mic.bus = stem.bus;
        }
    }
    for (std::size_t b = 0; b < kit.buses.size(); ++b)
        buses[b].pan.store(std::clamp(kit.buses[b].pan, -1.0f, 1.0f), std::memory_order_relaxed);
    // Sends start silent; a stored 0 would mean 0 dB, which is full level.
    const float off = -std::numeric_limits<float>::infinity();
    for (auto& send : pieceSendDb)
        send.store(off, std::memory_order_relaxed);
    for (auto& send : busSendDb)
        send.store(off, std::memory_order_relaxed);
    for (std::size_t r = 0; r < kit.returns.size(); ++r)
        returnDb[r].store(storedLevel(kit.returns[r].volumeDb), std::memory_order_relaxed);
}

float MixState::storedLevel(float db) noexcept
{
    // Written as a negated comparison so that NaN also becomes silence; -60 is silent, -59.9 is
    // kept.
    return ! (db > -60.0f) ? -std::numeric_limits<float>::infinity() : db;
}

void MixState::beginWrite() noexcept
{
    // Only the outermost begin makes the number odd; a nested one would turn it even in the middle
    // of the batch.
    if (nesting++ == 0)
        sequence.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void MixState::endWrite() noexcept
{
    // An end without a begin is ignored, which keeps the counter's parity right.
    if (nesting > 0 && --nesting == 0)
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        sequence.fetch_add(1, std::memory_order_acq_rel);
    }
}
} // namespace halvek::sampler
