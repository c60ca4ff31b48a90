#include "sampler/AudioAssets.h"

#include "sampler/Resampler.h"

#include <algorithm>
#include <cmath>

namespace halvek::sampler
{
namespace
{
constexpr int maxChannels = 4;
constexpr double maxSeconds = 20.0;
constexpr double lowestRate = 1.0;
constexpr double highestRate = 768000.0;
} // namespace

juce::AudioFormatManager& audioFormats()
{
    static juce::AudioFormatManager* manager = []
    {
        auto* made = new juce::AudioFormatManager();
        made->registerBasicFormats();
        return made;
    }();
    return *manager;
}

std::unique_ptr<juce::AudioFormatReader> readerForMemory(const void* bytes, std::size_t size)
{
    if (bytes == nullptr || size == 0)
        return nullptr;
    auto stream = std::make_unique<juce::MemoryInputStream>(bytes, size, false);
    std::unique_ptr<juce::AudioFormatReader> reader(audioFormats().createReaderFor(std::move(stream)));
    if (reader == nullptr)
        return nullptr;
    // A damaged header can claim any rate; a rate outside what audio files use would make the frame cap (rate x
    // 20 s) meaningless, so such a file is refused before anything is allocated for it.
    const double rate = reader->sampleRate;
    if (! (rate >= lowestRate && rate <= highestRate) || reader->lengthInSamples < 1 || reader->numChannels < 1)
        return nullptr;
    return reader;
}

LoadedAudioAsset loadAudioAsset(const void* bytes, std::size_t size, double rate)
{
    const auto reader = readerForMemory(bytes, size);
    if (reader == nullptr)
        return {};
    const int channels = std::min((int)reader->numChannels, maxChannels);
    const auto frames = std::min(reader->lengthInSamples, (juce::int64)(reader->sampleRate * maxSeconds));

    std::vector<std::vector<float>> decoded((size_t)channels, std::vector<float>((size_t)frames, 0.0f));
    std::vector<float*> pointers;
    for (auto& channel : decoded)
        pointers.push_back(channel.data());
    // Channels past the fourth are never decoded (nor given room: a damaged header may claim thousands).
    if (! reader->read(pointers.data(), channels, 0, (int)frames))
        return {};

    auto asset = std::make_shared<fx::AudioAsset>();
    if (std::abs(reader->sampleRate - rate) < 0.5)
        asset->channels = std::move(decoded);
    else if (convertAssetRate(channels, reader->sampleRate, rate, decoded))
        asset->channels = std::move(decoded);
    else
        asset->channels.assign((size_t)channels, {});
    LoadedAudioAsset result;
    result.channels = &asset->channels;
    result.asset = std::move(asset);
    return result;
}

} // namespace halvek::sampler
