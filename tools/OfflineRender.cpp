/*
 * Bounces a MIDI file through the drum processor into a WAV file and measures what that costs.
 * renderOffline wraps renderWithMemory, which reads the events, sets up the processor, waits for
 * the kit, renders block by block into one buffer in memory and writes that buffer out at the end.
 * The stages fill one RenderResult, and a failure returns early with the reason in its error. The
 * order matters: settings go in before the kit is requested, and the streamer's figures are read
 * before the processor is released. renderReport and renderStats then format the finished result.
 */
#include "tools/OfflineRender.h"

#include "engine/NaturalPiece.h"
#include "engine/NaturalSlot.h"
#include "platform/FileNames.h"
#include "product/TavuProcessor.h"
#include "sampler/DiskStreamer.h"
#include "tools/ProcessUsage.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace halvek::tools
{
namespace
{
// Every channel event of every track, in seconds.
bool readMidi(const std::string& path, juce::MidiMessageSequence& out, std::string& error)
{
    const auto named = platform::fileOfArgument(path);
    if (! named)
    {
        error = "the groove path is not a readable name: " + platform::hexOf(path);
        return false;
    }
    juce::FileInputStream in{*named};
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
    // The tracks were appended one after another. The render loop stops at the first event past
    // its block, so an event out of time order would hold back those behind it.
    out.sort();
    return true;
}

// The bytes of the audio that the installed pieces' natural slots keep, over every take.
std::int64_t keptNaturalBytes(const drums::LoadedKit& kit)
{
    std::int64_t bytes = 0;
    for (int piece = 0; piece < kit.engine->pieceCount(); ++piece)
    {
        const auto* sound = kit.engine->installedSound(piece);
        if (sound == nullptr || sound->natural == nullptr || sound->natural->slot == nullptr)
            continue;
        for (const auto& layer : sound->natural->slot->layers())
            for (const auto& take : layer)
                for (const auto* signals : {&take->low, &take->high, &take->band, &take->raw})
                    for (const auto& signal : *signals)
                        bytes += static_cast<std::int64_t>(signal.frames) *
                                 sampler::StoredAudio::bytesPerSample(signal.format);
    }
    return bytes;
}

// The streamer's slot figures of the render into the result, where the engine keeps them (see below).
template <typename Streamer> void streamSlotFigures(const Streamer* streamer, RenderResult& result)
{
    // Decided when the template is compiled: for a streamer type without mostSlotsInUse() the body
    // is dropped and the result keeps its -1 figures, as it does for a null streamer.
    if constexpr (requires { streamer->mostSlotsInUse(); })
        if (streamer != nullptr)
        {
            result.streamSlotsPeak = streamer->mostSlotsInUse();
            result.streamsRefused = streamer->refusedClaims();
            result.streamWaitSeconds = (double)streamer->waitedNanoseconds() * 1e-9;
        }
}

// The pieces that could not read their sounds for want of memory. bench/compare.sh builds this tool against an older
// commit's engine too, so that both commits are measured by the same code; an engine from before it named such pieces
// names none.
template <typename EngineType> std::vector<std::string> piecesShortOfMemory(const EngineType& engine)
{
    if constexpr (requires { engine.piecesShortOfMemory(); })
        return engine.piecesShortOfMemory();
    else
        return {};
}
} // namespace

int bitsOfFormat(const std::string& format)
{
    return format == "float" ? 32 : format == "24" ? 24 : format == "16" ? 16 : 0;
}

namespace
{
RenderResult renderWithMemory(const RenderSettings& settings)
{
    RenderResult result;
    if (settings.bitsPerSample != 32 && settings.bitsPerSample != 24 && settings.bitsPerSample != 16)
    {
        result.error = "no such sample format: " + std::to_string(settings.bitsPerSample) + " bits";
        return result;
    }
    juce::MidiMessageSequence sequence;
    if (! readMidi(settings.midiPath, sequence, result.error))
        return result;

    std::unique_ptr<juce::AudioProcessor> made(createTavuProcessor(juce::AudioProcessor::wrapperType_Undefined));
    auto& processor = dynamic_cast<drums::DrumProcessor&>(*made);
    if (settings.allOutputs)
    {
        // Gives each output bus its default layout, starting from the current layouts so that the
        // inputs keep theirs. This comes before prepareToPlay and before the channel count is read
        // below.
        auto layout = processor.getBusesLayout();
        for (int i = 0; i < processor.getBusCount(false); ++i)
            layout.outputBuses.getReference(i) = processor.getBus(false, i)->getDefaultLayout();
        processor.setBusesLayout(layout);
    }
    // 0 is a real choice here (whole samples), so only a negative value leaves the setting alone;
    // for the bounce quality below, 0 already does.
    if (settings.preloadFrames >= 0)
        processor.pluginState().defaultPreloadFrames.set(settings.preloadFrames);
    if (settings.bounceQuality > 0)
        processor.pluginState().bounceQuality.set(settings.bounceQuality);
    processor.setNonRealtime(true);
    processor.prepareToPlay(settings.sampleRate, settings.blockSize);
    // The start time is captured once, when the lambda is made, and each call returns the seconds
    // since then, so readyWall and loadedWall share one origin.
    const auto sinceLoad = [loadStart = std::chrono::steady_clock::now()]
    { return std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count(); };
    const double loadCpu = processCpuSeconds();
    const auto kitFile = platform::fileOfArgument(settings.kitPath);
    if (! kitFile)
    {
        result.error = "the kit path is not a readable name: " + platform::hexOf(settings.kitPath);
        processor.releaseResources();
        return result;
    }
    processor.kitSession().loadKit(kitFile->getFullPathName());
    processor.waitUntilReady(settings.waitSeconds);
    result.readyWall = sinceLoad();
    result.readyCpu = processCpuSeconds() - loadCpu;
    // A bounce plays every sample: wait until the kit's deferred samples are in, too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(settings.waitSeconds);
    // This wait has its own deadline, counted from when waitUntilReady returned: with the default
    // of 120 s it can add up to 120 s more. The sleep keeps the polling from burning processor
    // time that loadedCpu would count.
    while (processor.kitSession().isKitLoading() && std::chrono::steady_clock::now() < deadline)
    {
        processor.tick();
        juce::Thread::sleep(2);
    }
    // A kit that is playable but still loading when the deadline passes counts as not ready.
    result.kitReady = processor.kitSession().isKitReady() && ! processor.kitSession().isKitLoading();
    // A bounce with pieces that could not read their sounds would be silent where the groove plays them.
    std::string shortOfMemory;
    // Asked only of a ready kit, so a load that failed or ran out of time is reported with its own
    // reason.
    if (const auto* kit = processor.kits().loadedKit(); result.kitReady && kit != nullptr && kit->engine != nullptr)
        for (const auto& piece : piecesShortOfMemory(*kit->engine))
            shortOfMemory += (shortOfMemory.empty() ? "" : ", ") + piece;
    result.loadedWall = sinceLoad();
    result.loadedCpu = processCpuSeconds() - loadCpu;
    result.headBytes = processor.kits().bytesRead();
    if (const auto* kit = processor.kits().loadedKit(); kit != nullptr && kit->engine != nullptr)
        result.keptBytes = keptNaturalBytes(*kit);
    if (! result.kitReady)
    {
        auto why = processor.kits().lastError();
        // A kit file that does not exist outranks the host's own error, and an empty error is
        // taken to mean that the wait ran out.
        if (! kitFile->existsAsFile())
            why = settings.kitPath + ": no such file";
        else if (why.empty())
            why = "still loading after " + juce::String(settings.waitSeconds).toStdString() + " s";
        result.error = "the kit did not become ready: " + why;
        processor.releaseResources();
        return result;
    }
    if (! shortOfMemory.empty())
    {
        result.kitReady = false;
        result.error = "not enough memory for every sound of the kit; missing sounds in: " + shortOfMemory;
        processor.releaseResources();
        return result;
    }
    // Samples gone or unreadable (a damaged or cut-short store among them) play nothing: the program plays on and
    // says so, a bounce fails saying so rather than writing the groove without them.
    if (const auto* kit = processor.kits().loadedKit(); kit != nullptr && ! kit->missingSamples.empty())
    {
        // Names each piece once, in the order first met: missing samples in snare, kick and snare
        // again are reported as 3 samples in "snare, kick".
        std::vector<std::string> pieces;
        for (const auto& missing : kit->missingSamples)
            if (std::find(pieces.begin(), pieces.end(), missing.piece) == pieces.end())
                pieces.push_back(missing.piece);
        std::string names;
        for (const auto& piece : pieces)
            names += (names.empty() ? "" : ", ") + piece;
        result.kitReady = false;
        result.error = std::to_string(kit->missingSamples.size()) +
                       " of the kit's samples are missing or cannot be read (" + kit->missingSamples.front().reference +
                       " first), in: " + names;
        processor.releaseResources();
        return result;
    }

    // At least 1, since a block of 0 would never move the render loop's position forward.
    const int block = juce::jmax(1, settings.blockSize);
    // The tail leaves time for sounds to ring out after the last event. With that event at 3.5 s,
    // a tail of 2 s and 48000 Hz, total is 5.5 * 48000 = 264000 frames.
    const double end = sequence.getEndTime() + settings.tailSeconds;
    const auto total = (std::int64_t)std::ceil(end * settings.sampleRate);
    result.channels = juce::jmax(2, processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output(result.channels, (int)total);
    // Touched here, not first in the render loop: the kernel's first-touch faults on the output buffer are this
    // tool's cost, not the engine's, and would otherwise count as render time.
    output.clear();
    juce::AudioBuffer<float> buffer(result.channels, block);
    juce::MidiBuffer midi;

    // Read before the restart below, which begins the peak anew for the render. Where the restart
    // fails, a later reading would still include the load, so peakRenderBytes is set to 0 instead.
    result.peakLoadBytes = peakResidentBytes();
    const bool peakRestarted = restartPeakResident();
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = processCpuSeconds(), threadStarted = threadCpuSeconds();
    int next = 0;
    for (std::int64_t position = 0; position < total; position += block)
    {
        // The last block holds what is left: 264000 frames in blocks of 512 make 515 full blocks
        // and one of 320.
        const int n = (int)std::min<std::int64_t>(block, total - position);
        midi.clear();
        // next carries over from block to block, so an event already handed to the processor is
        // not sent again.
        while (next < sequence.getNumEvents())
        {
            const auto& message = sequence.getEventPointer(next)->message;
            const auto at = (std::int64_t)std::llround(message.getTimeStamp() * settings.sampleRate);
            if (at >= position + n)
                break;
            // Positions are relative to the block: an event at 0.011 s is frame 528 at 48000 Hz,
            // so the block starting at 512 gets it at 16. The clamp keeps the position inside the
            // block even for an event timed before it.
            midi.addEvent(message, (int)juce::jlimit<std::int64_t>(0, n - 1, at - position));
            // isNoteOn() is false for a note-on with velocity 0, which means a note-off, so those
            // are not counted.
            result.notes += message.isNoteOn() ? 1 : 0;
            ++next;
        }
        buffer.setSize(result.channels, n, false, false, true);
        // The processor gets this buffer as input and output alike, so the sound of the block
        // before must not be left in it.
        buffer.clear();
        processor.processBlock(buffer, midi);
        // Read once after each block, so voices that start and end within one block can escape the
        // count.
        result.voices = juce::jmax(result.voices, (int)processor.blockRenderer().activeVoiceCount.load());
        for (int c = 0; c < result.channels; ++c)
            output.copyFrom(c, (int)position, buffer, c, 0, n);
    }
    // The clocks are read before the file is written, so the times cover the render loop alone.
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.cpuSeconds = processCpuSeconds() - cpuStarted;
    result.renderThreadCpu = threadCpuSeconds() - threadStarted;
    result.peakRenderBytes = peakRestarted ? peakResidentBytes() : 0;
    if (const auto* kit = processor.kits().loadedKit(); kit != nullptr && kit->engine != nullptr)
        streamSlotFigures(kit->engine->diskStreamer(), result);
    result.frames = total;
    result.peak = output.getMagnitude(0, (int)total);
    // A float file can hold values beyond 1, so they are counted for integer formats only. Samples
    // count per channel: one frame over full scale in two channels adds 2, and a sample of exactly
    // 1.0 adds nothing.
    if (settings.bitsPerSample != 32)
        for (int c = 0; c < result.channels; ++c)
        {
            const float* samples = output.getReadPointer(c);
            for (std::int64_t i = 0; i < total; ++i)
                result.clippedSamples += std::abs(samples[i]) > 1.0f ? 1 : 0;
        }
    processor.releaseResources();

    const auto named = platform::fileOfArgument(settings.wavPath);
    if (! named)
    {
        result.error = "the output path is not a readable name: " + platform::hexOf(settings.wavPath);
        return result;
    }
    const juce::File target = *named;
    target.getParentDirectory().createDirectory();
    // JUCE opens an existing file for appending, so an old file has to go first or the new WAV
    // data would follow its bytes.
    target.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(target.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream == nullptr ? nullptr
                          : wav.createWriterFor(stream.get(), settings.sampleRate, (unsigned)result.channels,
                                                settings.bitsPerSample, {}, 0));
    // A null writer covers both a stream that could not be opened and settings the WAV format
    // refuses. The stream is then still owned here and is freed on return.
    if (writer == nullptr)
    {
        result.error = settings.wavPath + ": cannot write";
        return result;
    }
    stream.release(); // the writer owns it now
    // The one place where ok can become true. The writer completes the WAV header when it is
    // destroyed on return.
    result.ok = writer->writeFromAudioSampleBuffer(output, 0, (int)total);
    if (! result.ok)
        result.error = settings.wavPath + ": cannot write";
    return result;
}
} // namespace

// The program's own code names what it could not load for want of memory; an allocation that fails elsewhere
// (the framework's strings and trees while the loaded kit is taken in) fails the render saying so rather than
// ending the program.
RenderResult renderOffline(const RenderSettings& settings)
{
    try
    {
        return renderWithMemory(settings);
    }
    catch (const std::bad_alloc&)
    {
        RenderResult result;
        result.error = "not enough memory to load and render the kit";
        return result;
    }
}

std::string renderReport(const RenderSettings& settings, const RenderResult& result)
{
    const double audioSeconds = (double)result.frames / settings.sampleRate;
    // Silence has no logarithm, so it is given as -144 dB; a peak of 0.5 comes out as -6.0.
    const double peakDb = result.peak > 0.0f ? 20.0 * std::log10(result.peak) : -144.0;
    char line[512];
    std::snprintf(line, sizeof(line),
                  "%s: %d notes, %.2f s of audio in %d channels, %s, peak %.1f dBFS, rendered in %.2f s of wall-clock "
                  "time (%.0fx real time) using %.2f s of processor time",
                  settings.wavPath.c_str(), result.notes, audioSeconds, result.channels,
                  settings.bitsPerSample == 32   ? "32-bit float"
                  : settings.bitsPerSample == 24 ? "24-bit"
                                                 : "16-bit",
                  peakDb, result.wallSeconds, result.wallSeconds > 0.0 ? audioSeconds / result.wallSeconds : 0.0,
                  result.cpuSeconds);
    // Copied out before line is used again. A long wavPath can make snprintf cut this first text
    // at 511 characters, but the notes appended below still follow it.
    std::string text = line;
    if (result.clippedSamples > 0)
    {
        std::snprintf(line, sizeof(line),
                      "; CLIPPED: %lld samples above full scale were cut to it (--format float keeps them)",
                      (long long)result.clippedSamples);
        text += line;
    }
    if (result.voices == 0)
        text += " (no voice played)";
    return text;
}

std::string renderStats(const RenderSettings& settings, const RenderResult& result)
{
    constexpr double mib = 1.0 / (1024.0 * 1024.0);
    const double audio = (double)result.frames / settings.sampleRate;
    // Without audio the ratio is 0 rather than a division by zero; 1.1 s of processor time for 5.5
    // s of audio gives 0.2.
    const auto perAudio = [&](double seconds) { return audio > 0.0 ? seconds / audio : 0.0; };
    char text[1024];
    // The values must stay in the order of the keys, since snprintf matches them by position
    // alone. output_mib is worked out from the size of the output buffer: 264000 frames in 2
    // channels of 4-byte floats give 2.01.
    std::snprintf(text, sizeof text,
                  "audio_seconds %.6f\nready_wall_s %.6f\nready_cpu_s %.6f\nloaded_wall_s %.6f\nloaded_cpu_s %.6f\n"
                  "render_wall_s %.6f\nrender_cpu_all_s %.6f\nrender_cpu_main_s %.6f\n"
                  "render_cpu_all_per_audio_s %.6f\nrender_cpu_main_per_audio_s %.6f\n"
                  "peak_rss_load_mib %.2f\npeak_rss_play_mib %.2f\nheads_mib %.2f\nkept_mib %.2f\noutput_mib %.2f\n"
                  "stream_slots_peak %d\nstreams_refused %d\nstream_wait_s %.6f\n",
                  audio, result.readyWall, result.readyCpu, result.loadedWall, result.loadedCpu, result.wallSeconds,
                  result.cpuSeconds, result.renderThreadCpu, perAudio(result.cpuSeconds),
                  perAudio(result.renderThreadCpu), (double)result.peakLoadBytes * mib,
                  (double)result.peakRenderBytes * mib, (double)result.headBytes * mib, (double)result.keptBytes * mib,
                  (double)result.frames * result.channels * (double)sizeof(float) * mib, result.streamSlotsPeak,
                  result.streamsRefused, result.streamWaitSeconds);
    return text;
}
} // namespace halvek::tools
