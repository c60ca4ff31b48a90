/*
 * Equalises a stereo signal through a chain of filter bands whose settings come from lookup
 * tables. Changed knobs are first turned into a plan of frequencies, gains and Qs, which is then
 * handed to the bands; the audio runs through them in series. The analog switch adds small
 * left/right differences to the bands and a soft clip after the last one. Preparing marks the
 * parameters as changed, so the next block rebuilds the plan before any audio is filtered.
 */
#include "fx/modules/ChannelEq.h"

#include "fx/ModuleFactories.h"

#include <cmath>
#include <cstddef>

namespace halvek::fx
{
namespace
{
template <std::size_t N> using Curve = std::array<double, N>;

// Finds the grid segment of x: the first index i from 1 on with x <= grid[i];
// 0 below the grid, N beyond it.
template <std::size_t N> std::size_t segmentOf(const Curve<N>& grid, double x)
{
    // The grid must ascend. A NaN fails every comparison and comes out as N, so the lookups return
    // their last value.
    if (x <= grid[0])
        return 0;
    for (std::size_t i = 1; i < N; ++i)
        if (x <= grid[i])
            return i;
    return N;
}

// Straight lines on log-log axes between the measured points.
template <std::size_t N> double powerLookup(const Curve<N>& grid, const Curve<N>& values, double x)
{
    const auto i = segmentOf(grid, x);
    if (i == 0)
        return values[0];
    if (i == N)
        return values[N - 1];
    // Grid and values must be positive. Halfway between 200 and 376.06 on the log axis, at about
    // 274.3, lowMidFrequency gives the geometric mean of 145.238 and 212.329, about 175.6.
    return values[i - 1] *
           std::pow(values[i] / values[i - 1], std::log(x / grid[i - 1]) / std::log(grid[i] / grid[i - 1]));
}

template <std::size_t N> double linearLookup(const Curve<N>& grid, const Curve<N>& values, double x)
{
    const auto i = segmentOf(grid, x);
    if (i == 0)
        return values[0];
    if (i == N)
        return values[N - 1];
    // Also works for grids that start at 0, where a logarithm would fail: 6 on gainGrid lies
    // midway between 3 and 9, so lowShelfGain gives about 6.19.
    return values[i - 1] + (x - grid[i - 1]) / (grid[i] - grid[i - 1]) * (values[i] - values[i - 1]);
}

const Curve<6> highPassGrid{16, 34.6025, 74.8331, 161.838, 350, 1050};
const Curve<6> highPassFrequency{17.1189, 23.1051, 33.126, 62.9327, 341.312, 1020.25};
const Curve<6> highPassQ{0.975586, 0.887638, 0.819013, 0.771245, 0.667342, 0.661523};
const Curve<7> lowPassGrid{1000, 1645.6, 2708, 3000, 4936.81, 8124.04, 13369};
const Curve<7> lowPassCorner{1056.31, 1961.38, 3120.63, 3180.19, 5915.13, 9424.5, 20468.4};

// Shared by the gain and Q tables of all the gain bands and looked up with the gain's magnitude,
// so boost and cut are symmetrical.
const Curve<4> gainGrid{0, 3, 9, 15};
const Curve<3> qGrid{0.5, 1.5, 3.0};

const Curve<5> lowGrid{30, 59.0397, 116.19, 228.66, 450};
const Curve<5> lowShelfFrequency{45.9458, 60.2911, 99.882, 239.645, 428.78};
const Curve<4> lowShelfGain{0, 3.54279, 8.83862, 16.9901};
const Curve<4> lowShelfQ{0.497287, 0.497287, 0.484127, 0.445501};
const Curve<5> lowBellFrequency{38.7408, 51.961, 87.8181, 217.769, 416.094};
const Curve<5> lowBellQByFrequency{0.674908, 0.676117, 0.679486, 0.694874, 0.768452};
const Curve<4> lowBellGain{0, 4.50825, 10.5972, 19.282};
// A multiplier on the Q by frequency, not a Q itself. It falls to 1.0 at 15 dB, so small gains get
// a narrower bell than large ones.
const Curve<4> lowBellQByGain{2.34089, 2.34089, 1.6486, 1.0};

const Curve<5> lowMidGrid{200, 376.06, 707.107, 1329.57, 2500};
const Curve<5> lowMidFrequency{145.238, 212.329, 595.125, 1308.1, 2047.05};
const Curve<3> lowMidQByQ{0.218902, 0.449695, 1.5102};
// Scales the gain by the Q knob: close to 1 up to Q 1.5, then rising to 1.16797 at Q 3.
const Curve<3> lowMidGainFactor{1.00029, 1.0, 1.16797};
const Curve<4> lowMidGain{0, 3.00472, 9.73294, 15.8018};
const Curve<4> lowMidQByGain{2.08745, 2.08745, 1.41732, 1.0};

const Curve<5> highMidGrid{600, 1108.89, 2049.39, 3787.58, 7000};
const Curve<5> highMidFrequency{635.317, 967.81, 2723.65, 5581.84, 9197.5};
const Curve<3> highMidQByQ{0.219655, 0.450706, 1.50355};
const Curve<3> highMidGainFactor{1.00095, 1.0, 1.16319};
const Curve<4> highMidGain{0, 2.67737, 8.92723, 15.8094};
const Curve<4> highMidQByGain{2.10272, 2.10272, 1.4711, 1.0};

const Curve<5> highGrid{1500, 2710.81, 4898.98, 8853.46, 16000};
const Curve<5> highShelfFrequency{1105.63, 1860.66, 3132.49, 5314.96, 15125.6};
const Curve<4> highShelfGain{0, 1.96268, 7.63227, 15.4852};
const Curve<4> highShelfQ{0.509821, 0.509821, 0.494889, 0.457756};
const Curve<5> secondShelfFrequency{11453.6, 13644.3, 15884.2, 18405.8, 26705.5};
// The natural logarithms of highGrid, so the linear lookup runs straight over log frequency.
// Change both grids together.
const Curve<5> secondShelfLogGrid{7.31322, 7.905003, 8.496782, 9.088564, 9.680344};
const Curve<5> secondShelfRatio{-0.377507, -0.272023, -0.184216, -0.131057, -0.100505};
const Curve<5> highBellFrequency{1359.41, 2264.88, 3824.78, 6642.66, 22933.8};
const Curve<5> highBellQByFrequency{0.296267, 0.296072, 0.296719, 0.298191, 0.288257};
const Curve<4> highBellGain{0, 2.75234, 9.84429, 18.6086};
const Curve<4> highBellQByGain{2.38934, 2.38934, 1.60959, 1.0};

// y with the sign of g; 0 for g = 0, which leaves the band off.
double signed_(double g, double y)
{
    return g > 0.0 ? y : g < 0.0 ? -y : 0.0;
}

// Left and right deviations, in octaves and dB.
struct Offsets
{
    float frequency[2];
    float gain[2];
};

constexpr Offsets highPassOffsets{{0.008f, -0.01f}, {0.0f, 0.0f}};
constexpr Offsets lowPassOffsets{{-0.006f, 0.011f}, {0.0f, 0.0f}};
constexpr Offsets lowOffsets{{0.011f, -0.007f}, {0.06f, -0.04f}};
constexpr Offsets lowMidOffsets{{-0.009f, 0.013f}, {-0.05f, 0.07f}};
constexpr Offsets highMidOffsets{{0.006f, -0.012f}, {0.04f, -0.06f}};
constexpr Offsets highOffsets{{-0.01f, 0.008f}, {-0.07f, 0.05f}};

template <typename Band> void writeOffsets(Band& band, const Offsets& offsets, float scale)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        band.frequencyOffset[ch] = offsets.frequency[ch] * scale;
        band.gainOffset[ch] = offsets.gain[ch] * scale;
    }
    // The offsets are not among the ramp values that trigger a redesign, so switching analog with
    // the other knobs still would otherwise have no effect on the coefficients.
    band.invalidateDesign();
}

