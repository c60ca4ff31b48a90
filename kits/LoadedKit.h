#pragma once

#include "kits/KitModel.h"
#include "sampler/Engine.h"

#include <memory>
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
    // The engine's 2B + 2R + 2 output channels of one chunk each, which the processor block renders into.
    std::vector<std::vector<float>> outputs;
    std::vector<float*> outputPointers;
};
} // namespace halvek::drums
