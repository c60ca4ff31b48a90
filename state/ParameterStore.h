#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace halvek
{

// The container of the hidden parameters: a processor object that is never given to a host, so that the editor,
// presets and sessions reach hidden parameters through the same interfaces as host parameters.
class ParameterStore : public juce::AudioProcessor
{
public:
    ParameterStore() : juce::AudioProcessor(BusesProperties()) {}

    const juce::String getName() const override { return "parameters"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

} // namespace halvek
