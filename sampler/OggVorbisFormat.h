#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>

namespace halvek::sampler
{
// Ogg Vorbis files (".ogg") read through the system's libvorbisfile, as one of the framework's audio formats; the
// framework's own copy of the codec is not built. Reading only. A chained stream reads as one when all its links
// have the channels and the rate of the first; a stream with a damaged link, or links that differ, is refused.
// Thread contract: a reader belongs to one thread at a time, as every framework reader.
class OggVorbisFormat final : public juce::AudioFormat
{
public:
    OggVorbisFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // The stream is owned by the reader when one is made; otherwise it is deleted only when asked.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;
    // The same, with the reason when the stream is refused ("a damaged link 2 of 3", ...).
    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream, bool deleteStreamIfOpeningFails,
                                             std::string& refusal);
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};
} // namespace halvek::sampler
