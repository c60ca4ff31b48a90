/*
 * Builds a small in-memory kit and hand-made voices so that the stop logic can run without an
 * engine. The constructor fills the kit and its sounds, start() adds voices to the active list,
 * and tables() hands that list and the per-piece history slots out as spans for the code under
 * test to change. A test then reads the voices' fades, flags and damper numbers. Pieces are
 * addressed by index, so the order of the addPiece calls has to match the Piece enum.
 */
#pragma once

#include "engine/Chokes.h"
#include "kits/KitModel.h"
#include "sampler/PieceSound.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvek::test
{
// A sample voice with the members the stop logic reads and writes.
struct ChokeVoice
{
    struct Fade
    {
        int steps = -1;
        float gain = 1.0f;
        float step = 0.0f;

        void shortenTo(int length)
        {
            // A negative count means no fade is running. A new length replaces a longer fade but
            // leaves a shorter or equal one alone: 240 takes over from 1440, while asking for 1440
            // leaves a fade of 10 as it is. The step is measured from the current gain so that it
            // reaches zero after length steps, so length has to be above zero.
            if (steps < 0 || steps > length)
            {
                steps = length;
                step = gain / static_cast<float>(length);
            }
        }
    };

    const sampler::PieceSound* sound = nullptr;
    int piece = -1;
    int fileCount = 0;
    std::array<int, 6> channels{};
    float gain = 1.0f;
    bool marked = false;
    bool companion = false;
    bool released = false;
    int maskCount = 0;
    int damper = -1;
    int articulation = -1;
    std::int64_t position = 0;
    Fade closeFade, farFade;
};

// A kit of a snare (close and overhead stems), a hi-hat (close, overhead and
// room stems), a ride and a crash (one close stem each), with piece sounds
// whose articulations are named as given.
struct ChokeKit
{
    enum Piece
    {
        snare = 0,
        hihat = 1,
        ride = 2,
        crash = 3
    };

    std::shared_ptr<drums::KitModel> kit = std::make_shared<drums::KitModel>();
    std::vector<sampler::PieceSound> sounds;
    // Owns the voices. Each is a separate allocation, so the pointers in active and the references
    // start() returned stay valid while this vector grows.
    std::vector<std::unique_ptr<ChokeVoice>> pool;
    std::vector<ChokeVoice*> active;
    std::vector<ChokeVoice*> lastHistory;

    ChokeKit()
    {
        kit->buses = {{"kit", "Kit", true, 0.0f}, {"oh", "Overheads", true, 0.0f}, {"room", "Room", true, 0.0f}};
        addPiece("snare", drums::PieceType::snare, {"", "oh"}, {"Regular", "Rimshot"});
        addPiece("hihat", drums::PieceType::hihat, {"", "oh", "room"},
                 {"Closed", "Open", "HalfOpen2", "FootCircus", "Foot", "Op", "PedalOpen"});
        addPiece("ride", drums::PieceType::ride, {""}, {"Bow", "Bell", "Crashed"});
        addPiece("crash", drums::PieceType::cymbal, {""}, {"Regular", "ChokeLong", "ChokeShort", "Choke", "Edge"});
        lastHistory.assign(kit->pieces.size(), nullptr);
    }

    void addPiece(const std::string& id, drums::PieceType type, const std::vector<std::string>& roles,
                  const std::vector<std::string>& articulations)
    {
        drums::KitPiece piece;
        piece.id = id;
        piece.type = type;
        for (const auto& role : roles)
        {
            drums::KitStem stem;
            stem.id = role.empty() ? "close" : role;
            stem.role = role;
            stem.bus = role == "oh" ? 1 : role == "room" ? 2 : 0;
            stem.far = role.empty() ? 0 : 1;
            piece.stems.push_back(stem);
        }
        kit->pieces.push_back(piece);
        sampler::PieceSound sound;
        sound.piece = static_cast<int>(kit->pieces.size()) - 1;
        for (const auto& name : articulations)
            sound.articulations.push_back({name, {}, sampler::articulationTraits(name)});
        sounds.push_back(std::move(sound));
    }

    int articulation(int piece, const std::string& name) const
    {
        const auto& list = sounds[static_cast<std::size_t>(piece)].articulations;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].id == name)
                return static_cast<int>(i);
        return -1;
    }

    // An active voice of the piece, one mono file per stem.
    ChokeVoice& start(int piece, const std::string& name, float gain = 1.0f)
    {
        auto voice = std::make_unique<ChokeVoice>();
        // Points into the sounds vector, whose elements may move when a piece is added. The
        // constructor therefore adds its pieces before a voice can start.
        voice->sound = &sounds[static_cast<std::size_t>(piece)];
        voice->piece = piece;
        voice->articulation = articulation(piece, name);
        voice->gain = gain;
        voice->fileCount = static_cast<int>(kit->pieces[static_cast<std::size_t>(piece)].stems.size());
        voice->channels.fill(1);
        // Earlier voices have played longer.
        for (ChokeVoice* v : active)
            v->position += 100;
        // Added after the loop, so the new voice itself stays at 0: three starts leave the
        // positions 200, 100 and 0.
        pool.push_back(std::move(voice));
        active.push_back(pool.back().get());
        return *pool.back();
    }

    sampler::VoiceTables<ChokeVoice> tables()
    {
        // The spans show the vectors as they are now, so take them again after start(), which may
        // move the storage of active.
        return {std::span<ChokeVoice* const>(active.data(), active.size()),
                std::span<ChokeVoice*>(lastHistory.data(), lastHistory.size())};
    }
};

// A robin with the same band balance on every one of its channels.
inline sampler::PieceSound::Robin robinWith(const std::array<float, 4>& bands, int channels)
{
    sampler::PieceSound::Robin robin;
    robin.bandMean = bands;
    robin.bands.assign(static_cast<std::size_t>(channels), bands);
    return robin;
}

inline float toDb(float gain)
{
    return 20.0f * std::log10(gain);
}
} // namespace halvek::test
