#pragma once

#include "fx/circuit/CircuitValues.h"

namespace halvek::fx
{
// A compressor's attack and release as up to three capacitors charged and
// discharged through switched resistors, stepped exactly (zero-order hold)
// with one precomputed matrix exponential per switch combination.
// discretise wherever values are applied; steps on the audio thread.
struct TimingNetwork
{
    struct Step
    {
        double state[3][3] = {};
        double input[3] = {};
    };

    // Builds the eight steps and the steady gain from values and samplePeriod.
    void discretise();
    // One exact step on the voltages passed; returns the weighted output.
    double step(double input, double* v) const;
    // The step with the one-node fast path (release divided by releaseDivisor)
    // and the charge boost.
    double advance(double input, double* v, double releaseDivisor, double chargeBoost) const;
    double output(const double* v) const;

    TimingNetworkValues values;
    Step steps[8];
    double voltage[3] = {};
    double samplePeriod = 0.0;
    double steadyGain = 1.0; // output for a constant input of 1 with every charge path conducting
    int activeNodes = 1;
};
} // namespace halvek::fx
