#pragma once

#include "fx/AudioAsset.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace halvek::sampler
{

// The process-wide audio format manager with the basic formats; made on first use, any thread.
juce::AudioFormatManager& audioFormats();

// A reader on audio file bytes held in memory, which the caller keeps alive while the reader lives. None for bytes
// no format recognises and for files without frames or channels, or with a sample rate outside 1 Hz ... 768 kHz.
std::unique_ptr<juce::AudioFormatReader> readerForMemory(const void* bytes, std::size_t size);

// A decoded audio asset: at most 4 channels and 20 seconds, at the wanted rate.
struct LoadedAudioAsset
{
    const std::vector<std::vector<float>>* channels = nullptr;
    std::shared_ptr<const fx::AudioAsset> asset;
};

// Decodes audio file bytes into an asset at `rate`, converting the rate when the file's differs by 0.5 Hz or
// more. Both members are empty when the bytes cannot be read. Never on the audio thread.
LoadedAudioAsset loadAudioAsset(const void* bytes, std::size_t size, double rate);

} // namespace halvek::sampler
