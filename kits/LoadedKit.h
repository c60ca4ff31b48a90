#pragma once

#include "engine/EngineFeeds.h"
#include "kits/KitModel.h"
#include "sampler/Engine.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvek::drums
{
// One loaded kit: its parsed description, its render engine and the engine's
// output channels. Built on a loader thread, handed to the audio thread whole
// and released later, never on the audio thread.
struct LoadedKit
{
    LoadedKit(std::string kitPath, std::shared_ptr<const KitModel> kitModel, std::unique_ptr<sampler::Engine> kitEngine)
        : path(std::move(kitPath)), model(std::move(kitModel)), engine(std::move(kitEngine))
    {
        const auto channels = static_cast<std::size_t>(engine->channelCount());
        outputs.assign(channels, std::vector<float>(static_cast<std::size_t>(engine->chunkSize()), 0.0f));
        for (auto& channel : outputs)
            outputPointers.push_back(channel.data());
    }

    std::string path;
    std::shared_ptr<const KitModel> model;
    std::unique_ptr<sampler::Engine> engine;
    // The velocity curves the tweaks want per piece and those the engine has; the processor block pushes them.
    CurveFeed curves{static_cast<int>(model ? model->pieces.size() : 0)};
    // The engine's 2B + 2R + 2 output channels of one chunk each, which the processor block renders into.
    std::vector<std::vector<float>> outputs;
    std::vector<float*> outputPointers;

    // Effect modules prepared ahead of the mixer graph, by type id; guarded by `mutex`, which the
    // message thread only ever try-locks.
    std::mutex mutex;
    std::map<std::string, std::vector<std::unique_ptr<fx::Module>>> prewarmed;
};

// Creates and prepares one module per insert of the kit's chains (types the catalogue lacks are skipped)
// and swaps them in as the kit's prewarmed modules. Loader or release thread.
void prewarmEffects(LoadedKit& kit, int blockSize);
// Message thread: a prewarmed module of the type, taken from the back of its list; null when the list is
// empty or the kit's mutex is busy.
std::unique_ptr<fx::Module> takePrewarmed(LoadedKit& kit, const std::string& type);
} // namespace halvek::drums
