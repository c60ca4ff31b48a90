#include "engine/SampleAnalysis.h"

#include "kits/KitModel.h"
#include "sampler/BandSplitter.h"
#include "sampler/BlockDecoder.h"
#include "sampler/SampleData.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace halvek::sampler
{
namespace
{
constexpr double pi = 3.14159265358979323846;

Biquad cookbookLowpass(double w0, double q)
{
    const double alpha = std::sin(w0) / (2.0 * q);
    const double c = std::cos(w0);
    const double norm = 1.0 + alpha;
    Biquad s;
    s.b0 = (1.0 - c) / 2.0 / norm;
    s.b1 = (1.0 - c) / norm;
    s.b2 = s.b0;
    s.a1 = -2.0 * c / norm;
    s.a2 = (1.0 - alpha) / norm;
    return s;
}
} // namespace

void BiquadCascade::run(std::vector<double>& x) const
{
    const double x0 = x.empty() ? 0.0 : x.front();
    double gain = 1.0;
    for (const Biquad& s : sections)
    {
        const double dc = (s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2);
        const double start = gain * x0;
        double z2 = start * (s.b2 - s.a2 * dc);
        double z1 = start * (s.b1 - s.a1 * dc) + z2;
        for (double& v : x)
        {
            const double y = s.b0 * v + z1;
            z1 = s.b1 * v - s.a1 * y + z2;
            z2 = s.b2 * v - s.a2 * y;
            v = y;
        }
        gain *= dc;
    }
}

BiquadCascade butterworthLowpass4(double cutoffHz, double rateHz)
{
    const double w0 = 2.0 * pi * cutoffHz / rateHz;
    BiquadCascade c;
    c.sections.push_back(cookbookLowpass(w0, 0.541196100146197));
    c.sections.push_back(cookbookLowpass(w0, 1.3065629648763764));
    return c;
}

int designBandPass(double lowHz, double highHz, double rateHz, Biquad* sections) noexcept
{
    using C = std::complex<double>;
    const double w1 = 4.0 * std::tan(pi * lowHz / rateHz);
    const double w2 = 4.0 * std::tan(pi * highHz / rateHz);
    const double bw = w2 - w1;
    const double w0 = std::sqrt(w1 * w2);

    std::array<C, 8> poles;
    std::size_t made = 0;
    C denominator(1.0, 0.0);
    for (const int i : {-3, -1, 1, 3})
    {
        const C p = -std::exp(C(0.0, i * pi / 8.0));
        const C q = p * bw / 2.0;
        const C r = std::sqrt(q * q - w0 * w0);
        for (const C s : {q + r, q - r})
        {
            poles[made++] = (4.0 + s) / (4.0 - s);
            denominator *= 4.0 - s;
        }
    }
    const double k = std::pow(bw, 4.0) * (std::pow(4.0, 4.0) / denominator).real();

    int count = 0;
    std::array<bool, 8> paired{};
    for (std::size_t i = 0; i < poles.size() && count < 4; ++i)
    {
        if (paired[i] || poles[i].imag() < 0.0)
            continue;
        const C target = std::conj(poles[i]);
        std::size_t best = poles.size();
        double bestDistance = 0.0;
        for (std::size_t j = 0; j < poles.size(); ++j)
        {
            if (j == i || paired[j])
                continue;
            const double d = std::abs(poles[j] - target);
            if (best == poles.size() || d < bestDistance)
            {
                best = j;
                bestDistance = d;
            }
        }
        if (best == poles.size())
            break;
        paired[i] = paired[best] = true;
        Biquad& s = sections[count];
        const bool first = count == 0;
        s.b0 = first ? k : 1.0;
        s.b1 = 0.0;
        s.b2 = first ? -k : -1.0;
        s.a1 = -2.0 * poles[i].real();
        s.a2 = std::norm(poles[i]);
        ++count;
    }
    return count;
}

BiquadCascade designBandPass(double lowHz, double highHz, double rateHz)
{
    std::array<Biquad, 4> sections;
    const int count = designBandPass(lowHz, highHz, rateHz, sections.data());
    return {std::vector<Biquad>(sections.begin(), sections.begin() + count)};
}

std::vector<float> zeroPhaseFilter(const BiquadCascade& cascade, const std::vector<float>& x)
{
    const auto n = x.size();
    if (n < 2)
        return x;
    const std::size_t pad = std::min<std::size_t>(6 * cascade.sections.size() + 3, n - 1);
    std::vector<double> ext;
    ext.reserve(n + 2 * pad);
    for (std::size_t i = pad; i >= 1; --i)
        ext.push_back(2.0 * x[0] - x[i]);
    for (const float v : x)
        ext.push_back(v);
    for (std::size_t j = n - 2; j + 1 >= n - pad && j < n; --j)
        ext.push_back(2.0 * x[n - 1] - x[j]);
    cascade.run(ext);
    std::reverse(ext.begin(), ext.end());
    cascade.run(ext);
    std::reverse(ext.begin(), ext.end());
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(ext[pad + i]);
    return out;
}

double magnitudeAt(const double* x, int64_t count, double rateHz, double frequencyHz)
{
    const double w = 2.0 * pi * frequencyHz / rateHz;
    const std::complex<double> step(std::cos(w), -std::sin(w));
    std::complex<double> phasor(1.0, 0.0);
    std::complex<double> sum;
    for (int64_t k = 0; k < count; ++k)
    {
        sum += x[k] * phasor;
        phasor *= step;
    }
    return std::norm(sum);
}

double measurePitch(const float* x, int64_t n, double rateHz)
{
    float peak = 0.0f;
    for (int64_t i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(x[i]));
    const float threshold = 0.3f * peak;
    int64_t onset = n;
    for (int64_t i = 0; i < n; ++i)
        if (std::abs(x[i]) >= threshold)
        {
            onset = i;
            break;
        }
    const int64_t from = onset + static_cast<int64_t>(0.4 * rateHz);
    const int64_t to = std::min(onset + static_cast<int64_t>(1.2 * rateHz), n);
    const int64_t m = to - from;
    if (m < static_cast<int64_t>(0.2 * rateHz) || m < 2)
        return 0.0;

    std::vector<double> stretch(static_cast<std::size_t>(m));
    for (int64_t k = 0; k < m; ++k)
        stretch[static_cast<std::size_t>(k)] =
            x[from + k] * (0.5 - 0.5 * std::cos(2.0 * pi * double(k) / double(m - 1)));

    double best = 30.0;
    double bestValue = -1.0;
    for (int i = 0; i <= 740; ++i)
    {
        const double f = 30.0 + 0.5 * i;
        const double v = magnitudeAt(stretch.data(), m, rateHz, f);
        if (v > bestValue)
        {
            bestValue = v;
            best = f;
        }
    }
    const double centre = best;
    for (int i = 0;; ++i)
    {
        const double f = centre - 0.5 + 0.02 * i;
        if (f > centre + 0.5 + 1e-9)
            break;
        const double v = magnitudeAt(stretch.data(), m, rateHz, f);
        if (v > bestValue)
        {
            bestValue = v;
            best = f;
        }
    }
    return best;
}

int32_t tailEnd(const std::vector<std::vector<float>>& channels, float levelDb, int32_t paddingFrames)
{
    if (channels.empty())
        return 0;
    const auto length = static_cast<int64_t>(channels.front().size());
    if (levelDb <= 0.0f)
        return static_cast<int32_t>(length);
    float peak = 0.0f;
    for (const auto& c : channels)
        for (const float v : c)
            peak = std::max(peak, std::abs(v));
    const float limit = peak * std::pow(10.0f, -levelDb / 20.0f);
    int64_t last = 0;
    for (const auto& c : channels)
        for (int64_t i = static_cast<int64_t>(c.size()) - 1; i > last; --i)
            if (std::abs(c[static_cast<std::size_t>(i)]) > limit)
            {
                last = i;
                break;
            }
    return static_cast<int32_t>(std::min<int64_t>(last + 1 + paddingFrames, length));
}

namespace
{
int stemChannels(const drums::KitPiece& piece, std::size_t stem)
{
    return stem < piece.stems.size() && piece.stems[stem].stereo ? 2 : 1;
}
} // namespace

std::vector<BandLevels> bandLevels(const PieceSound::Robin& robin, const drums::KitPiece& piece)
{
    std::vector<BandLevels> levels;
    for (std::size_t stem = 0; stem < robin.files.size(); ++stem)
    {
        const SampleData* sample = robin.files[stem].sample;
        if (sample == nullptr)
        {
            levels.insert(levels.end(), static_cast<std::size_t>(stemChannels(piece, stem)), BandLevels{});
            continue;
        }
        const double rate = sample->sampleRate;
        const auto start = static_cast<int32_t>(std::floor(0.06 * rate));
        const auto count = std::min(static_cast<int32_t>(std::floor(0.16 * rate)), sample->frames);
        const auto channels = decodeToFloat(*sample, count);
        for (const auto& x : channels)
        {
            BandLevels level{};
            if (start < count)
            {
                BandSplitter splitter(static_cast<float>(rate));
                std::array<double, 4> sum{};
                for (int32_t i = 0; i < count; ++i)
                {
                    const auto bands = splitter.process(x[static_cast<std::size_t>(i)]);
                    if (i >= start)
                        for (std::size_t b = 0; b < 4; ++b)
                            sum[b] += double(bands[b]) * bands[b];
                }
                for (std::size_t b = 0; b < 4; ++b)
                    level[b] = static_cast<float>(sum[b] / (count - start));
            }
            levels.push_back(level);
        }
    }
    return levels;
}

BandLevels meanBandLevels(const PieceSound::Robin& robin, const drums::KitPiece& piece)
{
    const auto levels = bandLevels(robin, piece);
    std::array<double, 4> sum{};
    std::size_t entry = 0, summed = 0;
    for (std::size_t stem = 0; stem < robin.files.size(); ++stem)
    {
        const SampleData* sample = robin.files[stem].sample;
        if (sample == nullptr)
        {
            entry += static_cast<std::size_t>(stemChannels(piece, stem));
            continue;
        }
        for (std::size_t c = 0; c < sample->channels.size() && entry < levels.size(); ++c, ++entry, ++summed)
            for (std::size_t b = 0; b < 4; ++b)
                sum[b] += levels[entry][b];
    }
    BandLevels mean{};
    if (summed > 0)
        for (std::size_t b = 0; b < 4; ++b)
            mean[b] = static_cast<float>(sum[b] / double(summed));
    return mean;
}

void Envelope::smooth(int32_t windowFrames, int32_t hopFrames)
{
    smoothed.clear();
    const auto n = static_cast<int64_t>(energies.size());
    if (n == 0)
        return;
    const int64_t half = hopFrames > 0 ? windowFrames / (2 * int64_t(hopFrames)) : 0;
    const auto at = [&](int64_t i) { return i >= 0 && i < n ? energies[static_cast<std::size_t>(i)] : 0.0; };
    double sum = 0.0;
    for (int64_t i = -half; i < half; ++i)
        sum += at(i);
    smoothed.resize(static_cast<std::size_t>(n + 1));
    for (int64_t k = 0; k <= n; ++k)
    {
        smoothed[static_cast<std::size_t>(k)] = windowFrames > 0 ? std::max(0.0, sum / windowFrames) : 0.0;
        sum += at(k + half);
        sum -= at(k - half);
    }
}
} // namespace halvek::sampler
