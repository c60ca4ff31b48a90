#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

namespace halvek::test
{
// A processor whose output channel c carries the constant 2^c, so that every sum of channels on a device output
// tells which channels it holds (exact in float for the channel counts used here). Its main bus is stereo; the
// auxiliary buses have the given channel counts, named "Stereo k" and "Mono k" as the drum processor names
// them, and start disabled. Counts the note-ons it is given.
class LevelProcessor : public juce::AudioProcessor
{
public:
    explicit LevelProcessor(const std::vector<int>& auxChannels, int inputChannels = 0)
        : juce::AudioProcessor(properties(auxChannels, inputChannels))
    {
    }

    static float level(int channel) { return (float)(1 << channel); }

    const juce::String getName() const override { return "Levels"; }
    void prepareToPlay(double rate, int block) override
    {
        preparedRate = rate;
        preparedBlock = block;
    }
    void releaseResources() override { ++releases; }
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), level(c), buffer.getNumSamples());
        for (const auto m : midi)
            if (m.getMessage().isNoteOn())
                noteOns.fetch_add(1);
        blocks.fetch_add(1);
    }
    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        for (int i = 0; i < layout.outputBuses.size(); ++i)
        {
            const auto& set = layout.outputBuses.getReference(i);
            const auto* bus = getBus(false, i);
            if (bus == nullptr || ! (set.isDisabled() || set == bus->getDefaultLayout()))
                return false;
        }
        return true;
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor(*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& data) override { data.append("levels", 6); }
    void setStateInformation(const void*, int) override {}

    std::atomic<int> noteOns{0};
    std::atomic<int> blocks{0};
    std::atomic<int> releases{0};
    double preparedRate = 0.0;
    int preparedBlock = 0;

private:
    static BusesProperties properties(const std::vector<int>& aux, int inputs)
    {
        BusesProperties p;
        if (inputs > 0)
            p = p.withInput("In", juce::AudioChannelSet::canonicalChannelSet(inputs), true);
        p = p.withOutput("Main", juce::AudioChannelSet::stereo(), true);
        int stereo = 0;
        int mono = 0;
        for (const int channels : aux)
            p = channels == 2 ? p.withOutput("Stereo " + juce::String(++stereo), juce::AudioChannelSet::stereo(), false)
                              : p.withOutput("Mono " + juce::String(++mono), juce::AudioChannelSet::mono(), false);
        return p;
    }
};

// What createPluginFilter makes in the test programs: the product's processor unless a test sets another.
std::function<juce::AudioProcessor*()>& pluginFactory();
} // namespace halvek::test
