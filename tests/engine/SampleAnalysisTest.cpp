/*
 * Checks the analysis of recorded samples: filter designs and the filters that run them, the
 * four-band splitter, and the measures of pitch, magnitude, tail length, envelope and band level.
 * Test tones with known answers give the expected numbers, such as a gain at a frequency or a mean
 * square. Where several signals, lanes or frequencies are worked side by side, the results must
 * equal those of each one alone to the last bit. For the zero-phase filter the reference is a
 * plain scalar form written out here.
 */
#include "engine/SampleAnalysis.h"
#include "kits/KitModel.h"
#include "sampler/BandSplitter.h"
#include "sampler/SampleData.h"
#include "sampler/StoredAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace halvek::sampler;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Takes each section's transfer function at z^-1 = e^(-j 2 pi f / rate), multiplies them and turns
// the magnitude into decibels. The leading denominator coefficient is taken as 1. A magnitude of
// 0.7071 gives -3.01 dB, and an exact zero of the response gives minus infinity.
double gainDbAt(const BiquadCascade& c, double f, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / rate);
    std::complex<double> h(1.0, 0.0);
    for (const auto& s : c.sections)
        h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    return 20.0 * std::log10(std::abs(h));
}

// Starts at phase zero and is worked out in double, rounded to float only at the end. An amplitude
// of 1 has a mean square of 0.5 over whole periods.
std::vector<float> sine(double freq, double rate, std::size_t n, double amplitude = 1.0)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * freq * double(i) / rate));
    return x;
}
} // namespace

TEST(SampleAnalysis, SvFilterKeepsTheCutoffButLimitsWhatItComputes)
{
    struct Case
    {
        float asked, computedFor;
    };
    // The limits seen here are 10 Hz below and 21600 Hz above, which is 0.45 of the 48000 Hz rate.
    // At 30000 Hz, beyond half the rate, the tangent would be negative, about -2.41, and the
    // filter useless.
    for (const Case c : {Case{30000.0f, 21600.0f}, Case{5.0f, 10.0f}, Case{1000.0f, 1000.0f}})
    {
        SvFilter f;
        const float g = f.setCutoff(c.asked);
        // The value asked for is kept exactly, even where the coefficients are worked out for
        // another.
        EXPECT_EQ(f.cutoff, c.asked);
        EXPECT_FLOAT_EQ(g, static_cast<float>(std::tan(pi * c.computedFor / 48000.0)));
        // The square root of 2 is the damping of a Butterworth response. At 1000 Hz g is about
        // 0.0655, which makes a1 about 0.912.
        EXPECT_FLOAT_EQ(f.a1, 1.0f / ((g + std::sqrt(2.0f)) * g + 1.0f));
        EXPECT_FLOAT_EQ(f.a3, g * f.a2);
    }
}

TEST(SampleAnalysis, BandSplitterSendsEachToneToItsBandAndSumsFlat)
{
    struct Case
    {
        double freq;
        int band;
    };
    const double rate = 48000.0;
    for (const Case c : {Case{100.0, 0}, Case{1000.0, 1}, Case{4000.0, 2}, Case{15000.0, 3}})
    {
        BandSplitter splitter(static_cast<float>(rate));
        const auto x = sine(c.freq, rate, 24000);
        std::array<double, 4> power{};
        double sumPower = 0.0, inPower = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const auto b = splitter.process(x[i]);
            // The first quarter of a second is left out, so that the filters' settling does not
            // count as power in the wrong bands.
            if (i < 12000)
                continue;
            double sum = 0.0;
            for (std::size_t k = 0; k < 4; ++k)
            {
                // Power is summed for each band alone, while the sum of the bands is squared only
                // after adding, which keeps the phases between them in play.
                power[k] += b[k] * b[k];
                sum += b[k];
            }
            sumPower += sum * sum;
            inPower += double(x[i]) * x[i];
        }
        for (int k = 0; k < 4; ++k)
            if (k != c.band)
            {
                // Each other band must lie at least 10 dB below the tone's own.
                EXPECT_LT(power[static_cast<std::size_t>(k)], power[static_cast<std::size_t>(c.band)] * 0.1)
                    << c.freq << " band " << k;
            }
        // The four bands add up to an all-pass of the input.
        EXPECT_NEAR(10.0 * std::log10(sumPower / inPower), 0.0, 0.05) << c.freq;
    }
}

