#include "sampler/AudioAssets.h"

#include "sampler/OggVorbisFormat.h"
#include "sampler/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace halvek::sampler
{
namespace
{
constexpr int maxChannels = 4;
constexpr double maxSeconds = 20.0;
constexpr double lowestRate = 1.0;
constexpr double highestRate = 768000.0;
// Converting the rate may cost this many multiply-adds, plus so many per sample the file holds, counting no more
// samples than it has bytes: a file of a few bytes at an odd rate would otherwise keep the converter busy as long
// as twenty seconds of real audio do, and a compressed file may claim hundreds of thousands of frames per byte.
constexpr double conversionWorkBase = 67108864.0;
constexpr double conversionWorkPerSample = 16384.0;
// A FLAC frame holds at most this many frames of audio.
constexpr juce::int64 flacMostFramesPerFrame = 65535;
// A Vorbis packet gives at most 4096 frames and takes at least a byte and its lacing byte, besides its share of
// the page header.
constexpr juce::int64 vorbisMostFramesPerByte = 2048;

std::string tooManyChannels(unsigned channels)
{
    return std::to_string(channels) + " channels; an impulse response has at most " + std::to_string(maxChannels);
}

// A file in memory read as the framework's streams read it: 0 past the end.
struct FileBytes
{
    const unsigned char* data;
    std::size_t size;

    bool has(std::uint64_t at, const char* id) const { return at + 4 <= size && std::memcmp(data + at, id, 4) == 0; }
    std::uint64_t read(std::uint64_t at, int width, bool bigEndian) const
    {
        std::uint64_t value = 0;
        if (at + (std::uint64_t)width > size)
            return value;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | data[at + (std::uint64_t)(bigEndian ? i : width - 1 - i)];
        return value;
    }
    // The framework's readers allocate what a metadata chunk claims before reading it: gigabytes for a file of a
    // few hundred bytes.
    std::string oversized(std::uint64_t chunk, std::uint64_t length) const
    {
        if (chunk + 8 + length <= size)
            return {};
        return "a \"" + std::string((const char*)data + chunk, 4) + "\" chunk of " + std::to_string(length) +
               " bytes, more than the file holds";
    }
};

// Why a WAV file (RIFF or RF64) is refused before the framework's reader sees it, or empty; any other file passes.
// Its chunks are walked as that reader walks them. Besides allocating metadata chunks whole, the reader lays out a
// speaker for each channel a format chunk claims, and past a few hundred channels makes speaker kinds that do not
// exist.
std::string wavHeaderRefusal(const FileBytes& file)
{
    const bool rf64 = file.has(0, "RF64");
    if ((! rf64 && ! file.has(0, "RIFF")) || ! file.has(8, "WAVE"))
        return {};
    std::uint64_t end = rf64 ? 0 : file.read(4, 4, false) + 8;
    std::uint64_t position = 12;
    std::int64_t rf64DataLength = 0;
    if (rf64)
    {
        const auto length = file.read(16, 4, false);
        if (! file.has(12, "ds64") || length < 28)
            return {};
        end = file.read(20, 8, false) + 8;
        rf64DataLength = (std::int64_t)file.read(28, 8, false);
        position = 20 + length + (length & 1);
    }
    while (position < end && position < file.size)
    {
        const auto length = file.read(position + 4, 4, false);
        const auto body = position + 8;
        auto chunkEnd = body + length + (length & 1);
        if (file.has(position, "fmt "))
        {
            if (const auto channels = (unsigned)file.read(body + 2, 2, false); channels > (unsigned)maxChannels)
                return tooManyChannels(channels);
        }
        else if (file.has(position, "data"))
        {
            if (rf64 && rf64DataLength > 0)
                chunkEnd = body + (std::uint64_t)rf64DataLength + (std::uint64_t)(rf64DataLength & 1);
        }
        else if (file.has(position, "bext") || file.has(position, "smpl") || file.has(position, "inst") ||
                 file.has(position, "INST") || file.has(position, "cue "))
        {
            if (auto refusal = file.oversized(position, length); ! refusal.empty())
                return refusal;
        }
        position = chunkEnd;
    }
    return {};
}

// The framework's reader walks a category chunk's tags in records of 50 or 118 bytes, looks at three bytes wherever
// a record starts, and reads a tag as UTF-8 up to a zero byte with no regard for the end: a chunk that ends inside
// a record, one whose size is below the 4 bytes it skips (read as the whole rest of the file) or a tag that is not
// plain text leads it past the bytes it read. Its walk is repeated here on the chunk's bytes; a chunk that would
// lead it past them is refused, any other passes.
std::string categoryRefusal(const FileBytes& file, std::uint64_t chunk, std::uint64_t length)
{
    const std::string refusal = "a \"cate\" chunk of " + std::to_string(length) + " bytes that cannot be read";
    if (length < 4)
        return refusal;
    const std::uint64_t start = chunk + 12;
    const std::uint64_t size = start >= file.size ? 0 : std::min<std::uint64_t>(length - 4, file.size - start);
    const char* const data = (const char*)file.data + start;
    // The reader's own test, on the reader's own character functions.
    const auto isTag = [data](std::uint64_t at)
    {
        const char* d = data + at;
        return juce::CharacterFunctions::isLetterOrDigit(d[0]) &&
               juce::CharacterFunctions::isUpperCase(static_cast<juce::juce_wchar>(d[0])) &&
               juce::CharacterFunctions::isLetterOrDigit(d[1]) &&
               juce::CharacterFunctions::isLowerCase(static_cast<juce::juce_wchar>(d[1])) &&
               juce::CharacterFunctions::isLetterOrDigit(d[2]) &&
               juce::CharacterFunctions::isLowerCase(static_cast<juce::juce_wchar>(d[2]));
    };
    static const char* const genres[] = {"Rock/Blues",   "Electronic/Dance",  "Jazz",       "Urban",
                                         "World/Ethnic", "Cinematic/New Age", "Orchestral", "Country/Folk",
                                         "Experimental", "Other Genre"};
    std::uint64_t at = 0;
    while (at < size)
    {
        if (size - at < 3)
            return refusal;
        bool genre = false;
        if (isTag(at))
        {
            std::uint64_t end = at;
            for (; end < size && data[end] != 0; ++end)
                if ((unsigned char)data[end] >= 0x80)
                    return refusal;
            const std::string_view tag(data + at, end - at);
            genre = std::any_of(std::begin(genres), std::end(genres), [tag](const char* g) { return tag == g; });
        }
        at += genre ? 118 : 50;
        if (at < size && data[at] == 0)
        {
            if (at + 52 < size && isTag(at + 50))
                at += 50;
            else if (at + 120 < size && isTag(at + 118))
                at += 118;
            else if (at + 170 < size && isTag(at + 168))
                at += 168;
        }
    }
    return {};
}

// The same for an AIFF or AIFC file, whose reader allocates its instrument chunk whole and walks its category
// chunk past its end.
std::string aiffHeaderRefusal(const FileBytes& file)
{
    if (! file.has(0, "FORM") || ! (file.has(8, "AIFF") || file.has(8, "AIFC")))
        return {};
    const auto end = 8 + (std::int64_t)(std::int32_t)(std::uint32_t)file.read(4, 4, true);
    std::int64_t position = 12;
    while (position < end && (std::uint64_t)position < file.size)
    {
        const auto length = file.read((std::uint64_t)position + 4, 4, true);
        if (file.has((std::uint64_t)position, "INST"))
            if (auto refusal = file.oversized((std::uint64_t)position, length); ! refusal.empty())
                return refusal;
        if (file.has((std::uint64_t)position, "cate"))
            if (auto refusal = categoryRefusal(file, (std::uint64_t)position, length); ! refusal.empty())
                return refusal;
        const auto chunkEnd = (std::uint64_t)position + 8 + length;
        position = (std::int64_t)(chunkEnd + (chunkEnd & 1));
    }
    return {};
}
bool isFormat(const juce::AudioFormatReader& reader, const char* extension)
{
    const auto* format = audioFormats().findFormatForFileExtension(extension);
    return format != nullptr && reader.getFormatName() == format->getFormatName();
}

// The most frames the bytes can hold. FLAC frames are at least their header, one constant subframe per channel
// and their check sum long, and hold at most 65535 frames each: a quiet file holds far more frames than bytes.
// Vorbis packets are smaller still; its samples are floats that the stream never stores as such.
juce::int64 mostFramesIn(const juce::AudioFormatReader& reader, std::size_t size)
{
    const auto channels = (juce::int64)reader.numChannels;
    const auto bytesPerSample = (juce::int64)(reader.bitsPerSample / 8);
    if (isFormat(reader, ".flac"))
        return (juce::int64)size / (8 + channels * (1 + bytesPerSample)) * flacMostFramesPerFrame;
    if (isFormat(reader, ".ogg"))
        return (juce::int64)size * vorbisMostFramesPerByte;
    return (juce::int64)size / (channels * bytesPerSample);
}
} // namespace

juce::AudioFormatManager& audioFormats()
{
    // Freed with the module: a host that unloads the plug-in and loads it again gets a new one and loses nothing.
    // Every reader is made and used by objects that end before the module does (threads stop in destructors).
    struct Formats : juce::AudioFormatManager
    {
        Formats()
        {
            registerBasicFormats();
            registerFormat(new OggVorbisFormat(), false);
        }
    };
    static Formats manager;
    return manager;
}

std::unique_ptr<juce::AudioFormatReader> readerForMemory(const void* bytes, std::size_t size, std::string* error)
{
    const auto fail = [error](std::string why) -> std::unique_ptr<juce::AudioFormatReader>
    {
        if (error != nullptr)
            *error = std::move(why);
        return nullptr;
    };
    if (bytes == nullptr || size == 0)
        return fail("no audio file");
    const FileBytes file{static_cast<const unsigned char*>(bytes), size};
    if (auto refusal = wavHeaderRefusal(file); ! refusal.empty())
        return fail(std::move(refusal));
    if (auto refusal = aiffHeaderRefusal(file); ! refusal.empty())
        return fail(std::move(refusal));
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (auto* ogg = dynamic_cast<OggVorbisFormat*>(audioFormats().findFormatForFileExtension(".ogg"));
        ogg != nullptr && file.has(0, "OggS"))
    {
        std::string refusal;
        reader.reset(ogg->createReaderFor(new juce::MemoryInputStream(bytes, size, false), true, refusal));
        if (reader == nullptr)
            return fail(std::move(refusal));
    }
    else
        reader.reset(audioFormats().createReaderFor(std::make_unique<juce::MemoryInputStream>(bytes, size, false)));
    if (reader == nullptr)
        return fail("not an audio file this program reads");
    // Everything a header claims is checked before a single frame is read: the framework's readers never return
    // while a frame is wider than their buffer (thousands of channels), divide by a frame of no bytes, and read on
    // for any length claimed, whatever the file holds.
    const auto channels = reader->numChannels;
    if (channels < 1)
        return fail("no channels");
    if (channels > (unsigned)maxChannels)
        return fail(tooManyChannels(channels));
    const auto bits = reader->bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(std::to_string(bits) + "-bit samples");
    // A damaged header can claim any rate; a rate outside what audio files use would make the frame cap (rate x
    // 20 s) meaningless.
    const double rate = reader->sampleRate;
    if (! (rate >= lowestRate && rate <= highestRate))
        return fail("a sample rate of " + std::to_string(rate) + " Hz");
    if (reader->lengthInSamples < 1)
        return fail("no frames");
    if (reader->lengthInSamples > mostFramesIn(*reader, size))
        return fail(std::to_string(reader->lengthInSamples) + " frames, more than the file's " + std::to_string(size) +
                    " bytes hold");
    return reader;
}

LoadedAudioAsset loadAudioAsset(const void* bytes, std::size_t size, double rate)
{
    LoadedAudioAsset result;
    const auto reader = readerForMemory(bytes, size, &result.error);
    if (reader == nullptr)
        return result;
    const int channels = (int)reader->numChannels;
    const auto frames = std::min(reader->lengthInSamples, (juce::int64)(reader->sampleRate * maxSeconds));
    const bool convert = std::abs(reader->sampleRate - rate) >= 0.5;
    const Resampler::Spec conversion{140.0f, 5.0f, 0};
    const double samplesPaidFor = std::min((double)frames * channels, (double)size);
    if (convert && Resampler::estimatedWork(reader->sampleRate, rate, conversion, (double)frames, channels) >
                       conversionWorkBase + conversionWorkPerSample * samplesPaidFor)
    {
        result.error = "converting " + std::to_string(frames) + " frames from " + std::to_string(reader->sampleRate) +
                       " Hz to " + std::to_string(rate) + " Hz costs too much";
        return result;
    }

    std::vector<std::vector<float>> decoded((size_t)channels, std::vector<float>((size_t)frames, 0.0f));
    std::vector<float*> pointers;
    for (auto& channel : decoded)
        pointers.push_back(channel.data());
    if (! reader->read(pointers.data(), channels, 0, (int)frames))
    {
        result.error = "the audio cannot be read";
        return result;
    }

    auto asset = std::make_shared<fx::AudioAsset>();
    if (! convert)
        asset->channels = std::move(decoded);
    else if (convertAssetRate(channels, reader->sampleRate, rate, decoded))
        asset->channels = std::move(decoded);
    else
        asset->channels.assign((size_t)channels, {});
    result.channels = &asset->channels;
    result.asset = std::move(asset);
    return result;
}

} // namespace halvek::sampler
