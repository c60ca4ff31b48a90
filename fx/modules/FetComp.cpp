/*
 * Turns the compressor's user settings into figures for a fitted gain-reduction model and shapes
 * the model's output with filters, low-band harmonics and a dry/wet blend. On the control side,
 * setParameter stores one atomic value, pushParameters retranslates the whole set for the chosen
 * voicing, and circuitValues converts the result into model constants. On the audio side,
 * FetComp::process latches voicing and mix, cuts the block into pieces and runs the circuit on
 * each; the alternative voicing then filters and mixes once more. prepare comes first, because it
 * sizes the dry buffers and computes the rate-dependent coefficients.
 */
#include "fx/modules/FetComp.h"

#include "fx/ModuleFactories.h"
#include "fx/ParameterValues.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
// clang-format off
constexpr FetCompCircuit::RatioBlock ratioBlock = {
    1.0, 2.43485, 2.1199, 0.654524, 0.868514, 0.600718,
    0.00636749, 1.94799, 0.25369, -0.018325, -0.000224439, 0.000404995, 0.000114254,
    28.3294, 240.491, -4.77553, 1.81706, 2.33797, 0.0, 0.565356,
    0.120765, 0.583296, 1.31765, 0.0767181,
};
// Both blocks are filled by position, so the numbers must keep the field order of RatioBlock.
// Reordering fields there would still compile but move constants to the wrong place.
constexpr FetCompCircuit::RatioBlock allBlock = {
    0.583452, 3.661, 0.503358, 0.6876, 0.207871, 0.0,
    0.245029, 1.78925, 0.14388, 0.00861784, 0.00735013, -0.000462178, -0.00238523,
    6.78521, 469.806, 7.12633, 7.01156, 0.0, 0.0, 0.0,
    0.0, 0.5, 1.0, 0.0,
};
// clang-format on

constexpr double inputTrim[4] = {0.0, 0.141846, -0.592762, 0.0907974};
// Indexed, like inputTrim, by the ratio choice after pushParameters has limited it to 0..3. Choice
// 0 is the reference and needs no correction.
constexpr double attackTrim[4] = {0.0, 0.464539, 0.52319, -0.0226994};

// Halves round away from zero, so a ratio value of 3.5 already selects choice 4.
int nearest(double x)
{
    return static_cast<int>(std::lround(x));
}

// Expresses a time constant as a resistance: multiplying it by 1e-6 gives the seconds back, so
// 0.19 s is stored as 190000.
TimingNetworkValues oneNode(double chargeSeconds, double dischargeSeconds)
{
    TimingNetworkValues t;
    t.nodes = 1;
    t.chargeResistance[0] = chargeSeconds / 1e-6;
    t.dischargeResistance[0] = dischargeSeconds / 1e-6;
    return t;
}
} // namespace

// These defaults mean unity input gain (20), 0 dB output, attack 4, release 7, the 4:1 choice,
// fully wet and 0 dB drive. Inside FetComp they are replaced as soon as its constructor pushes its
// own defaults.
FetCompCircuit::FetCompCircuit() : CircuitModule<7>({20.0f, 0.0f, 4.0f, 7.0f, 0.0f, 1.0f, 0.0f}) {}

void FetCompCircuit::modelConstants(ModelConstants& constants) const
{
    constants.ratios = ratioBlock;
    constants.all = allBlock;
}

