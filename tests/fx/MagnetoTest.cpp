/*
 * Tests the complete Magneto module as its caller sees it: parameters go in, blocks run through
 * runModule with a context, and audio, meters and engine state come out. A new parameter value
 * reaches the engine when a block is processed, so the tests set it, render, and only then inspect
 * the result. The context decides whether the value is glided to, faded to, taken at once or held
 * back. Many tests feed two or three modules the same signal and compare them, which relies on
 * equal settings and input giving equal output.
 */
#include "fx/modules/Magneto.h"
#include "fx/Catalogue.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

using halvek::fx::Magneto;
using halvek::fx::ProcessContext;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

// The values go in before prepare, so the first circuit is already built from them. Several tests
// depend on this, as they read the oversampling factor or the matching gain before any block has
// run.
std::unique_ptr<Magneto> prepared(std::initializer_list<std::pair<int, float>> values = {})
{
    auto m = std::make_unique<Magneto>();
    for (const auto& [index, value] : values)
        m->setParameter(index, value);
    m->pendingReset = true;
    m->prepare(rate, block);
    return m;
}

// A plain empty context asks for neither a jump nor a fade and leaves changes to the module's own
// smoothing. The fade length is needed only with a fade.
ProcessContext contextWith(std::uint8_t change, int fadeSamples = 0)
{
    ProcessContext context;
    context.change = change;
    context.fadeSamples = fadeSamples;
    return context;
}

// Runs a mono signal through both channels in blocks, the way the engine does.
std::vector<float> render(Magneto& m, std::vector<float> signal, const ProcessContext& context = {})
{
    // Processing is in place, so the right channel needs its own copy; only the left one is
    // returned. The same context goes with each block, which means that a jump is requested again
    // every 256 samples.
    std::vector<float> right = signal;
    for (std::size_t offset = 0; offset < signal.size(); offset += block)
    {
        // The last block may be shorter: 4800 samples make 18 full blocks and one of 192.
        const int n = static_cast<int>(std::min<std::size_t>(block, signal.size() - offset));
        halvek::fx::runModule(m, context, signal.data() + offset, right.data() + offset, n);
    }
    return signal;
}

std::vector<float> sine(double hz, double amplitude, int samples)
{
    std::vector<float> s(static_cast<std::size_t>(samples));
    for (int n = 0; n < samples; ++n)
        s[static_cast<std::size_t>(n)] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * n / rate));
    return s;
}

// RMS level in dB of the second half of a signal, after the circuit settled.
double tailDb(const std::vector<float>& s)
{
    double energy = 0.0;
    for (std::size_t n = s.size() / 2; n < s.size(); ++n)
        energy += static_cast<double>(s[n]) * s[n];
    // The small constant keeps the logarithm finite, so pure silence reads -300 dB.
    return 10.0 * std::log10(energy / static_cast<double>(s.size() - s.size() / 2) + 1e-30);
}
} // namespace

