#pragma once

#include "fx/BypassDelay.h"
#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/dsp/Oversampler.h"
#include "fx/dsp/ParamRamp.h"

#include <array>

namespace halvek::fx
{
// A passive valve program equaliser with its valve make-up stage: stepped
// levels, simultaneous bass boost and cut, high-pass, a top shelf pulled back
// above the band, air, and an "Attitude" drive. Every control glides and the
// filters follow at most every 16 samples; everything runs at four times the
// rate. 23 samples of latency.
// Parameters from any thread; everything else on the audio thread after prepare.
class ValveEq final : public Module
{
public:
    static constexpr int latency = 23;

    // A state-variable filter stage with high, band and low weights.
    struct Stage
    {
        double g = 0.0, k = 1.0;
        double wh = 1.0, wb = 0.0, wl = 1.0;
        double s1 = 0.0, s2 = 0.0;
        bool active = false;

        double step(double u) noexcept;
        // Sets corner (via g at the oversampled rate fs), damping and weights.
        void design(double corner, double fs, double damping, double high, double band, double low) noexcept;
    };

    // The smoothed controls, in parameter order.
    enum Control
    {
        inputDb,
        boost,
        boostFrequency,
        highPassPosition,
        top,
        topFrequency,
        cut,
        cutFrequency,
        airAmount,
        attitude,
        trimDb,
        padDb,
        attitudeCompensation,
        controlCount
    };

    ValveEq();

    int latencySamples() const override { return latency; }
    void processBypassed(float* left, float* right, int numSamples) override;
    void setParameter(int index, float value) override { params.set(index, value); }
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override { clearState(); }
    void process(float* left, float* right, int numSamples) override;

    void designStages(const std::array<double, controlCount>& values);
    void clearState();

    // Read-outs of the designed state, for tests.
    bool anyEqStageActive() const;
    double currentInputGain() const { return inputGain; }
    double currentOutputGain() const { return outputGain; }
    double currentDriveGain() const { return driveGain; }

private:
    enum EqStage
    {
        highPass,
        bassBoost,
        bassCut,
        topMain,
        topCounter,
        air,
        eqStageCount
    };

    struct Channel
    {
        PolyphaseOversampler oversampler;
        std::array<Stage, eqStageCount> eq;
        Stage lowPass, bell, lowBell, highShelf;
        double inputHighPassState = 0.0, outputHighPassState = 0.0;
    };

    void runChunk(float* left, float* right, int n);
    double valveStage(Channel& ch, double v) const;
    std::array<double, controlCount> targets() const;

    const double* shaper = nullptr;
    double oversampledRate = 4.0 * 48000.0;
    double inputGain = 1.0, outputGain = 1.0, driveGain = 1.0;
    double squareCoeff = 0.0, signedSquareCoeff = 0.0, cubeCoeff = 0.0;
    double inputHighPassCoeff = 0.0, outputHighPassCoeff = 0.0;
    Channel channels[2];
    std::array<LinearRamp, controlCount> ramps;
    bool redesign = true;
    ParameterValues<13> params{"valve_eq"};
    BypassDelay bypassLine;
};
} // namespace halvek::fx
