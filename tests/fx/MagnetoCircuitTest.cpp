/*
 * Checks the circuit simulation from its component list up to the running sample loop. Circuit
 * values are built into a netlist, discretised at a sample rate into a state-space model, and
 * loaded into a main model with four nonlinear ports or a reference model with none. The early
 * tests look at component values, coupling and matrix inversion directly. The later ones run sines
 * or steps through a loaded model and compare the result with a computed frequency response, a
 * hand-written linear recursion or a second model.
 */
#include "fx/modules/MagnetoCircuit.h"
#include "fx/modules/MagnetoSolver.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using namespace halvek::fx::magneto;

namespace
{
constexpr double rate4x = 192000.0;

// Sets only the band frequencies; the rest comes from the initialisers of CircuitValues. Tests
// that expect unity amounts or clip mode therefore depend on those initialisers too.
CircuitValues defaults()
{
    CircuitValues values;
    values.bands[0].freq = 150.0;
    values.bands[1].freq = 1000.0;
    values.bands[2].freq = 6000.0;
    return values;
}

// Level of a steady sine through a per-sample step function, after a settling time.
template <typename Step> double sineGain(Step&& step, double hz, double rate, double amplitude)
{
    // Long enough for the primary's low corner to settle; whole periods for every
    // frequency used here.
    const int settle = static_cast<int>(rate * 0.3);
    // At 192 kHz this is 19200 samples, so 30 Hz fits 3 periods and 1000 Hz fits 100. Over whole
    // periods the energy of a sine does not depend on the phase at which measuring starts.
    const int measure = static_cast<int>(rate * 0.1);
    double inEnergy = 0.0;
    double outEnergy = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * hz * n / rate);
        const double y = step(static_cast<float>(x));
        if (n >= settle)
        {
            inEnergy += x * x;
            outEnergy += y * y;
        }
    }
    // Both sums cover the same samples, so their count cancels and the root gives an amplitude
    // ratio. For a clipping step the output energy includes the harmonics.
    return std::sqrt(outEnergy / inEnergy);
}

struct Discretised
{
    Netlist netlist;
    StateSpace model;
    DiscretiseScratch scratch;
};

// A failed discretisation is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value. The caller still gets the object and carries on.
std::unique_ptr<Discretised> discretised(const CircuitValues& values, bool reference, double rate = rate4x)
{
    auto d = std::make_unique<Discretised>();
    d->netlist.build(values, reference);
    EXPECT_TRUE(discretise(d->netlist, rate, d->model, d->scratch));
    return d;
}
} // namespace

TEST(MagnetoCircuit, NetlistSizesHoldForEverySetting)
{
    struct Case
    {
        int character;
        int lowCut;
        int bandMode;
        int overallMode;
    };
    // Together the cases use each character from 0 to 4 and each low cut from 0 to 2. The expected
    // counts are the same for all of them: a setting may change component values, but not how many
    // components there are.
    const Case cases[] = {{2, 0, bandClip, overallOff},
                          {0, 1, bandEq, overallFlat},
                          {4, 2, bandOff, overallTilt},
                          {3, 0, bandClip, overallTop},
                          {1, 2, bandEq, overallOff}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "character " << c.character << " low cut " << c.lowCut);
        CircuitValues values = defaults();
        values.character = c.character;
        values.lowCut = c.lowCut;
        for (auto& band : values.bands)
            band.mode = c.bandMode;
        values.overallMode = c.overallMode;

        const auto main = discretised(values, false);
        EXPECT_EQ(main->netlist.nodeCount, 29);
        EXPECT_EQ(main->netlist.resistorCount, 24);
        EXPECT_EQ(main->netlist.capacitorCount, 10);
        EXPECT_EQ(main->netlist.inductorCount, 10);
        EXPECT_EQ(main->netlist.portCount, 4);
        // Each capacitor and each inductor adds one state: 10 + 10 = 20 here, and 2 + 3 = 5 for
        // the reference.
        EXPECT_EQ(main->model.stateCount, 20);
        EXPECT_EQ(main->model.portCount, 4);

        const auto ref = discretised(values, true);
        EXPECT_EQ(ref->netlist.nodeCount, 6);
        EXPECT_EQ(ref->netlist.resistorCount, 3);
        EXPECT_EQ(ref->netlist.capacitorCount, 2);
        EXPECT_EQ(ref->netlist.inductorCount, 3);
        EXPECT_EQ(ref->netlist.portCount, 0);
        EXPECT_EQ(ref->model.stateCount, 5);
    }
}