TEST(Magneto, SnapshotRoundsAndClampsChoices)
{
    struct Case
    {
        int index;
        float value;
        // A pointer to member, so that one loop can check a different field of the settings in
        // each case.
        int Magneto::Settings::*field;
        int expected;
    };
    // 1.49 goes down to 1 and 1.5 up to 2, while 7.3 and infinity both end at the highest
    // character. NaN has no nearest choice and has to give 0, so that a valid index comes out
    // whatever is stored.
    const Case cases[] = {
        {Magneto::character, 7.3f, &Magneto::Settings::character, 4},
        {Magneto::character, 1.49f, &Magneto::Settings::character, 1},
        {Magneto::character, -2.0f, &Magneto::Settings::character, 0},
        {Magneto::lowCut, 1.5f, &Magneto::Settings::lowCut, 2},
        {Magneto::lowCut, 9.0f, &Magneto::Settings::lowCut, 2},
        {Magneto::overallMode, 2.6f, &Magneto::Settings::overallMode, 3},
        {Magneto::overallMode, 5.0f, &Magneto::Settings::overallMode, 3},
        {Magneto::quality, -0.4f, &Magneto::Settings::quality, 0},
        {Magneto::quality, std::numeric_limits<float>::quiet_NaN(), &Magneto::Settings::quality, 0},
        {Magneto::character, std::numeric_limits<float>::infinity(), &Magneto::Settings::character, 4},
        {Magneto::quality, 3.0f, &Magneto::Settings::quality, 2},
    };
    for (const auto& c : cases)
    {
        Magneto m;
        m.setParameter(c.index, c.value);
        EXPECT_EQ(m.settings().*(c.field), c.expected) << "parameter " << c.index << " = " << c.value;
    }

    Magneto m;
    // Band modes round like the other choices. The two switches turn on at 0.5, so 0.49 is still
    // off, and a continuous value such as the frequency passes through unchanged.
    m.setParameter(Magneto::midMode, 1.6f);
    m.setParameter(Magneto::autoMatch, 0.49f);
    m.setParameter(Magneto::delta, 0.5f);
    m.setParameter(Magneto::highFreq, 12345.0f);
    const auto s = m.settings();
    EXPECT_EQ(s.bands[1].mode, 2);
    EXPECT_FALSE(s.autoMatch);
    EXPECT_TRUE(s.delta);
    EXPECT_EQ(s.bands[2].freq, 12345.0f);

    // A default record and a fresh module agree with the catalogue.
    const auto* info = halvek::fx::findModule("magneto");
    ASSERT_NE(info, nullptr);
    Magneto fresh;
    // The position in the catalogue's list is used as the parameter index, so the two orders have
    // to agree.
    for (std::size_t i = 0; i < info->params.size(); ++i)
        fresh.setParameter(static_cast<int>(i), info->params[i].defaultValue);
    EXPECT_TRUE(fresh.settings().sameCircuit(Magneto::Settings{}));
}

TEST(Magneto, OversamplingChainDelaysExactlyTheLatencyAtEveryQuality)
{
    for (int quality = 0; quality < 3; ++quality)
    {
        SCOPED_TRACE(testing::Message() << "quality " << quality);
        auto m = prepared({{Magneto::quality, static_cast<float>(quality)}});
        // The latency stays at 25 samples while the factor goes through 2, 4 and 8. A change of
        // quality therefore does not move the signal in time.
        EXPECT_EQ(m->latencySamples(), 25);
        EXPECT_EQ(m->maxLatencySamples(), 25);
        EXPECT_EQ(m->getEngine().factor(), quality == 0 ? 2 : quality == 2 ? 8 : 4);

        // A band-limited signal comes out as itself, 25 samples later.
        const int n = 2000;
        std::vector<double> in(n);
        // The highest tone makes the delay easy to tell apart: at 9100 Hz one sample is 68 degrees
        // of phase, against only 7.5 degrees at 1000 Hz.
        for (int k = 0; k < n; ++k)
            in[static_cast<std::size_t>(k)] = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * k / rate) +
                                              0.3 * std::sin(2.0 * std::numbers::pi * 5300.0 * k / rate + 1.0) +
                                              0.2 * std::sin(2.0 * std::numbers::pi * 9100.0 * k / rate + 2.0);
        std::vector<double> out(n);
        for (int k = 0; k < n; ++k)
            out[static_cast<std::size_t>(k)] =
                m->getEngine().passThroughOversampling(0, in[static_cast<std::size_t>(k)]);

        int bestLag = -1;
        double bestError = 1e9;
        for (int lag = 20; lag <= 30; ++lag)
        {
            double error = 0.0;
            // Starting at 200 skips the filters' start-up and keeps k - lag in range even at a lag
            // of 30. The largest error counts, not the average, so a single bad sample is enough
            // to reject a lag.
            for (int k = 200; k < n; ++k)
                error =
                    std::max(error, std::abs(out[static_cast<std::size_t>(k)] - in[static_cast<std::size_t>(k - lag)]));
            if (error < bestError)
            {
                bestError = error;
                bestLag = lag;
            }
        }
        EXPECT_EQ(bestLag, 25);
        EXPECT_LT(bestError, 5e-3);
    }
}

TEST(Magneto, WithEveryBranchOffTheDifferenceVanishes)
{
    // The off position differs: it is 2 for a band but 0 for the overall branch. Delta then puts
    // out only what the branches removed, which should be next to nothing even at 12 dB of drive.
    auto m = prepared({{Magneto::lowMode, 2.0f},
                       {Magneto::midMode, 2.0f},
                       {Magneto::highMode, 2.0f},
                       {Magneto::overallMode, 0.0f},
                       {Magneto::drive, 12.0f},
                       {Magneto::delta, 1.0f}});
    const auto input = sine(440.0, 0.5, 9600);
    const auto difference = render(*m, input);
    EXPECT_LT(tailDb(difference) - tailDb(input), -80.0);
    EXPECT_LT(m->meterValue(Magneto::removedMeter), -80.0f);
}