template <typename Band> void apply(Band& band, const ChannelEq::BandSetting& s, const ProcessContext& context)
{
    band.set(s.type, s.frequency, s.gain, s.q, context);
}
} // namespace

// Depends on the knob values alone and changes no band. Frequencies are in Hz and gains in dB.
ChannelEq::Plan ChannelEq::plan(const std::array<float, parameterCount>& knobs)
{
    const double lfFreq = knobs[0], lfGain = knobs[1], lmfFreq = knobs[3], lmfGain = knobs[4], lmfQ = knobs[5];
    const double hmfFreq = knobs[6], hmfGain = knobs[7], hmfQ = knobs[8], hfFreq = knobs[9], hfGain = knobs[10];
    const double hpf = knobs[12], lpf = knobs[13];

    Plan p{};
    p.analog = knobs[15] > 0.5f;

    p.highPass = {SvfBand::HighPass18, powerLookup(highPassGrid, highPassFrequency, hpf), 0.0,
                  powerLookup(highPassGrid, highPassQ, hpf)};
    // The knob's minimum switches the filter off.
    p.highPassOn = std::fabs(hpf - 20.0) > 0.02;

    // The knob's top end switches the filter off, with 20 Hz of tolerance. The gain field below
    // carries this choice as 1 or 0.
    const bool lowPassOn = std::fabs(lpf - 20000.0) > 20.0;
    // The geometric mean of the knob and the measured corner: a knob at 3000 with a corner of
    // 3180.19 gives about 3089 Hz.
    p.lowPass = {MatchedBand::LowPass, std::sqrt(powerLookup(lowPassGrid, lowPassCorner, lpf) * lpf),
                 lowPassOn ? 1.0 : 0.0, 0.7071};

    const double lowMagnitude = std::fabs(lfGain);
    if (knobs[2] > 0.5f)
    {
        // The bell centre is again a geometric mean: a knob at 30 and a table value of 38.7408
        // give about 34.1 Hz. Q is the frequency table's value times the gain table's multiplier.
        p.low = {MatchedBand::Bell, std::sqrt(powerLookup(lowGrid, lowBellFrequency, lfFreq) * lfFreq),
                 signed_(lfGain, linearLookup(gainGrid, lowBellGain, lowMagnitude)),
                 linearLookup(gainGrid, lowBellQByGain, lowMagnitude) *
                     powerLookup(lowGrid, lowBellQByFrequency, lfFreq)};
    }
    else
    {
        const double gain = signed_(lfGain, linearLookup(gainGrid, lowShelfGain, lowMagnitude));
        // The corner moves up with the gain's magnitude, for boost and cut alike: 8.84 dB
        // multiplies it by about 1.66.
        p.low = {MatchedBand::LowShelf,
                 std::sqrt(powerLookup(lowGrid, lowShelfFrequency, lfFreq) * lfFreq) *
                     std::pow(10.0, std::fabs(gain) / 40.0),
                 gain, linearLookup(gainGrid, lowShelfQ, lowMagnitude)};
    }

    const double lmfMagnitude = std::fabs(lmfGain);
    // Gain and Q each depend on both knobs. At 9 dB and Q 3 the gain is 9.73294 * 1.16797, about
    // 11.37 dB, and the Q is 1.41732 * 1.5102, about 2.14.
    p.lowMid = {MatchedBand::Bell, std::sqrt(lmfFreq * powerLookup(lowMidGrid, lowMidFrequency, lmfFreq)),
                signed_(lmfGain,
                        linearLookup(gainGrid, lowMidGain, lmfMagnitude) * linearLookup(qGrid, lowMidGainFactor, lmfQ)),
                linearLookup(gainGrid, lowMidQByGain, lmfMagnitude) * powerLookup(qGrid, lowMidQByQ, lmfQ)};

    // The same scheme as the low-mid band, with its own tables.
    const double hmfMagnitude = std::fabs(hmfGain);
    p.highMid = {MatchedBand::Bell, std::sqrt(hmfFreq * powerLookup(highMidGrid, highMidFrequency, hmfFreq)),
                 signed_(hmfGain, linearLookup(gainGrid, highMidGain, hmfMagnitude) *
                                      linearLookup(qGrid, highMidGainFactor, hmfQ)),
                 linearLookup(gainGrid, highMidQByGain, hmfMagnitude) * powerLookup(qGrid, highMidQByQ, hmfQ)};

    const double highMagnitude = std::fabs(hfGain);
    if (knobs[11] > 0.5f)
    {
        p.high = {MatchedBand::Bell, std::sqrt(powerLookup(highGrid, highBellFrequency, hfFreq) * hfFreq),
                  signed_(hfGain, linearLookup(gainGrid, highBellGain, highMagnitude)),
                  powerLookup(highGrid, highBellQByFrequency, hfFreq) *
                      linearLookup(gainGrid, highBellQByGain, highMagnitude)};
        // Still planned at 0 dB, so a gain left over from shelf mode is replaced.
        p.secondShelf = {MatchedBand::HighShelf, 20000.0, 0.0, 0.7071};
    }
    else
    {
        // Both shelves scale from this gain. At 1500 Hz and +15 dB it is 15.4852, and the ratio of
        // -0.377507 gives the second shelf about -5.85 dB.
        const double G = signed_(hfGain, linearLookup(gainGrid, highShelfGain, highMagnitude));
        // The mirror of the low shelf: the corner is divided, so it moves down as the magnitude
        // grows.
        p.high = {MatchedBand::HighShelf,
                  std::sqrt(powerLookup(highGrid, highShelfFrequency, hfFreq) * hfFreq) /
                      std::pow(10.0, std::fabs(G) / 40.0),
                  G, linearLookup(gainGrid, highShelfQ, highMagnitude)};
        // A shelf of opposite sign far above the main one.
        p.secondShelf = {MatchedBand::HighShelf, powerLookup(highGrid, secondShelfFrequency, hfFreq),
                         linearLookup(secondShelfLogGrid, secondShelfRatio, std::log(hfFreq)) * G, 0.7071};
    }
    return p;
}