TEST(MagnetoCircuit, DiodeWeightsKeepTheClippingLevelAcrossTypes)
{
    const double expected[] = {0.46852, 0.686055, 1.0, 2.0, 2.860373};
    for (std::size_t character = 0; character < 5; ++character)
        EXPECT_NEAR(diodeNormaliser(static_cast<int>(character)), expected[character], 5e-6)
            << diodeTypes[character].name;
    // The loop accepts 1.0 within 5e-6; this asks for it exactly, so type 2 is left unscaled to
    // the last bit.
    EXPECT_EQ(diodeNormaliser(2), 1.0);
}

TEST(MagnetoCircuit, BranchValuesAtUnityAmount)
{
    // Components are addressed by index, so this test also pins the order in which build adds
    // them. Reordering them there fails here even if the circuit stays the same.
    Netlist net;
    net.build(defaults(), false);

    // Low band: winding, its bleed, the series inductor, the series resistor.
    EXPECT_DOUBLE_EQ(net.inductors[3].value, 40.0);
    EXPECT_DOUBLE_EQ(net.resistors[4].value, 100.0);
    // The inductor and capacitor both have a reactance of n at w0, which makes them resonate at
    // 150 Hz. With n about 1897.6 ohms that is roughly 2.01 H and 0.56 microfarads.
    const double n = 1.5 * 1265.0485436893205;
    const double w0 = 2.0 * std::numbers::pi * 150.0;
    EXPECT_DOUBLE_EQ(net.inductors[4].value, n / w0);
    EXPECT_DOUBLE_EQ(net.capacitors[2].value, 1.0 / (w0 * n));
    // Clip mode leaves the diodes as the only path to ground.
    EXPECT_DOUBLE_EQ(net.resistors[5].value, 1e9);
    // Compares node numbers, so a resistor of the right value wired to the wrong place is caught
    // as well.
    EXPECT_EQ(net.ports[0].a, net.resistors[6].b);
    EXPECT_DOUBLE_EQ(net.resistors[6].value, 0.568);
    EXPECT_DOUBLE_EQ(net.ports[0].nVt, 1.752 * thermalVoltage);

    // Overall "Flat" at 0 dB: about 1311 ohms before five near-shorted sections.
    CircuitValues flat = defaults();
    flat.overallMode = overallFlat;
    net.build(flat, false);
    const double z = 1.5 * 1.5 * 582.5242718446602;
    EXPECT_DOUBLE_EQ(net.resistors[16].value, z);
    EXPECT_NEAR(z, 1310.68, 0.01);
    for (std::size_t k = 0; k < 5; ++k)
    {
        // Each section has about 0.13 ohms and 7.6 millifarads. All five resistors together come
        // to about 0.66 ohms, little beside the 1311 above.
        EXPECT_DOUBLE_EQ(net.resistors[17 + k].value, z * 0.0001);
        EXPECT_DOUBLE_EQ(net.capacitors[5 + k].value, 10.0 / z);
    }
}

TEST(MagnetoCircuit, OnlyTheWindingsAreCoupled)
{
    Netlist net;
    net.build(defaults(), false);
    // Indices into the inductor list. At a coupling of exactly 1 between all windings their
    // inductance matrix would be singular, and 0.9999 stops short of that. The diagonal is
    // expected to be 0, so no inductor is listed as coupled to itself.
    const std::vector<std::size_t> windings{1, 2, 3, 5, 7, 9};
    for (std::size_t j = 0; j < 10; ++j)
        for (std::size_t k = 0; k < 10; ++k)
        {
            const bool bothWindings = j != k && std::find(windings.begin(), windings.end(), j) != windings.end() &&
                                      std::find(windings.begin(), windings.end(), k) != windings.end();
            EXPECT_DOUBLE_EQ(net.coupling[j][k], bothWindings ? 0.9999 : 0.0) << j << ", " << k;
        }
}

TEST(MagnetoSolver, InversionMatchesIdentityAndRefusesZeroPivots)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    constexpr std::size_t n = 12;
    // The 12 by 12 matrix sits in rows 41 wide, so an inversion that stepped by the size in use
    // instead of the capacity would read the wrong elements.
    constexpr std::size_t stride = 41;
    std::vector<double> original(stride * stride, 0.0);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            original[r * stride + c] = value(random) + (r == c ? 4.0 : 0.0);
    // The inversion works on a copy, because the check below multiplies the untouched original by
    // the result.
    auto work = original;
    std::vector<double> inverse(stride * stride, 0.0);
    ASSERT_TRUE(invertMatrix<41>(work.data(), static_cast<int>(n), inverse.data()));
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
        {
            double sum = 0.0;
            for (std::size_t k = 0; k < n; ++k)
                sum += original[r * stride + k] * inverse[k * stride + c];
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-12);
        }

    // A zero column, at either capacity.
    std::vector<double> singular(16 * 16, 0.0);
    std::vector<double> out(16 * 16, 0.0);
    // Row swaps and eliminations leave a zero column zero, so no pivot can be found for it. The
    // other entries stay random with a raised diagonal, which leaves column 3 as the reason for
    // the refusal.
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t c = 0; c < 5; ++c)
            singular[r * 16 + c] = c == 3 ? 0.0 : value(random) + (r == c ? 3.0 : 0.0);
    EXPECT_FALSE(invertMatrix<16>(singular.data(), 5, out.data()));
    work = original;
    for (std::size_t r = 0; r < n; ++r)
        work[r * stride + 5] = 0.0;
    EXPECT_FALSE(invertMatrix<41>(work.data(), static_cast<int>(n), inverse.data()));
}

