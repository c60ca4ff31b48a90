#pragma once

#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/linked/CompressorCore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <vector>

namespace halvek::fx
{
// What a linked compressor is, as its configure step derives it from the
// parameters: the core's header plus the gains and mix the framework applies.
// Every configure starts from these defaults and writes only what it needs.
struct LinkedSettings : CompressorHeader
{
    double inputGain = 1.0;  // linear, into the detector and the audio
    double outputGain = 1.0; // linear, on the wet signal
    float mix = 1.0f;        // dry/wet of the whole module
};

// The stereo-linked compressor framework: one gain for both channels, from a
// detector fed by whichever channel is louder at each sample. The derived
// module only turns its parameters into a settings record (configure); the
// framework owns the core, the gain chain, the mix and the reduction meter.
// Parameters from any thread; configure on the audio thread (in process) and
// the message thread (in curvePoint); everything else on the audio thread.
class LinkedCompBase : public Module
{
public:
    using Settings = LinkedSettings;

    void processBypassed(float* left, float* right, int numSamples) override;
    float meterValue(int meter) const override;
    float curvePoint(float inputDb) const override;
    MeterHistory* meterHistory(int history) override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    // Fills a record holding the defaults from the live parameter values. Keeps
    // no state and never touches the core: it runs on two threads.
    virtual void configure(Settings& settings) const = 0;

protected:
    LinkedCompBase() = default;

    // First step of process: takes up changed parameters into the core at a
    // block boundary (no per-sample smoothing).
    void applyParameters();
    // Second step of process: linked detection, gain and mix over any number of
    // samples, then the block's reading.
    void processBlock(float* left, float* right, int numSamples);
    // The gain chain over at most the prepared block size; returns the
    // piece's deepest reduction in dB (0 or positive).
    float compressPiece(float* left, float* right, int numSamples);
    // Publishes the block's deepest reduction (0 or positive dB) to the reading and the history.
    void finishBlock(float deepestReduction);

    int preparedBlock() const { return maxBlock; }

    CompressorCore core;
    double sampleRate = 48000.0;

private:
    virtual bool takeParameterChanges() = 0;
    virtual void copyParameters() = 0;
    virtual void markParametersDirty() = 0;

    std::atomic<float> gainReductionDb{0.0f}; // dB, 0 or negative once a block ran
    MeterHistory history;
    Settings settings;
    std::vector<double> detectorSignal;
    std::vector<double> gainDb; // per-sample reduction in dB, 0 or positive
    int maxBlock = 0;
};

// The position of a stepped control: value rounded to the nearest step and
// kept within 0 .. last (0 for a value that is not a number).
inline int choiceIndex(float value, int last)
{
    if (! (value > 0.0f))
        return 0;
    return static_cast<int>(std::lround(std::min(value, static_cast<float>(last))));
}

// A linked compressor with N parameters. The live values are what
// setParameter wrote; the applied ones are the copy the last configure ran on.
template <int N> class LinkedComp : public LinkedCompBase
{
public:
    static constexpr int parameterCount = N;

    void setParameter(int index, float value) override { parameters.set(index, value); }

protected:
    // Starts from the catalogue defaults of the module's entry.
    explicit LinkedComp(std::string_view moduleId) : parameters(moduleId) {}
    explicit LinkedComp(const std::array<float, static_cast<std::size_t>(N)>& defaults) : parameters(defaults) {}

    // Any thread: the value setParameter left.
    float live(int index) const { return parameters[index]; }
    // Audio thread: the value the last applied settings came from.
    float applied(int index) const { return appliedParameters[static_cast<std::size_t>(index)]; }

private:
    bool takeParameterChanges() override { return parameters.takeChanges(context); }
    void copyParameters() override
    {
        for (int i = 0; i < N; ++i)
            appliedParameters[static_cast<std::size_t>(i)] = parameters[i];
    }
    void markParametersDirty() override { parameters.markChanged(); }

    ParameterValues<N> parameters;
    std::array<float, static_cast<std::size_t>(N)> appliedParameters{};
};
} // namespace halvek::fx