TEST(SampleAnalysis, FilterDesignsHaveTheirGains)
{
    const auto bp = designBandPass(80.0, 160.0, 48000.0);
    ASSERT_EQ(bp.sections.size(), 4u);
    EXPECT_NEAR(gainDbAt(bp, 113.0, 48000.0), 0.0, 0.01);
    // The centre is the geometric mean of the edges, sqrt(80 * 160) = 113.14 Hz, not the 120 Hz
    // halfway between them.
    EXPECT_NEAR(gainDbAt(bp, std::sqrt(80.0 * 160.0), 48000.0), 0.0, 0.01);
    // The gain at both edges is that of half power, 10 log10(0.5) = -3.01 dB.
    EXPECT_NEAR(gainDbAt(bp, 80.0, 48000.0), -3.01, 0.05);
    EXPECT_NEAR(gainDbAt(bp, 160.0, 48000.0), -3.01, 0.05);
    EXPECT_LT(gainDbAt(bp, 20.0, 48000.0), -45.0);
    for (const auto& s : bp.sections)
    {
        // With b1 = 0 and b2 = -b0 the section has zeros at 0 Hz and at half the rate, so a
        // constant offset does not pass.
        EXPECT_EQ(s.b1, 0.0);
        EXPECT_EQ(s.b2, -s.b0);
        EXPECT_LT(s.a2, 1.0); // stable
    }

    const auto lp = butterworthLowpass4(1000.0, 48000.0);
    ASSERT_EQ(lp.sections.size(), 2u);
    EXPECT_NEAR(gainDbAt(lp, 1.0, 48000.0), 0.0, 1e-6);
    EXPECT_NEAR(gainDbAt(lp, 1000.0, 48000.0), -3.01, 0.01);
    // An analogue fourth-order Butterworth has a power of 1 / (1 + 2^8) = 1/257 at twice its
    // cutoff, or -24.1 dB. The wider tolerance leaves room for the bent frequency scale of a
    // digital design.
    EXPECT_NEAR(gainDbAt(lp, 2000.0, 48000.0), -24.1, 0.3);
}

TEST(SampleAnalysis, ZeroPhaseFilterHasNoStartTransientAndNoDelay)
{
    const auto lp = butterworthLowpass4(200.0, 48000.0);
    const std::vector<float> constant(1000, 0.7f);
    // A filter started from zero states would climb towards 0.7 over the first samples. Here even
    // sample 0 must be at the level.
    for (const float v : zeroPhaseFilter(lp, constant))
        ASSERT_NEAR(v, 0.7f, 1e-5f);

    // A tone well inside the pass band comes out in phase.
    const auto x = sine(50.0, 48000.0, 9600);
    const auto y = zeroPhaseFilter(lp, x);
    ASSERT_EQ(y.size(), x.size());
    // The first and last 2000 samples are left out, because there the result also depends on how
    // the signal is carried on beyond its ends.
    for (std::size_t i = 2000; i < 7600; ++i)
        ASSERT_NEAR(y[i], x[i], 2e-3f) << i;

    // Fewer than two samples leave nothing to extend the signal with, so they come back unchanged.
    for (const std::vector<float>& tiny : {std::vector<float>{}, std::vector<float>{0.5f}})
        EXPECT_EQ(zeroPhaseFilter(lp, tiny), tiny);
    const std::vector<float> two{0.25f, 0.25f};
    const auto short2 = zeroPhaseFilter(lp, two);
    ASSERT_EQ(short2.size(), 2u);
    EXPECT_NEAR(short2[1], 0.25f, 1e-6f);
}

