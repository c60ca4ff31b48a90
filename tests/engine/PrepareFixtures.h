/*
 * Builds small kits and their sample files from short descriptions. makePiece expands a PieceSpec
 * into one variant with an equal grid of layers and robins for each articulation, and makeKit
 * gathers such pieces with three fixed buses over a temporary folder. The write functions put the
 * files that the specs name into that same folder, and throw if a file can't be written. makePool
 * supplies the sample pool that reads them.
 */
#pragma once

#include "kits/KitModel.h"
#include "sampler/SamplePool.h"
#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Small kits whose samples are WAV files written into a temporary folder, for
// the piece preparation and load queue tests.
namespace halvek::test
{
// Copied field by field into a KitStem by makePiece. The bus is an index into the buses of
// makeKit, so the default of 0 is "close".
struct StemSpec
{
    std::string id;
    int bus = 0;
    bool stereo = false;
    std::string role;
    int far = 0;
};

// The file of (articulation, layer, robin, stem); "" for none.
using FileNamer = std::function<std::string(int, int, int, int)>;

// The counts apply to each articulation: two articulations with 3 layers and 2 robins give 12
// robins, each with one file entry per stem. Both pitches are the same throughout the piece.
struct PieceSpec
{
    std::string id;
    drums::PieceType type = drums::PieceType::other;
    std::vector<StemSpec> stems;
    std::vector<std::string> articulations{"Regular"};
    int layers = 1;
    int robins = 1;
    FileNamer file;
    float layerPitch = 0.0f; // semitones, every layer
    float robinPitch = 0.0f; // cents, every robin
};

inline drums::KitPiece makePiece(const PieceSpec& spec)
{
    drums::KitPiece piece;
    piece.id = spec.id;
    piece.type = spec.type;
    piece.defaultVariant = 0;
    for (const auto& s : spec.stems)
    {
        drums::KitStem stem;
        stem.id = s.id;
        stem.bus = s.bus;
        stem.stereo = s.stereo;
        stem.role = s.role;
        stem.far = s.far;
        piece.stems.push_back(stem);
    }
    drums::KitVariant variant;
    variant.id = "Main";
    for (std::size_t a = 0; a < spec.articulations.size(); ++a)
    {
        drums::KitArticulation articulation;
        articulation.id = spec.articulations[a];
        drums::KitAlteration alteration;
        alteration.id = "C";
        for (int l = 0; l < spec.layers; ++l)
        {
            drums::KitLayer layer;
            // Integer division splits velocities 1 to 127 without gaps or overlaps, since each low
            // is the previous high plus one. Three layers give 1-42, 43-84 and 85-127. Beyond 127
            // layers some ranges would come out empty.
            layer.velocityLow = 1 + l * 127 / spec.layers;
            layer.velocityHigh = (l + 1) * 127 / spec.layers;
            layer.pitch = spec.layerPitch;
            for (int r = 0; r < spec.robins; ++r)
            {
                drums::KitRobin robin;
                robin.pitch = spec.robinPitch;
                // One entry per stem even without a namer, because files are matched to stems by
                // position. The namer gets the indices in the order articulation, layer, robin,
                // stem.
                for (std::size_t s = 0; s < spec.stems.size(); ++s)
                    robin.files.push_back(spec.file ? spec.file(static_cast<int>(a), l, r, static_cast<int>(s)) : "");
                layer.robins.push_back(std::move(robin));
            }
            alteration.layers.push_back(std::move(layer));
        }
        articulation.alterations.push_back(std::move(alteration));
        variant.articulations.push_back(std::move(articulation));
    }
    piece.variants.push_back(std::move(variant));
    return piece;
}

// Buses "close" (mono), "oh" and "room" (stereo); samples in the folder.
inline std::shared_ptr<drums::KitModel> makeKit(const TempDir& dir, const std::vector<PieceSpec>& pieces)
{
    auto kit = std::make_shared<drums::KitModel>();
    kit->samplesPath = dir.path().string();
    // The order matters, as stems refer to buses by index: 0 close, 1 oh, 2 room.
    kit->buses = {{"close", "Close", false, 0.0f}, {"oh", "Overheads", true, 0.0f}, {"room", "Room", true, 0.0f}};
    for (const auto& spec : pieces)
        kit->pieces.push_back(makePiece(spec));
    return kit;
}

// A decaying tone: channels x frames of 16-bit samples at the rate.
inline void writeTone(const TempDir& dir, const std::string& name, int channels, int frames, std::uint32_t rate)
{
    // Throwing here stops a test at the failed write instead of at a puzzling missing sample
    // later.
    if (! fixtures::writeFile(dir.file(name),
                              fixtures::makeWav(fixtures::testTone(channels, frames, 16, 0.8), rate, 16)))
        throw std::runtime_error("cannot write " + name);
}

// A steady sine of the frequency, mono float.
inline void writeSine(const TempDir& dir, const std::string& name, double hz, int frames, std::uint32_t rate)
{
    // The phase is computed from the frame index, so no rounding error builds up over a long file.
    // At 480 Hz and 48000 Hz a period is 100 frames, and frame 25 holds the peak of 0.5.
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * i / rate));
    if (! fixtures::writeFile(dir.file(name), fixtures::makeFloatWav({x}, rate)))
        throw std::runtime_error("cannot write " + name);
}

// A header that declares fine but has no audio to load.
inline void writeHeaderOnly(const TempDir& dir, const std::string& name)
{
    fixtures::WavImage image;
    // A format chunk is the only one added; with no data chunk there are no frames to read.
    image.chunks.push_back(fixtures::fmtChunk(1, 1, 48000, 16));
    if (! fixtures::writeFile(dir.file(name), fixtures::buildWav(image)))
        throw std::runtime_error("cannot write " + name);
}

// Every call makes a separate pool, so tests that each call it do not share one.
inline std::shared_ptr<sampler::SamplePool> makePool()
{
    return std::make_shared<sampler::SamplePool>(sampler::PoolSettings{0, 0.0f, 0});
}
} // namespace halvek::test