ChannelEq::ChannelEq() = default;

void ChannelEq::setParameter(int index, float value)
{
    parameters.set(index, value);
}

void ChannelEq::applyParameters()
{
    std::array<float, parameterCount> knobs{};
    for (int i = 0; i < parameterCount; ++i)
        knobs[static_cast<std::size_t>(i)] = parameters[i];
    const auto p = plan(knobs);

    softClip = p.analog ? 1 : 0;
    // A scale of 0 zeroes the offsets, so both channels share the same settings when analog is
    // off.
    const float scale = p.analog ? 1.0f : 0.0f;
    writeOffsets(highPass, highPassOffsets, scale);
    // Only frequency is compared, since the high-pass gain offsets are both 0.
    highPass.channelsDiffer = (highPass.frequencyOffset[0] != 0.0f || highPass.frequencyOffset[1] != 0.0f) ? 1 : 0;
    writeOffsets(lowPass, lowPassOffsets, scale);
    writeOffsets(low, lowOffsets, scale);
    writeOffsets(lowMid, lowMidOffsets, scale);
    writeOffsets(highMid, highMidOffsets, scale);
    writeOffsets(high, highOffsets, scale);
    // Uses the high band's offsets, so the two shelves drift together.
    writeOffsets(secondShelf, highOffsets, scale);

    highPass.set(p.highPass.type, static_cast<float>(p.highPass.frequency), 0.0f, static_cast<float>(p.highPass.q),
                 context);
    // The high-pass is switched by this flag, not by its gain, which is always passed as 0.
    highPass.enabled = p.highPassOn ? 1 : 0;
    apply(lowPass, p.lowPass, context);
    apply(low, p.low, context);
    apply(lowMid, p.lowMid, context);
    apply(highMid, p.highMid, context);
    apply(high, p.high, context);
    apply(secondShelf, p.secondShelf, context);
}