void FetCompCircuit::circuitValues(CircuitValues& v) const
{
    ModelConstants model;
    modelConstants(model);

    v.highPassHz = 12.631;
    v.lowShelfHz = 110.349;
    v.lowShelfDb = 0.193889;
    v.highShelfHz = 14093.7;
    v.highShelfDb = 5.02907;
    v.detectorMode = 1;
    v.detectorAttack = 3.00985e-5;
    v.detectorRelease = 8.12155e-5;

    // Choices from 4 up take the "All" block; lower ones use the shared ratio block, and the clamp
    // below keeps a negative choice inside the table.
    const int r = nearest(param(4));
    const bool all = r >= 4;
    const RatioBlock& block = all ? model.all : model.ratios;
    if (! all)
    {
        constexpr double nominal[4] = {4.0, 8.0, 12.0, 20.0};
        // f counts octaves above 4:1, so the fit is exact at f = 0 and extrapolates from there.
        // 8:1 gives f = 1, a threshold of about -24.2 dB and a model ratio of about 16.5, which is
        // well above the nominal figure.
        const double f = std::log2(nominal[std::clamp(r, 0, 3)] / 4.0);
        v.thresholdDb = -0.783298 * f - 23.436;
        v.ratio = 8.94036 * std::pow(2.0, 0.885016 * f);
        v.kneeDb = 11.3711;
    }
    else
    {
        v.thresholdDb = -31.6179;
        v.ratio = 5.68925;
        v.kneeDb = 8.5735;
    }

    // Higher settings are faster. The curve runs geometrically from 4.33 ms at 1 to 2 microseconds
    // at 7, and the large exponent keeps most of the change near the top of the knob.
    const double a = std::clamp(static_cast<double>(param(2)), 1.0, 7.0);
    const double attack = 0.00433381 * std::pow(2e-6 / 0.00433381, std::pow((a - 1.0) / 6.0, 4.92923));
    const double d = std::clamp(static_cast<double>(param(3)), 1.0, 7.0);
    // Same shape as the attack: 191 ms at 1 down to 13.4 ms at 7, times the block's scale. With
    // "All" the ends become about 112 ms and 7.8 ms.
    const double release =
        0.191487 * std::pow(0.0134322 / 0.191487, std::pow((d - 1.0) / 6.0, 2.21637)) * block.releaseScale;
    // Raises the threshold as the release gets shorter: about 0.07 dB at 191 ms and 0.91 dB at
    // 13.4 ms. It needs the finished release, so it has to follow the scaling above.
    v.thresholdDb += 20.0 * std::log10(0.00148595 / release + 1.0);

    v.timing = oneNode(attack, release);
    v.modulation = oneNode(block.modCharge, block.modDischarge);
    // 8.94036 is the model ratio at 4:1, so there both power terms equal 1 and the constants apply
    // unchanged. v.ratio must already be set.
    v.thresholdModulationDb = all ? block.thrModBase : std::pow(8.94036 / v.ratio, 0.323968) * block.thrModBase;
    v.ratioBoost = std::pow(v.ratio / 8.94036, 1.20491) * 0.738352;
    v.controlLaw = 0;
    v.gainLaw = 1;

    v.modulationFullScale = block.modulationFullScale;
    v.releaseModulation = block.releaseModulation;
    v.ratioBoostFrom = block.stageThresholdDb;
    v.thresholdDrop = block.thresholdDrop;
    v.controlAttack = block.controlAttack;
    v.controlRelease = block.controlRelease;
    v.releaseFromControl = block.releaseFromControl;
    v.lawCurvature = block.lawCurvature;
    v.driveSpanDb = block.driveSpanDb;
    v.clipLevel = block.clipLevel;
    v.secondHarmonic = block.secondHarmonic;
    v.thirdHarmonic = block.thirdHarmonic;
    v.fourthHarmonic = block.fourthHarmonic;
    v.fifthHarmonic = block.fifthHarmonic;
    v.oddShelfDb = block.oddShelfDb;
    v.oddShelfHz = block.oddShelfHz;
    v.evenShelfExtraDb = block.evenShelfExtraDb;
    v.stageThresholdDb = block.stageThresholdDb;
    v.evenClipLevel = block.evenClipLevel;
    v.evenShelfHz = block.evenShelfHz;
    v.stageKneeDb = block.stageKneeDb;
    // -24 dB is the off position and gives exactly zero rather than a small gain. process tests
    // the same limit for the harmonics.
    v.driveAmount = param(6) <= -24.0f ? 0.0 : std::pow(10.0, param(6) / 20.0);

    v.inputGain = std::pow(10.0, (param(0) - 20.0) / 20.0);
    v.outputGain = std::pow(10.0, param(1) / 20.0);
    // The model stays fully wet because process does the blend after its output filters. Mixing
    // here as well would add the dry signal twice.
    v.mix = 1.0;
}

// Treats the base curve as a gain and blends it with a unity dry path in linear terms. At half
// mix, a base of -12 dB becomes about -4.1 dB; at zero mix the result is 0 dB.
float FetCompCircuit::curvePoint(float levelDb) const
{
    const double c = std::clamp(static_cast<double>(param(5)), 0.0, 1.0);
    const double base = CircuitModule<7>::curvePoint(levelDb);
    return static_cast<float>(20.0 * std::log10(std::pow(10.0, base / 20.0) * c + 1.0 - c));
}

// Clears filter and envelope memory only. prepare and reset handle the dry ring and its position
// themselves.
void FetCompCircuit::clearOutputStage()
{
    channels[0] = {};
    channels[1] = {};
}