namespace
{
// The plain form of the zero-phase filter: every section over the whole signal in turn, forward, then the same
// over the reversed result.
std::vector<float> plainZeroPhase(const BiquadCascade& cascade, const std::vector<float>& x)
{
    const auto n = x.size();
    if (n < 2)
        return x;
    // The padding is 6 frames a section and 3 more, so 15 for two sections. It is capped at n - 1
    // because the extension reads as far as x[pad]; a signal of two samples gets a padding of 1.
    const std::size_t pad = std::min<std::size_t>(6 * cascade.sections.size() + 3, n - 1);
    std::vector<double> ext;
    // The signal is turned about its first sample, which carries on both its level and its slope:
    // x[0] = 1 and x[1] = 1.5 put 0.5 in front. The farthest value goes in first, so that the
    // nearest ends up next to x[0].
    for (std::size_t i = pad; i >= 1; --i)
        ext.push_back(2.0 * x[0] - x[i]);
    ext.insert(ext.end(), x.begin(), x.end());
    // The same turn about the last sample, from j = n - 2 down to n - 1 - pad, which again makes
    // pad values. With n = 2 that is j = 0 alone.
    for (std::size_t j = n - 2; j + 1 >= n - pad && j < n; --j)
        ext.push_back(2.0 * x[n - 1] - x[j]);
    const auto pass = [&]
    {
        // Read anew in each pass, so the second one settles on the first value of the reversed
        // signal.
        const double x0 = ext.front();
        // The level that reaches a section is x0 times the constant gain of the sections before
        // it, gathered here as the loop goes on.
        double gain = 1.0;
        for (const Biquad& s : cascade.sections)
        {
            const double dc = (s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2);
            // These are the states the section would hold after an endless input of gain * x0. The
            // first output is then dc times that input, so a constant passes with no transient. z1
            // includes z2, which is why z2 comes first.
            double z2 = gain * x0 * (s.b2 - s.a2 * dc);
            double z1 = gain * x0 * (s.b1 - s.a1 * dc) + z2;
            for (double& v : ext)
            {
                const double y = s.b0 * v + z1;
                // z1 takes the z2 of the previous frame, so z2 may change only afterwards.
                z1 = s.b1 * v - s.a1 * y + z2;
                z2 = s.b2 * v - s.a2 * y;
                v = y;
            }
            gain *= dc;
        }
    };
    pass();
    // Running the second pass backwards cancels the delay of the first. The gain counts twice, and
    // the last reversal puts the samples back in order.
    std::reverse(ext.begin(), ext.end());
    pass();
    std::reverse(ext.begin(), ext.end());
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(ext[pad + i]);
    return out;
}
} // namespace

// Signals filtered side by side come out bit for bit as each filtered alone in the plain form, whatever the mix
// of lengths and the number of sections.
TEST(SampleAnalysis, ZeroPhaseFilterOfManySignalsIsEachAlone)
{
    std::vector<std::vector<float>> signals;
    // Ten of one length (eight side by side and two), a few short ones, and lengths that stand alone.
    for (const std::size_t n :
         {3000u, 3000u, 3000u, 3000u, 3000u, 3000u, 3000u, 3000u, 3000u, 3000u, 1u, 2u, 2u, 700u, 3000u, 0u, 700u})
    {
        // Frequency and second tone both depend on the signal's index, so no two non-empty signals
        // of equal length are alike and a result stored under the wrong index shows. The 0.1 keeps
        // a constant part in the input, which tests the starting states.
        auto x = sine(90.0 + 37.0 * (double)signals.size(), 48000.0, n, 0.5);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += 0.3f * std::sin(0.7f * (float)(i * (signals.size() + 1))) + 0.1f;
        signals.push_back(std::move(x));
    }
    std::vector<const std::vector<float>*> inputs;
    for (const auto& x : signals)
        inputs.push_back(&x);
    // Four band-pass and two low-pass sections. With the other two cascades below, counts of two,
    // four and six sections are covered.
    BiquadCascade six = designBandPass(80.0, 160.0, 48000.0);
    six.sections.push_back(butterworthLowpass4(900.0, 48000.0).sections[0]);
    six.sections.push_back(butterworthLowpass4(900.0, 48000.0).sections[1]);
    for (const auto& cascade : {butterworthLowpass4(1500.0, 48000.0), designBandPass(80.0, 160.0, 48000.0), six})
    {
        const auto together = zeroPhaseFilter(cascade, inputs);
        ASSERT_EQ(together.size(), signals.size());
        // The same through the work-area form, which also gives each signal less its filtered signal, here in place.
        auto rests = signals;
        std::vector<const float*> x;
        std::vector<std::size_t> lengths;
        std::vector<std::vector<float>> filtered(signals.size());
        std::vector<std::vector<float>*> out, rest;
        for (std::size_t c = 0; c < signals.size(); ++c)
        {
            // The input pointer and the entry in rest name the same buffer, so the call writes the
            // remainder over the signal it reads. It must need no input sample again once it has
            // replaced it.
            x.push_back(rests[c].data());
            lengths.push_back(rests[c].size());
            out.push_back(&filtered[c]);
            rest.push_back(&rests[c]);
        }
        // The work area is handed over empty, as are the vectors in filtered; the call has to
        // bring them to size.
        std::vector<double> frames;
        zeroPhaseFilter(cascade, x.data(), lengths.data(), x.size(), out.data(), frames, rest.data());
        for (std::size_t c = 0; c < signals.size(); ++c)
        {
            // Worked out from signals and not from rests, whose content the call has replaced by
            // now.
            const auto alone = plainZeroPhase(cascade, signals[c]);
            EXPECT_EQ(together[c], alone) << cascade.sections.size() << " sections, signal " << c;
            EXPECT_EQ(zeroPhaseFilter(cascade, signals[c]), alone) << cascade.sections.size() << " sections, " << c;
            EXPECT_EQ(filtered[c], alone) << cascade.sections.size() << " sections, " << c;
            std::vector<float> less(signals[c].size());
            // The subtraction is done in float on the rounded result. Subtracting in double before
            // rounding could differ in the last bit.
            for (std::size_t i = 0; i < less.size(); ++i)
                less[i] = signals[c][i] - alone[i];
            EXPECT_EQ(rests[c], less) << cascade.sections.size() << " sections, " << c;
        }
    }
}

