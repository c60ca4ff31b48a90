/*
 * Computes the harmonics that a compressor's gain law adds, plus the offset of that law. Values
 * are copied in first, coefficients are derived from them and the rate next, and shape then runs
 * once per sample on the memories that clear zeroes. After new values or a new rate the derivation
 * has to run again, because shape takes its shelves and drives from the derived numbers.
 */
#include "fx/circuit/OutputStage.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
void OutputStage::setValues(const CircuitValues& v)
{
    lawCurvature = v.lawCurvature;
    driveSpanDb = v.driveSpanDb;
    clipLevel = v.clipLevel;
    secondHarmonic = v.secondHarmonic;
    thirdHarmonic = v.thirdHarmonic;
    fourthHarmonic = v.fourthHarmonic;
    fifthHarmonic = v.fifthHarmonic;
    oddShelfDb = v.oddShelfDb;
    oddShelfHz = v.oddShelfHz;
    evenShelfExtraDb = v.evenShelfExtraDb;
    stageThresholdDb = v.stageThresholdDb;
    evenClipLevel = v.evenClipLevel;
    evenShelfHz = v.evenShelfHz;
    stageKneeDb = v.stageKneeDb;
    driveAmount = v.driveAmount;

    const double k = stageKneeDb;
    const double z = -stageThresholdDb;
    // Softplus of the negated threshold: a threshold of -20 with a knee of 6 gives 6 * ln(1 +
    // e^3.33), about 20.2. Beyond 30 knees the result is practically z, and the shortcut keeps exp
    // from overflowing.
    if (k > 0.0)
        lawOffset = z > 30.0 * k ? z : k * std::log1p(std::exp(z / k));
    else
        lawOffset = 0.0;
}

void OutputStage::deriveCoefficients()
{
    const double f = rate;
    dcPole = std::exp(-10.0 * M_PI / f);
    oddShelfCoef = 1.0 - std::exp(-2.0 * M_PI * oddShelfHz / f);
    evenShelfCoef = 1.0 - std::exp(-2.0 * M_PI * (evenShelfHz > 0.0 ? evenShelfHz : oddShelfHz) / f);
    oddShelfGain = std::pow(10.0, oddShelfDb / 20.0) - 1.0;
    evenShelfGain = std::pow(10.0, (oddShelfDb + evenShelfExtraDb) / 20.0) - 1.0;
    // The 1.5 cancels the factor in front of tanh in shape, so a small z arrives there as z /
    // clipLevel.
    oddDrive = 1.0 / (1.5 * std::max(1e-9, clipLevel));
    evenDrive = 1.0 / (1.5 * std::max(1e-9, evenClipLevel > 0.0 ? evenClipLevel : clipLevel));
}

double OutputStage::shape(double z)
{
    oddEmphasis += (z - oddEmphasis) * oddShelfCoef;
    evenEmphasis += (z - evenEmphasis) * evenShelfCoef;
    const double c = 1.5 * std::tanh((z + oddEmphasis * oddShelfGain) * oddDrive);
    const double d = 1.5 * std::tanh((z + evenEmphasis * evenShelfGain) * evenDrive);
    const double d2 = d * d;
    // The constant terms of the Chebyshev polynomials are left out, so d = 0 gives 0. The even
    // powers still have a nonzero mean, which the one-pole blocker below removes.
    const double even = d2 * ((8.0 * d2 - 8.0) * fourthHarmonic + 2.0 * secondHarmonic);
    blockedEven = dcPole * blockedEven + even - previousEven;
    previousEven = even;
    const double c2 = c * c;
    return (c * ((16.0 * c2 - 20.0) * c2 + 5.0) * fifthHarmonic + c * (4.0 * c2 - 3.0) * thirdHarmonic + blockedEven) *
           clipLevel;
}

void OutputStage::clear()
{
    previousEven = blockedEven = oddEmphasis = evenEmphasis = 0.0;
}
} // namespace halvek::fx
