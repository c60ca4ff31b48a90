#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace halvek::sampler
{
// Ogg Vorbis files (".ogg") read through the system's libvorbisfile, as one of the framework's audio formats; the
// framework's own copy of the codec is not built. Reading only.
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
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};
} // namespace halvek::sampler
