#pragma once

#include "fx/BypassDelay.h"
#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/dsp/Biquad.h"
#include "fx/dsp/Nonlinear.h"
#include "fx/dsp/Oversampler.h"

#include <array>
#include <atomic>

namespace halvek::fx
{
// Tape colour with two voicings: "Hysteresis" runs a magnetic hysteresis model
// at four times the rate (24 samples of latency) with a level calibration
// measured at prepare; "Riredid" is a table soft clipper at the host rate with
// a fixed filter set that follows the roll-off control (no latency).
// Parameters from any thread; everything else on the audio thread after prepare.
class Tape final : public Module
{
public:
    // The "Riredid" voicing's measured constants.
    using Profile = std::array<float, 22>;

    Tape();

    int latencySamples() const override { return latency.load(std::memory_order_acquire); }
    int maxLatencySamples() const override { return hysteresisLatency; }
    void processBypassed(float* left, float* right, int numSamples) override;
    void setParameter(int index, float value) override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    virtual const Profile& profile() const;

    // Output over input peak of a settled 1 kHz sine at 0.01 through the
    // hysteresis path at rate, without drive or output gain.
    static double calibrate(double rate);

    static constexpr int hysteresisLatency = 24;

private:
    // One channel of the Jiles-Atherton model at the oversampled rate.
    struct HysteresisChannel
    {
        double inputScale = 1.0;
        double k = 0.15, a = 0.2, c = 0.5;
        double oversampledRate = 48000.0;
        double period = 1.0 / 48000.0;
        double dcCoefficient = 0.9987;
        double magnetisation = 0.0, previousField = 0.0, previousMagnetisation = 0.0, previousOutput = 0.0;

        void prepare(double rate);
        void clear();
        // One oversampled field sample in, one DC-blocked magnetisation change out.
        double step(double u);
    };

    void updateParameters();
    double hysteresisSample(HysteresisChannel& channel, Oversampler& oversampler, double x) const;

    PowerTanhTable<4096> shaper;
    double sampleRate = 48000.0;
    double calibrationGain = 1.0;
    HysteresisChannel channels[2];
    Oversampler oversamplers[2];
    Biquad tone, highPass1, highPass2, lowPass, highShelf;
    ParameterValues<5> params{"tape"};
    Profile activeProfile{};
    bool riredid = false;
    std::atomic<int> latency{hysteresisLatency};
    float driveGain = 1.0f;
    float outputGain = 1.0f;
    BypassDelay bypassLine;
};
} // namespace halvek::fx