// Any number of lanes split each lane exactly as a splitter of its own.
TEST(SampleAnalysis, BandSplitterLanesAreEachASplitterAlone)
{
    const float rate = 44100.0f;
    std::vector<std::vector<float>> x;
    // A frequency and an amplitude of its own for each lane, so that swapped lanes cannot agree.
    for (int l = 0; l < BandSplitter::maxLanes; ++l)
        x.push_back(sine(100.0 + 900.0 * l, rate, 2000, 0.2 + 0.1 * l));
    for (int lanes = 1; lanes <= BandSplitter::maxLanes; ++lanes)
    {
        // One splitter for each lane, every one with its own filter states, starting fresh for
        // each lane count.
        std::vector<BandSplitter> alone((std::size_t)lanes, BandSplitter(rate));
        std::vector<const float*> inputs;
        for (int l = 0; l < lanes; ++l)
            inputs.push_back(x[(std::size_t)l].data());
        int mismatches = 0, calls = 0;
        std::vector<std::array<float, 4>> expected((std::size_t)lanes);
        BandSplitter::splitLanes(rate, inputs.data(), lanes, 2000,
                                 [&](int i, int b, const float* values)
                                 {
                                     ++calls;
                                     for (int l = 0; l < lanes; ++l)
                                     {
                                         // Calling process moves the splitter on by a frame, so it
                                         // runs once per frame, at band 0, and its four values are
                                         // kept for the other bands. This relies on frames coming
                                         // in order and band 0 first within each.
                                         if (b == 0)
                                             expected[(std::size_t)l] =
                                                 alone[(std::size_t)l].process(x[(std::size_t)l][(std::size_t)i]);
                                         mismatches += values[l] != expected[(std::size_t)l][(std::size_t)b] ? 1 : 0;
                                     }
                                 });
        // One call per frame and band whatever the number of lanes, so 8000. Without this check a
        // callback that never ran would pass with no mismatches.
        EXPECT_EQ(calls, 2000 * 4) << lanes;
        EXPECT_EQ(mismatches, 0) << lanes << " lanes";
    }
}

