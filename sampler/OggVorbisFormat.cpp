#include "sampler/OggVorbisFormat.h"

#include <vorbis/vorbisfile.h>

#include <cstring>
#include <limits>

namespace halvek::sampler
{
namespace
{
// The name of the format and of its readers.
const char* const oggFormatName = "Ogg-Vorbis file";

// libvorbisfile reads its input through these, from the framework's stream.
size_t readCallback(void* destination, size_t size, size_t count, void* source)
{
    if (size == 0 || count == 0)
        return 0;
    auto* stream = static_cast<juce::InputStream*>(source);
    const size_t wanted = size * count;
    const int asked = (int)std::min<size_t>(wanted, (size_t)std::numeric_limits<int>::max());
    const int got = stream->read(destination, asked);
    return got <= 0 ? 0 : (size_t)got / size;
}

int seekCallback(void* source, ogg_int64_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*>(source);
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += stream->getPosition();
    else if (whence == SEEK_END)
        target += stream->getTotalLength();
    return target >= 0 && stream->setPosition(target) ? 0 : -1;
}

long tellCallback(void* source)
{
    return (long)static_cast<juce::InputStream*>(source)->getPosition();
}

class OggVorbisReader final : public juce::AudioFormatReader
{
public:
    explicit OggVorbisReader(juce::InputStream* in) : juce::AudioFormatReader(in, oggFormatName)
    {
        const ov_callbacks callbacks{readCallback, seekCallback, nullptr, tellCallback};
        if (ov_open_callbacks(input, &file, nullptr, 0, callbacks) != 0)
            return;
        opened = true;
        const vorbis_info* info = ov_info(&file, -1);
        const auto total = ov_pcm_total(&file, -1);
        if (info == nullptr || info->channels < 1 || total < 0)
            return;
        numChannels = (unsigned int)info->channels;
        sampleRate = (double)info->rate;
        lengthInSamples = total;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        valid = true;
    }

    ~OggVorbisReader() override
    {
        if (opened)
            ov_clear(&file);
    }

    bool isValid() const { return valid; }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        int written = 0;
        while (written < numSamples)
        {
            const auto want = startSampleInFile + written;
            if (want >= lengthInSamples)
                break;
            if (want != position)
            {
                if (ov_pcm_seek(&file, want) != 0)
                    break;
                position = want;
            }
            float** pcm = nullptr;
            int section = 0;
            const long got = ov_read_float(&file, &pcm, numSamples - written, &section);
            if (got <= 0)
                break;
            for (int c = 0; c < numDestChannels; ++c)
                if (destSamples[c] != nullptr)
                {
                    auto* out = reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer + written;
                    if (c < (int)numChannels)
                        std::memcpy(out, pcm[c], (size_t)got * sizeof(float));
                    else
                        std::memset(out, 0, (size_t)got * sizeof(float));
                }
            written += (int)got;
            position += got;
        }
        // What the file does not hold reads as silence.
        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr && written < numSamples)
                std::memset(reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer + written, 0,
                            (size_t)(numSamples - written) * sizeof(float));
        return true;
    }

private:
    OggVorbis_File file{};
    bool opened = false;
    bool valid = false;
    juce::int64 position = 0;
};
} // namespace

OggVorbisFormat::OggVorbisFormat() : juce::AudioFormat(oggFormatName, ".ogg") {}

juce::Array<int> OggVorbisFormat::getPossibleSampleRates()
{
    return {8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
}

juce::Array<int> OggVorbisFormat::getPossibleBitDepths()
{
    return {32};
}

juce::AudioFormatReader* OggVorbisFormat::createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    if (stream == nullptr)
        return nullptr;
    auto reader = std::make_unique<OggVorbisReader>(stream);
    if (reader->isValid())
        return reader.release();
    // The reader owns the stream from its construction on: hand it back when the caller keeps it.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}
} // namespace halvek::sampler