void FetCompCircuit::prepare(double fs, int maxBlockSize)
{
    CircuitModule<7>::prepare(fs, maxBlockSize);

    // One-pole high-pass at 9 Hz. The gain (1 + p) / 2 makes the response exactly 1 at half the
    // sample rate, while DC is cancelled.
    const double p = std::exp(-2.0 * M_PI * 9.0 / fs);
    hpPole = static_cast<float>(p);
    hpGain = static_cast<float>((1.0 + p) / 2.0);

    // Cookbook low shelf at 178 Hz, -0.203723 dB, shelf slope 1.
    const double a = std::pow(10.0, -0.203723 / 40.0);
    const double w = 2.0 * M_PI * 178.0 / fs;
    const double cw = std::cos(w);
    // At slope 1 the cookbook's 2 * sqrt(A) * alpha reduces to this product. Each coefficient is
    // divided by a0, so process needs no division for the shelf.
    const double beta = std::sin(w) * std::sqrt(2.0) * std::sqrt(a);
    const double a0 = (a + 1.0) + (a - 1.0) * cw + beta;
    shelfB0 = static_cast<float>(a * ((a + 1.0) - (a - 1.0) * cw + beta) / a0);
    shelfB1 = static_cast<float>(2.0 * a * ((a - 1.0) - (a + 1.0) * cw) / a0);
    shelfB2 = static_cast<float>(a * ((a + 1.0) - (a - 1.0) * cw - beta) / a0);
    shelfA1 = static_cast<float>(-2.0 * ((a - 1.0) + (a + 1.0) * cw) / a0);
    shelfA2 = static_cast<float>(((a + 1.0) + (a - 1.0) * cw - beta) / a0);

    harmonicsScale = 0.03f;
    // Smoothing coefficients for a 30 Hz low-pass that isolates the bass and for an envelope that
    // falls with a 50 ms time constant.
    harmonicsLowPass = static_cast<float>(1.0 - std::exp(-2.0 * M_PI * 30.0 / fs));
    harmonicsEnvRelease = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * fs)));

    clearOutputStage();
    for (auto& ring : dryRing)
        ring.assign(static_cast<std::size_t>(std::max(0, maxBlockSize) + 64), 0.0f);
    // The ring holds a full block plus 64 samples because process writes the whole block before
    // reading back. Block length plus latency must not exceed the ring length, or the oldest dry
    // samples are overwritten before use; at the largest block that allows a latency of up to 64.
    ringPos = 0;
}

void FetCompCircuit::reset()
{
    CircuitModule<7>::reset();
    clearOutputStage();
    for (auto& ring : dryRing)
        std::fill(ring.begin(), ring.end(), 0.0f);
    ringPos = 0;
}

void FetCompCircuit::process(float* left, float* right, int numSamples)
{
    // Before prepare the ring is empty and the modulo below would divide by zero, so only the base
    // circuit runs.
    if (dryRing[0].empty())
    {
        CircuitModule<7>::process(left, right, numSamples);
        return;
    }
    const int length = static_cast<int>(dryRing[0].size());
    float* io[2] = {left, right};
    // The dry input is saved first because the circuit overwrites the buffers in place. A null
    // right channel is skipped here and in the output loop.
    for (int c = 0; c < 2; ++c)
        if (io[c] != nullptr)
            for (int k = 0; k < numSamples; ++k)
                dryRing[c][static_cast<std::size_t>((ringPos + k) % length)] = io[c][k];

    CircuitModule<7>::process(left, right, numSamples);

    const float mix = std::clamp(appliedParams[5], 0.0f, 1.0f);
    const float g = (appliedParams[6] <= -24.0f ? 0.0f : std::pow(10.0f, appliedParams[6] / 20.0f)) * harmonicsScale;
    const int lat = latencySamples();
    for (int c = 0; c < 2; ++c)
    {
        if (io[c] == nullptr)
            continue;
        auto& s = channels[c];
        for (int k = 0; k < numSamples; ++k)
        {
            const float x = io[c][k];
            // Removes DC ahead of the shelf, which runs as a transposed direct form II biquad with
            // its memory in z1 and z2.
            const float v = hpGain * (x - s.hpIn) + hpPole * s.hpOut;
            s.hpIn = x;
            s.hpOut = v;
            const float sh = shelfB0 * v + s.z1;
            s.z1 = shelfB1 * v - shelfA1 * sh + s.z2;
            s.z2 = shelfB2 * v - shelfA2 * sh;
            float wet = sh;
            if (g != 0.0f)
            {
                s.band += (sh - s.band) * harmonicsLowPass;
                const float level = std::fabs(s.band);
                // The envelope jumps up at once and falls slowly, so level / envelope never
                // exceeds 1. The added term band * |band| / envelope is odd-symmetric and grows in
                // proportion to the signal, adding at most 3 % of the band at 0 dB drive. The 1e-6
                // prevents 0 / 0 in silence.
                s.envelope = level > s.envelope ? level : s.envelope + (level - s.envelope) * harmonicsEnvRelease;
                wet = sh + g * s.band * level / (s.envelope + 1e-6f);
            }
            // Reads the input from lat samples ago so that dry and wet line up. Adding length
            // keeps the index from going negative: ringPos 0, k 0, lat 10 and length 576 read slot
            // 566.
            const float dry = dryRing[c][static_cast<std::size_t>((ringPos + k + length - lat) % length)];
            io[c][k] = wet * mix + (1.0f - mix) * dry;
        }
    }
    // Advances once, after both channels, since they share the write position.
    ringPos = (ringPos + numSamples) % length;
}

