#pragma once

#include "platform/Handoff.h"
#include "sampler/PieceSound.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace halvek::sampler
{
// The sound every piece plays, handed from the preparation side to the audio
// thread through one borrowed hand-over per piece. A replaced sound is freed
// once the audio thread has let go of it and no voice holds a use of it.
// Thread contract: publish, installed and releaseRetired on the message (or
// loader) thread; adopt and current on the audio thread.
class PieceSounds
{
public:
    explicit PieceSounds(int pieces);
    ~PieceSounds();

    PieceSounds(const PieceSounds&) = delete;
    PieceSounds& operator=(const PieceSounds&) = delete;

    // Publishes a piece's sound (or none); the previous one retires.
    void publish(int piece, std::unique_ptr<PieceSound> sound);
    // The sound published last for a piece, or null.
    PieceSound* installed(int piece) const noexcept;
    // Frees the retired sounds that nothing uses any more; how many it freed.
    std::size_t releaseRetired();

    // Audio thread: takes every piece's published sound for the chunk.
    void adopt() noexcept;
    // Audio thread: the sound a piece plays in the current chunk, or null.
    PieceSound* current(int piece) const noexcept
    {
        return piece >= 0 && piece < count ? currentSounds[static_cast<std::size_t>(piece)] : nullptr;
    }

private:
    int count = 0;
    std::unique_ptr<platform::Handoff<PieceSound>[]> slots;
    std::vector<PieceSound*> currentSounds;           // audio thread
    std::vector<std::unique_ptr<PieceSound>> retired; // message thread
};
} // namespace halvek::sampler
