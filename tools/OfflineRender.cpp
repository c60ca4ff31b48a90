#include "tools/OfflineRender.h"

#include "product/TavuProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <memory>

namespace halvek::tools
{
namespace
{
// Every channel event of every track, in seconds.
bool readMidi(const std::string& path, juce::MidiMessageSequence& out, std::string& error)
{
    juce::FileInputStream in{juce::File(juce::String::fromUTF8(path.c_str()))};
    juce::MidiFile file;
    if (! in.openedOk() || ! file.readFrom(in))
    {
        error = path + ": not a MIDI file";
        return false;
    }
    file.convertTimestampTicksToSeconds();
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* holder : *file.getTrack(t))
            if (! holder->message.isMetaEvent() && ! holder->message.isSysEx())
                out.addEvent(holder->message);
    out.sort();
    return true;
}
} // namespace

RenderResult renderOffline(const RenderSettings& settings)
{
    RenderResult result;
    juce::MidiMessageSequence sequence;
    if (! readMidi(settings.midiPath, sequence, result.error))
        return result;

    std::unique_ptr<juce::AudioProcessor> made(createTavuProcessor(juce::AudioProcessor::wrapperType_Undefined));
    auto& processor = dynamic_cast<drums::DrumProcessor&>(*made);
    if (settings.allOutputs)
    {
        auto layout = processor.getBusesLayout();
        for (int i = 0; i < processor.getBusCount(false); ++i)
            layout.outputBuses.getReference(i) = processor.getBus(false, i)->getDefaultLayout();
        processor.setBusesLayout(layout);
    }
    processor.setNonRealtime(true);
    processor.prepareToPlay(settings.sampleRate, settings.blockSize);
    processor.kitSession().loadKit(juce::String::fromUTF8(settings.kitPath.c_str()));
    processor.waitUntilReady(settings.waitSeconds);
    // A bounce plays every sample: wait until the kit's deferred samples are in, too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(settings.waitSeconds);
    while (processor.kitSession().isKitLoading() && std::chrono::steady_clock::now() < deadline)
    {
        processor.tick();
        juce::Thread::sleep(2);
    }
    result.kitReady = processor.kitSession().isKitReady() && ! processor.kitSession().isKitLoading();

    const int block = juce::jmax(1, settings.blockSize);
    const double end = sequence.getEndTime() + settings.tailSeconds;
    const auto total = (std::int64_t)std::ceil(end * settings.sampleRate);
    result.channels = juce::jmax(2, processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output(result.channels, (int)total);
    juce::AudioBuffer<float> buffer(result.channels, block);
    juce::MidiBuffer midi;

    const auto started = std::chrono::steady_clock::now();
    int next = 0;
    for (std::int64_t position = 0; position < total; position += block)
    {
        const int n = (int)std::min<std::int64_t>(block, total - position);
        midi.clear();
        while (next < sequence.getNumEvents())
        {
            const auto& message = sequence.getEventPointer(next)->message;
            const auto at = (std::int64_t)std::llround(message.getTimeStamp() * settings.sampleRate);
            if (at >= position + n)
                break;
            midi.addEvent(message, (int)juce::jlimit<std::int64_t>(0, n - 1, at - position));
            result.notes += message.isNoteOn() ? 1 : 0;
            ++next;
        }
        buffer.setSize(result.channels, n, false, false, true);
        buffer.clear();
        processor.processBlock(buffer, midi);
        result.voices = juce::jmax(result.voices, (int)processor.blockRenderer().activeVoiceCount.load());
        for (int c = 0; c < result.channels; ++c)
            output.copyFrom(c, (int)position, buffer, c, 0, n);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.frames = total;
    result.peak = output.getMagnitude(0, (int)total);
    processor.releaseResources();

    const juce::File target(juce::String::fromUTF8(settings.wavPath.c_str()));
    target.getParentDirectory().createDirectory();
    target.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(target.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream == nullptr ? nullptr
                          : wav.createWriterFor(stream.get(), settings.sampleRate, (unsigned)result.channels,
                                                settings.bitsPerSample, {}, 0));
    if (writer == nullptr)
    {
        result.error = settings.wavPath + ": cannot write";
        return result;
    }
    stream.release(); // the writer owns it now
    result.ok = writer->writeFromAudioSampleBuffer(output, 0, (int)total);
    if (! result.ok)
        result.error = settings.wavPath + ": cannot write";
    return result;
}
} // namespace halvek::tools
