// A sample pool that takes a WAV file's facts from the kit's load cache: the facts come from the input (a damaged
// or foreign cache file may say anything of a file whose stamp it knows), the file's bytes after them; the head is
// read as the cache says and the rest streamed from the disk.
#include "FuzzInput.h"
#include "platform/FileHelpers.h"
#include "sampler/DiskStreamer.h"
#include "sampler/LoadCache.h"
#include "sampler/SampleData.h"
#include "sampler/SamplePool.h"

#include <cstring>
#include <stdexcept>

using namespace halvek;

namespace
{
template <typename T> T take(std::string_view& bytes)
{
    T value{};
    const auto n = std::min(sizeof(T), bytes.size());
    std::memcpy(&value, bytes.data(), n);
    bytes.remove_prefix(n);
    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    drums::LoadCache::Entry facts;
    facts.sampleRate = take<double>(bytes);
    facts.frames = take<std::int32_t>(bytes);
    facts.channels = take<std::int32_t>(bytes);
    facts.bits = take<std::int32_t>(bytes);
    facts.isFloat = (take<std::uint8_t>(bytes) & 1) != 0;
    facts.dataOffset = take<std::int64_t>(bytes);
    const auto path = fuzz::scratchFile("Kick.wav", bytes);
    const auto stamp = detail::fileStamp(path);
    if (! stamp)
        return 0;
    facts.size = stamp->size;
    facts.modified = stamp->modified;

    drums::LoadCache cache((fuzz::scratchFolder() / "pool.cache").string());
    cache.put(path, facts);
    sampler::SamplePool pool({1, 90.0f, 64}, &cache);
    std::shared_ptr<sampler::SampleData> sample;
    try
    {
        sample = pool.get(path);
    }
    catch (const std::runtime_error& e)
    {
        fuzz::report(e.what());
        return 0;
    }
    fuzz::report(std::to_string(sample->frames) + " frames, as the " +
                 (sample->frames == facts.frames && sample->dataOffset == facts.dataOffset ? "cache" : "file") +
                 " says");
    const int head = sample->channels.empty() ? 0 : std::min(sample->channels.front().frames, sample->frames);
    if (sample->frames <= head)
        return 0;
    sampler::DiskStreamer streamer(1, true);
    const auto index = streamer.claimSlot();
    if (index < 0 || ! streamer.openFor(index, *sample, 2, head))
        return 0;
    float out[256];
    const int count = std::min(256, sample->frames - head);
    streamer.readRing(streamer.slot(index), 0, head, count, out);
    streamer.readRing(streamer.slot(index), 1, head, count, out);
    streamer.close(index);
    return 0;
}
