#pragma once

#include "fx/BypassDelay.h"
#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/dsp/Biquad.h"
#include "fx/dsp/Oversampler.h"

#include <array>

namespace halvek::fx
{
// A valve stage: an asymmetric soft clip around an operating point at four
// times the rate, with grid-current conduction that shifts the operating point
// and lowers the gain through two leaky memories. "Triode" and "Pentode" are
// two parameter sets of one model. 24 samples of latency.
// Parameters from any thread; everything else on the audio thread after prepare.
class TubeDrive final : public Module
{
public:
    // Input gain curve, both model sets, overdrive and output filter constants.
    using Profile = std::array<float, 40>;
    static constexpr int latency = 24;

    TubeDrive();

    int latencySamples() const override { return latency; }
    void processBypassed(float* left, float* right, int numSamples) override;
    void setParameter(int index, float value) override { params.set(index, value); }
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    virtual const Profile& profile() const;

    // Readings for tests and displays of the current model state.
    double operatingPoint() const { return t; }
    double biasMemory(int channel) const { return state[channel].s1; }
    double gainMemory(int channel) const { return state[channel].s2; }

private:
    struct ChannelState
    {
        double s1 = 0.0, s2 = 0.0;              // bias and gain memories
        double lowCutIn = 0.0, lowCutOut = 0.0; // overdrive low-cut history
    };

    void updateParameters();
    double curve(double x) const;

    double sampleRate = 48000.0;
    double inputGain = 1.0, outputGain = 1.0;
    double t = 0.0, outputOffset = 0.0;
    double u = 0.0, v = 0.0, w = 0.0, r = 0.0;
    ChannelState state[2];
    bool overdrive = false;
    Profile activeProfile{};
    const float* model = nullptr; // the active model set: 16 values inside activeProfile
    Oversampler oversamplers[2];
    Biquad lowShelfFilter, highShelfFilter, outputHighPass;
    double lowCut = 1.0;
    ParameterValues<5> params{"tube_drive"};
    BypassDelay bypassLine;
};
} // namespace halvek::fx
