#pragma once

#include "fx/circuit/CircuitValues.h"

namespace halvek::fx
{
// The saturation of a circuit compressor's shaped gain law: emphasised odd and
// even Chebyshev shapers of a tanh clip, the even part DC-blocked.
// Audio thread.
struct OutputStage
{
    void setValues(const CircuitValues& v);
    void deriveCoefficients();
    double shape(double z);
    void clear();

    double lawCurvature = 0.0, driveSpanDb = 0.0, clipLevel = 1.0;
    double secondHarmonic = 0.0, thirdHarmonic = 0.0, fourthHarmonic = 0.0, fifthHarmonic = 0.0;
    double oddShelfDb = 0.0, oddShelfHz = 200.0, evenShelfExtraDb = 0.0, stageThresholdDb = 0.0;
    double evenClipLevel = 0.0, evenShelfHz = 0.0, stageKneeDb = 0.0, driveAmount = 1.0;

    double rate = 0.0;
    double dcPole = 0.0, oddShelfCoef = 0.0, evenShelfCoef = 0.0, oddShelfGain = 0.0, evenShelfGain = 0.0;
    double oddDrive = 0.0, evenDrive = 0.0;
    double lawOffset = 0.0;
    double previousEven = 0.0, blockedEven = 0.0, oddEmphasis = 0.0, evenEmphasis = 0.0;
};
} // namespace halvek::fx
