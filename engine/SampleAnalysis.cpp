/*
 * Measures recorded samples (pitch, the end of the audible tail, energy in four bands, a smoothed
 * envelope) and designs and runs biquad filters. zeroPhaseFilter groups neighbouring signals of
 * equal length, extends them by odd reflection and runs the cascade forward and then backward, so
 * phase shifts cancel and the magnitude response applies twice. measurePitch calls magnitudesAt
 * for a coarse and then a fine search. meanBandLevels averages the list bandLevels makes, so the
 * two must walk stems and channels in the same order. The free functions keep no state between
 * calls; scratch memory is local or handed in by the caller.
 */
#include "engine/SampleAnalysis.h"

#include "kits/KitModel.h"
#include "platform/WideLoops.h"
#include "sampler/BandSplitter.h"
#include "sampler/BlockDecoder.h"
#include "sampler/SampleData.h"
#include "sampler/StoredAudio.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace halvek::sampler
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// A second-order low-pass with its coefficients divided by a0 = 1 + alpha, so a0 itself is not
// stored. The b and the 1 + a1 + a2 sums both come to 2 (1 - c) / norm, which makes the steady
// gain 1; at w0 the gain equals q. w0 is in radians per sample and must lie between 0 and pi.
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

namespace
{
// Sections of a cascade over Lanes signals side by side, their state kept from one stretch of frames to the next:
// every section of lane l starts in the steady state of a constant input x0[l], the lane's first input to the
// cascade, scaled by the steady gain of the sections before these (`gain` holds the steady gain after them).
// A stretch takes each frame's input from load(frame, v) and hands its output to store(frame, v), frame by frame.
// The sections and lanes run in one pass: each section's arithmetic on a lane is that of a pass of its own over that
// lane alone, so the result is the same, while the independent dependency chains overlap.
template <std::size_t Sections, std::size_t Lanes> struct SectionRun
{
    const Biquad* sections;
    double gain;
    double z1[Sections][Lanes], z2[Sections][Lanes];

    // x0 must be the input to the whole cascade, not to these sections; gainBefore turns it into
    // the level that reaches the first of them.
    HALVEK_INLINE_LOOP SectionRun(const Biquad* cascade, const double* x0, double gainBefore = 1.0)
        : sections(cascade), gain(gainBefore)
    {
        for (std::size_t k = 0; k < Sections; ++k)
        {
            const Biquad& s = sections[k];
            // The section's gain for a constant input, its response at z = 1. For a band-pass
            // section the b coefficients sum to zero, so dc is 0 and the sections after it start
            // from silence. A pole at z = 1 would divide by zero.
            const double dc = (s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2);
            for (std::size_t l = 0; l < Lanes; ++l)
            {
                // These are the state updates of run solved for a constant input u and output dc
                // u: z2 = b2 u - a2 y, then z1 = b1 u - a1 y + z2. Starting there avoids the jump
                // from silence to the first sample, which would ring into the result.
                const double start = gain * x0[l];
                z2[k][l] = start * (s.b2 - s.a2 * dc);
                z1[k][l] = start * (s.b1 - s.a1 * dc) + z2[k][l];
            }
            // The next section sees this one's steady output, so the level it starts from must
            // include this gain.
            gain *= dc;
        }
    }

    // Frames from, from + step, ... up to (not including) to.
    template <typename Load, typename Store>
    HALVEK_INLINE_LOOP void run(std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t step, Load&& load, Store&& store)
    {
        // The loop ends only when i equals to, so step must have the sign of the distance and
        // divide it evenly. State is kept afterwards, and a following run goes on where this one
        // stopped.
        for (std::ptrdiff_t i = from; i != to; i += step)
        {
            double v[Lanes];
            load(i, v);
            for (std::size_t k = 0; k < Sections; ++k)
            {
                const Biquad& s = sections[k];
                for (std::size_t l = 0; l < Lanes; ++l)
                {
                    // Transposed direct form II: z1 must be updated while z2 still holds the
                    // previous frame's value. Swapping these two lines would change the filter.
                    const double y = s.b0 * v[l] + z1[k][l];
                    z1[k][l] = s.b1 * v[l] - s.a1 * y + z2[k][l];
                    z2[k][l] = s.b2 * v[l] - s.a2 * y;
                    v[l] = y;
                }
            }
            store(i, v);
        }
    }
};

// Sections of a cascade over Lanes interleaved signals of n frames, in place: frame i at x[i * stride] (lane l at
// x[i * stride + l]), starting as SectionRun does from x0 and the steady gain before them. Returns the steady gain
// after them.
template <std::size_t Sections, std::size_t Lanes>
HALVEK_INLINE_LOOP double runSections(const Biquad* sections, double* x, std::ptrdiff_t n, std::ptrdiff_t stride,
                                      const double* x0, double gain)
{
    // Working in place is possible because each frame is copied to v before its output is written
    // back over it.
    SectionRun<Sections, Lanes> cascade(sections, x0, gain);
    cascade.run(
        0, n, 1,
        [x, stride](std::ptrdiff_t i, double* v)
        {
            const double* frame = x + i * stride;
            for (std::size_t l = 0; l < Lanes; ++l)
                v[l] = frame[l];
        },
        [x, stride](std::ptrdiff_t i, const double* v)
        {
            double* frame = x + i * stride;
            for (std::size_t l = 0; l < Lanes; ++l)
                frame[l] = v[l];
        });
    return cascade.gain;
}

// The whole cascade over Lanes interleaved signals, from the frame at x on, stride doubles apart (negative to run
// backward).
template <std::size_t Lanes>
HALVEK_INLINE_LOOP void runCascade(const std::vector<Biquad>& sections, double* x, std::ptrdiff_t n,
                                   std::ptrdiff_t stride)
{
    // The first frame is saved before the first batch overwrites it, since later batches also
    // derive their starting state from the original input, scaled by the gain carried between
    // batches.
    double x0[Lanes] = {};
    if (n > 0)
        for (std::size_t l = 0; l < Lanes; ++l)
            x0[l] = x[l];
    double gain = 1.0;
    std::size_t k = 0;
    // Sections go four to a pass over the signal, and the switch below runs what remains: a
    // cascade of six takes one pass of four and one of two.
    for (; k + 4 <= sections.size(); k += 4)
        gain = runSections<4, Lanes>(sections.data() + k, x, n, stride, x0, gain);
    switch (sections.size() - k)
    {
    case 3:
        runSections<3, Lanes>(sections.data() + k, x, n, stride, x0, gain);
        break;
    case 2:
        runSections<2, Lanes>(sections.data() + k, x, n, stride, x0, gain);
        break;
    case 1:
        runSections<1, Lanes>(sections.data() + k, x, n, stride, x0, gain);
        break;
    default:
        break;
    }
}

// zeroPhaseLanes for a cascade of Sections <= 4 sections in one pass each way: the forward pass reads the signals and
// their reflections straight from the inputs, and the backward pass writes the frames that are kept straight to the
// outputs (the reflected frames before the first are never needed). The same arithmetic, two trips through `ext`
// fewer.
template <std::size_t Sections, std::size_t Lanes>
HALVEK_INLINE_LOOP void zeroPhaseShort(const Biquad* sections, const float* const* in, std::size_t n, std::size_t pad,
                                       std::vector<float>* const* out, std::vector<float>* const* rest,
                                       std::vector<double>& ext)
{
    // The extended signal is pad reflected frames, n real ones and pad more reflected ones. With n
    // = 100 and pad = 15, length is 130 and the real frames lie at 15 to 114, from head up to but
    // not including body.
    const auto length = static_cast<std::ptrdiff_t>(n + 2 * pad);
    const auto head = static_cast<std::ptrdiff_t>(pad), body = static_cast<std::ptrdiff_t>(pad + n);
    ext.resize(static_cast<std::size_t>(length) * Lanes);
    double* frames = ext.data();
    double x0[Lanes];
    // The first extended sample, the same value that the first run below loads at i = 0. It reads
    // in[l][pad], so pad may be at most n - 1.
    for (std::size_t l = 0; l < Lanes; ++l)
        x0[l] = 2.0 * in[l][0] - in[l][pad];
    constexpr auto stride = static_cast<std::ptrdiff_t>(Lanes);
    const auto keep = [frames](std::ptrdiff_t i, const double* v)
    {
        double* frame = frames + i * stride;
        for (std::size_t l = 0; l < Lanes; ++l)
            frame[l] = v[l];
    };
    // One object does the three forward runs, so the filter state passes from the front reflection
    // through the signal into the end reflection without a break.
    SectionRun<Sections, Lanes> forward(sections, x0);
    forward.run(
        0, head, 1,
        [&](std::ptrdiff_t i, double* v)
        {
            // Odd reflection turns the signal about its first sample, so value and slope go on
            // smoothly at the joint. The index falls from pad to 1, and sample 0 itself is not
            // repeated.
            for (std::size_t l = 0; l < Lanes; ++l)
                v[l] = 2.0 * in[l][0] - in[l][pad - static_cast<std::size_t>(i)];
        },
        keep);
    forward.run(
        head, body, 1,
        [&](std::ptrdiff_t i, double* v)
        {
#pragma GCC unroll 8
            for (std::size_t l = 0; l < Lanes; ++l)
                v[l] = in[l][i - head];
        },
        keep);
    forward.run(
        body, length, 1,
        [&](std::ptrdiff_t i, double* v)
        {
            // The same about the last sample: with n = 100 and pad = 15 the index runs from 98
            // down to 84. At the largest pad, n - 1, it ends at 0 and does not wrap.
            for (std::size_t l = 0; l < Lanes; ++l)
                v[l] = 2.0 * in[l][n - 1] - in[l][n - 2 - static_cast<std::size_t>(i - body)];
        },
        keep);

    float* y[Lanes];
    float* r[Lanes] = {};
    for (std::size_t l = 0; l < Lanes; ++l)
    {
        out[l]->resize(n);
        y[l] = out[l]->data();
        if (rest != nullptr)
        {
            rest[l]->resize(n);
            r[l] = rest[l]->data();
        }
        // The backward pass starts in the steady state of the last forward output, so this must be
        // read after the forward runs are finished.
        x0[l] = (frames + (length - 1) * stride)[l];
    }
    const auto read = [frames](std::ptrdiff_t i, double* v)
    {
        const double* frame = frames + i * stride;
        for (std::size_t l = 0; l < Lanes; ++l)
            v[l] = frame[l];
    };
    SectionRun<Sections, Lanes> backward(sections, x0);
    // The end reflection is filtered only to settle the state before the first kept frame, and its
    // output is dropped. The run stops short of body - 1, where the next one picks up.
    backward.run(length - 1, body - 1, -1, read, [](std::ptrdiff_t, const double*) {});
    if (rest == nullptr)
        backward.run(body - 1, head - 1, -1, read,
                     [&](std::ptrdiff_t i, const double* v)
                     {
#pragma GCC unroll 8
                         for (std::size_t l = 0; l < Lanes; ++l)
                             y[l][i - head] = static_cast<float>(v[l]);
                     });
    else
        backward.run(body - 1, head - 1, -1, read,
                     [&](std::ptrdiff_t i, const double* v)
                     {
#pragma GCC unroll 8
                         for (std::size_t l = 0; l < Lanes; ++l)
                         {
                             const float filtered = static_cast<float>(v[l]);
                             // The remainder is taken from the rounded float that is stored, not
                             // from the double, so both outputs describe the same split. The input
                             // is read again after y is written, so an output must not share
                             // memory with an input.
                             y[l][i - head] = filtered;
                             r[l][i - head] = in[l][i - head] - filtered;
                         }
                     });
}

// Forward and backward over Lanes signals of one length n >= 2, each extended by an odd reflection of pad samples
// at both ends, in `ext`; out[l] gets lane l.
template <std::size_t Lanes>
HALVEK_INLINE_LOOP void zeroPhaseLanes(const BiquadCascade& cascade, const float* const* in, std::size_t n,
                                       std::size_t pad, std::vector<float>* const* out, std::vector<float>* const* rest,
                                       std::vector<double>& ext)
{
    // Cascades of one to four sections take the short path. Longer ones, and an empty one that
    // passes the signal through, use the general path below, which lays out the whole extension
    // first and then filters in place.
    switch (cascade.sections.size())
    {
    case 1:
        return zeroPhaseShort<1, Lanes>(cascade.sections.data(), in, n, pad, out, rest, ext);
    case 2:
        return zeroPhaseShort<2, Lanes>(cascade.sections.data(), in, n, pad, out, rest, ext);
    case 3:
        return zeroPhaseShort<3, Lanes>(cascade.sections.data(), in, n, pad, out, rest, ext);
    case 4:
        return zeroPhaseShort<4, Lanes>(cascade.sections.data(), in, n, pad, out, rest, ext);
    default:
        break;
    }
    const std::size_t length = n + 2 * pad;
    ext.resize(length * Lanes);
    // Frame by frame, every lane's sample of a frame next to the others'.
    double* to = ext.data();
    // Writes the front reflection in time order, from sample pad down to sample 1, and leaves the
    // write position at the first real frame.
    for (std::size_t i = pad; i >= 1; --i, to += Lanes)
        for (std::size_t l = 0; l < Lanes; ++l)
            to[l] = 2.0 * in[l][0] - in[l][i];
    for (std::size_t i = 0; i < n; ++i, to += Lanes)
#pragma GCC unroll 8
        for (std::size_t l = 0; l < Lanes; ++l)
            to[l] = in[l][i];
    // Writes pad samples, from n - 2 down to n - 1 - pad. The index is unsigned: with pad = n - 1
    // it steps below zero after sample 0 and wraps to a huge value, which the i < n test catches.
    for (std::size_t i = n - 2; i + 1 >= n - pad && i < n; --i, to += Lanes)
        for (std::size_t l = 0; l < Lanes; ++l)
            to[l] = 2.0 * in[l][n - 1] - in[l][i];
    const auto frames = static_cast<std::ptrdiff_t>(length);
    constexpr auto stride = static_cast<std::ptrdiff_t>(Lanes);
    runCascade<Lanes>(cascade.sections, ext.data(), frames, stride);
    // The negative stride walks from the last frame to the first, and runCascade takes its
    // starting level from that last frame, now already filtered forward.
    runCascade<Lanes>(cascade.sections, ext.data() + (frames - 1) * stride, frames, -stride);
    float* y[Lanes];
    for (std::size_t l = 0; l < Lanes; ++l)
    {
        out[l]->resize(n);
        y[l] = out[l]->data();
    }
    // Skips the front reflection; the one at the end is left out by stopping after n frames.
    const double* from = ext.data() + pad * Lanes;
    for (std::size_t i = 0; i < n; ++i, from += Lanes)
#pragma GCC unroll 8
        for (std::size_t l = 0; l < Lanes; ++l)
            y[l][i] = static_cast<float>(from[l]);
    if (rest != nullptr)
        for (std::size_t l = 0; l < Lanes; ++l)
        {
            rest[l]->resize(n);
            for (std::size_t i = 0; i < n; ++i)
                (*rest[l])[i] = in[l][i] - y[l][i];
        }
}
} // namespace

