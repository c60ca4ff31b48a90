/*
 * Equalises each channel with a chain of second-order filters and then saturates it, all at four
 * times the host rate. On a parameter change process sets new ramp targets; while a ramp moves,
 * designStages recomputes the filters and gains from the ramped values for every chunk of up to 16
 * samples. runChunk then takes each sample through upsampling, valveStage and downsampling.
 * prepare has to run first, because it supplies the oversampled rate and the shaper table.
 */
#include "fx/modules/ValveEq.h"

#include "fx/ModuleFactories.h"
#include "fx/modules/ValveEqTables.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
// The steps are uneven, so the knob is an index and not a dB value: 0 dB is at index 10 here and
// at index 21 in trimSteps.
constexpr double inputSteps[21] = {-6.5, -6.25, -6,   -5.25, -4.5, -3.75, -3, -2.25, -1.5, -0.75, 0,
                                   0.75, 1.5,   2.25, 3,     4,    5,     6,  7,     7.5,  8};
constexpr double trimSteps[28] = {-11,    -10.333, -9.667, -9,    -8.167, -7.333, -6.5,   -6,     -5.5, -5,
                                  -4.5,   -4,      -3.5,   -3,    -2.5,   -2,     -1.667, -1.333, -1,   -0.667,
                                  -0.333, 0,       0.333,  0.667, 1,      1.167,  1.333,  1.5};
// Each row holds a corner in Hz and a Q. Position 0 switches the filter off, yet its row still
// matters as the start of the ramp: halfway to position 1 the corner is about 3 Hz.
constexpr double highPassTable[3][2] = {{0.5, 0.331713}, {18.4064, 0.331713}, {38.5914, 0.341138}};

// drive dB, input high-pass Hz, low-pass Hz, low-pass Q, bell Hz, bell dB, bell Q, square, signed square, cube
constexpr double attitudeTable[6][10] = {
    {0, 0.01, 400000, 0.70934, 30000, -0.000164759, 0.804015, -0.0131156, -0.16327, 0.205549},
    {1.4317, 2.4258, 72705.1, 0.73311, 14851.4, 0.07829, 0.2, 0.011, -0.117237, 0.124837},
    {3.2907, 3.64299, 60509.1, 0.679318, 16751.7, 0.218457, 0.2, 0.0270603, -0.0712038, 0.0441263},
    {6.04471, 4.83918, 54811.8, 0.527116, 15304.6, 0.377391, 0.213583, 0.0388, -0.0414371, 0.0163809},
    {9.69264, 6.24554, 65784.9, 0.3, 6877.71, 0.401142, 0.356038, 0.0753581, -0.0116705, -0.0113645},
    {12.9754, 7.47885, 39319, 0.3, 7341.47, 1.46132, 0.732033, 0.112121, -0.00804442, -0.00392662},
};
// Columns interpolated in the logarithm: the input high-pass, low-pass and bell frequencies and Qs.
constexpr bool attitudeLog[10] = {false, true, true, true, true, false, true, false, false, false};

constexpr double valveScale = 2.408489942550659;
constexpr double shaperPower = 7.100890159606934;
// This is the reciprocal of shaperPower, so the two must change together. The table and the direct
// formula in valveStage both use the pair, which keeps them continuous at 8.
constexpr double shaperInversePower = 0.14082741424285805;

const double* shaperTable()
{
    // The table is built once, on the first call, and shared by all instances. Entries lie 1/512
    // apart, matching the factor 512 in valveStage, and reach past 8 so that interpolation has an
    // upper neighbour.
    static const std::array<double, 4098> table = []
    {
        std::array<double, 4098> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
        {
            const double x = static_cast<double>(i) * 8.0 / 4096.0;
            t[i] = x / std::pow(1.0 + std::pow(x, shaperPower), shaperInversePower);
        }
        return t;
    }();
    return table.data();
}

double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

double geometric(double a, double b, double t)
{
    // Both ends must be positive. That is why attitudeLog leaves out the columns that contain zero
    // or negative entries. Halfway between 100 and 400 this gives 200.
    return std::exp(std::log(a) + (std::log(b) - std::log(a)) * t);
}

// The row of a quarter-step table at a knob position, each column linear.
template <std::size_t C> std::array<double, C> lookupRow(const std::array<std::array<float, C>, 41>& table, double knob)
{
    const double position = 4.0 * knob;
    // The knob must lie within 0 to 10, which targets ensures by clamping. Knob 3.3 gives row 13
    // and fraction 0.2; knob 10 gives row 39 and fraction 1, so r + 1 stays inside the 41 rows.
    const int r = std::min(static_cast<int>(position), 39);
    const double t = position - r;
    std::array<double, C> row{};
    for (std::size_t c = 0; c < C; ++c)
        row[c] = lerp(table[static_cast<std::size_t>(r)][c], table[static_cast<std::size_t>(r + 1)][c], t);
    return row;
}