TEST(MagnetoSolver, FloatingNodeFailsTheDiscretisation)
{
    auto d = std::make_unique<Discretised>();
    d->netlist.build(defaults(), true);
    // The reference circuit uses nodes 0 to 5. Raising the count adds a node equation with nothing
    // but zeros, which cannot be solved.
    d->netlist.nodeCount = 7; // node 6 touches nothing
    d->model.stateCount = -1;
    EXPECT_FALSE(discretise(d->netlist, rate4x, d->model, d->scratch));
}

TEST(MagnetoSolver, ReferenceResponseMatchesTheSimulatedCircuit)
{
    struct Case
    {
        int lowCut;
        double hz;
    };
    const Case cases[] = {{0, 1000.0}, {0, 40.0}, {0, 12000.0}, {1, 30.0}, {2, 60.0}, {2, 1000.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "low cut " << c.lowCut << " at " << c.hz << " Hz");
        CircuitValues values = defaults();
        values.lowCut = c.lowCut;
        const auto ref = discretised(values, true);
        ReferenceModel model;
        ASSERT_TRUE(model.load(ref->model));
        const double simulated =
            sineGain([&model](float u) { return static_cast<double>(model.step(u)); }, c.hz, rate4x, 0.5);
        // Computed from the same discretised model at the same rate, so any frequency warping is
        // in both numbers and the comparison tests the sample loop alone. The tolerance of 0.2 %
        // is about 0.02 dB.
        const double predicted = std::abs(frequencyResponse(ref->model, c.hz, rate4x));
        EXPECT_NEAR(simulated, predicted, predicted * 2e-3);
    }

    // 600 ohms into the terminated 1:1 transformer: about half the source voltage.
    const auto plain = discretised(defaults(), true);
    const double mid = std::abs(frequencyResponse(plain->model, 1000.0, rate4x));
    // 600 ohms in parallel with 10 kilohms is about 566 ohms, so the divider gives 566 / 1166 =
    // 0.485.
    const double load = 600.0 * 10000.0 / 10600.0;
    EXPECT_NEAR(mid, load / (600.0 + load), 5e-3);

    // The low cut is a third-order high-pass: a few dB down at its corner, about
    // 18 dB an octave below it, and nothing in the midrange.
    for (int lowCut : {1, 2})
    {
        CircuitValues values = defaults();
        values.lowCut = lowCut;
        const auto ref = discretised(values, true);
        const double corner = lowCut == 1 ? 30.0 : 60.0;
        // Dividing by the circuit without a low cut removes the transformer's own loss at low
        // frequencies, which would otherwise be counted as part of the filter.
        auto relativeDb = [&ref, &plain](double hz)
        {
            return 20.0 * std::log10(std::abs(frequencyResponse(ref->model, hz, rate4x)) /
                                     std::abs(frequencyResponse(plain->model, hz, rate4x)));
        };
        EXPECT_NEAR(relativeDb(corner), -2.5, 1.0) << lowCut;
        EXPECT_NEAR(relativeDb(corner / 2.0), -17.0, 2.0) << lowCut;
        EXPECT_NEAR(relativeDb(1000.0), 0.0, 0.01) << lowCut;
    }
}

