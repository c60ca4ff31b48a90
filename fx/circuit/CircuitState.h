#pragma once

#include "fx/Module.h"
#include "fx/circuit/CircuitValues.h"
#include "fx/circuit/OutputStage.h"
#include "fx/circuit/SidechainDetector.h"
#include "fx/circuit/TimingNetwork.h"

#include <array>

namespace halvek::fx
{
// One channel's sidechain, networks, control memories and output stage.
struct CircuitChannel
{
    SidechainDetector detector;
    TimingNetwork timing;
    TimingNetwork modulation;
    double lastControl = 0.0; // dB
    double cellLevel = 0.0;
    double cellOut = 0.0;
    double smoothedControl = 0.0;
    double light = 0.0, lightSlow1 = 0.0, lightSlow2 = 0.0;
    OutputStage stage;
    double previousWet = 0.0; // the last compressed sample, the detector's feedback source

    void clear();
};

// Soft knee: s y above the knee, 0 below it, a quadratic blend inside.
double softKnee(double y, double knee, double slope);

// The processing state of a circuit-model compressor: everything derived from
// the circuit values, the glide of six values between updates, and the
// per-sample control and gain laws. Audio thread, or a private instance for
// the display curve.
class CircuitState
{
public:
    // Threshold dB, slope, knee dB, input gain, output gain, mix.
    using Glided = std::array<double, 6>;

    // Takes a new circuit record: derives what changed and sets up the glide.
    void applyValues(const CircuitValues& newValues, const ProcessContext& context);
    void setSampleRate(double rate);
    void clear();

    double controlValue(CircuitChannel& ch, double x, double feedback, const Glided& g);
    // Closes the loop of a feedback detector within the sample: the reduction
    // whose own feedback reproduces it.
    double solveFeedback(CircuitChannel& ch, double x, double thresholdDb, double knee, double slope,
                         double releaseDivisor, double firstVoltage);
    double lightMemory(CircuitChannel& ch, double cell);

    // Block steps by gain law; right may be null (one channel).
    void process(float* left, float* right, int numSamples);

    // Static gain in dB at a steady input level, for the display.
    double curvePoint(double levelDb) const;
    // Reduction in dB of the shaped law at control c.
    double shapedReduction(double c) const;

    static Glided glideValues(const CircuitValues& v);

    CircuitValues values;
    CircuitChannel channels[2];
    double dividerPoly[3] = {};
    double dividerPolyExponent = 1.0;
    bool polyOn = false;
    Glided current{}, target{};
    int glidePos = 0, glideLen = 0; // length -1: glide over the next block; 0: none
    double controlAttackCoef = 0.0, controlReleaseCoef = 0.0;
    double sampleRate = 0.0;
    double blockReduction = 0.0, blockMeter = 0.0; // dB, positive = reduction
    double modulationScale = 1.0;
    double cellExponent = 1.0, cellFloor = 0.0, cellSmoothingCoef = 1.0;
    double chargeTau[3] = {}, dischargeTau[3] = {};
    double chargePole[3] = {}, dischargePole[3] = {};
    double memoryFloor = 0.0;
    bool useSolve = false;

private:
    enum class Law
    {
        exponential,
        divider,
        shaped
    };

    void deriveCoefficients();
    template <Law law> void step(float* left, float* right, int numSamples);
    double staticReduction(double x, double thresholdDb) const;
    double cellEquilibrium(double level, double scale) const;

    bool derived = false;
};
} // namespace halvek::fx
