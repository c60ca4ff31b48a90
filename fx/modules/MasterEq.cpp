/*
 * Six-band stereo equaliser with three voicings chosen by the seventh parameter. process looks for
 * parameter changes at the start of a block, has applyParameters redesign the filters if there are
 * some, and then runs either the six SvfBand filters or the six matched sections one after another
 * over the buffers. Voicing 0 sets the SvfBand filters directly, voicing 1 derives each section
 * from a table of records, and voicing 2 first solves for the band gains whose combined curve fits
 * the targets. prepare has to come first, as the designs use its sample rate.
 */
#include "fx/modules/MasterEq.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
// Piecewise-linear over the knob points 0, 0.5 and 1.
double interpolate(const double (&v)[3], double knob)
{
    // For points 10, 20 and 40, a knob of 0.75 gives 20 + 0.5 * 20 = 30. Both branches meet at
    // v[1].
    if (knob <= 0.5)
        return v[0] + 2.0 * knob * (v[1] - v[0]);
    return v[1] + (2.0 * knob - 1.0) * (v[2] - v[1]);
}

// Ties one equaliser band to a record of the model table and to the knob settings at which that
// record is read.
struct Placement
{
    const MasterEq::ModelRecord MasterEq::ModelTable::*record;
    int type;
    double knob, secondKnob;
};

// Indexed by band, so the order must follow the gain parameters. The two bell records each serve
// two bands at different knob positions. Where q follows the second knob, 0.5 selects the middle
// table value.
const Placement placements[6] = {
    {&MasterEq::ModelTable::lowShelf, MatchedBand::LowShelf, 0.206502, 0.0},
    {&MasterEq::ModelTable::lowMidBell, MatchedBand::Bell, 0.058838, 0.5},
    {&MasterEq::ModelTable::highMidBell, MatchedBand::Bell, 0.001355, 0.5},
    {&MasterEq::ModelTable::lowMidBell, MatchedBand::Bell, 0.869947, 0.5},
    {&MasterEq::ModelTable::highMidBell, MatchedBand::Bell, 0.916375, 0.5},
    {&MasterEq::ModelTable::highShelf, MatchedBand::HighShelf, 0.717417, 0.0},
};

int voicingOf(float value)
{
    // Only three voicings exist; anything outside them plays the nearest.
    if (std::isnan(value))
        return 0;
    // Rounds to the nearest voicing, halves upwards: 1.4 gives 1 and 1.5 gives 2. Not-a-number is
    // caught above because the clamp would let it through.
    return static_cast<int>(std::lround(std::clamp(value, 0.0f, 2.0f)));
}
} // namespace

const MasterEq::ModelTable& MasterEq::modelTable()
{
    // Built on the first call and then shared, so it must stay constant.
    static const ModelTable table{
        {{541.1, 988.6, 2025.2}, {9.895, 11.539, 11.751}, {0.2035, 0.338, 0.4352}, {0, 0, 0}, 0.5027, false},
        {{216.1, 788.4, 2163.5}, {11.035, 10.454, 10.599}, {0.4425, 0.2753, 0.1242}, {0, -0.0083, -0.065}, 0, true},
        {{685.6, 2636.7, 7073.1}, {11.155, 11.367, 11.268}, {0.4616, 0.3014, 0.1569}, {0, 0.0086, 0.0725}, 0, true},
        {{317.9, 1211.9, 3062.6}, {11.01, 11.125, 11.856}, {0.4756, 0.4712, 0.446}, {0, 0, 0}, 0.4851, false},
        1.5357,
        0.2402,
    };
    return table;
}

BandShape eqBandShape(int band, double gainDb)
{
    // A * A is the linear gain, so A is about 2 at +12 dB. The low shelf then has corners near 184
    // and 92 Hz, whose geometric mean stays at 130 Hz.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double rootHalf = std::sqrt(0.5);
    if (band <= 0)
        return {130.0 * std::sqrt(A), rootHalf, 130.0 / std::sqrt(A), rootHalf, 1.0};
    if (band >= 5)
        return {8000.0 / std::sqrt(A), rootHalf, 8000.0 * std::sqrt(A), rootHalf, A * A};
    const auto& F = MasterEq::bandFrequencies;
    // The spacing of the two neighbours sets the width: if they are a factor 4 apart, w is about
    // 1.93 and q0 about 1.19. Only bands 1 to 4 get here, so both neighbours exist.
    const double w = std::exp2(
        0.5 * 0.95 * std::log2(F[static_cast<std::size_t>(band + 1)] / F[static_cast<std::size_t>(band - 1)]));
    const double q0 = 0.8 * std::sqrt(w) / (w - 1.0);
    const double f = F[static_cast<std::size_t>(band)];
    // The two q values differ by the factor A * A. Negating the gain swaps them, so a cut mirrors
    // the boost.
    return {f, q0 / A, f, q0 * A, 1.0};
}

