#pragma once

#include "engine/NaturalSlot.h"
#include "sampler/PieceSound.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace halvek::drums
{
struct KitModel;
struct KitPiece;
} // namespace halvek::drums

namespace halvek::sampler
{
class DiskStreamer;
class NaturalPlayer;
struct MeasuringWork;

// The natural model of a kick, snare or tom: its channels, the slot layer of
// every velocity layer, and the slot holding a decay description per take,
// from the kit's analysis when it fits the sound, else measured from the samples.
class NaturalPiece
{
public:
    NaturalPiece(const drums::KitModel& kit, int piece, const PieceSound& sound, double rate, DiskStreamer* streams,
                 TableChooser chooser);
    ~NaturalPiece();

    // Audio thread: every voice of the player with the tag that is not releasing yet starts its release.
    void releaseTag(int tag) noexcept;

    std::vector<std::pair<std::int32_t, std::int32_t>> channels; // (stem, side)
    std::vector<std::vector<std::vector<std::int32_t>>> layerIndex;
    Slot::Settings settings;
    double pitch = 0.0;
    std::unique_ptr<Slot> slot;
    bool measured = false;
    std::unique_ptr<NaturalPlayer> player; // plays the slot's takes; audio thread only

    // The piece's decay descriptions and pitch as a kit's analysis stores them (fingerprint left 0).
    PieceFacts facts() const;

    static double tomPitch(const PieceSound& sound, const drums::KitPiece& piece);
    std::shared_ptr<const Cell> cell(const PieceSound::Robin& robin) const;
    std::vector<ChannelSource> channelSources(const PieceSound::Robin& robin) const;

private:
    // The take's audio as the cell holds it, in the work area (its channels pointing into the area's renderings).
    void renderTake(const PieceSound::Robin& robin, MeasuringWork& work) const;
    // Every file of the robin is there and plays at most 4 times its speed: its takes can play from the files.
    static bool playsFromFiles(const PieceSound::Robin& robin);
    // The frames of the take at the engine rate that the heads of its streaming files hold (the least of them); 0
    // when none of them streams.
    static std::int32_t headFrames(const PieceSound::Robin& robin);
};

// The slot settings of a piece with the given natural channels and pitch.
Slot::Settings naturalSettings(const drums::KitModel& kit, int piece,
                               const std::vector<std::pair<std::int32_t, std::int32_t>>& channels, double pitch);

} // namespace halvek::sampler