void ChannelEq::prepare(double rate, int)
{
    for (auto* band : {&lowPass, &low, &lowMid, &highMid, &high, &secondShelf})
        band->prepare(rate);
    highPass.prepare(rate);
    // Makes the next process call plan again and pass every band its settings after the prepare.
    parameters.markChanged();
}

void ChannelEq::reset()
{
    highPass.clear();
    for (auto* band : {&lowPass, &low, &lowMid, &highMid, &high, &secondShelf})
        band->clear();
}

void ChannelEq::process(float* left, float* right, int numSamples)
{
    // Settings change only here, at the start of a block, before any band runs.
    if (parameters.takeChanges(context))
        applyParameters();
    highPass.process(left, right, numSamples);
    for (auto* band : {&lowPass, &low, &lowMid, &highMid, &high, &secondShelf})
        band->process(left, right, numSamples);
    if (softClip == 0)
        return;
    // The bend starts smoothly, because the curve has value 1 and slope 1 at magnitude 1. A sample
    // of 2.0 becomes about 1.87, and the sign is kept.
    for (float* channel : {left, right})
        for (int i = 0; i < numSamples; ++i)
        {
            const float u = channel[i];
            const float magnitude = std::fabs(u);
            // Above full scale the excess is bent towards a ceiling of 2.5.
            if (magnitude > 1.0f)
                channel[i] = std::copysign(1.0f + 1.5f * std::tanh((magnitude - 1.0f) / 1.5f), u);
        }
}

std::unique_ptr<Module> makeChannelEq()
{
    return std::make_unique<ChannelEq>();
}
} // namespace halvek::fx
