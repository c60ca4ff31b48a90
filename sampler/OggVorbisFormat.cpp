#include "sampler/OggVorbisFormat.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace halvek::sampler
{
namespace
{
// The name of the format and of its readers.
const char* const oggFormatName = "Ogg-Vorbis file";

// Where the links of a chained stream lie: a link begins with its beginning-of-stream pages, so a page that begins
// a stream after pages that do not is the first of the next link. The pages are found as libvorbisfile finds
// them (bytes between pages, and pages whose check sum fails, are passed over).
std::vector<juce::int64> linkStarts(juce::InputStream& in)
{
    std::vector<juce::int64> starts;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    in.setPosition(0);
    juce::int64 offset = 0;
    bool afterData = true;
    for (;;)
    {
        ogg_page page;
        const long seek = ogg_sync_pageseek(&sync, &page);
        if (seek < 0)
            offset -= seek;
        else if (seek > 0)
        {
            const bool begins = ogg_page_bos(&page) != 0;
            if (begins && afterData)
                starts.push_back(offset);
            afterData = ! begins;
            offset += seek;
        }
        else
        {
            constexpr int chunk = 65536;
            char* buffer = ogg_sync_buffer(&sync, chunk);
            const int got = buffer == nullptr ? 0 : in.read(buffer, chunk);
            if (got <= 0)
                break;
            ogg_sync_wrote(&sync, got);
        }
    }
    ogg_sync_clear(&sync);
    return starts;
}

// One link of the stream, as libvorbisfile reads it: a window of the framework's stream.
struct Window
{
    juce::InputStream* stream;
    juce::int64 begin, length, at = 0;
};

size_t readCallback(void* destination, size_t size, size_t count, void* source)
{
    auto& w = *static_cast<Window*>(source);
    if (size == 0 || count == 0 || w.at >= w.length)
        return 0;
    const auto wanted =
        std::min<juce::int64>((juce::int64)std::min<size_t>(size * count, (size_t)INT32_MAX), w.length - w.at);
    if (! w.stream->setPosition(w.begin + w.at))
        return 0;
    const int got = w.stream->read(destination, (int)wanted);
    if (got <= 0)
        return 0;
    w.at += got;
    return (size_t)got / size;
}

int seekCallback(void* source, ogg_int64_t offset, int whence)
{
    auto& w = *static_cast<Window*>(source);
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += w.at;
    else if (whence == SEEK_END)
        target += w.length;
    if (target < 0 || target > w.length)
        return -1;
    w.at = target;
    return 0;
}

long tellCallback(void* source)
{
    return (long)static_cast<Window*>(source)->at;
}

// libvorbisfile opened on one link; cleared with it.
class OpenLink
{
public:
    explicit OpenLink(Window w) : window(w)
    {
        const ov_callbacks callbacks{readCallback, seekCallback, nullptr, tellCallback};
        // A failed open clears the file itself.
        opened = ov_open_callbacks(&window, &file, nullptr, 0, callbacks) == 0;
    }
    ~OpenLink()
    {
        if (opened)
            ov_clear(&file);
    }
    OpenLink(const OpenLink&) = delete;
    OpenLink& operator=(const OpenLink&) = delete;

    Window window;
    OggVorbis_File file{};
    bool opened = false;
};

// Every link is opened on its own, so that libvorbisfile never searches one link for the next: a link whose
// headers are damaged is then refused whole (its search for later links leaks on such headers), and a link with
// other channels or another rate is refused before anything is copied with the first link's layout.
class OggVorbisReader final : public juce::AudioFormatReader
{
public:
    explicit OggVorbisReader(juce::InputStream* in) : juce::AudioFormatReader(in, oggFormatName)
    {
        const auto starts = linkStarts(*input);
        const auto total = input->getTotalLength();
        if (starts.empty())
        {
            problem = "not an Ogg Vorbis stream";
            return;
        }
        juce::int64 frames = 0;
        for (size_t i = 0; i < starts.size(); ++i)
        {
            const auto end = i + 1 < starts.size() ? starts[i + 1] : total;
            OpenLink link({input, starts[i], end - starts[i]});
            const auto number = "link " + std::to_string(i + 1) + " of " + std::to_string(starts.size());
            const vorbis_info* info = link.opened ? ov_info(&link.file, -1) : nullptr;
            const auto length = link.opened ? ov_pcm_total(&link.file, -1) : -1;
            if (info == nullptr || info->channels < 1 || info->rate < 1 || length < 0 || ov_streams(&link.file) != 1)
            {
                problem = starts.size() == 1 ? "a damaged Ogg Vorbis stream" : "a damaged " + number;
                return;
            }
            if (i == 0)
            {
                numChannels = (unsigned int)info->channels;
                sampleRate = (double)info->rate;
            }
            else if ((unsigned int)info->channels != numChannels || (double)info->rate != sampleRate)
            {
                problem = number + " has " + std::to_string(info->channels) + " channels at " +
                          std::to_string(info->rate) + " Hz, the first " + std::to_string(numChannels) +
                          " channels at " + std::to_string((long)sampleRate) + " Hz";
                return;
            }
            links.push_back({starts[i], end - starts[i], frames, length});
            frames += length;
        }
        lengthInSamples = frames;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // Empty when the stream reads.
    const std::string& refusal() const { return problem; }

    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        int written = 0;
        while (written < numSamples && startSampleInFile + written < lengthInSamples)
        {
            const auto want = startSampleInFile + written;
            if (! openLinkFor(want))
                break;
            const auto& span = links[current];
            const auto inLink = want - span.firstFrame;
            if (inLink != position)
            {
                if (ov_pcm_seek(&open->file, inLink) != 0)
                    break;
                position = inLink;
            }
            float** pcm = nullptr;
            int section = 0;
            const auto room = std::min<juce::int64>(numSamples - written, span.frames - inLink);
            const long got = ov_read_float(&open->file, &pcm, (int)room, &section);
            if (got <= 0)
                break;
            // The link's own layout, which the constructor found equal to the first link's.
            const vorbis_info* info = ov_info(&open->file, section);
            const int channels = info != nullptr ? std::min(info->channels, (int)numChannels) : 0;
            for (int c = 0; c < numDestChannels; ++c)
                if (destSamples[c] != nullptr)
                {
                    auto* out = reinterpret_cast<float*>(destSamples[c]) + startOffsetInDestBuffer + written;
                    if (c < channels)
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
    struct Span
    {
        juce::int64 begin, length; // bytes of the stream
        juce::int64 firstFrame, frames;
    };

    // One link is open at a time: each holds its decoder's tables.
    bool openLinkFor(juce::int64 frame)
    {
        size_t wanted = 0;
        while (wanted + 1 < links.size() && frame >= links[wanted + 1].firstFrame)
            ++wanted;
        if (open != nullptr && wanted == current)
            return true;
        open.reset();
        open = std::make_unique<OpenLink>(Window{input, links[wanted].begin, links[wanted].length});
        current = wanted;
        position = 0;
        if (! open->opened)
        {
            open.reset();
            return false;
        }
        return true;
    }

    std::vector<Span> links;
    std::unique_ptr<OpenLink> open;
    size_t current = 0;
    juce::int64 position = 0; // in the open link
    std::string problem;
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
    std::string ignored;
    return createReaderFor(stream, deleteStreamIfOpeningFails, ignored);
}

juce::AudioFormatReader* OggVorbisFormat::createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails,
                                                          std::string& refusal)
{
    if (stream == nullptr)
    {
        refusal = "no stream";
        return nullptr;
    }
    auto reader = std::make_unique<OggVorbisReader>(stream);
    refusal = reader->refusal();
    if (refusal.empty())
        return reader.release();
    // The reader owns the stream from its construction on: hand it back when the caller keeps it.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}
} // namespace halvek::sampler
