/*
 * Translates the stepped knobs into values for a feedback-detected compressor circuit. Ratio and
 * knee are interpolated between calibration points at nominal ratios 2, 4 and 10, while times
 * become resistances against a fixed capacitance. The release choice also shapes the timing
 * network, which has one node for fixed releases and two for the automatic one.
 */
#include "fx/modules/BusComp.h"

#include "fx/ModuleFactories.h"
#include "fx/ParameterValues.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
// One index selects the ratio here and its threshold offset in the two tables below, so the three
// must keep the same order.
constexpr double nominalRatios[6] = {1.5, 2.0, 3.0, 4.0, 5.0, 10.0};
constexpr double hardwareOffsets[6] = {-18.04, -8.594, -1.388, 0.606, 0.809, 1.529};
constexpr double riredidOffsets[6] = {-39.52, -30.07, -24.69, -23.61, -23.23, -22.14};
constexpr double attackTimes[6] = {0.0000197, 0.006, 0.00831, 0.011, 0.0778, 0.2481};
// A resistance of time / capacitance makes the RC product equal the time: 0.006 s gives 6000.
constexpr double capacitance = 1e-6;

int choice(float p)
{
    return static_cast<int>(std::lround(p));
}

// Position of a nominal ratio on its anchor segment: 2 .. 4, or 4 .. 10 above 4.
double segmentPosition(double r, double& lo, double& hi)
{
    // A ratio of exactly 4 ends the lower segment, at position 1. A ratio of 1.5 lies below it, at
    // about -0.415.
    lo = r > 4.0 ? 4.0 : 2.0;
    hi = r > 4.0 ? 10.0 : 4.0;
    return (std::log(r) - std::log(lo)) / (std::log(hi) - std::log(lo));
}

double anchor(double nominal, double at2, double at4, double at10)
{
    // Exact comparison works because segmentPosition assigns these same literals.
    return nominal == 2.0 ? at2 : nominal == 4.0 ? at4 : at10;
}
} // namespace

BusComp::BusComp() : CircuitModule<8>(catalogueDefaults("bus_comp")) {}

double BusComp::circuitRatio(double nominal)
{
    double lo, hi;
    const double t = segmentPosition(nominal, lo, hi);
    const double a = std::log(anchor(lo, 1.78, 3.943, 7.371)), b = std::log(anchor(hi, 1.78, 3.943, 7.371));
    // Straight in log-log terms: nominal 3 gives about 2.83. Below 2 the line is extended, so 1.5
    // gives about 1.28.
    return std::exp(a + (b - a) * t);
}

double BusComp::kneeFor(double nominal)
{
    double lo, hi;
    // Unlike the ratio, the knee is not extended below 2: nominal 1.5 gets the 4.517 of ratio 2.
    const double t = segmentPosition(std::max(nominal, 2.0), lo, hi);
    const double a = anchor(lo, 4.517, 7.081, 1.658), b = anchor(hi, 4.517, 7.081, 1.658);
    return a + (b - a) * t;
}

void BusComp::circuitValues(CircuitValues& v) const
{
    double releaseTimes[4] = {0.0666, 0.0998, 0.2211, 0.4003};
    const bool riredid = choice(param(6)) == 1;
    int release = choice(param(3));
    if (riredid && param(7) > 0.5f)
    {
        // "Release 1.6 s": the slowest fixed release, lengthened.
        releaseTimes[3] = 0.51;
        // Replaces any release position, "Auto" included.
        release = 3;
    }

    v.detectorMode = 2;
    v.detectorPower = 2.84;
    v.detectorAttack = 0.001;
    v.detectorRelease = 0.001;
    v.feedbackWeight = 1.0;
    v.ratioIsFeedback = 1;
    v.highPassHz = 20.0;
    v.lowShelfHz = 200.0;
    v.lowShelfDb = 0.0;

    const int i = std::clamp(choice(param(1)), 0, 5);
    v.thresholdDb = param(0) + (riredid ? riredidOffsets[i] : hardwareOffsets[i]);
    v.ratio = circuitRatio(nominalRatios[i]);
    v.kneeDb = kneeFor(nominalRatios[i]);

    const double attack = attackTimes[std::clamp(choice(param(2)), 0, 5)];
    auto& t = v.timing;
    // Starts from a default network, since a fixed release writes values for one node only.
    t = TimingNetworkValues{};
    t.nodes = 1;
    t.capacitance[0] = capacitance;
    t.chargeResistance[0] = attack / capacitance;
    // Positions from 4 up select "Auto"; the clamp catches negative ones.
    if (release < 4)
        t.shuntResistance[0] = releaseTimes[std::clamp(release, 0, 3)] / capacitance;
    else
    {
        // "Auto": charge flows slowly into a second node and back, lengthening
        // the release after long or heavy compression.
        const double coupling = 0.04668 / capacitance;
        t.nodes = 2;
        t.shuntResistance[0] = 0.2972 / capacitance;
        t.couplingResistance[0][1] = coupling;
        // Coupling resistance times this capacitance is 0.6594 s, which makes the second node
        // about 14 times larger than the first.
        t.capacitance[1] = 0.6594 / coupling;
    }
    t.outputWeight[0] = 1.0;
    t.outputWeight[1] = t.outputWeight[2] = 0.0;

    v.gainLaw = 0;
    v.controlLaw = 0;
    // The lowest ratio from the table is about 1.28, so the slope stays above 0, as the negative
    // exponent below requires. The boost shrinks as the ratio rises.
    const double slope = std::max(1.0, v.ratio) - 1.0;
    v.ratioBoost = 0.0495 * std::pow(slope, -0.635);
    v.thresholdDrop = 0.4;
    v.controlAttack = 0.005;
    v.controlRelease = 0.5;
    v.releaseFromControl = 0.0;
    v.thresholdModulationDb = 0.0;
    v.modulationFullScale = 1.0;
    v.modulation = TimingNetworkValues{};
    v.modulation.nodes = 1;
    v.modulation.capacitance[0] = capacitance;
    v.modulation.chargeResistance[0] = 1000000.0;
    v.modulation.shuntResistance[0] = 2000000.0;

    v.outputGain = std::pow(10.0, param(4) / 20.0);
    v.mix = std::clamp(static_cast<double>(param(5)), 0.0, 1.0);
}

std::unique_ptr<Module> makeBusComp()
{
    return std::make_unique<BusComp>();
}
} // namespace halvek::fx
