/*
 * Configures a feedback compressor circuit from four controls and fitted cell constants, then
 * colours its output. circuitValues translates the controls into the values the base class runs
 * on, while prepare caches the colour constants as floats. process lets the base class compress
 * the block first and then passes each channel through saturate, whose DC blocker keeps two values
 * of state per channel.
 */
#include "fx/modules/OptoCompCircuit.h"

#include "fx/ModuleFactories.h"
#include "fx/ParameterValues.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
OptoCompCircuit::OptoCompCircuit() : CircuitModule<4>(catalogueDefaults("tube_opto")) {}

void OptoCompCircuit::cellConstants(CellConstants& constants) const
{
    // Overwrites whatever the caller passed, so circuitValues and prepare start from the same
    // defaults.
    constants = CellConstants{};
}

void OptoCompCircuit::circuitValues(CircuitValues& v) const
{
    CellConstants k;
    cellConstants(k);

    v.feedbackWeight = 1.0;
    v.highPassHz = k.scHighPassHz;
    v.highPassQ = k.scHighPassQ;
    v.detectorMode = 2;
    v.detectorPower = k.detectorPower;
    v.detectorAttack = k.detectorAttack;
    v.detectorRelease = k.detectorRelease;
    v.ratioIsFeedback = 1;

    // HF emphasis: the control's resistance in parallel with the fixed one
    // sets a sidechain low shelf; fully off, the fitted shelf stands in.
    const double e = std::clamp(static_cast<double>(param(3)), 0.0, 100.0);
    if (param(3) > 0.0f)
    {
        // The floor of 1 ohm keeps rp above zero for tiny settings. At 50, rv is 500k and rp 333k,
        // which gives a shelf at about 477 Hz and -3.5 dB; at 100 it is 318 Hz and -6 dB.
        const double rv = std::max(1.0, k.emphasisResistance * e / 100.0);
        const double rp = rv * k.emphasisFixedResistance / (k.emphasisFixedResistance + rv);
        v.lowShelfHz = 1.0 / (rp * 6.28318530717958 * k.emphasisCapacitance);
        v.lowShelfDb = 20.0 * std::log10(k.emphasisFixedResistance / (k.emphasisFixedResistance + rv));
    }
    else
    {
        v.lowShelfHz = k.emphasisZeroHz;
        v.lowShelfDb = k.emphasisZeroDb;
    }

    // Counted from position 40, where the threshold is -15.946 dB; position 50 gives -23.86 dB, so
    // turning up lowers it.
    v.thresholdDb =
        (std::clamp(static_cast<double>(param(1)), 0.0, 100.0) - 40.0) * k.thresholdPerStep + k.thresholdAt40;
    v.ratio = 1.0 + k.slope;
    v.kneeDb = 0.0;

    auto& t = v.timing;
    t = TimingNetworkValues{};
    t.nodes = 3;
    for (int n = 0; n < 3; ++n)
    {
        t.capacitance[n] = 1e-6;
        // With the capacitance fixed at 1e-6, dividing by it makes R x C equal the fitted time:
        // 0.029659 s becomes 29659 ohms.
        t.chargeResistance[n] = k.chargeTau[n] / 1e-6;
        t.dischargeResistance[n] = k.dischargeTau[n] / 1e-6;
    }
    // The first node takes what the two memory shares leave, 0.64191 by default, so the weights
    // sum to 1.
    t.outputWeight[0] = 1.0 - k.memoryShare[0] - k.memoryShare[1];
    t.outputWeight[1] = k.memoryShare[0];
    t.outputWeight[2] = k.memoryShare[1];

    v.controlLaw = 2;
    v.gainLaw = 2;
    v.cellExponent = k.cellExponent;
    v.cellFloor = k.cellFloor;
    v.cellSmoothing = k.cellSmoothing;
    v.memoryWeight = k.memoryWeight;
    v.memoryFloorDb = k.memoryFloorDb;
    for (int i = 0; i < 3; ++i)
        v.dividerPoly[i] = k.dividerPoly[i];
    v.dividerPolyExponent = k.dividerPolyExponent;

    // 0.4 dB per step around 50: 0 is -20 dB, 100 is +20 dB.
    v.outputGain = std::pow(10.0, (std::clamp(static_cast<double>(param(0)), 0.0, 100.0) - 50.0) * 0.4 / 20.0);
    v.mix = std::clamp(static_cast<double>(param(2)), 0.0, 1.0);
}

void OptoCompCircuit::prepare(double sampleRate, int maxBlockSize)
{
    CircuitModule<4>::prepare(sampleRate, maxBlockSize);
    // 50.265 is 2 pi x 8, a DC blocker corner of about 8 Hz at any sample rate.
    dcPole = static_cast<float>(1.0 - 50.26548245743664 / sampleRate);
    CellConstants k;
    cellConstants(k);
    evenTerm = static_cast<float>(k.evenTerm);
    saturation = static_cast<float>(k.saturation);
    previousY[0] = previousY[1] = previousOut[0] = previousOut[1] = 0.0f;
}

void OptoCompCircuit::reset()
{
    CircuitModule<4>::reset();
    previousY[0] = previousY[1] = previousOut[0] = previousOut[1] = 0.0f;
}

void OptoCompCircuit::saturate(int channel, float* x, int n)
{
    float& py = previousY[channel];
    float& po = previousOut[channel];
    for (int i = 0; i < n; ++i)
    {
        const float s = x[i];
        // The odd part compresses peaks and the squared part adds asymmetry, hence an offset that
        // the next line removes. An input of 1 gives 0.9445 + 0.0068 = 0.9513 with the default
        // constants.
        const float y = s / std::sqrt(1.0f + 2.0f * saturation * s * s) + evenTerm * s * s;
        const float out = dcPole * po + (y - py);
        py = y;
        po = out;
        x[i] = out;
    }
}

void OptoCompCircuit::process(float* left, float* right, int numSamples)
{
    CircuitModule<4>::process(left, right, numSamples);
    saturate(0, left, numSamples);
    // A null right channel means mono; its state is then left untouched.
    if (right != nullptr)
        saturate(1, right, numSamples);
}

std::unique_ptr<Module> makeTubeOpto()
{
    return std::make_unique<OptoCompCircuit>();
}
} // namespace halvek::fx