FetComp::FetComp()
{
    const auto defaults = catalogueDefaults("fet_comp");
    // Parameters beyond the catalogue's list start at 0. Relaxed stores suffice because no other
    // thread can see the object during construction.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        parameters[i].store(i < defaults.size() ? defaults[i] : 0.0f, std::memory_order_relaxed);
    pushParameters();
    parametersDirty.store(true, std::memory_order_release);
}

void FetComp::setParameter(int index, float value)
{
    if (index < 0 || index >= static_cast<int>(parameters.size()))
        return;
    parameters[static_cast<std::size_t>(index)].store(value, std::memory_order_release);
    // The voicing and mix are published before the flag, so the audio thread
    // never takes the flag without them.
    pushParameters();
    parametersDirty.store(true, std::memory_order_release);
}

// Reloads all eight values on each change because the mappings depend on one another: in the
// alternative voicing, the input level also shifts the attack. User index 6 is the voicing, so the
// drive at index 7 becomes circuit parameter 6.
void FetComp::pushParameters()
{
    float p[8];
    for (std::size_t i = 0; i < 8; ++i)
        p[i] = parameters[i].load(std::memory_order_acquire);

    const bool alt = nearest(p[6]) == 1;
    altVoicing.store(alt, std::memory_order_release);
    circuit.setParameter(6, p[7]);
    if (! alt)
    {
        for (int i = 0; i < 6; ++i)
            circuit.setParameter(i, p[i]);
        // Replaces the untrimmed input and output just written by the loop; for example, an input
        // of 20 reaches the circuit as 12.6.
        circuit.setParameter(0, p[0] - 7.4f);
        circuit.setParameter(1, p[1] + 8.4f);
        return;
    }

    // Choice 4 is folded into 3 so that r can index the four-entry tables.
    const int r = std::min(3, nearest(std::clamp(static_cast<double>(p[4]), 0.0, 4.0)));
    const double l = p[0] - 16.0;
    circuit.setParameter(0, static_cast<float>(p[0] - 2.38991 - 0.0273196 * l + inputTrim[r]));
    circuit.setParameter(1, static_cast<float>(p[1] + 21.698));
    // The 0.1 keeps the logarithm finite at a = 7. The fit overshoots the knob range at both ends,
    // so the outer clamp is needed: with l = 0 and r = 0, a = 6.5 gives about 3.8, while a = 7
    // gives about 20 and is held at 7.
    const double a = std::clamp(static_cast<double>(p[2]), 1.0, 7.0);
    circuit.setParameter(
        2, static_cast<float>(std::clamp(10.1103 - 4.3637 * std::log((1.0 - (a - 1.0) / 6.0) * 49.9 + 0.1) +
                                             0.545903 * l + attackTrim[r],
                                         1.0, 7.0)));
    // Same form as the attack, without an input term: d = 4 gives about 2.6, and the ends are held
    // at 1 and 7.
    const double d = std::clamp(static_cast<double>(p[3]), 1.0, 7.0);
    circuit.setParameter(3, static_cast<float>(std::clamp(
                                21.3666 - 2.91425 * std::log((1.0 - (d - 1.0) / 6.0) * 1150.0 + 50.0), 1.0, 7.0)));
    // Shifts the ratio up one step: the user's 4:1 runs the circuit's 8:1, and the top two choices
    // both run 20:1. The circuit's "All" block is not used in this voicing.
    constexpr float circuitRatio[4] = {1.0f, 2.0f, 3.0f, 3.0f};
    circuit.setParameter(4, circuitRatio[r]);
    // Keeps the circuit fully wet, since processPiece applies the user's mix through ownMix after
    // its own filters.
    circuit.setParameter(5, 1.0f);
    ownMix.store(std::clamp(p[5], 0.0f, 1.0f), std::memory_order_release);
}