double firstOrderHighPass(double u, double c, double& z)
{
    // A trapezoidal one-pole low-pass, whose output is subtracted from the input. c is g/(1 + g),
    // with g the tangent-warped corner, as the coefficient lambda in designStages computes it.
    const double v = (u - z) * c;
    const double lp = z + v;
    z = lp + v;
    return u - lp;
}
} // namespace

double ValveEq::Stage::step(double u) noexcept
{
    // Solves the filter's feedback loop for the high-pass output first; the band-pass and low-pass
    // outputs then follow by integration. Since u = hp + k * bp + lp, weights of 1, k and 1 return
    // the input unchanged.
    const double hp = (u - s1 * (g + k) - s2) / (g * (g + k) + 1.0);
    const double bp = s1 + g * hp;
    s1 = bp + g * hp;
    const double lp = s2 + g * bp;
    s2 = lp + g * bp;
    return wh * hp + wb * bp + wl * lp;
}

void ValveEq::Stage::design(double corner, double fs, double damping, double high, double band, double low) noexcept
{
    // The tangent puts the corner at the right frequency despite the bilinear warping. The limit
    // keeps it below half the rate, where the tangent blows up: the 400000 Hz in the first
    // attitude row needs this at usual rates. The states are left alone, so a filter can be
    // redesigned while it runs.
    g = std::tan(M_PI * std::min(corner, 0.49 * fs) / fs);
    k = damping;
    wh = high;
    wb = band;
    wl = low;
}

ValveEq::ValveEq()
{
    for (auto& ramp : ramps)
        ramp = LinearRamp(1.0);
}

std::array<double, ValveEq::controlCount> ValveEq::targets() const
{
    // Switches are rounded to a position here but ramped like the other controls, so designStages
    // sees fractional positions and has to interpolate between table rows.
    std::array<double, controlCount> t{};
    t[inputDb] = inputSteps[std::clamp(std::lround(params[0]), 0L, 20L)];
    t[boost] = std::clamp(params[1], 0.0f, 10.0f);
    t[boostFrequency] = std::clamp(params[2], 0.0f, 1.0f);
    t[highPassPosition] = std::clamp(std::round(params[3]), 0.0f, 2.0f);
    t[top] = std::clamp(params[4], 0.0f, 10.0f);
    t[topFrequency] = std::clamp(params[5], 0.0f, 1.0f);
    t[cut] = std::clamp(params[6], 0.0f, 10.0f);
    t[cutFrequency] = std::clamp(params[7], 0.0f, 1.0f);
    t[airAmount] = std::clamp(params[8], 0.0f, 10.0f);
    t[attitude] = std::clamp(std::round(params[9]), 0.0f, 5.0f);
    t[trimDb] = trimSteps[std::clamp(std::lround(params[10]), 0L, 27L)];
    t[padDb] = params[11] >= 0.5f ? -6.0 : 0.0;
    t[attitudeCompensation] = params[12] >= 0.5f ? 1.0 : 0.0;
    return t;
}