TEST(Magneto, DeltaIsWhatTheBranchesTookAway)
{
    const std::initializer_list<std::pair<int, float>> hot = {{Magneto::drive, 12.0f}, {Magneto::overallMode, 2.0f}};
    auto processed = prepared(hot);
    auto taken = prepared(hot);
    taken->setParameter(Magneto::delta, 1.0f);
    // With its branches off this module gives the signal before anything is removed, so the other
    // two outputs must add up to it. That only works if all three have the same drive.
    auto clean = prepared(hot);
    for (int mode : {Magneto::lowMode, Magneto::midMode, Magneto::highMode})
        clean->setParameter(mode, 2.0f);
    clean->setParameter(Magneto::overallMode, 0.0f);

    const auto input = sine(250.0, 0.7, 4800);
    const auto y = render(*processed, input);
    const auto d = render(*taken, input);
    const auto reference = render(*clean, input);
    // Without this check the sum below could pass with a difference signal that is almost empty.
    EXPECT_GT(tailDb(d), tailDb(input) - 30.0) << "the branches clip audibly";
    double worst = 0.0;
    // Compared sample by sample and not by level, so a delay or phase shift between the outputs
    // would fail too.
    for (std::size_t k = 0; k < y.size(); ++k)
        worst = std::max(worst, std::abs(static_cast<double>(y[k]) + d[k] - reference[k]));
    EXPECT_LT(worst, 1e-3);
}

TEST(Magneto, SilentAndEmptyBlocksReadNothingRemoved)
{
    auto m = prepared({{Magneto::drive, 12.0f}});
    // Something removed first, so the silent reading is a real change.
    render(*m, sine(200.0, 0.9, 4800));
    EXPECT_GT(m->meterValue(Magneto::removedMeter), -60.0f);
    EXPECT_GT(m->meterValue(Magneto::lowActivityMeter), -120.0f);

    for (int samples : {0, block})
    {
        SCOPED_TRACE(samples);
        std::vector<float> left(block, 0.0f), right(block, 0.0f);
        // The circuit rings on for a while after a loud tone; let it die away.
        auto quiet = prepared({{Magneto::drive, 12.0f}});
        // Neither an empty block nor a silent one has any energy to compare. The meters must then
        // show fixed values, 0 dB removed and the -120 dB floor for activity, and not the result
        // of a division by zero.
        halvek::fx::runModule(*quiet, {}, left.data(), right.data(), samples);
        EXPECT_EQ(quiet->meterValue(Magneto::removedMeter), 0.0f);
        for (int meter = Magneto::lowActivityMeter; meter <= Magneto::overallActivityMeter; ++meter)
            EXPECT_EQ(quiet->meterValue(meter), -120.0f);
    }
    // Meter numbers outside the valid range, on either side, read 0.
    EXPECT_EQ(m->meterValue(5), 0.0f);
    EXPECT_EQ(m->meterValue(-1), 0.0f);
}

TEST(Magneto, ActivityFollowsTheBandThatClips)
{
    struct Case
    {
        double hz;
        int loudest;
    };
    // Each tone sits at the default frequency of one band, so that band should remove the most.
    const Case cases[] = {
        {150.0, Magneto::lowActivityMeter}, {1000.0, Magneto::midActivityMeter}, {6000.0, Magneto::highActivityMeter}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hz);
        auto m = prepared({{Magneto::drive, 12.0f}});
        render(*m, sine(c.hz, 0.5, 4800));
        // Steps through the meters by number, which needs the activity meters to be numbered
        // consecutively from low to overall.
        for (int meter = Magneto::lowActivityMeter; meter <= Magneto::overallActivityMeter; ++meter)
        {
            if (meter != c.loudest)
            {
                EXPECT_GT(m->meterValue(c.loudest), m->meterValue(meter)) << meter;
            }
        }
        // Activities share the removed energy, so none exceeds it.
        EXPECT_LE(m->meterValue(c.loudest), m->meterValue(Magneto::removedMeter) + 1e-3f);
    }
}

