#pragma once

#include "platform/ProcessServices.h"
#include "processor/BusLayout.h"
#include "state/StateChanges.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace halvek
{

// The maker's base of every audio processor: the frame the host calls around render (block timing and gap
// detection, change directives, the host bypass flag, the load meter) and the bypassed path that keeps the output
// delayed by the reported latency. processBlock and processBlockBypassed run on the audio thread and neither
// allocate nor lock; the change counters are atomics that any thread raises; everything else is message thread.
class ProcessorBase : public juce::AudioProcessor
{
public:
    enum DirectiveMode : uint8_t
    {
        noChange = 0,
        resetNow = 1,
        fadeOver = 2
    };

    // How long the render takes against the block it renders: the audio thread writes it once per block, the
    // readouts read it at any time (a torn read only affects a display).
    struct LoadMeter
    {
        std::atomic<float> lastBlockMs{0.0f};     // the last render, in milliseconds
        std::atomic<float> loadPercent{0.0f};     // the render's share of the block's duration, smoothed, in percent
        std::atomic<float> peakLoadPercent{0.0f}; // the highest share seen, slowly falling
        std::atomic<double> meterRate{44100.0};   // the sample rate the share is taken at; prepare sets it

        // One block of numSamples whose render took elapsedMs. Audio thread.
        void measure(double elapsedMs, int numSamples) noexcept;
        void reset(double sampleRate) noexcept;
    };

    // This block's instructions for the renderer.
    struct Directive
    {
        uint8_t mode = noChange;
        int fadeSamples = 0;
        bool held = false;      // a bulk edit was under way when the block began
        int32_t softChange = 0; // the soft-change count read at the start of the block
    };

    ProcessorBase(juce::String name, BusLayout layout);

    // Waits until the processor can render what it was asked for; the base is always ready.
    virtual bool waitUntilReady(double timeoutSeconds);
    // Renders one block; called by processBlock inside its frame. Audio thread.
    virtual void render(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;

    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    // The double-precision overloads stay the framework's: the processor renders in single precision only.
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setNonRealtime(bool isNonRealtime) noexcept override;

    // Rebuilds the bypass delay lines: `channels` lines of `maxDelaySamples` + 1 zeroed samples. Message thread.
    void resizeBuffers(int channels, int maxDelaySamples);

    const juce::String getName() const override { return processorName; }
    double getTailLengthSeconds() const override { return 10.0; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    void setBypassParameter(juce::AudioProcessorParameter* parameter) { bypassParameter = parameter; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    const BusLayout& busLayout() const { return layoutCopy; }
    // Whether output n can carry a routing: always the main output; with a list of names (`published`: the output
    // target names once published, or the audio device's channel names), by their count, pair n taking names
    // 2n - 1 and 2n and mono output m name m; without one, by the host's enabled buses and their widths.
    bool outputUsable(int n, int stereoOutputs, const juce::StringArray* published) const;

    AudioChangeCounters& changeCounters() { return changes; }
    // For the renderer, during render.
    const Directive& directive() const { return current; }
    int32_t hardChangeSeen() const { return hardSeen; }
    // The renderer settles the acknowledgement itself (or leaves the directive pending).
    void settleChangesInRenderer() { rendererAcks = true; }
    bool isPrepared() const { return prepared; }
    bool gapDetected() const { return gap; }

    // The render's load, for the CPU readouts.
    LoadMeter& loadMeter() { return meter; }
    const LoadMeter& loadMeter() const { return meter; }

    // The engine's host-state flags; bit 0 mirrors the host bypass parameter.
    void setHostFlags(std::atomic<uint32_t>* flags) { hostFlags = flags; }

protected:
    bool canAddBus(bool) const override { return false; }
    bool canRemoveBus(bool) const override { return false; }
    bool canApplyBusCountChange(bool, bool, BusProperties&) override { return false; }
    // Keeps the bypass delay lines as wide as the enabled outputs while not prepared, so that the bypassed path
    // never has to allocate on the audio thread.
    void numChannelsChanged() override;
    // The high-resolution clock in milliseconds; tests replace it.
    virtual double nowMs() const;

private:
    struct DelayLine
    {
        std::vector<float> ring;
        int position = 0;
        int delay = 0;
        int target = 0;
        float progress = 0.0f;
        bool crossfading = false;
        int crossfadeLength = 256;
    };

    static void runThrough(DelayLine& line, float* samples, int numSamples) noexcept;

    // First made and last gone: the process's services outlive the processor, also when a host exits without
    // destroying it.
    detail::ProcessServices::User servicesInUse;
    juce::String processorName;
    BusLayout layoutCopy;
    juce::AudioProcessorParameter* bypassParameter = nullptr;
    std::atomic<uint32_t>* hostFlags = nullptr;
    AudioChangeCounters changes;

    bool prepared = false;
    bool bypassPrimed = false;
    bool gap = false;
    bool rendererAcks = false;
    bool resetPending = false;
    double minGapMs = 150.0;
    double blockGapMs = 0.0;
    std::atomic<double> fadeRate{48000.0};
    int32_t ackedSoft = 0;
    int32_t ackedHard = 0;
    double fadeSecondsSeen = 0.0;
    Directive current;
    int32_t hardSeen = 0;
    LoadMeter meter;
    std::vector<DelayLine> bypassDelays;
};

} // namespace halvek