void FetComp::clearFilters()
{
    for (int c = 0; c < 2; ++c)
        hpIn[c] = hpOut[c] = lpIn[c] = lpOut[c] = 0.0;
}

void FetComp::prepare(double fs, int maxBlockSize)
{
    circuit.pendingReset = true;
    circuit.prepare(fs, maxBlockSize);
    // At least 1, so that process cuts blocks into pieces of nonzero length.
    maxBlock = std::max(1, maxBlockSize);
    dryLeft.assign(static_cast<std::size_t>(maxBlock), 0.0f);
    dryRight.assign(static_cast<std::size_t>(maxBlock), 0.0f);

    // Bilinear transform without pre-warping.
    const double k = 2.0 * fs;
    double w = 62.20353454107784; // 2 pi x 9.9 Hz
    highPassB0 = k / (k + w);
    highPassB1 = -k / (k + w);
    highPassA1 = (w - k) / (k + w);
    // The corner may lie above half the sample rate. The transform compresses it into range, to
    // about 16.7 kHz at 44.1 kHz, so the filter still works there.
    w = 219911.4857512853; // 2 pi x 35 kHz
    lowPassB0 = lowPassB1 = w / (k + w);
    lowPassA1 = (w - k) / (k + w);
    clearFilters();
}

void FetComp::reset()
{
    circuit.pendingReset = true;
    circuit.reset();
    clearFilters();
}

void FetComp::processBypassed(float* left, float* right, int numSamples)
{
    circuit.processBypassed(left, right, numSamples);
}

// Passes a null right channel, which process, processPiece and the circuit's output stage check
// for before touching it.
bool FetComp::processMono(float* samples, int numSamples)
{
    process(samples, nullptr, numSamples);
    return true;
}

void FetComp::process(float* left, float* right, int numSamples)
{
    // While hold is set, the test stops before the exchange, so the dirty flag survives for a
    // later block. The exchange pairs with the release store in setParameter, which makes the
    // voicing and mix visible. Both are latched once, so all pieces of a block use the same pair.
    if (! context.hold &&
        (parametersDirty.exchange(false, std::memory_order_acq_rel) || context.change != ProcessContext::own))
    {
        altVoicingOn = altVoicing.load(std::memory_order_acquire);
        ownMixOn = ownMix.load(std::memory_order_acquire);
    }
    // The dry copies and the circuit's ring hold one prepared block: longer
    // host blocks go through in pieces.
    forEachPiece(numSamples, maxBlock,
                 [&](int offset, int count)
                 { processPiece(left + offset, right != nullptr ? right + offset : nullptr, count); });
}

void FetComp::processPiece(float* left, float* right, int numSamples)
{
    // The circuit runs the way the engine runs a module, under this module's context.
    const auto runCircuit = [&] { runModule(circuit, context, left, right, numSamples); };

    if (! altVoicingOn)
    {
        runCircuit();
        return;
    }

    // The copy must precede runCircuit, which processes in place. Its length is limited to the
    // prepared buffers, and the mixing loop below covers the same count.
    const int copied = std::min(numSamples, static_cast<int>(dryLeft.size()));
    std::copy_n(left, copied, dryLeft.begin());
    if (right != nullptr)
        std::copy_n(right, copied, dryRight.begin());
    runCircuit();

    // A fixed wet gain of about 1.263, or 2.03 dB, applied ahead of the filters and not to the dry
    // signal.
    constexpr double lift = 1.0810129771954138 * 1.0810129771954138 * 1.0810129771954138;
    float* io[2] = {left, right};
    const std::vector<float>* dry[2] = {&dryLeft, &dryRight};
    for (int c = 0; c < 2; ++c)
    {
        if (io[c] == nullptr)
            continue;
        for (int i = 0; i < copied; ++i)
        {
            const double v = io[c][i] * lift;
            // High-pass, then low-pass, each with its own input and output memory per channel. The
            // state is kept in double between pieces, so splitting a block does not change the
            // result of these filters.
            const double h = highPassB0 * v + highPassB1 * hpIn[c] - highPassA1 * hpOut[c];
            hpIn[c] = v;
            hpOut[c] = h;
            const double y = lowPassB0 * h + lowPassB1 * lpIn[c] - lowPassA1 * lpOut[c];
            lpIn[c] = h;
            lpOut[c] = y;
            io[c][i] = static_cast<float>(y) * ownMixOn + (*dry[c])[static_cast<std::size_t>(i)] * (1.0f - ownMixOn);
        }
    }
}

std::unique_ptr<Module> makeFetComp()
{
    return std::make_unique<FetComp>();
}
} // namespace halvek::fx