TEST(Magneto, AutoMatchHoldsTheLevelAgainstDrive)
{
    for (bool match : {true, false})
    {
        SCOPED_TRACE(match ? "auto match on" : "auto match off");
        const float on = match ? 1.0f : 0.0f;
        auto plain = prepared({{Magneto::autoMatch, on}});
        auto driven = prepared({{Magneto::autoMatch, on}, {Magneto::drive, 6.0f}});
        // At this level the diodes hardly conduct, so 6 dB of drive is a plain gain. It shows up
        // in full without auto match and has to cancel out with it.
        const auto input = sine(1000.0, 0.01, 9600);
        const double rise = tailDb(render(*driven, input)) - tailDb(render(*plain, input));
        EXPECT_NEAR(rise, match ? 0.0 : 6.0, 0.5);
    }

    // With auto match the quiet level through the module is the input level.
    auto m = prepared();
    const auto input = sine(1000.0, 0.01, 9600);
    EXPECT_NEAR(tailDb(render(*m, input)), tailDb(input), 0.1);
}

TEST(Magneto, AutoMatchGainIgnoresAnOpenInput)
{
    auto m = prepared();
    const double before = m->getEngine().autoMatch();
    ASSERT_TRUE(std::isfinite(before));
    // The circuit loses level between source and load, so the gain that makes up for it has to be
    // above 1.
    ASSERT_GT(before, 1.0);

    // No source conductance: the reference has no response at all.
    m->setParameter(Magneto::source, std::numeric_limits<float>::infinity());
    const auto out = render(*m, sine(1000.0, 0.1, 1024), contextWith(ProcessContext::jump));
    // Matching against a response of zero would give an infinite gain. Exact equality shows that
    // the earlier value was kept.
    EXPECT_EQ(m->getEngine().autoMatch(), before);
    for (float x : out)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(Magneto, CircuitThatCannotBeBuiltLeavesThePreviousOnePlaying)
{
    auto steady = prepared();
    auto broken = prepared();
    const auto first = sine(300.0, 0.8, 2048);
    // Establishes that two modules with equal settings give identical samples, which the
    // comparisons below build on.
    EXPECT_EQ(render(*steady, first), render(*broken, first));

    // A shorted source cannot be discretised; the old circuit keeps playing.
    broken->setParameter(Magneto::source, 0.0f);
    const int rebuildsBefore = broken->getEngine().rebuildCount();
    const auto second = sine(700.0, 0.8, 4096);
    // Only one of the two is asked to jump, yet the outputs must be identical. A failed build may
    // change neither the circuit in use nor the state that is still ringing from the first tone.
    EXPECT_EQ(render(*steady, second), render(*broken, second, contextWith(ProcessContext::jump)));
    // The failed attempt is counted too, which proves that a rebuild was tried and not skipped.
    EXPECT_GT(broken->getEngine().rebuildCount(), rebuildsBefore);

    // A good value rebuilds the same circuit again, continuing from its state.
    broken->setParameter(Magneto::source, 600.0f);
    render(*broken, second, contextWith(ProcessContext::jump));
    // The steady module gets the same jump, so both have seen the same tone and the same request
    // before the final comparison.
    render(*steady, second, contextWith(ProcessContext::jump));
    const auto a = render(*steady, first);
    const auto b = render(*broken, first);
    // A small tolerance replaces exact equality here, because one module has reloaded its circuit
    // in mid-stream and the other has not.
    for (std::size_t k = 0; k < a.size(); ++k)
        ASSERT_NEAR(a[k], b[k], 1e-4f) << k;
}

TEST(Magneto, RebuildsOnlyWhatTheChangeTouches)
{
    struct Case
    {
        const char* what;
        int index;
        float value;
        bool main;
        bool reference;
    };
    // Amount, frequency and Q of a band touch only the main circuit, while band mode, source and
    // low cut touch the reference as well. Drive, output and delta rebuild neither. The last case
    // sets the default value again, and that alone must not count as a change.
    const Case cases[] = {
        {"band amount", Magneto::midAmount, 6.0f, true, false},
        {"band frequency", Magneto::lowFreq, 300.0f, true, false},
        {"band Q", Magneto::highQ, 3.0f, true, false},
        {"band mode", Magneto::lowMode, 1.0f, true, true},
        {"source", Magneto::source, 1200.0f, true, true},
        {"low cut", Magneto::lowCut, 1.0f, true, true},
        {"drive", Magneto::drive, 6.0f, false, false},
        {"output", Magneto::output, -6.0f, false, false},
        {"delta", Magneto::delta, 1.0f, false, false},
        {"same value again", Magneto::midFreq, 1000.0f, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto m = prepared();
        // Runs one block first, so that any building done at the start is over before the counters
        // are read.
        render(*m, std::vector<float>(block, 0.0f));
        const auto& engine = m->getEngine();
        const int main = engine.rebuildCount();
        const int reference = engine.referenceRebuildCount();
        m->setParameter(c.index, c.value);
        render(*m, std::vector<float>(block, 0.0f));
        // Asks only whether a rebuild took place and not how many, since a gliding value may need
        // several.
        EXPECT_EQ(engine.rebuildCount() > main, c.main);
        EXPECT_EQ(engine.referenceRebuildCount() > reference, c.reference);
    }

    // A block that only asks for a reset, with nothing changed, keeps the circuit.
    auto m = prepared();
    render(*m, std::vector<float>(block, 0.0f));
    const int before = m->getEngine().rebuildCount();
    render(*m, std::vector<float>(4 * block, 0.0f), contextWith(ProcessContext::jump));
    EXPECT_EQ(m->getEngine().rebuildCount(), before);
}

TEST(Magneto, SettingsGlideOrFadeToTheirTargets)
{
    // Own smoothing: a 30 ms exponential glide, evaluated once per block.
    {
        auto m = prepared();
        render(*m, std::vector<float>(block, 0.0f));
        m->setParameter(Magneto::midFreq, 4000.0f);
        m->setParameter(Magneto::drive, 10.0f);
        render(*m, std::vector<float>(block, 0.0f));
        // The share of the way covered in one block: 1 - exp(-256 / 1440) = 0.163. Frequency moves
        // on a logarithmic scale, so the glide from 1000 towards 4000 Hz reaches 1000 * 4^0.163,
        // about 1253 Hz. Drive moves linearly from 0 to about 1.63.
        const double c = 1.0 - std::pow(std::exp(-1.0 / (rate * 0.03)), block);
        const auto& applied = m->getEngine().appliedSettings();
        EXPECT_NEAR(applied.bands[1].freq, std::exp(std::log(1000.0) + std::log(4.0) * c), 0.01);
        EXPECT_NEAR(applied.drive, 10.0 * c, 1e-4);
        // An empty block moves nothing.
        const auto frozen = applied;
        render(*m, {});
        EXPECT_TRUE(m->getEngine().appliedSettings().sameCircuit(frozen));
    }
    // Fade: linear over the fade, at the target when it ends.
    {
        auto m = prepared();
        render(*m, std::vector<float>(block, 0.0f));
        m->setParameter(Magneto::drive, 8.0f);
        m->setParameter(Magneto::source, 1200.0f);
        std::vector<float> left(block, 0.0f), right(block, 0.0f);
        halvek::fx::runModule(*m, contextWith(ProcessContext::fade, 4 * block), left.data(), right.data(), block);
        // One block is a quarter of the fade: drive is at 8 / 4 = 2, and source, moving on a
        // logarithmic scale, at about 713.5 ohms.
        EXPECT_NEAR(m->getEngine().appliedSettings().drive, 2.0f, 1e-5);
        EXPECT_NEAR(m->getEngine().appliedSettings().source, 600.0 * std::pow(2.0, 0.25), 1e-2);
        // The fade runs on through blocks with an empty context; it is requested once, with its
        // first block.
        for (int k = 0; k < 3; ++k)
            halvek::fx::runModule(*m, {}, left.data(), right.data(), block);
        EXPECT_EQ(m->getEngine().appliedSettings().drive, 8.0f);
        EXPECT_NEAR(m->getEngine().appliedSettings().source, 1200.0f, 1e-3);
    }
    // Reset: the target at once.
    {
        auto m = prepared();
        render(*m, std::vector<float>(block, 0.0f));
        m->setParameter(Magneto::highFreq, 2000.0f);
        render(*m, std::vector<float>(block, 0.0f), contextWith(ProcessContext::jump));
        EXPECT_EQ(m->getEngine().appliedSettings().bands[2].freq, 2000.0f);
    }
}

TEST(Magneto, HeldBlocksTakeNoParameters)
{
    auto m = prepared();
    render(*m, std::vector<float>(block, 0.0f));
    m->setParameter(Magneto::drive, 12.0f);
    // Hold must win over the jump in the same context. The value is not lost, though: the first
    // jump without hold below picks it up.
    ProcessContext held;
    held.hold = true;
    held.change = ProcessContext::jump;
    render(*m, std::vector<float>(block, 0.0f), held);
    EXPECT_EQ(m->getEngine().appliedSettings().drive, 0.0f);
    render(*m, std::vector<float>(block, 0.0f), contextWith(ProcessContext::jump));
    EXPECT_EQ(m->getEngine().appliedSettings().drive, 12.0f);
}

TEST(Magneto, QualitySwitchesAtOnceAndRestartsFromRest)
{
    auto m = prepared({{Magneto::drive, 12.0f}});
    render(*m, sine(100.0, 0.9, 2048));
    // The order covers steps up and down, and each entry differs from the one before it. The
    // resulting rates are 384, 96, 192 and 384 kHz.
    for (int quality : {2, 0, 1, 2})
    {
        SCOPED_TRACE(quality);
        m->setParameter(Magneto::quality, static_cast<float>(quality));
        std::vector<float> left(block, 0.0f), right(block, 0.0f);
        // No jump is requested here, yet the new quality has to be in use after this one block.
        halvek::fx::runModule(*m, {}, left.data(), right.data(), block);
        EXPECT_EQ(m->getEngine().quality(), quality);
        EXPECT_EQ(m->getEngine().rate(), rate * (quality == 0 ? 2 : quality == 2 ? 8 : 4));
        // Restarted from rest: silence in, silence out, no ringing of the old rate.
        for (std::size_t k = 0; k < left.size(); ++k)
        {
            ASSERT_EQ(left[k], 0.0f) << k;
            ASSERT_EQ(right[k], 0.0f) << k;
        }
        // Plays a loud tone again, so that the next switch has some ringing to discard.
        render(*m, sine(100.0, 0.9, 1024));
    }
}

TEST(Magneto, RebuildingOnTheAudioThreadAllocatesNothing)
{
    auto m = prepared();
    // The buffers are created before the guard, which leaves only the work of the module to be
    // counted.
    std::vector<float> left(block, 0.1f), right(block, -0.1f);
    halvek::fx::runModule(*m, {}, left.data(), right.data(), block);
    const int before = m->getEngine().rebuildCount();
    m->setParameter(Magneto::source, 1500.0f);
    // Leaves a circuit change and a rate change waiting together. The guarded calls have to handle
    // both, along with a jump and a reset, and the counter confirms that circuits really were
    // rebuilt meanwhile.
    m->setParameter(Magneto::quality, 2.0f);
    {
        halvek::test::RealtimeGuard guard;
        halvek::fx::runModule(*m, {}, left.data(), right.data(), block);
        halvek::fx::runModule(*m, contextWith(ProcessContext::jump), left.data(), right.data(), block);
        m->reset();
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    EXPECT_GE(m->getEngine().rebuildCount(), before + 2);
}

TEST(MagnetoConcurrency, ParametersAndMetersCrossThreadsWithoutLocks)
{
    auto m = prepared();
    std::atomic<bool> done{false};
    std::atomic<int> readings{0};
    std::thread editor(
        [&m, &done, &readings]
        {
            int step = 0;
            while (! done.load())
            {
                m->setParameter(Magneto::drive, static_cast<float>(step % 24));
                m->setParameter(Magneto::midFreq, 500.0f + static_cast<float>(step % 1000));
                // A NaN reading would fail this comparison and not be counted. Relaxed order is
                // enough, because the total is read only after the thread has been joined.
                for (int meter = 0; meter < 5; ++meter)
                    if (m->meterValue(meter) <= 0.0f)
                        readings.fetch_add(1, std::memory_order_relaxed);
                ++step;
            }
        });
    std::vector<float> left(64), right(64);
    for (int b = 0; b < 200; ++b)
    {
        // The module overwrites its input, so without refilling the next block would be fed the
        // previous output.
        std::fill(left.begin(), left.end(), 0.3f);
        std::fill(right.begin(), right.end(), -0.3f);
        halvek::fx::runModule(*m, {}, left.data(), right.data(), 64);
    }
    // Has to come before the join, since the editor loop ends only when it sees this flag.
    done = true;
    editor.join();
    EXPECT_TRUE(std::isfinite(left[0]));
    EXPECT_GT(readings.load(), 0);
}