TEST(SampleAnalysis, PitchOfASineAndOfStretchesTooShort)
{
    const double rate = 48000.0;
    for (const double f : {110.0, 73.4, 196.0})
    {
        const auto x = sine(f, rate, 96000);
        EXPECT_NEAR(measurePitch(x.data(), static_cast<int64_t>(x.size()), rate), f, 0.02) << f;
    }
    // Fewer than 0.6 s after the onset leaves less than 0.2 s to measure.
    const auto shortTone = sine(110.0, rate, static_cast<std::size_t>(0.59 * rate));
    // 0 is the answer for a stretch that is too short to measure.
    EXPECT_EQ(measurePitch(shortTone.data(), static_cast<int64_t>(shortTone.size()), rate), 0.0);
    // A late onset moves the stretch with it.
    std::vector<float> late(48000, 0.0f);
    // One second of silence, then 1.25 s of tone. Measuring from the start of the buffer would
    // take in the silence.
    const auto tone = sine(150.0, rate, 60000);
    late.insert(late.end(), tone.begin(), tone.end());
    EXPECT_NEAR(measurePitch(late.data(), static_cast<int64_t>(late.size()), rate), 150.0, 0.02);
    const std::vector<float> silent(96000, 0.0f);
    // Silence has no pitch, so only a sane number is asked for. A NaN fails here too, since no
    // comparison with it holds.
    EXPECT_GE(measurePitch(silent.data(), 96000, rate), 0.0);
}