void ValveEq::designStages(const std::array<double, controlCount>& v)
{
    const double fs = oversampledRate;
    const auto coefficient = [fs](double hz)
    {
        const double u = std::tan(M_PI * std::min(hz, 0.49 * fs) / fs);
        return u / (u + 1.0);
    };

    inputGain = std::pow(10.0, v[inputDb] / 20.0);

    const double a = v[attitude];
    // Attitude 5 gives row 4 and fraction 1, which keeps r + 1 on the last row.
    const int r = std::min(static_cast<int>(a), 4);
    const double t = a - r;
    double att[10];
    for (int c = 0; c < 10; ++c)
        att[c] = attitudeLog[c] ? geometric(attitudeTable[r][c], attitudeTable[r + 1][c], t)
                                : lerp(attitudeTable[r][c], attitudeTable[r + 1][c], t);
    driveGain = std::pow(10.0, att[0] / 20.0);
    // With compensation on, the drive is taken off again after the valve. At attitude 5 with the
    // pad in and trim at 0 dB this comes to -6 - 12.9754, about -18.98 dB.
    outputGain = std::pow(10.0, (v[trimDb] + v[padDb] - att[0] * v[attitudeCompensation]) / 20.0);
    squareCoeff = att[7];
    signedSquareCoeff = att[8];
    cubeCoeff = att[9];
    inputHighPassCoeff = coefficient(att[1]);
    outputHighPassCoeff = coefficient(4.066979885101318);

    // The divisor is 40 because the filters below use the square root of the gain: a bell's centre
    // gain is its band weight over its damping, which is bellA squared.
    const double bellA = std::pow(10.0, att[5] / 40.0);
    const double lowBellA = std::pow(10.0, 0.021781350672245025);
    const double lowBellQ = 0.19630099833011627;
    const double shelfA = std::pow(10.0, 0.04099650084972382);

    // EQ stages.
    const double hpPos = v[highPassPosition];
    const int hb = std::min(static_cast<int>(hpPos), 1);
    const double hpCorner = geometric(highPassTable[hb][0], highPassTable[hb + 1][0], hpPos - hb);
    const double hpQ = lerp(highPassTable[hb][1], highPassTable[hb + 1][1], hpPos - hb);

    // Frequency and Q move geometrically and the dB value linearly; e = 0 selects the first
    // table's row and e = 1 the second's.
    const auto shelfBetween = [&](const std::array<double, 3>& lo, const std::array<double, 3>& hi, double e) {
        return std::array<double, 3>{geometric(lo[0], hi[0], e), lerp(lo[1], hi[1], e), geometric(lo[2], hi[2], e)};
    };
    const auto boostRow =
        shelfBetween(lookupRow(valveeq::boost70, v[boost]), lookupRow(valveeq::boost140, v[boost]), v[boostFrequency]);
    const auto cutRow =
        shelfBetween(lookupRow(valveeq::cut400, v[cut]), lookupRow(valveeq::cut1000, v[cut]), v[cutFrequency]);
    const auto top07 = lookupRow(valveeq::top700, v[top]);
    const auto top12 = lookupRow(valveeq::top1200, v[top]);
    const double e = v[topFrequency];
    const double f1 = geometric(top07[0], top12[0], e), topDb = lerp(top07[1], top12[1], e);
    const double q1 = geometric(top07[2], top12[2], e), f2 = geometric(top07[3], top12[3], e);
    const double q2 = geometric(top07[4], top12[4], e);
    const auto airRow = lookupRow(valveeq::air, v[airAmount]);

    for (auto& ch : channels)
    {
        ch.lowPass.design(att[2], fs, 1.0 / att[3], 0.0, 0.0, 1.0);
        ch.bell.design(att[4], fs, 1.0 / (bellA * att[6]), 1.0, bellA / att[6], 1.0);
        ch.lowBell.design(33.50400161743164, fs, 1.0 / (lowBellA * lowBellQ), 1.0, lowBellA / lowBellQ, 1.0);
        ch.highShelf.design(24937.0 * std::sqrt(shelfA), fs, 1.643509645808982, shelfA * shelfA,
                            shelfA / 0.6084539890289307, 1.0);

        const auto activate = [](Stage& s, bool on)
        {
            // Clears the memories only when a stage switches on, so it doesn't start from values
            // left over from its last use. A running stage keeps its state, as this is called
            // again for each chunk during a ramp.
            if (on && ! s.active)
                s.s1 = s.s2 = 0.0;
            s.active = on;
        };

        ch.eq[highPass].design(hpCorner, fs, 1.0 / hpQ, 1.0, 0.0, 0.0);
        activate(ch.eq[highPass], hpPos > 0.0);

        const auto lowShelf = [&](Stage& s, const std::array<double, 3>& row)
        {
            const double shelf = std::pow(10.0, row[1] / 40.0);
            s.design(row[0] / std::sqrt(shelf), fs, 1.0 / row[2], 1.0, shelf / row[2], shelf * shelf);
            // At 0 dB the weights become 1, 1/Q and 1, which passes the input unchanged, so
            // leaving the stage out gives the same result.
            activate(s, row[1] != 0.0);
        };
        lowShelf(ch.eq[bassBoost], boostRow);
        lowShelf(ch.eq[bassCut], cutRow);

        const auto highShelfStage = [&](Stage& s, double corner, double db, double q)
        {
            const double shelf = std::pow(10.0, db / 40.0);
            s.design(corner * std::sqrt(shelf), fs, 1.0 / q, shelf * shelf, shelf / q, 1.0);
            activate(s, db != 0.0);
        };
        highShelfStage(ch.eq[topMain], f1, topDb, q1);
        // The counter shelf takes the opposite gain of the main one, so well above both corners
        // the two cancel.
        highShelfStage(ch.eq[topCounter], f2, -topDb, q2);
        highShelfStage(ch.eq[air], airRow[0], airRow[1], airRow[2]);
    }
}

bool ValveEq::anyEqStageActive() const
{
    for (const auto& ch : channels)
        for (const auto& s : ch.eq)
            if (s.active)
                return true;
    return false;
}

