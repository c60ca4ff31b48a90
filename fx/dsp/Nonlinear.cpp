/*
 * Supplies the maths of two nonlinear stages: one step of a magnetic hysteresis model, and the
 * filter coefficients of an output stage. Neither function keeps state; the first returns a change
 * that the caller has to add to its magnetisation.
 */
#include "fx/dsp/Nonlinear.h"

#include <numbers>

namespace halvek::fx
{
double hysteresisDelta(double m, double h, double dh, double a, double k, double c, double alpha)
{
    const double he = (m * alpha + h) / a;
    double langevin, slope;
    // Near zero the closed form cancels catastrophically; the series is exact enough.
    if (std::fabs(he) < 1e-4)
    {
        langevin = he / 3.0;
        slope = 1.0 / 3.0;
    }
    else
    {
        const double coth = 1.0 / std::tanh(he);
        langevin = coth - 1.0 / he;
        slope = 1.0 - coth * coth + 1.0 / (he * he);
    }
    const double d = langevin - m;
    double irreversible = 0.0;
    // Pinned magnetisation moves just when the field change and the distance to the curve share a
    // sign; otherwise the reversible part acts alone. The check on r avoids dividing by almost
    // zero.
    if ((dh >= 0.0) == (d >= 0.0))
    {
        const double sign = dh >= 0.0 ? 1.0 : -1.0;
        const double r = (1.0 - c) * sign * k - alpha * d;
        if (std::fabs(r) > 1e-12)
            irreversible = (1.0 - c) * d / r;
    }
    return (c / a * slope + irreversible) / (1.0 - c * alpha / a * slope) * dh;
}

void setShelfAndHighPass(ShelfAndHighPass& stage, double sampleRate, double shelfGainDb, double shelfFrequency,
                         double highPassFrequency, double highPassQ, double rateParameter)
{
    // tan prewarps the corner for the bilinear transform, so both frequencies have to lie below
    // half the sample rate. The shelf's gain at DC is (b0 + b1) / (1 + a1) = 2Gg / 2g = G.
    const double g = std::tan(std::numbers::pi * shelfFrequency / sampleRate);
    const double G = std::pow(10.0, shelfGainDb / 20.0);
    stage.shelfB0 = (G * g + 1.0) / (g + 1.0);
    stage.shelfB1 = (G * g - 1.0) / (g + 1.0);
    stage.shelfA1 = (g - 1.0) / (g + 1.0);

    const double K = std::tan(std::numbers::pi * highPassFrequency / sampleRate);
    const double m = K / highPassQ;
    const double n = 1.0 / (1.0 + m + K * K);
    stage.highPassB0 = n;
    stage.highPassB1 = -2.0 * n;
    stage.highPassB2 = n;
    stage.highPassA1 = 2.0 * (K * K - 1.0) * n;
    stage.highPassA2 = (1.0 - m + K * K) * n;
    stage.angularRate = rateParameter * 6.283185307179586;
}
} // namespace halvek::fx
