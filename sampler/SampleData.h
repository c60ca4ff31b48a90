#pragma once

#include "sampler/SamplesFile.h"
#include "sampler/StoredAudio.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvek::sampler
{
// One loaded sample: its head in memory, one stored channel per channel, and
// what streaming the rest needs. Immutable once built and shared; the audio
// thread and the disk read-ahead read it without locks.
struct SampleData
{
    double sampleRate = 0;
    std::int32_t frames = 0; // playable length, after the tail trim
    std::vector<StoredAudio> channels;
    std::string name;            // the WAV file's path, or the name a packed sample was asked for
    std::int64_t dataOffset = 0; // WAV: file offset of the data chunk's payload; packed: 0
    std::int32_t channelCount = 0;
    std::int32_t bitsPerSample = 0;
    bool isFloat = false;
    // WAV: the file's size and modification time; packed: the entry's stamps.
    std::uint64_t stampA = 0;
    std::int64_t stampB = 0;
    std::shared_ptr<const SamplesFile> store;  // packed only
    const SamplesFile::Entry* entry = nullptr; // packed only, inside `store`
    std::shared_ptr<const void> headMemory;    // owner of the memory packed heads were cut from
    std::shared_ptr<const SampleData> source;  // a view keeps its shared sample alive

    // A sample reading the shared sample's memory: same facts, channels that
    // point into it, and `source` holding it.
    static std::shared_ptr<SampleData> viewOf(const std::shared_ptr<const SampleData>& shared);
};
} // namespace halvek::sampler
