/*
 * Drives each channel into an asymmetric soft clipper at four times the rate, then through an
 * optional low shelf, an FetStage, a high shelf with the output gain and an optional peaking
 * filter. What distinguishes the models is a flat record of 67 numbers, which updateParameters
 * turns into coefficients; process calls it only when a parameter change is waiting.
 * Drive-dependent values are interpolated afresh at each such call, while the clipper, bias and
 * peaking constants are computed only when the model number differs from loaded. prepare sets
 * loaded to -1, so its own update computes everything for the new rate.
 */
#include "fx/modules/LineAmp.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace halvek::fx
{
namespace
{
// Record layout: amplifier R0..R5, transformer profile R6..R25, high shelf
// R26..R27, transformer drive offset R28, table size R29, amplifier drive
// R30..R33, peaking R34..R36, low shelf R37..R41, high shelf gains R42..R45,
// follow flag R46, transformer drive tables R47..R66.
struct ModelRow
{
    std::array<double, 6> amplifier;
    FetStage::Profile transformer;
    double highShelfOffset, highShelfCorner, transformerOffset;
    // How many leading entries of each four-wide drive table are in use; the padding after them is
    // not read.
    int points;
    std::array<double, 4> ampDrive;
    double lowShelfCorner;
    std::array<double, 4> lowShelfGains;
    std::array<double, 4> highShelfGains;
    bool follow;
    std::array<std::array<double, 4>, 5> followTables;
};

LineAmp::Model pack(const ModelRow& row)
{
    LineAmp::Model m{};
    std::copy(row.amplifier.begin(), row.amplifier.end(), m.begin());
    std::copy(row.transformer.begin(), row.transformer.end(), m.begin() + 6);
    m[26] = row.highShelfOffset;
    m[27] = row.highShelfCorner;
    m[28] = row.transformerOffset;
    m[29] = row.points;
    std::copy(row.ampDrive.begin(), row.ampDrive.end(), m.begin() + 30);
    m[34] = 0.0; // peaking gain: inactive in every model
    m[35] = 10.0;
    m[36] = 1.0;
    m[37] = row.lowShelfCorner;
    std::copy(row.lowShelfGains.begin(), row.lowShelfGains.end(), m.begin() + 38);
    std::copy(row.highShelfGains.begin(), row.highShelfGains.end(), m.begin() + 42);
    m[46] = row.follow ? 1.0 : 0.0;
    // Table t starts at 47 + 4t, so the fifth fills 63 to 66, the last slots of the record.
    for (std::size_t t = 0; t < row.followTables.size(); ++t)
        std::copy(row.followTables[t].begin(), row.followTables[t].end(), m.begin() + 47 + 4 * static_cast<long>(t));
    return m;
}

const std::vector<LineAmp::Model>& modelTable()
{
    // Built on the first call. prepare makes that call through updateParameters, so the allocation
    // is done before process needs the table.
    static const std::vector<LineAmp::Model> table = []
    {
        std::vector<LineAmp::Model> models;
        // "Neve 1073"
        models.push_back(pack(
            {{0.29409, 0.24859, 0.044482, 36.568, 4.8272, 0.1697},
             {-0.043364,    637.31,    4.8663,    1.6106,      4.5889,        1000000,       -0.011095,     -0.00008569,
              -0.000072964, 0.0004933, 0.0019334, 0.000098638, 0.00000095638, 0.00000012735, 0.00000012305, 3e-12,
              3e-12,        0.86103,   0.084294,  0.2},
             0.4101,
             6236,
             0,
             3,
             {-26, -10, 0, 0},
             0,
             {},
             {0, 0, 0, 0},
             false,
             {}}));
        // "API 312 Line"
        models.push_back(pack({{0.7168, 0.7807, 0.0853, 0, 0, 0.1},
                               {0, 100, 6.1023, 4.0, 6.5785, 1000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.05, 0.2},
                               0,
                               20000,
                               0,
                               2,
                               {-6, 0, 0, 0},
                               25.413,
                               {-1.5, 0.511, 0, 0},
                               {-2.196, 1.164, 0, 0},
                               false,
                               {}}));
        // "Neve Master"
        models.push_back(
            pack({{0.5091, 0.389, 0.1054, 37.64, 0, 1.092},
                  {-0.12387, 329.64, 6.3524, 1.7713, 10.772, 1000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.05, 0.2},
                  0,
                  20000,
                  0,
                  3,
                  {-7.6, -4.17, 0, 0},
                  0,
                  {},
                  {-2.1212, -1.3854, -1.5163, 0},
                  true,
                  {{{-0.12387, -0.12387, -0.12387, 0},
                    {329.64, 329.64, 329.64, 0},
                    {6.3524, 10.129, 11.655, 0},
                    {1.7713, 1.412, 1.5238, 0},
                    {10.772, 16.516, 19.52, 0}}}}));
        // "CA81"
        models.push_back(
            pack({{0.4648, 0.4204, 0.0165, 154.64, 2.0446, 0.3308},
                  {-0.0789, 5000, 3.3326, 2.5246, 4.2867, 1000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.05, 0.2},
                  -0.7907,
                  20000,
                  0,
                  2,
                  {-12, 0, 0, 0},
                  0,
                  {},
                  {0, 0, 0, 0},
                  false,
                  {}}));
        return models;
    }();
    return table;
}
} // namespace

const LineAmp::Model& LineAmp::model(int index) const
{
    return modelTable()[static_cast<std::size_t>(std::clamp(index, 0, modelCount() - 1))];
}

int LineAmp::modelCount() const
{
    return static_cast<int>(modelTable().size());
}

double LineAmp::driveTable(const double* values, int n, double drive)
{
    if (n < 2)
        return values[0];
    // With n = 3, drive 7.5 and the values -26, -10, 0: p = 1.5, i = 1, and the result is -10 + 10
    // x 0.5 = -5. At drive 10, p = 2 but i is held at 1, so that values[i + 1] stays inside the
    // table and the fraction of 1 yields the last point.
    const double p = std::clamp(drive, 0.0, 10.0) / 10.0 * (n - 1);
    const int i = std::min(static_cast<int>(p), n - 2);
    return values[i] + (values[i + 1] - values[i]) * (p - i);
}

void LineAmp::clearState()
{
    for (auto& o : oversamplers)
        o.reset();
    bias[0] = bias[1] = 0.0;
    transformer.reset();
    highShelf.clear();
    lowShelf.clear();
    for (int c = 0; c < 2; ++c)
        peakX1[c] = peakX2[c] = peakY1[c] = peakY2[c] = 0.0;
}

void LineAmp::prepare(double rate, int /*maxBlockSize*/)
{
    sampleRate = rate;
    loaded = -1;
    bypassLine.prepare(latency);
    ProcessContext jump;
    jump.change = ProcessContext::jump;
    updateParameters(jump);
    clearState();
}

void LineAmp::reset()
{
    clearState();
    bypassLine.reset();
}

void LineAmp::updateParameters(const ProcessContext& ctx)
{
    const int m = std::clamp(static_cast<int>(std::lround(params[0])), 0, modelCount() - 1);
    const Model& r = model(m);
    const int n = static_cast<int>(r[29]);
    const double drive = params[1];

    // Table value and trim add up in decibels: -10 dB from the table with a trim of 0 gives a
    // factor of about 0.316.
    ampDrive.set(std::pow(10.0, (driveTable(&r[30], n, drive) + params[3]) / 20.0), ctx);
    transformer.drive.set(std::pow(10.0, (params[4] + r[28]) / 20.0), ctx);

    // Only for a new model, because this clears the oversamplers and the bias and prepares the
    // transformer again, which a mere drive or trim change must not do.
    if (m != loaded)
    {
        loaded = m;
        clipPositive = r[0];
        clipNegative = r[1];
        knee = std::max(0.0001, r[2]);
        kneeScale = 0.25 / knee;
        inversePositive = 1.0 / clipPositive;
        inverseNegative = 1.0 / clipNegative;
        negativeRate = r[3] / (4.0 * sampleRate);
        positiveRate = r[4] / (4.0 * sampleRate);
        // Time constant in seconds at the oversampled rate: 0.1 s at 48 kHz is 19200 steps, each
        // keeping exp(-1/19200), so the bias falls to about 37% in that time. The minimum of
        // 0.0001 prevents a division by zero.
        biasDecay = std::exp(-1.0 / (std::max(0.0001, r[5]) * 4.0 * sampleRate));
        // The new clip levels start with their own drive at once instead of ramping from the old
        // model's.
        ampDrive.jump(ampDrive.target);
        for (auto& o : oversamplers)
            o.reset();
        bias[0] = bias[1] = 0.0;
        FetStage::Profile profile{};
        std::copy(r.begin() + 6, r.begin() + 26, profile.begin());
        transformer.prepare(sampleRate, profile);

        peakingActive = r[34] != 0.0;
        const double k = std::tan(M_PI * r[35] / sampleRate);
        const double a = std::pow(10.0, r[34] / 40.0);
        const double q = r[36];
        const double w = 1.0 + k / (q * a) + k * k;
        peakB0 = (1.0 + k * a / q + k * k) / w;
        peakB1 = 2.0 * (k * k - 1.0) / w;
        peakB2 = (1.0 - k * a / q + k * k) / w;
        peakA2 = (1.0 - k / (q * a) + k * k) / w;
    }

    outputGain = std::pow(10.0, params[2] / 20.0);

    {
        const double k = std::tan(M_PI * std::min(0.45 * sampleRate, r[27]) / sampleRate);
        const double t = std::pow(10.0, (driveTable(&r[42], n, drive) + r[26]) / 20.0);
        // First-order shelf with a gain of 1 at 0 Hz and t at half the sample rate; t = 1 makes b0
        // = 1 and b1 = a1, which passes the signal unchanged.
        highShelf.b0 = (k + t) / (k + 1.0);
        highShelf.b1 = (k - t) / (k + 1.0);
        highShelf.a1 = (k - 1.0) / (k + 1.0);
    }

    // Comes after the model block, where the transformer was prepared with the fixed profile, so
    // that the drive-dependent filters are the ones left in place.
    if (r[46] != 0.0)
        setShelfAndHighPass(transformer.filters, sampleRate, driveTable(&r[47], n, drive), driveTable(&r[51], n, drive),
                            driveTable(&r[55], n, drive), driveTable(&r[59], n, drive), driveTable(&r[63], n, drive));

    lowShelfActive = r[37] > 0.0;
    if (lowShelfActive)
    {
        const double k = std::tan(M_PI * r[37] / sampleRate);
        const double g = std::pow(10.0, driveTable(&r[38], n, drive) / 20.0);
        // Mirror image of the high shelf: gain g at 0 Hz and 1 at half the sample rate.
        lowShelf.b0 = (g * k + 1.0) / (k + 1.0);
        lowShelf.b1 = (g * k - 1.0) / (k + 1.0);
        lowShelf.a1 = (k - 1.0) / (k + 1.0);
    }
}

void LineAmp::amplify(int channel, float* x, int n, const LinearRamp::Segment& seg, int count)
{
    auto& oversampler = oversamplers[channel];
    double& c = bias[channel];
    double a = seg.start;
    const double g = knee;
    const auto h = [g, this](double v)
    {
        const double k = std::clamp(v - (1.0 - g), 0.0, 2.0 * g);
        // Straight up to 1 - g, a parabola across the knee and flat at 1 from 1 + g on. With g =
        // 0.1, 0.9 stays 0.9, 1.0 becomes 0.975 and 1.1 becomes 1.0.
        return std::min(v, 1.0 + g) - k * k * kneeScale;
    };
    for (int i = 0; i < n; ++i)
    {
        if (i < count)
            a += seg.increment;
        else
            a = ampDrive.target;
        auto q = oversampler.upsample(x[i] * a);
        double errors[4];
        for (int j = 0; j < 4; ++j)
        {
            const double s = q[static_cast<std::size_t>(j)] + c;
            // Each polarity is scaled to its own clip level, clipped at 1 and scaled back, so the
            // limits are clipPositive and -clipNegative; the half that s is not in contributes 0.
            const double clipped = clipPositive * h(std::max(0.0, s) * inversePositive) -
                                   clipNegative * h(std::max(0.0, -s) * inverseNegative);
            // A clipped positive peak gives a negative error, which lowers the bias and moves the
            // signal away from that limit; a clipped negative peak raises it. With both rates 0
            // the bias stays 0.
            errors[j] = clipped - s;
            q[static_cast<std::size_t>(j)] = clipped;
        }
        // The bias follows the clipping errors after the four samples, not during them.
        for (double e : errors)
            c = e * (e < 0.0 ? negativeRate : positiveRate) + biasDecay * c;
        x[i] = static_cast<float>(oversampler.downsample(q) / a);
    }
}

void LineAmp::process(float* left, float* right, int numSamples)
{
    if (params.takeChanges(context))
        updateParameters(context);

    const auto seg = ampDrive.segment(numSamples);
    LinearRamp::Segment used = seg;
    if (seg.count <= 0)
        used.start = ampDrive.target;
    // Both channels use the same ramp segment, so finishBlock may advance the drive only after the
    // second one.
    amplify(0, left, numSamples, used, seg.count);
    if (right != nullptr)
        amplify(1, right, numSamples, used, seg.count);
    ampDrive.finishBlock(numSamples);

    float* io[2] = {left, right};
    if (lowShelfActive)
        for (int c = 0; c < 2; ++c)
            if (io[c] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    io[c][i] = static_cast<float>(lowShelf.step(c, io[c][i]));

    transformer.process(left, right, numSamples);

    for (int c = 0; c < 2; ++c)
    {
        if (io[c] == nullptr)
            continue;
        for (int i = 0; i < numSamples; ++i)
        {
            double y = highShelf.step(c, io[c][i]) * outputGain;
            if (peakingActive)
            {
                const double x = y;
                // peakB1 stands for both the feed-forward and the feedback coefficient of the
                // previous sample, which are equal in this filter; hence the difference.
                y = peakB0 * x + peakB1 * (peakX1[c] - peakY1[c]) + peakB2 * peakX2[c] - peakA2 * peakY2[c];
                peakX2[c] = peakX1[c];
                peakX1[c] = x;
                peakY2[c] = peakY1[c];
                peakY1[c] = y;
            }
            io[c][i] = static_cast<float>(y);
        }
    }
    if (right != nullptr)
        bypassLine.push(left, right, numSamples, latency);
}

void LineAmp::processBypassed(float* left, float* right, int numSamples)
{
    bypassLine.process(left, right, numSamples, latency);
}

std::unique_ptr<Module> makeLineAmp()
{
    return std::make_unique<LineAmp>();
}
} // namespace halvek::fx