// Finds band gains whose summed response in dB best fits the targets in the least-squares sense.
// Overlapping bands add up, so using the targets directly as gains would miss the curve.
std::array<double, 6> MasterEq::solveGraphic(const float targets[6])
{
    struct Probe
    {
        double frequency, target;
    };
    // The size must match the fills below: 2 low probes, 5 spans of 4, and 3 high probes.
    std::array<Probe, 25> probes{};
    std::size_t p = 0;
    const auto& F = bandFrequencies;
    probes[p++] = {30.0, targets[0]};
    probes[p++] = {40.0, targets[0]};
    for (std::size_t k = 0; k < 5; ++k)
    {
        probes[p++] = {F[k], targets[k]};
        for (int j = 1; j <= 3; ++j)
        {
            // Steps evenly in log frequency while the target moves linearly in dB. Between 100 and
            // 1600 Hz the inner probes would sit at 200, 400 and 800 Hz.
            const double step = j / 4.0;
            probes[p++] = {F[k] * std::pow(F[k + 1] / F[k], step),
                           targets[k] + step * (static_cast<double>(targets[k + 1]) - targets[k])};
        }
    }
    for (double f : {12000.0, 15000.0, 18000.0})
        probes[p++] = {f, targets[5]};

    std::array<double, 6> m{};
    for (std::size_t i = 0; i < 6; ++i)
        m[i] = targets[i];

    // A band's shape changes with its gain, so each pass takes the shapes at the last solution and
    // solves again.
    for (int iteration = 0; iteration < 3; ++iteration)
    {
        std::array<double, 6> evaluation{};
        std::array<BandShape, 6> shapes{};
        for (std::size_t i = 0; i < 6; ++i)
        {
            // Gains within 0.5 dB of zero are evaluated at 1 dB, since the response is divided by
            // this value to get dB per dB of gain.
            evaluation[i] = std::fabs(m[i]) > 0.5 ? m[i] : 1.0;
            shapes[i] = eqBandShape(static_cast<int>(i), evaluation[i]);
        }
        double M[6][6] = {};
        double v[6] = {};
        for (const auto& probe : probes)
        {
            double s[6];
            for (std::size_t i = 0; i < 6; ++i)
            {
                const auto& b = shapes[i];
                s[i] = 10.0 * std::log10(prototypeMagnitude(probe.frequency, b.fz, b.qz, b.fp, b.qp, b.gain, false)) /
                       evaluation[i];
            }
            for (std::size_t r = 0; r < 6; ++r)
            {
                // Accumulates the normal equations, with M as S'S and v as S'target.
                for (std::size_t c = 0; c < 6; ++c)
                    M[r][c] += s[r] * s[c];
                v[r] += s[r] * probe.target;
            }
        }
        // Gauss-Jordan elimination with partial pivoting.
        for (std::size_t c = 0; c < 6; ++c)
        {
            std::size_t pivot = c;
            for (std::size_t r = c + 1; r < 6; ++r)
                if (std::fabs(M[r][c]) > std::fabs(M[pivot][c]))
                    pivot = r;
            if (pivot != c)
            {
                std::swap(M[pivot], M[c]);
                std::swap(v[pivot], v[c]);
            }
            // A column without a pivot is skipped, and its band gets a gain of 0 below.
            if (M[c][c] == 0.0)
                continue;
            for (std::size_t r = 0; r < 6; ++r)
            {
                if (r == c)
                    continue;
                const double factor = M[r][c] / M[c][c];
                for (std::size_t k = c; k < 6; ++k)
                    M[r][k] -= factor * M[c][k];
                v[r] -= factor * v[c];
            }
        }
        for (std::size_t i = 0; i < 6; ++i)
            m[i] = M[i][i] != 0.0 ? v[i] / M[i][i] : 0.0;
    }
    return m;
}