double ValveEq::valveStage(Channel& ch, double v) const
{
    // The equaliser comes before the drive, so boosted bands push harder into the curve below.
    for (auto& stage : ch.eq)
        if (stage.active)
            v = stage.step(v);

    v *= driveGain;
    v = firstOrderHighPass(v, inputHighPassCoeff, ch.inputHighPassState);
    v = ch.lowPass.step(v);
    v = ch.bell.step(v);

    const double s = std::fabs(v) / valveScale;
    double y;
    // For s below 8 the index is at most 4095, so i + 1 stays within the table. An s of 1 gives
    // position 512 and a value of about 0.907. Larger inputs, and NaN, which fails the comparison,
    // take the direct formula and never become an index.
    if (s < 8.0)
    {
        const double position = 512.0 * s;
        const auto i = static_cast<std::size_t>(position);
        y = shaper[i] + (shaper[i + 1] - shaper[i]) * (position - static_cast<double>(i));
    }
    else
        y = s / std::pow(std::pow(s, shaperPower) + 1.0, shaperInversePower);
    if (v < 0.0)
        y = -y;
    // The square term has the same sign for both halves and makes the curve asymmetric, while the
    // other terms are odd. With the coefficients of attitude 5, y = 1 gives about 1.100 and y = -1
    // about -0.876.
    v = (y + squareCoeff * y * y + signedSquareCoeff * std::fabs(y) * y + cubeCoeff * y * y * y) * valveScale;

    // Removes the constant offset that the square term adds.
    v = firstOrderHighPass(v, outputHighPassCoeff, ch.outputHighPassState);
    v = ch.lowBell.step(v);
    return ch.highShelf.step(v);
}

void ValveEq::runChunk(float* left, float* right, int n)
{
    float* io[2] = {left, right};
    for (int c = 0; c < 2; ++c)
    {
        auto& ch = channels[c];
        for (int i = 0; i < n; ++i)
        {
            // Both gains act at the host rate, outside the oversampled loop, and stay constant
            // within a chunk.
            auto q = ch.oversampler.upsample(io[c][i] * inputGain);
            for (auto& u : q)
                u = valveStage(ch, u);
            io[c][i] = static_cast<float>(ch.oversampler.downsample(q) * outputGain);
        }
    }
}

void ValveEq::process(float* left, float* right, int numSamples)
{
    if (params.takeChanges(context))
    {
        const auto t = targets();
        for (std::size_t i = 0; i < ramps.size(); ++i)
            ramps[i].set(t[i], context);
        // Forces a design even if no ramp ends up moving. On an empty block the loop below doesn't
        // run, and the flag stays set for the next one.
        redesign = true;
    }

    std::array<LinearRamp::Segment, controlCount> segments;
    bool moving = false;
    for (std::size_t i = 0; i < ramps.size(); ++i)
    {
        segments[i] = ramps[i].segment(numSamples);
        moving = moving || segments[i].count >= 1;
    }

    for (int offset = 0; offset < numSamples; offset += 16)
    {
        const int chunk = std::min(16, numSamples - offset);
        if (moving || redesign)
        {
            std::array<double, controlCount> values;
            // Takes the value at the end of the chunk and holds it once the ramp is done: with a
            // count of 20, the first chunk uses 16 increments and the second 20.
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = segments[i].start + std::min(segments[i].count, offset + chunk) * segments[i].increment;
            designStages(values);
            redesign = false;
        }
        runChunk(left + offset, right + offset, chunk);
    }

    for (auto& ramp : ramps)
        ramp.finishBlock(numSamples);
    bypassLine.push(left, right, numSamples, latency);
}

void ValveEq::processBypassed(float* left, float* right, int numSamples)
{
    bypassLine.process(left, right, numSamples, latency);
}

void ValveEq::prepare(double sampleRate, int /*maxBlockSize*/)
{
    // Filter coefficients depend on this rate but are not computed here; process does that when it
    // next takes parameter changes.
    oversampledRate = 4.0 * sampleRate;
    shaper = shaperTable();
    bypassLine.prepare(latency);
    clearState();
    params.touch();
}

// Clears signal memories only; coefficients, the active flags and the ramps keep their values.
void ValveEq::clearState()
{
    for (auto& ch : channels)
    {
        ch.oversampler.reset();
        for (auto& s : ch.eq)
            s.s1 = s.s2 = 0.0;
        for (auto* s : {&ch.lowPass, &ch.bell, &ch.lowBell, &ch.highShelf})
            s->s1 = s->s2 = 0.0;
        ch.inputHighPassState = ch.outputHighPassState = 0.0;
    }
    bypassLine.reset();
}

std::unique_ptr<Module> makeValveEq()
{
    return std::make_unique<ValveEq>();
}
} // namespace halvek::fx
