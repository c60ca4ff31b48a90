#pragma once

#include "fx/Module.h"
#include "fx/circuit/CircuitModule.h"

#include <array>
#include <atomic>
#include <vector>

namespace halvek::fx
{
// The circuit of the FET compressor: a fitted feed-forward model in the circuit
// frame, then an output high-pass, a low shelf, an optional low-frequency
// harmonics generator and a latency-compensated dry/wet mix.
// Parameters from any thread; the rest on the audio thread after prepare.
class FetCompCircuit final : public CircuitModule<7>
{
public:
    // The model's fitted constants for the ratio choices "4:1" .. "20:1" and for "All".
    struct RatioBlock
    {
        double releaseScale, thrModBase, modulationFullScale, modCharge, modDischarge, releaseModulation;
        double lawCurvature, driveSpanDb, clipLevel, secondHarmonic, thirdHarmonic, fourthHarmonic, fifthHarmonic;
        double oddShelfDb, oddShelfHz, evenShelfExtraDb, stageThresholdDb, evenClipLevel, evenShelfHz, stageKneeDb;
        double thresholdDrop, controlAttack, controlRelease, releaseFromControl;
    };

    struct ModelConstants
    {
        RatioBlock ratios; // r < 4
        RatioBlock all;    // "All"
    };

    FetCompCircuit();

    float curvePoint(float levelDb) const override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;
    void circuitValues(CircuitValues& values) const override;

    virtual void modelConstants(ModelConstants& constants) const;

private:
    struct ChannelState
    {
        float hpIn = 0.0f, hpOut = 0.0f, z1 = 0.0f, z2 = 0.0f, band = 0.0f, envelope = 0.0f;
    };

    void clearOutputStage();

    float hpGain = 1.0f, hpPole = 0.0f;
    float harmonicsScale = 0.0f, harmonicsLowPass = 0.0f, harmonicsEnvRelease = 0.0f;
    float shelfB0 = 1.0f, shelfB1 = 0.0f, shelfB2 = 0.0f, shelfA1 = 0.0f, shelfA2 = 0.0f;
    ChannelState channels[2];
    std::vector<float> dryRing[2];
    int ringPos = 0;
};

// "FET Comp": the module around the circuit. Translates the user's parameters
// into the circuit's by voicing; in "Riredid" it adds its own wet filtering
// and dry/wet mix. The only module that processes a mono chain in place.
// Parameters from any thread; the rest on the audio thread after prepare.
class FetComp final : public Module
{
public:
    FetComp();

    int latencySamples() const override { return circuit.latencySamples(); }
    void processBypassed(float* left, float* right, int numSamples) override;
    bool processMono(float* samples, int numSamples) override;
    void setParameter(int index, float value) override;
    float meterValue(int meter) const override { return circuit.meterValue(meter); }
    float curvePoint(float levelDb) const override { return circuit.curvePoint(levelDb); }
    MeterHistory* meterHistory(int history) override { return circuit.meterHistory(history); }
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    const FetCompCircuit& circuitModule() const { return circuit; }

private:
    void pushParameters();
    void processPiece(float* left, float* right, int numSamples);
    void clearFilters();

    FetCompCircuit circuit;
    std::array<std::atomic<float>, 8> parameters{};
    std::atomic<bool> parametersDirty{true};
    bool altVoicingOn = false;
    float ownMixOn = 1.0f;
    std::atomic<bool> altVoicing{false};
    std::atomic<float> ownMix{1.0f};
    std::vector<float> dryLeft, dryRight;
    int maxBlock = 0;
    double highPassB0 = 1.0, highPassB1 = 0.0, highPassA1 = 0.0;
    double lowPassB0 = 1.0, lowPassB1 = 0.0, lowPassA1 = 0.0;
    double hpIn[2] = {}, hpOut[2] = {}, lpIn[2] = {}, lpOut[2] = {};
};
} // namespace halvek::fx