// One forward pass in place, so unlike zeroPhaseFilter it delays the signal. It starts in the
// steady state of the first sample, and an empty vector is left as it is.
void BiquadCascade::run(std::vector<double>& x) const
{
    runCascade<1>(sections, x.data(), static_cast<std::ptrdiff_t>(x.size()), 1);
}

// Fourth order as two second-order sections at one cutoff. Their q values are 1 / (2 cos(pi / 8))
// and 1 / (2 cos(3 pi / 8)), whose product 0.7071 is the gain at the cutoff, about -3 dB. Run
// through zeroPhaseFilter the gain applies twice, giving about -6 dB there. The cutoff must be
// below half the rate.
BiquadCascade butterworthLowpass4(double cutoffHz, double rateHz)
{
    const double w0 = 2.0 * pi * cutoffHz / rateHz;
    BiquadCascade c;
    c.sections.push_back(cookbookLowpass(w0, 0.541196100146197));
    c.sections.push_back(cookbookLowpass(w0, 1.3065629648763764));
    return c;
}

// Turns a fourth-order Butterworth low-pass prototype into a band-pass with eight poles, maps it
// to the z plane and pairs the poles into sections. The array must have room for four, and the
// return value says how many were written. The edges must satisfy 0 < lowHz < highHz < rateHz / 2.
int designBandPass(double lowHz, double highHz, double rateHz, Biquad* sections) noexcept
{
    using C = std::complex<double>;
    // Both edges are warped in advance by the tangent, so that the bilinear map z = (4 + s) / (4 -
    // s) used below puts them back exactly at lowHz and highHz.
    const double w1 = 4.0 * std::tan(pi * lowHz / rateHz);
    const double w2 = 4.0 * std::tan(pi * highHz / rateHz);
    const double bw = w2 - w1;
    const double w0 = std::sqrt(w1 * w2);

    std::array<C, 8> poles;
    std::size_t made = 0;
    C denominator(1.0, 0.0);
    for (const int i : {-3, -1, 1, 3})
    {
        // The prototype's four poles sit on the left half of the unit circle, which is what makes
        // the filter stable. Each becomes two band-pass poles, the roots of s^2 - p bw s + w0^2.
        const C p = -std::exp(C(0.0, i * pi / 8.0));
        const C q = p * bw / 2.0;
        const C r = std::sqrt(q * q - w0 * w0);
        for (const C s : {q + r, q - r})
        {
            poles[made++] = (4.0 + s) / (4.0 - s);
            denominator *= 4.0 - s;
        }
    }
    // The overall gain from both transforms: bw^4 from the band-pass step, and 4^4 from the four
    // zeros at s = 0 over the product of 4 - s for the poles. The poles come in conjugate pairs,
    // so the imaginary part is only rounding and is dropped.
    const double k = std::pow(bw, 4.0) * (std::pow(4.0, 4.0) / denominator).real();

    int count = 0;
    std::array<bool, 8> paired{};
    for (std::size_t i = 0; i < poles.size() && count < 4; ++i)
    {
        // Each section is built from the pole in the upper half plane; its partner below is found
        // from here and marked as used.
        if (paired[i] || poles[i].imag() < 0.0)
            continue;
        // Rounding keeps the partner from being an exact conjugate, so the nearest unused pole is
        // taken instead of testing for equality.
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
        // Every section has its zeros at z = 1 and z = -1, which blocks constant input and half
        // the rate. The gain k goes into the first section alone, as it must count only once.
        s.b0 = first ? k : 1.0;
        s.b1 = 0.0;
        s.b2 = first ? -k : -1.0;
        s.a1 = -2.0 * poles[i].real();
        // std::norm is the squared magnitude, which is the product of the pole and its conjugate.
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

namespace
{
// zeroPhaseLanes for 1 to maxLanes signals side by side.
constexpr std::size_t maxLanes = 8;
// Turns the run-time lane count into a template argument, so the inner loops have a fixed length.
// The count must be 1 to 8, as any other value falls to the single-lane case; zeroPhaseFilter sees
// to that.
HALVEK_WIDE_LOOPS void zeroPhaseGroup(const BiquadCascade& cascade, const float* const* x, std::size_t lanes,
                                      std::size_t n, std::size_t pad, std::vector<float>* const* out,
                                      std::vector<float>* const* rest, std::vector<double>& ext)
{
    switch (lanes)
    {
    case 8:
        return zeroPhaseLanes<8>(cascade, x, n, pad, out, rest, ext);
    case 7:
        return zeroPhaseLanes<7>(cascade, x, n, pad, out, rest, ext);
    case 6:
        return zeroPhaseLanes<6>(cascade, x, n, pad, out, rest, ext);
    case 5:
        return zeroPhaseLanes<5>(cascade, x, n, pad, out, rest, ext);
    case 4:
        return zeroPhaseLanes<4>(cascade, x, n, pad, out, rest, ext);
    case 3:
        return zeroPhaseLanes<3>(cascade, x, n, pad, out, rest, ext);
    case 2:
        return zeroPhaseLanes<2>(cascade, x, n, pad, out, rest, ext);
    default:
        return zeroPhaseLanes<1>(cascade, x, n, pad, out, rest, ext);
    }
}
} // namespace

// Only neighbours of equal length share a pass: lengths 100, 100, 50, 100 make groups of two, one
// and one. Results keep the order of the signals. If rest is given, it receives each input minus
// its filtered output; frames is scratch that can be reused to save allocations.
void zeroPhaseFilter(const BiquadCascade& cascade, const float* const* signals, const std::size_t* lengths,
                     std::size_t count, std::vector<float>* const* out, std::vector<double>& frames,
                     std::vector<float>* const* rest)
{
    std::size_t first = 0;
    while (first < count)
    {
        const std::size_t n = lengths[first];
        // A reflection needs a second sample, so signals of zero or one sample are copied
        // unfiltered.
        if (n < 2)
        {
            out[first]->assign(signals[first], signals[first] + n);
            if (rest != nullptr)
            {
                auto& r = *rest[first];
                r.resize(n);
                for (std::size_t i = 0; i < n; ++i)
                    r[i] = signals[first][i] - (*out[first])[i];
            }
            ++first;
            continue;
        }
        // Up to maxLanes signals of this length side by side.
        std::size_t lanes = 1;
        while (lanes < maxLanes && first + lanes < count && lengths[first + lanes] == n)
            ++lanes;
        // The reflection grows with the filter order: two sections give 15 samples, four give 27.
        // A short signal limits it to n - 1, the farthest sample there is to reflect, so ten
        // samples get at most 9.
        const std::size_t pad = std::min<std::size_t>(6 * cascade.sections.size() + 3, n - 1);
        zeroPhaseGroup(cascade, signals + first, lanes, n, pad, out + first, rest != nullptr ? rest + first : nullptr,
                       frames);
        first += lanes;
    }
}

std::vector<float> zeroPhaseFilter(const BiquadCascade& cascade, const std::vector<float>& x)
{
    return std::move(zeroPhaseFilter(cascade, std::vector<const std::vector<float>*>{&x}).front());
}

std::vector<std::vector<float>> zeroPhaseFilter(const BiquadCascade& cascade,
                                                const std::vector<const std::vector<float>*>& signals)
{
    // Sized in full before the pointers to its elements are taken, because growing it later would
    // leave them dangling.
    std::vector<std::vector<float>> out(signals.size());
    std::vector<const float*> x;
    std::vector<std::size_t> lengths;
    std::vector<std::vector<float>*> targets;
    for (std::size_t c = 0; c < signals.size(); ++c)
    {
        x.push_back(signals[c]->data());
        lengths.push_back(signals[c]->size());
        targets.push_back(&out[c]);
    }
    std::vector<double> frames;
    zeroPhaseFilter(cascade, x.data(), lengths.data(), x.size(), targets.data(), frames);
    return out;
}

// Correlates the samples with a rotating phasor at one frequency and returns the squared magnitude
// of the sum, not divided by count. Four samples of 1 at 0 Hz give 16, so values compare only
// between calls over the same stretch.
double magnitudeAt(const double* x, int64_t count, double rateHz, double frequencyHz)
{
    const double w = 2.0 * pi * frequencyHz / rateHz;
    const std::complex<double> step(std::cos(w), -std::sin(w));
    std::complex<double> phasor(1.0, 0.0);
    std::complex<double> sum;
    for (int64_t k = 0; k < count; ++k)
    {
        sum += x[k] * phasor;
        // Turning the phasor by one multiplication per sample avoids a sine and cosine for each.
        phasor *= step;
    }
    return std::norm(sum);
}

namespace
{
// magnitudesAt's work, built in wide versions; called from magnitudesAt alone (see HALVEK_WIDE_LOOPS).
HALVEK_WIDE_LOOPS void wideMagnitudesAt(const double* x, int64_t count, double rateHz, const double* frequencies, int n,
                                        double* out)
{
    // Sixteen frequencies per pass over the samples, each with the complex arithmetic of magnitudeAt written out
    // (products rounded, then summed), so every value is the one magnitudeAt gives.
    constexpr int lanes = 16;
    for (int first = 0; first < n; first += lanes)
    {
        double stepRe[lanes], stepIm[lanes], re[lanes], im[lanes], sumRe[lanes] = {}, sumIm[lanes] = {};
        for (int l = 0; l < lanes; ++l)
        {
            // In the last pass the spare lanes repeat the final frequency, so nothing is read past
            // the list; their sums are not written out. For 741 frequencies the 47th pass has five
            // real lanes.
            const double w = 2.0 * pi * frequencies[std::min(first + l, n - 1)] / rateHz;
            stepRe[l] = std::cos(w);
            stepIm[l] = -std::sin(w);
            re[l] = 1.0;
            im[l] = 0.0;
        }
        for (int64_t k = 0; k < count; ++k)
        {
            const double v = x[k];
            for (int l = 0; l < lanes; ++l)
            {
                sumRe[l] += re[l] * v;
                sumIm[l] += im[l] * v;
                // Both parts are worked out before either is stored, since each needs the old
                // value of the other.
                const double nextRe = re[l] * stepRe[l] - im[l] * stepIm[l];
                const double nextIm = re[l] * stepIm[l] + im[l] * stepRe[l];
                re[l] = nextRe;
                im[l] = nextIm;
            }
        }
        for (int l = 0; l < lanes && first + l < n; ++l)
            out[first + l] = sumRe[l] * sumRe[l] + sumIm[l] * sumIm[l];
    }
}
} // namespace

void magnitudesAt(const double* x, int64_t count, double rateHz, const double* frequencies, int n, double* out)
{
    wideMagnitudesAt(x, count, rateHz, frequencies, n, out);
}

// Finds the strongest frequency between about 30 and 400 Hz in the ringing part of a hit, after
// the attack has passed. Returns 0 when too little sound follows the onset.
double measurePitch(const float* x, int64_t n, double rateHz)
{
    float peak = 0.0f;
    for (int64_t i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(x[i]));
    // The onset is the first sample to reach 30 percent of the peak, so quiet noise before the hit
    // does not shift the window.
    const float threshold = 0.3f * peak;
    int64_t onset = n;
    for (int64_t i = 0; i < n; ++i)
        if (std::abs(x[i]) >= threshold)
        {
            onset = i;
            break;
        }
    // At 48000 Hz the window runs from 19200 to at most 57600 frames after the onset, and fewer
    // than 9600 frames are refused. The m < 2 test protects the division by m - 1 below when the
    // rate is very low.
    const int64_t from = onset + static_cast<int64_t>(0.4 * rateHz);
    const int64_t to = std::min(onset + static_cast<int64_t>(1.2 * rateHz), n);
    const int64_t m = to - from;
    if (m < static_cast<int64_t>(0.2 * rateHz) || m < 2)
        return 0.0;

    // A Hann window fades both ends to zero, so the cut edges do not spread energy over
    // neighbouring frequencies.
    std::vector<double> stretch(static_cast<std::size_t>(m));
    for (int64_t k = 0; k < m; ++k)
        stretch[static_cast<std::size_t>(k)] =
            x[from + k] * (0.5 - 0.5 * std::cos(2.0 * pi * double(k) / double(m - 1)));

    double best = 30.0;
    // Below any squared magnitude, so the first frequency tried replaces it. Both values carry
    // over from the coarse search to the fine one, and on a tie the earlier frequency stays.
    double bestValue = -1.0;
    std::vector<double> frequencies, values;
    const auto search = [&]
    {
        values.resize(frequencies.size());
        magnitudesAt(stretch.data(), m, rateHz, frequencies.data(), static_cast<int>(frequencies.size()),
                     values.data());
        for (std::size_t i = 0; i < frequencies.size(); ++i)
            if (values[i] > bestValue)
            {
                bestValue = values[i];
                best = frequencies[i];
            }
    };
    // 741 steps of 0.5 Hz from 30 to 400 Hz.
    for (int i = 0; i <= 740; ++i)
        frequencies.push_back(30.0 + 0.5 * i);
    search();
    const double centre = best;
    frequencies.clear();
    for (int i = 0;; ++i)
    {
        // The fine grid covers half a hertz each way in steps of 0.02: around 82.5 it runs from
        // 82.0 to 83.0 in 51 values. The small allowance below keeps the last one despite
        // rounding. The result can therefore lie as low as 29.5 or as high as 400.5 Hz.
        const double f = centre - 0.5 + 0.02 * i;
        if (f > centre + 0.5 + 1e-9)
            break;
        frequencies.push_back(f);
    }
    search();
    return best;
}

int32_t tailEnd(const std::vector<std::vector<float>>& channels, float levelDb, int32_t paddingFrames)
{
    std::vector<const float*> x;
    std::vector<std::size_t> lengths;
    for (const auto& c : channels)
    {
        x.push_back(c.data());
        lengths.push_back(c.size());
    }
    return tailEnd(x.data(), lengths.data(), x.size(), levelDb, paddingFrames);
}

// Returns how many frames to keep: up to the last sample in any channel louder than levelDb below
// the common peak, plus padding, and no more than the first channel's length. A level of zero or
// less keeps everything.
int32_t tailEnd(const float* const* channels, const std::size_t* lengths, std::size_t count, float levelDb,
                int32_t paddingFrames)
{
    if (count == 0)
        return 0;
    const auto length = static_cast<int64_t>(lengths[0]);
    if (levelDb <= 0.0f)
        return static_cast<int32_t>(length);
    float peak = 0.0f;
    for (std::size_t c = 0; c < count; ++c)
        peak = std::max(peak, peakOf(channels[c], lengths[c]));
    // A level of 60 sets the limit at a thousandth of the peak. One limit serves all channels, so
    // a quiet channel is not kept longer for its own small peak.
    const float limit = peak * std::pow(10.0f, -levelDb / 20.0f);
    int64_t last = 0;
    // Each channel is searched from its end and only down to the latest frame found so far, as an
    // earlier one could not change the result.
    for (std::size_t c = 0; c < count; ++c)
        for (int64_t i = static_cast<int64_t>(lengths[c]) - 1; i > last; --i)
            if (std::abs(channels[c][static_cast<std::size_t>(i)]) > limit)
            {
                last = i;
                break;
            }
    // With the last loud frame at 999 and 100 frames of padding, 1100 are kept. A silent sample
    // leaves last at 0 and keeps one frame plus the padding, within its length.
    return static_cast<int32_t>(std::min<int64_t>(last + 1 + paddingFrames, length));
}

namespace
{
// A stem beyond the piece's list counts as mono.
int stemChannels(const drums::KitPiece& piece, std::size_t stem)
{
    return stem < piece.stems.size() && piece.stems[stem].stereo ? 2 : 1;
}
} // namespace

// Gives the mean square of each of four bands for every channel, stem after stem. A stem without a
// sample still adds zeroed entries, one per expected channel, so that positions in the list stay
// matched to stems.
std::vector<BandLevels> bandLevels(const PieceSound::Robin& robin, const drums::KitPiece& piece)
{
    // Every channel's 60 .. 160 ms, measured from its start; channels of one rate and length split side by side.
    struct Channel
    {
        std::vector<float> x;
        double rate = 0.0;
        int32_t start = 0, count = 0;
        BandLevels* level = nullptr;
    };
    std::vector<BandLevels> levels;
    std::vector<Channel> channels;
    std::vector<std::size_t> entries; // the level entry of each channel
    for (std::size_t stem = 0; stem < robin.files.size(); ++stem)
    {
        const SampleData* sample = robin.files[stem].sample;
        if (sample == nullptr)
        {
            levels.insert(levels.end(), static_cast<std::size_t>(stemChannels(piece, stem)), BandLevels{});
            continue;
        }
        const double rate = sample->sampleRate;
        // At 48000 Hz this measures frames 2880 to 7679; a shorter sample ends at its own last
        // frame.
        const auto start = static_cast<int32_t>(std::floor(0.06 * rate));
        const auto count = std::min(static_cast<int32_t>(std::floor(0.16 * rate)), sample->frames);
        for (auto& x : decodeToFloat(*sample, count))
        {
            entries.push_back(levels.size());
            levels.emplace_back();
            // A channel that ends before the measured stretch keeps its zeroed level and is not
            // split. Its entry is taken back so that entries stays parallel to channels.
            if (start < count)
                channels.push_back({std::move(x), rate, start, count, nullptr});
            else
                entries.pop_back();
        }
    }
    // The pointers are set only now, because levels could move its elements while it was still
    // growing.
    for (std::size_t c = 0; c < channels.size(); ++c)
        channels[c].level = &levels[entries[c]];

    for (std::size_t first = 0; first < channels.size();)
    {
        const auto& lead = channels[first];
        std::size_t lanes = 1;
        // Equal rate also means equal start, so the lead channel's start and count hold for the
        // whole group.
        while (lanes < BandSplitter::maxLanes && first + lanes < channels.size() &&
               channels[first + lanes].rate == lead.rate && channels[first + lanes].count == lead.count)
            ++lanes;
        const float* inputs[BandSplitter::maxLanes] = {};
        for (std::size_t l = 0; l < lanes; ++l)
            inputs[l] = channels[first + l].x.data();
        std::array<std::array<double, 4>, BandSplitter::maxLanes> sums{};
        const int32_t start = lead.start;
        BandSplitter::splitLanes(static_cast<float>(lead.rate), inputs, static_cast<int>(lanes), lead.count,
                                 [&](int i, int b, const float* values)
                                 {
                                     // The first 60 ms go through the splitter too, but only
                                     // frames from start on are added to the sums.
                                     if (i >= start)
                                         for (std::size_t l = 0; l < lanes; ++l)
                                             sums[l][static_cast<std::size_t>(b)] += double(values[l]) * values[l];
                                 });
        // The divisor is above zero, since only channels with start < count were listed.
        for (std::size_t l = 0; l < lanes; ++l)
            for (std::size_t b = 0; b < 4; ++b)
                (*channels[first + l].level)[b] = static_cast<float>(sums[l][b] / (lead.count - start));
        first += lanes;
    }
    return levels;
}

BandLevels meanBandLevels(const PieceSound::Robin& robin, const drums::KitPiece& piece)
{
    return meanBandLevels(robin, piece, bandLevels(robin, piece));
}

// Averages over the channels of stems that have a sample; levels must come from bandLevels for the
// same robin and piece. Channels too short to measure count as zeros, so they lower the mean. With
// nothing to average the result is all zeros.
BandLevels meanBandLevels(const PieceSound::Robin& robin, const drums::KitPiece& piece,
                          const std::vector<BandLevels>& levels)
{
    std::array<double, 4> sum{};
    std::size_t entry = 0, summed = 0;
    for (std::size_t stem = 0; stem < robin.files.size(); ++stem)
    {
        const SampleData* sample = robin.files[stem].sample;
        if (sample == nullptr)
        {
            // Steps over the placeholder entries bandLevels added for this stem, using the same
            // channel count; otherwise later stems would read the wrong levels.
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

// Fills smoothed with a centred moving sum of energies divided by windowFrames, one value per hop
// boundary, so n energies give n + 1 values. Without energies it is left empty.
void Envelope::smooth(int32_t windowFrames, int32_t hopFrames)
{
    smoothed.clear();
    const auto n = static_cast<int64_t>(energies.size());
    if (n == 0)
        return;
    // Half the window in whole hops: 480 frames with a hop of 48 give 5, so each value sums ten
    // energies, from k - 5 to k + 4.
    const int64_t half = hopFrames > 0 ? windowFrames / (2 * int64_t(hopFrames)) : 0;
    // Energies outside the list count as zero while the divisor stays the full window, so the
    // curve falls towards both ends.
    const auto at = [&](int64_t i) { return i >= 0 && i < n ? energies[static_cast<std::size_t>(i)] : 0.0; };
    double sum = 0.0;
    for (int64_t i = -half; i < half; ++i)
        sum += at(i);
    smoothed.resize(static_cast<std::size_t>(n + 1));
    for (int64_t k = 0; k <= n; ++k)
    {
        // The running sum adds and subtracts in floating point and may end slightly below zero,
        // which the maximum removes.
        smoothed[static_cast<std::size_t>(k)] = windowFrames > 0 ? std::max(0.0, sum / windowFrames) : 0.0;
        // Moves the window from k to k + 1: the energy at k + half enters and the one at k - half
        // leaves, so the cost does not grow with the window.
        sum += at(k + half);
        sum -= at(k - half);
    }
}
} // namespace halvek::sampler
