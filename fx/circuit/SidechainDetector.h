#pragma once

#include "fx/circuit/CircuitValues.h"

namespace halvek::fx
{
// The sidechain of a circuit-model compressor: input and feedback mixed,
// high-passed, shelved, rectified and smoothed into a level in dB.
// Audio thread; a caller may run a step on a copy of the memories.
struct SidechainDetector
{
    struct Memories
    {
        double highPass = 0.0, lowShelf = 0.0, highShelf = 0.0, s1 = 0.0, s2 = 0.0, envelope = 0.0;
    };

    // Copies the detector's part of the circuit values.
    void setValues(const CircuitValues& v);
    void deriveCoefficients();
    // One step for input x and feedback y on the memories passed; dB.
    double level(double x, double y, Memories& m) const;

    double feedbackWeight = 0.0, highPassHz = 20.0, highPassQ = 0.0, lowShelfHz = 200.0, lowShelfDb = 0.0;
    double highShelfHz = 3000.0, highShelfDb = 0.0;
    int detectorMode = 2;
    double detectorPower = 2.0, detectorAttack = 0.002, detectorRelease = 0.002;

    double samplePeriod = 0.0;
    double highPassCoef = 0.0;
    double lowShelfCoef = 0.0, lowShelfGain = 0.0;
    double attackCoef = 1.0, releaseCoef = 1.0;
    double inputWeight = 1.0;
    double powerDbScale = 10.0;
    double svfG = 0.0, svfDamping = 0.0, svfNorm = 0.0;
    double highShelfCoef = 0.0, highShelfGain = 0.0;
    Memories memories;
    bool highPassOn = true, twoPole = false, powerIsTwo = true;
};
} // namespace halvek::fx
