#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <string>

namespace halvek::test
{
// Every sample of a WAV file a render wrote, as floats; an empty buffer when it cannot be read.
inline juce::AudioBuffer<float> readRenderedWav(const std::string& path)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File(path)), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&audio, 0, (int)reader->lengthInSamples, 0, true, true);
    return audio;
}

// Where two renders of equal shape differ most: the difference in dBFS (-200 where they are identical), its channel
// and its frame.
struct RenderDifference
{
    double db = -200.0;
    int channel = 0, frame = 0;
};

inline RenderDifference worstDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    RenderDifference result;
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (const float d = std::abs(a.getSample(c, i) - b.getSample(c, i)); d > worst)
            {
                worst = d;
                result.channel = c;
                result.frame = i;
            }
    if (worst > 0.0f)
        result.db = 20.0 * std::log10(worst);
    return result;
}
} // namespace halvek::test