// Frequencies measured side by side give what each gives alone, to the last bit, for any count of frequencies.
TEST(SampleAnalysis, MagnitudesSideBySideEqualMagnitudesAlone)
{
    const double rate = 48000.0;
    std::vector<double> x(5000);
    unsigned seed = 7;
    for (auto& v : x)
    {
        // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise on
        // every run. The upper 24 bits divided by 2^23, less 1, lie from -1 up to but not
        // including 1.
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    }
    // Counts that divide by four and counts that do not, so that leftover frequencies are covered
    // as well.
    for (const int n : {1, 3, 4, 7, 16, 37})
    {
        std::vector<double> frequencies, values(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            frequencies.push_back(30.0 + 37.3 * i);
        magnitudesAt(x.data(), static_cast<int64_t>(x.size()), rate, frequencies.data(), n, values.data());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(values[static_cast<std::size_t>(i)], magnitudeAt(x.data(), static_cast<int64_t>(x.size()), rate,
                                                                       frequencies[static_cast<std::size_t>(i)]))
                << n << " " << i;
    }
}

TEST(SampleAnalysis, TailEndFindsTheLastAudibleFrame)
{
    std::vector<float> loud(20000, 0.0f);
    // Full scale up to and including frame 10000, so the peak is 1 and the limit 60 dB below it is
    // 0.001. The 0.0009 that follows stays under it.
    for (std::size_t i = 0; i <= 10000; ++i)
        loud[i] = i % 2 ? 1.0f : -1.0f;
    for (std::size_t i = 10001; i < loud.size(); ++i)
        loud[i] = 0.0009f; // below -60 dB of the peak
    // The last loud frame is 10000, so the end is 10000 + 1 + 120 = 10121. More padding than the
    // sample has left stops at its length, and a range of 0 dB cuts nothing.
    EXPECT_EQ(tailEnd({loud}, 60.0f, 120), 10121);
    EXPECT_EQ(tailEnd({loud}, 60.0f, 100000), 20000);
    EXPECT_EQ(tailEnd({loud}, 0.0f, 120), 20000);
    EXPECT_EQ(tailEnd({}, 60.0f, 120), 0);

    // The loudest late frame of any channel counts.
    std::vector<float> quiet(20000, 0.0f);
    // Half of full scale is far above 0.001, so this channel's frame decides: 15000 + 1 + 0 =
    // 15001, though the other channel falls quiet at 10001.
    quiet[15000] = 0.5f;
    EXPECT_EQ(tailEnd({loud, quiet}, 60.0f, 0), 15001);
    // Only frame 0 is loud: nothing is tested there, so the tail is the padding.
    std::vector<float> click(100, 0.0f);
    click[0] = 1.0f;
    EXPECT_EQ(tailEnd({click}, 60.0f, 5), 6);
}

TEST(SampleAnalysis, EnvelopeSmoothingAveragesAroundEachHop)
{
    Envelope e;
    e.energies = {4.0, 8.0, 12.0, 16.0};
    e.smooth(4, 1); // two hops on either side, divided by 4 frames
    // Four hops give five values, as value i stands at the boundary between hops i - 1 and i and
    // takes in hops i - 2 to i + 1. The divisor stays 4 where the window hangs over an end, so the
    // first value is 12 / 4 = 3 and not the mean of the two hops, 6.
    const std::vector<double> expected{(4.0 + 8.0) / 4.0, (4.0 + 8.0 + 12.0) / 4.0, (4 + 8 + 12 + 16) / 4.0,
                                       (8.0 + 12.0 + 16.0) / 4.0, (12.0 + 16.0) / 4.0};
    ASSERT_EQ(e.smoothed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ(e.smoothed[i], expected[i]) << i;

    Envelope empty;
    // With no hops there is not even the one boundary value.
    empty.smooth(4, 1);
    EXPECT_TRUE(empty.smoothed.empty());
}

namespace
{
// A loaded sample held wholly in memory at the given rate.
std::shared_ptr<SampleData> inMemory(const std::vector<std::vector<float>>& channels, double rate)
{
    auto s = std::make_shared<SampleData>();
    s->sampleRate = rate;
    // The length of the first channel is used for all of them, so the channels passed in must be
    // equally long.
    s->frames = static_cast<int32_t>(channels.front().size());
    s->channelCount = static_cast<int32_t>(channels.size());
    for (const auto& c : channels)
        s->channels.emplace_back(c.data(), s->frames, StoredAudio::float32);
    return s;
}
} // namespace

TEST(SampleAnalysis, BandLevelsPerFileChannelAndTheirMean)
{
    const double rate = 48000.0;
    halvek::drums::KitPiece piece;
    piece.stems.resize(3);
    piece.stems[0].stereo = true;  // overheads, loaded
    piece.stems[1].stereo = true;  // room, missing
    piece.stems[2].stereo = false; // close, loaded but short
    const auto low = sine(200.0, rate, 48000);
    const auto high = sine(12000.0, rate, 48000, 0.5);
    const auto overheads = inMemory({low, high}, rate);
    // 0.05 s at 48000 Hz is 2400 frames.
    const auto shortClose = inMemory({std::vector<float>(static_cast<std::size_t>(0.05 * rate), 0.5f)}, rate);

    PieceSound::Robin robin;
    // One entry for each stem, in the same order, with null for a file that is not loaded. The
    // entries hold raw pointers, so the shared pointers above have to outlive the robin.
    robin.files = {{overheads.get(), 1.0, nullptr}, {nullptr, 1.0, nullptr}, {shortClose.get(), 1.0, nullptr}};
    const auto levels = bandLevels(robin, piece);
    // One entry per file channel, missing files included: 2 + 2 + 1 = 5. That keeps the index of a
    // channel the same whichever files are loaded.
    ASSERT_EQ(levels.size(), 5u);
    // A sine of amplitude a has mean square a^2 / 2, nearly all in its band
    // (the crossovers are fourth-order: a little is lost near them).
    EXPECT_NEAR(levels[0][0], 0.5f, 0.03f);
    EXPECT_LT(levels[0][1] + levels[0][2] + levels[0][3], 0.02f);
    EXPECT_NEAR(levels[1][3], 0.125f, 0.03f);
    EXPECT_LT(levels[1][0] + levels[1][1], 0.005f);
    for (std::size_t e = 2; e < 5; ++e)
        EXPECT_EQ(levels[e], (BandLevels{})) << e; // missing stereo stem, then a file shorter than 60 ms

    const auto mean = meanBandLevels(robin, piece);
    // The divisor is 3: the two overhead channels and the short close one, which is loaded and
    // counts as zeros. The two channels of the missing room stem are left out, or it would be 5.
    for (std::size_t b = 0; b < 4; ++b)
        EXPECT_NEAR(mean[b], (levels[0][b] + levels[1][b] + 0.0f) / 3.0f, 1e-6f) << b;

    PieceSound::Robin none;
    none.files = {{nullptr, 1.0, nullptr}};
    // The robin has one file while the piece still has three stems, and the result follows the
    // files: two entries for the one stereo stem. With nothing loaded the mean must be zeros and
    // not 0 / 0.
    EXPECT_EQ(bandLevels(none, piece).size(), 2u);
    EXPECT_EQ(meanBandLevels(none, piece), (BandLevels{}));
}