TEST(MagnetoSolver, SmallSignalsFollowTheLinearModel)
{
    for (std::size_t character : {0u, 2u, 4u})
    {
        SCOPED_TRACE(diodeTypes[character].name);
        CircuitValues values = defaults();
        values.character = static_cast<int>(character);
        values.overallMode = overallTilt;
        const auto main = discretised(values, false);
        MainModel model;
        ASSERT_TRUE(model.load(main->model));

        // Direct evaluation in double precision with no port current.
        const StateSpace& s = main->model;
        std::vector<double> x(20, 0.0);
        std::vector<double> next(20, 0.0);
        double worst = 0.0;
        for (int n = 0; n < 4000; ++n)
        {
            // The two tones add up to 3 mV at most, low enough for the diode currents to be left
            // out of the direct evaluation. The allowed error of 1e-5 is about 0.3 % of that peak.
            const double u = 0.002 * std::sin(2.0 * std::numbers::pi * 700.0 * n / rate4x) +
                             0.001 * std::sin(2.0 * std::numbers::pi * 5100.0 * n / rate4x);
            // The output is taken from the state before the update. The new state goes into its
            // own vector, because each row still needs all the old values.
            double y = s.e * u;
            for (std::size_t j = 0; j < 20; ++j)
                y += s.d[j] * x[j];
            for (std::size_t r = 0; r < 20; ++r)
            {
                double sum = s.b[r] * u;
                for (std::size_t j = 0; j < 20; ++j)
                    sum += s.a[r][j] * x[j];
                next[r] = sum;
            }
            x = next;
            worst = std::max(worst, std::abs(y - static_cast<double>(model.step(static_cast<float>(u)))));
        }
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(MagnetoSolver, LargeStepStaysFinite)
{
    for (std::size_t character = 0; character < 5; ++character)
    {
        SCOPED_TRACE(diodeTypes[character].name);
        CircuitValues values = defaults();
        values.character = static_cast<int>(character);
        values.overallMode = overallTop;
        // 24 dB is a factor of 15.85, so the middle band's gain is about 31.7.
        values.bands[1].gain = 2.0 * std::pow(10.0, 24.0 / 20.0);
        values.bands[2].mode = bandEq;
        const auto main = discretised(values, false, 384000.0);
        MainModel model;
        model.setTolerance(0.0001f);
        ASSERT_TRUE(model.load(main->model));
        for (int n = 0; n < 2000; ++n)
        {
            // The input jumps by 100 in a single sample at n = 1000, far from the last solution
            // the solver found.
            const float u = n < 1000 ? 50.0f : -50.0f;
            const float y = model.step(u);
            ASSERT_TRUE(std::isfinite(y)) << n;
            // Running up to the iteration limit is allowed. What must hold even then is that the
            // output and the port values are finite.
            ASSERT_LE(model.lastIterations(), MainModel::maxIterations);
            for (std::size_t p = 0; p < 4; ++p)
            {
                ASSERT_TRUE(std::isfinite(model.portVoltages()[p])) << n;
                ASSERT_TRUE(std::isfinite(model.portCurrents()[p])) << n;
            }
        }
    }
}

TEST(MagnetoSolver, ReloadingTheSameDescriptionKeepsTheStream)
{
    CircuitValues values = defaults();
    values.overallMode = overallFlat;
    const auto main = discretised(values, false);
    MainModel straight;
    MainModel reloaded;
    ASSERT_TRUE(straight.load(main->model));
    ASSERT_TRUE(reloaded.load(main->model));
    double worst = 0.0;
    for (int n = 0; n < 3000; ++n)
    {
        const float u = static_cast<float>(1.5 * std::sin(2.0 * std::numbers::pi * 220.0 * n / rate4x));
        // Reloads six times, at samples 250, 750 and so on up to 2750, while the tone is running.
        // Clearing the state on load would show up as a jump against the model that was loaded
        // once.
        if (n % 500 == 250)
        {
            halvek::test::RealtimeGuard guard;
            ASSERT_TRUE(reloaded.load(main->model));
            EXPECT_EQ(guard.allocations(), 0u);
        }
        worst = std::max(worst, static_cast<double>(std::abs(straight.step(u) - reloaded.step(u))));
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(MagnetoSolver, ClippingBranchesTakeLevelOnlyWhenDriven)
{
    CircuitValues values = defaults();
    const auto main = discretised(values, false);
    const auto ref = discretised(values, true);
    for (const auto& [amplitude, expectQuiet] : {std::pair{0.01, true}, std::pair{4.0, false}})
    {
        MainModel model;
        ReferenceModel reference;
        ASSERT_TRUE(model.load(main->model));
        ASSERT_TRUE(reference.load(ref->model));
        const double processed =
            sineGain([&model](float u) { return static_cast<double>(model.step(u)); }, 1000.0, rate4x, amplitude);
        const double clean = sineGain([&reference](float u) { return static_cast<double>(reference.step(u)); }, 1000.0,
                                      rate4x, amplitude);
        // The level relative to the reference leaves out the loss that both circuits share, so
        // what remains is the effect of the branches.
        const double dbDown = 20.0 * std::log10(processed / clean);
        if (expectQuiet)
            EXPECT_NEAR(dbDown, 0.0, 0.5) << amplitude;
        else
            EXPECT_LT(dbDown, -3.0) << amplitude;
    }
}

TEST(MagnetoSolver, FastExponentialTracksTheLibrary)
{
    // The ratio makes this a relative error, which matters over a range from about 2e-35 to 5e34.
    // Both ends are still normal float values.
    for (float x = -80.0f; x <= 80.0f; x += 0.37f)
        EXPECT_NEAR(fastExp(x) / std::exp(x), 1.0f, 2e-5f) << x;
}
