#pragma once

#include "engine/Engine.h"
#include "engine/SamplePlayer.h"
#include "kits/KitModel.h"
#include "sampler/PieceSound.h"
#include "sampler/SampleData.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace halvek::test
{
// A sample in memory, stored as floats: one vector per channel.
inline std::shared_ptr<sampler::SampleData> memorySample(const std::vector<std::vector<float>>& channels,
                                                         double rate = 48000.0)
{
    auto sample = std::make_shared<sampler::SampleData>();
    sample->sampleRate = rate;
    sample->frames = channels.empty() ? 0 : static_cast<std::int32_t>(channels.front().size());
    sample->channelCount = static_cast<std::int32_t>(channels.size());
    sample->bitsPerSample = 32;
    sample->isFloat = true;
    for (const auto& channel : channels)
        sample->channels.emplace_back(channel.data(), static_cast<std::int32_t>(channel.size()),
                                      sampler::StoredAudio::float32);
    return sample;
}

inline std::shared_ptr<sampler::SampleData> constantSample(float value, int frames, int channels = 1)
{
    return memorySample(std::vector<std::vector<float>>(static_cast<std::size_t>(channels),
                                                        std::vector<float>(static_cast<std::size_t>(frames), value)));
}

inline std::shared_ptr<sampler::SampleData> sineSample(double hz, int frames, double rate = 48000.0)
{
    std::vector<float> wave(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        wave[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * i / rate));
    return memorySample({wave}, rate);
}

// One piece per entry of `stemBuses` (each piece's stems on the given mono buses), a "hit" trigger per piece
// and a mapping that plays piece p from note 36 + p.
inline std::shared_ptr<drums::KitModel> voiceKit(const std::vector<std::vector<int>>& stemBuses, int buses,
                                                 bool stereoBuses = false)
{
    auto kit = std::make_shared<drums::KitModel>();
    for (int b = 0; b < buses; ++b)
        kit->buses.push_back({"b" + std::to_string(b), "Bus", stereoBuses, 0.0f});
    drums::KitMap map;
    map.name = "default";
    for (std::size_t p = 0; p < stemBuses.size(); ++p)
    {
        drums::KitPiece piece;
        piece.id = "p" + std::to_string(p);
        piece.velocityCurve = piece.id;
        piece.type = drums::PieceType::snare;
        for (std::size_t j = 0; j < stemBuses[p].size(); ++j)
        {
            drums::KitStem stem;
            stem.id = "m" + std::to_string(j);
            stem.bus = stemBuses[p][j];
            piece.stems.push_back(stem);
        }
        piece.variants.push_back({});
        piece.variants.back().envelopes.assign(piece.stems.size(), drums::StemEnvelope{});
        kit->pieces.push_back(piece);

        drums::KitTrigger trigger;
        trigger.id = piece.id;
        trigger.piece = static_cast<int>(p);
        trigger.velocityCurve = piece.id;
        trigger.articulation = "Regular";
        kit->triggers.push_back(trigger);
        map.entries.push_back({static_cast<int>(p), {36 + static_cast<int>(p)}});
    }
    kit->mappings.push_back(map);
    return kit;
}

// A sound of one "Regular" articulation, one alteration and one layer over all velocities, with one robin per
// entry of `robins` (each robin's files one per stem).
inline std::unique_ptr<sampler::PieceSound>
soundOf(int piece, const std::vector<std::vector<sampler::PieceSound::FileRef>>& robins)
{
    auto sound = std::make_unique<sampler::PieceSound>();
    sound->piece = piece;
    sound->variant = 0;
    sound->articulations.resize(1);
    sound->articulations[0].id = "Regular";
    sound->articulations[0].alterations.resize(1);
    auto& layer = sound->articulations[0].alterations[0].layers.emplace_back();
    layer.velocityLow = 1;
    layer.velocityHigh = 127;
    for (const auto& files : robins)
        layer.robins.emplace_back().files = files;
    return sound;
}

// Output channels for an engine, `samples` long.
struct EngineOutputs
{
    EngineOutputs(const sampler::Engine& engine, int samples)
        : data(static_cast<std::size_t>(engine.channelCount()),
               std::vector<float>(static_cast<std::size_t>(samples), 0.0f))
    {
        for (auto& channel : data)
            pointers.push_back(channel.data());
    }
    std::vector<float*> at(int offset)
    {
        std::vector<float*> moved;
        for (auto& channel : data)
            moved.push_back(channel.data() + offset);
        return moved;
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// The engine's idle handshake: gains jump to their targets.
inline void takeGains(sampler::Engine& engine)
{
    if (engine.beginParameters())
        engine.acceptParameters({});
}

// Magnitude of one frequency in a signal (Goertzel), normalised so that a sine of amplitude a gives about a.
inline double goertzel(const float* x, int n, double hz, double rate)
{
    const double w = 2.0 * M_PI * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / n;
}
} // namespace halvek::test
