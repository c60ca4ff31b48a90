#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvek::fx
{
class Module;
}

namespace halvek::sampler
{
class MeterBank;
class NoteRing;
struct PieceSound;
} // namespace halvek::sampler

namespace halvek::drums
{
struct KitModel;

// The note -> trigger table of a render engine: a trigger index per MIDI note, or -1. The message thread
// writes it one entry at a time without a lock; the audio thread reads single entries, so a note-on seen
// during a rewrite gets either the old or the new trigger of its note.
using NoteTable = std::array<std::atomic<std::int32_t>, 128>;

// A piece sound made by the user-sample builder with its peak overview (the largest absolute sample of
// every 256 frames of the first take).
struct UserSound
{
    std::unique_ptr<sampler::PieceSound> sound;
    std::vector<float> overview;
};

// What the kit-side facade reads and asks of the kit that plays now: its description, how it was loaded,
// and its render engine's piece sounds and note table. The kit host's loaded kit provides it.
// Thread contract: message thread, except prepare and makeUserSound, which run on one variant worker
// at a time while the audio thread plays the same engine.
class LiveKit
{
public:
    virtual ~LiveKit() = default;

    virtual const KitModel& model() const = 0;
    // The kit file or description path it was loaded from.
    virtual const std::string& path() const = 0;
    // Index of the kit's default mapping in model().mappings; -1 (or out of range) for none.
    virtual int defaultMapping() const = 0;
    // The variant index each piece was loaded with (-1 none).
    virtual const std::vector<int>& variantIndexes() const = 0;
    // Bus index of each microphone channel of the piece, in channel order, as the engine routes it;
    // negative for a channel without a bus.
    virtual std::vector<int> micBuses(int piece) const = 0;
    virtual NoteTable& noteTable() = 0;
    // The engine's peak and RMS meters per channel row.
    virtual sampler::MeterBank& meters() = 0;
    // The hits its engine played, oldest first; the kit page's tick takes them.
    virtual sampler::NoteRing& playedNotes() = 0;
    // The effect its engine runs for an insert's instance id; null when none.
    virtual fx::Module* effectInstance(std::uint64_t id) const = 0;

    // Worker thread; throws on failure. The sound of one variant, analysis off.
    virtual std::unique_ptr<sampler::PieceSound> prepare(int piece, int variant) = 0;
    // Worker thread; throws on failure. The sound of a user's own sample file for a piece.
    virtual UserSound makeUserSound(int piece, const std::string& path) = 0;
    // Publishes a piece's sound for the audio thread; null silences the piece. The engine retires the
    // sound it replaces and frees it once no voice uses it.
    virtual void install(int piece, std::unique_ptr<sampler::PieceSound> sound) = 0;
    // The sound published last for a piece (null for none), as the message thread sees it: its robins' loaded
    // flags tell which samples the engine still reads in the background.
    virtual const sampler::PieceSound* installedSound(int /*piece*/) const { return nullptr; }
    // Whether the engine still reads samples in the background (false once it has read all, or stopped).
    virtual bool readingSamples() const { return false; }
};
} // namespace halvek::drums
