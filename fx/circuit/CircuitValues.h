#pragma once

#include <cstdint>

namespace halvek::fx
{
// The components of one switched resistor-capacitor network. Resistors of 0
// ohm are open paths.
struct TimingNetworkValues
{
    std::int32_t nodes = 1;                     // used clamped to 1 .. 3
    double capacitance[3] = {1e-6, 1e-6, 1e-6}; // farads
    double chargeResistance[3] = {};            // path while the input is above the node
    double dischargeResistance[3] = {};         // path while the input is at or below the node
    double shuntResistance[3] = {};             // to ground
    double couplingResistance[3][3] = {};       // between nodes; only row < column is read
    double outputWeight[3] = {1.0, 0.0, 0.0};   // output = weighted sum of node voltages

    bool operator==(const TimingNetworkValues&) const = default;
};

// Everything that describes one circuit-model compressor. A model fills it
// from its parameters, starting from these defaults.
struct CircuitValues
{
    // Sidechain detector.
    double feedbackWeight = 0.0; // share of the previous output in the detector input
    double highPassHz = 20.0;    // 0 or less: no high-pass
    double highPassQ = 0.0;      // above 0: two-pole high-pass with this Q
    double lowShelfHz = 200.0;
    double lowShelfDb = 0.0;
    double highShelfHz = 3000.0;
    double highShelfDb = 0.0;
    std::int32_t detectorMode = 2; // 1 peak, 2 power
    double detectorPower = 2.0;
    double detectorAttack = 0.002;  // seconds
    double detectorRelease = 0.002; // seconds
    TimingNetworkValues timing;

    // Gain computer.
    double thresholdDb = -20.0;
    double ratio = 4.0;
    double kneeDb = 6.0;
    std::int32_t ratioIsFeedback = 0;
    std::int32_t controlLaw = 0; // 0 knee then network, 2 photocell
    std::int32_t gainLaw = 0;    // 1 shaped, 2 divider, other exponential

    // Output stage.
    double lawCurvature = 0.0;
    double driveSpanDb = 0.0;
    double clipLevel = 1.0;
    double secondHarmonic = 0.0;
    double thirdHarmonic = 0.0;
    double fourthHarmonic = 0.0;
    double fifthHarmonic = 0.0;
    double oddShelfDb = 0.0;
    double oddShelfHz = 200.0;
    double evenShelfExtraDb = 0.0;
    double stageThresholdDb = 0.0;
    double evenClipLevel = 0.0;
    double evenShelfHz = 0.0;
    double stageKneeDb = 0.0;
    double driveAmount = 1.0;

    double dividerPoly[3] = {};
    double dividerPolyExponent = 1.0;
    TimingNetworkValues modulation;
    double releaseModulation = 0.0;
    double ratioBoost = 0.0;
    double ratioBoostFrom = 0.0;
    double thresholdModulationDb = 0.0;
    double modulationFullScale = 1.0;
    double thresholdDrop = 0.0;
    double controlAttack = 0.5;
    double controlRelease = 1.0;
    double releaseFromControl = 0.0;
    double cellExponent = 1.0;
    double cellFloor = 0.0;
    double cellSmoothing = 0.0;
    double memoryWeight = 0.0;
    double memoryFloorDb = -40.0;
    double inputGain = 1.0;
    double outputGain = 1.0;
    double mix = 1.0;

    bool operator==(const CircuitValues&) const = default;
};
} // namespace halvek::fx
