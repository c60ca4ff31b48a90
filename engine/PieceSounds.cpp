/*
 * Hands sounds over through one slot per piece: publish puts a sound in, and adopt fetches the
 * slots' pointers into currentSounds for the chunk. Whatever a slot gives back gathers in retired.
 * Only releaseRetired empties that list, so a publish does not itself free the sound it replaced.
 */
#include "engine/PieceSounds.h"

#include <algorithm>

namespace halvek::sampler
{
PieceSounds::PieceSounds(int pieces)
    : count(pieces),
      slots(std::make_unique<platform::Handoff<PieceSound>[]>(static_cast<std::size_t>(std::max(1, pieces)))),
      currentSounds(static_cast<std::size_t>(std::max(0, pieces)), nullptr)
{
}

PieceSounds::~PieceSounds() = default;

void PieceSounds::publish(int piece, std::unique_ptr<PieceSound> sound)
{
    // An index out of range destroys the sound on return, because the parameter owns it.
    if (piece < 0 || piece >= count)
        return;
    auto& slot = slots[static_cast<std::size_t>(piece)];
    if (auto gone = slot.publish(std::move(sound)))
        retired.push_back(std::move(gone));
    slot.collectRetired([&](std::unique_ptr<PieceSound> let) { retired.push_back(std::move(let)); });
}

PieceSound* PieceSounds::installed(int piece) const noexcept
{
    return piece >= 0 && piece < count ? slots[static_cast<std::size_t>(piece)].current() : nullptr;
}

std::size_t PieceSounds::releaseRetired()
{
    for (int p = 0; p < count; ++p)
        slots[static_cast<std::size_t>(p)].collectRetired([&](std::unique_ptr<PieceSound> let)
                                                          { retired.push_back(std::move(let)); });
    // A sound still in use stays in the list and is tried again at the next call.
    return std::erase_if(retired, [](const std::unique_ptr<PieceSound>& sound)
                         { return sound->uses.value.load(std::memory_order_acquire) == 0; });
}

void PieceSounds::adopt() noexcept
{
    for (int p = 0; p < count; ++p)
        currentSounds[static_cast<std::size_t>(p)] = slots[static_cast<std::size_t>(p)].acquire();
}
} // namespace halvek::sampler