// Reads the record at the knob position, scales the result by the gain and designs one matched
// section from it.
void MasterEq::designModelBand(MatchedSection& section, const ModelTable& table, const ModelRecord& record, int type,
                               double knob, double gainDb, double secondKnob, double sampleRate)
{
    // Zero gain bypasses the section instead of designing a flat filter.
    if (gainDb == 0.0)
    {
        section.enabled = 0;
        return;
    }
    section.enabled = 1;
    // Interpolating logarithms makes the halfway point a geometric mean: between 100 and 400 Hz it
    // is 200 Hz.
    const double logFrequencies[3] = {std::log(record.frequency[0]), std::log(record.frequency[1]),
                                      std::log(record.frequency[2])};
    const double fc = std::exp(interpolate(logFrequencies, knob));
    const double curve = interpolate(record.curve, knob);
    const double r = interpolate(record.q, record.qFollowsSecondKnob ? secondKnob : knob);
    const double u = std::exp(interpolate(record.logQOffset, knob)) * r;

    // 12 dB is the reference: there b is 1, both exponents drop out and the effective gain is the
    // curve value with the sign of gainDb.
    const double b = std::fabs(gainDb) / 12.0;
    const double effectiveDb = std::copysign(std::pow(b, table.gainExponent) * curve, gainDb);
    const double A = std::pow(10.0, effectiveDb / 40.0);
    const double s = record.shelfExponent;
    switch (type)
    {
    case MatchedBand::LowShelf:
        designMatched(section, fc * std::sqrt(A), std::pow(A, s) * u, fc / std::sqrt(A), std::pow(A, -s) * u, 1.0,
                      sampleRate, false);
        break;
    case MatchedBand::HighShelf:
        designMatched(section, fc / std::sqrt(A), std::pow(A, s) * u, fc * std::sqrt(A), std::pow(A, -s) * u, A * A,
                      sampleRate, false);
        break;
    default:
    {
        const double p = std::pow(b, table.bellQExponent);
        designMatched(section, fc, p * u / A, fc, p * u * A, 1.0, sampleRate, false);
        break;
    }
    }
}

MasterEq::MasterEq()
{
    bands[0].type = SvfBand::LowShelf;
    bands[5].type = SvfBand::HighShelf;
}

void MasterEq::setParameter(int index, float value)
{
    parameters.set(index, value);
}

void MasterEq::prepare(double rate, int)
{
    sampleRate = rate;
    for (auto& b : bands)
        b.prepare(rate);
    for (auto& s : sections)
        s.clear();
    // Makes the next process call redesign the filters, because the existing designs belong to the
    // old rate.
    parameters.markChanged();
}

void MasterEq::reset()
{
    for (auto& b : bands)
        b.clear();
    for (auto& s : sections)
        s.clear();
}

void MasterEq::applyParameters()
{
    float gains[6];
    for (int i = 0; i < 6; ++i)
        gains[i] = parameters[i];
    const int voicing = voicingOf(parameters[6]);
    matchedPath = voicing != 0 ? 1 : 0;

    if (voicing == 0)
    {
        // These bands always glide over their own 20 ms, whatever the block asks.
        const ProcessContext own;
        for (std::size_t i = 0; i < 6; ++i)
        {
            const bool shelf = i == 0 || i == 5;
            const int type = i == 0 ? SvfBand::LowShelf : i == 5 ? SvfBand::HighShelf : SvfBand::Bell;
            // A bell narrows as its gain moves away from zero: q is 0.5 at 0 dB and 2.5 at 12 dB
            // in either direction.
            const float q = shelf ? 0.707f : std::fabs(gains[i]) / 6.0f + 0.5f;
            bands[i].set(type, static_cast<float>(bandFrequencies[i]), gains[i], q, own);
        }
        return;
    }
    if (voicing == 1)
    {
        const auto& table = modelTable();
        for (std::size_t i = 0; i < 6; ++i)
        {
            const auto& place = placements[i];
            designModelBand(sections[i], table, table.*(place.record), place.type, place.knob, gains[i],
                            place.secondKnob, sampleRate);
        }
        return;
    }
    float targets[6];
    for (std::size_t i = 0; i < 6; ++i)
        targets[i] = gains[i] * 5.0f / 6.0f;
    const auto solved = solveGraphic(targets);
    for (std::size_t i = 0; i < 6; ++i)
    {
        // A zero target alone is not enough to bypass a band: it may need a gain of its own to
        // cancel the skirts of its neighbours.
        if (targets[i] == 0.0f && std::fabs(solved[i]) < 0.001)
        {
            sections[i].enabled = 0;
            continue;
        }
        const auto shape = eqBandShape(static_cast<int>(i), solved[i]);
        designMatched(sections[i], shape.fz, shape.qz, shape.fp, shape.qp, shape.gain, sampleRate, false);
        sections[i].enabled = 1;
    }
}

void MasterEq::process(float* left, float* right, int numSamples)
{
    // Changes are taken before any audio is processed, so the whole block runs with one set of
    // filters.
    if (parameters.takeChanges(context))
        applyParameters();
    if (matchedPath != 0)
    {
        for (auto& s : sections)
            s.process(left, right, numSamples);
        return;
    }
    for (auto& b : bands)
        b.process(left, right, numSamples);
}

std::unique_ptr<Module> makeMasterEq()
{
    return std::make_unique<MasterEq>();
}
} // namespace halvek::fx
