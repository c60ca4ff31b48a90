#pragma once

#include "support/RealtimeGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace halvek::test
{
// A processor made as a plug-in wrapper of that type makes it, so it reports the wrapper type; processors made
// after it are outside any wrapper again.
template <typename Processor> std::unique_ptr<Processor> madeInWrapper(juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto processor = std::make_unique<Processor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// Plays host for an audio processor: bus layout, prepare, non-real-time mode,
// a play head with tempo and transport, and blocks of chosen sizes rendered on
// the calling thread or on a render thread of its own. Every processBlock runs
// under the allocation and lock detector; the counts add up over the harness's
// life.
class HostHarness
{
public:
    struct Midi
    {
        int offset = 0;
        std::uint8_t status = 0x90, data1 = 0, data2 = 0;
    };

    class PlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! present)
                return {};
            PositionInfo info;
            info.setIsPlaying(playing);
            if (bpm > 0.0)
                info.setBpm(bpm);
            info.setTimeInSamples(samplePosition);
            if (sampleRate > 0.0)
                info.setTimeInSeconds(static_cast<double>(samplePosition) / sampleRate);
            if (ppqPosition)
                info.setPpqPosition(*ppqPosition);
            return info;
        }

        bool present = true;
        bool playing = false;
        double bpm = 120.0;              // 0: the host gives no tempo
        std::int64_t samplePosition = 0; // advanced by every block while playing
        double sampleRate = 48000.0;
        std::optional<double> ppqPosition; // when set, in quarter notes, advanced at the tempo while playing
    };

    explicit HostHarness(juce::AudioProcessor& processorToHost) : processor(processorToHost)
    {
        processor.setPlayHead(&playHead);
    }

    ~HostHarness() { processor.setPlayHead(nullptr); }

    // Applies a bus layout: the main stereo output plus further buses of the given widths (each enabled).
    bool setLayout(const std::vector<int>& extraOutputWidths)
    {
        auto layout = processor.getBusesLayout();
        for (std::size_t i = 0;
             i < extraOutputWidths.size() && i + 1 < static_cast<std::size_t>(layout.outputBuses.size()); ++i)
            layout.outputBuses.getReference(static_cast<int>(i + 1)) =
                extraOutputWidths[i] == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        return processor.setBusesLayout(layout);
    }

    void prepare(double sampleRate, int blockSize, bool nonRealtime = false)
    {
        processor.setNonRealtime(nonRealtime);
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
        playHead.sampleRate = sampleRate;
        buffer.setSize(std::max(1, processor.getTotalNumOutputChannels()), std::max(blockSize, maxBlock), false, true);
        midi.ensureSize(4096);
    }

    // Renders one block of n samples on the calling thread; returns the processor's output.
    juce::AudioBuffer<float>& process(int n, const std::vector<Midi>& events = {})
    {
        if (n > buffer.getNumSamples())
            buffer.setSize(buffer.getNumChannels(), n, false, true);
        midi.clear();
        for (const auto& e : events)
            midi.addEvent(juce::MidiMessage(e.status, e.data1, e.data2), e.offset);
        block = juce::AudioBuffer<float>(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        {
            RealtimeGuard guard;
            processor.processBlock(block, midi);
            allocationCount += guard.allocations();
            lockCount += guard.locks();
        }
        if (playHead.playing)
        {
            playHead.samplePosition += n;
            if (playHead.ppqPosition && playHead.sampleRate > 0.0)
                *playHead.ppqPosition += n * playHead.bpm / (60.0 * playHead.sampleRate);
        }
        return block;
    }

    // Renders total samples in blocks of the given sizes (cycled), with events at absolute sample positions;
    // returns each output channel's samples.
    std::vector<std::vector<float>> render(int total, const std::vector<int>& blockSizes,
                                           const std::vector<Midi>& events = {})
    {
        std::vector<std::vector<float>> out(static_cast<std::size_t>(buffer.getNumChannels()));
        std::size_t size = 0;
        for (int done = 0; done < total;)
        {
            const int n = std::min(total - done, blockSizes[size++ % blockSizes.size()]);
            std::vector<Midi> inBlock;
            for (const auto& e : events)
                if (e.offset >= done && e.offset < done + n)
                    inBlock.push_back({e.offset - done, e.status, e.data1, e.data2});
            auto& result = process(n, inBlock);
            for (int c = 0; c < result.getNumChannels(); ++c)
                out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(),
                                                        result.getReadPointer(c), result.getReadPointer(c) + n);
            done += n;
        }
        return out;
    }

    // The largest magnitude in channels as render returns them.
    static float peak(const std::vector<std::vector<float>>& channels)
    {
        float m = 0.0f;
        for (const auto& c : channels)
            for (float x : c)
                m = std::max(m, std::abs(x));
        return m;
    }

    // Runs f on a separate render thread and waits for it, as a host's audio thread would.
    template <typename F> void onRenderThread(F&& f)
    {
        std::thread thread(std::forward<F>(f));
        thread.join();
    }

    std::size_t allocations() const { return allocationCount; }
    std::size_t locks() const { return lockCount; }

    PlayHead playHead;
    int maxBlock = 8192;

private:
    juce::AudioProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    std::size_t allocationCount = 0;
    std::size_t lockCount = 0;
};
} // namespace halvek::test
