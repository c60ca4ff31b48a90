#pragma once

#include "fx/circuit/CircuitModule.h"

namespace halvek::fx
{
// An optical leveling amplifier with a valve output stage: the photocell law
// with its light memory drives a divider gain law from the output, and the
// whole output passes a soft saturator with an even term and a DC blocker.
class OptoCompCircuit final : public CircuitModule<4>
{
public:
    // The cell's fitted constants.
    struct CellConstants
    {
        double scHighPassHz = 110.95;
        double scHighPassQ = 0.85288;
        double emphasisResistance = 1000000.0;
        double emphasisFixedResistance = 1000000.0;
        double emphasisCapacitance = 1e-9;
        double emphasisZeroHz = 991.57;
        double emphasisZeroDb = 2.7186;
        double detectorPower = 6.22;
        double detectorAttack = 0.00043742;
        double detectorRelease = 0.00013876;
        double thresholdAt40 = -15.946;
        double thresholdPerStep = -0.79167;
        double slope = 0.50777;
        double cellExponent = 0.62285;
        double chargeTau[3] = {0.029659, 0.036738, 0.82478};
        double dischargeTau[3] = {0.12098, 7.934, 0.50274};
        double memoryShare[2] = {0.10155, 0.25654};
        double cellFloor = 0.86237;
        double cellSmoothing = 0.000037453;
        double memoryWeight = 0.5984;
        double memoryFloorDb = -62.723;
        double evenTerm = 0.0068;
        double saturation = 0.0605;
        double dividerPoly[3] = {0.0094, -1.3674, 2.4373};
        double dividerPolyExponent = 0.4243;
    };

    OptoCompCircuit();

    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;
    void circuitValues(CircuitValues& values) const override;

    virtual void cellConstants(CellConstants& constants) const;

private:
    void saturate(int channel, float* x, int n);

    float dcPole = 0.999f;
    float evenTerm = 0.0f;
    float saturation = 0.0f;
    float previousY[2] = {};
    float previousOut[2] = {};
};
} // namespace halvek::fx
