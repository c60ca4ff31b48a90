#pragma once

#include "fx/AudioAsset.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace halvek::sampler
{

// The process-wide audio format manager with the basic formats (WAV, AIFF, FLAC) and Ogg Vorbis; made on first
// use, any thread.
juce::AudioFormatManager& audioFormats();

// A reader on audio file bytes held in memory, which the caller keeps alive while the reader lives, after its
// header was checked against the bytes: none (with the reason in error) for bytes no format recognises, for files
// without frames, with more than 4 channels (more than an impulse response has), with 8, 16, 24 or 32 bits
// neither, with a sample rate outside 1 Hz ... 768 kHz, or claiming more frames than the bytes can hold (coded
// as FLAC, too).
std::unique_ptr<juce::AudioFormatReader> readerForMemory(const void* bytes, std::size_t size,
                                                         std::string* error = nullptr);

// A decoded audio asset: at most 4 channels and 20 seconds, at the wanted rate.
struct LoadedAudioAsset
{
    const std::vector<std::vector<float>>* channels = nullptr;
    std::shared_ptr<const fx::AudioAsset> asset;
    std::string error; // why the asset is empty
};

// Decodes audio file bytes into an asset at `rate`, converting the rate when the file's differs by 0.5 Hz or
// more. Both members are empty, and the error says why, when the bytes cannot be read or when converting them
// would cost far more than the audio they hold is worth. Never on the audio thread.
LoadedAudioAsset loadAudioAsset(const void* bytes, std::size_t size, double rate);

} // namespace halvek::sampler
