/*
 * Turns envelope differences of the louder channel into one gain shared by both channels. process
 * first applies pending parameter changes, then runs one of two detectors. The classic path
 * compares a fast and a slow follower and blends two linear gains; the other path calls
 * Detector::step, which works in dB, and can end in a soft clip. Each detector keeps its envelopes
 * from block to block and leaves the other's alone. prepare comes before process, because the time
 * coefficients depend on the sample rate.
 */
#include "fx/modules/Transient.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
// clang-format off
constexpr Transient::Profile hardware = {
    14.37f, 10.1f, 3.476f, 13.85f, 11.32f, 5.367f, 48.43f, 0.5f, 391.8f, 40.0f, 0.05f, -44.68f, 0.0f, 0.0f,
    0.1816f, 0.05f, 11.57f, 0.2968f, 0.8127f, 10.85f, 48.58f,
    16.08f, 8.401f, 0.9703f, 2.77f, 41.29f, 42.87f, 0.9469f, 4.0f, 0.6183f, 2.307f,
};
constexpr Transient::Profile ideal = {
    9.385f, 15.61f, 2.118f, 24.15f, 10.53f, 13.54f, 37.64f, 1.18f, 400.1f, 24.88f, 0.05f, -120.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
    14.7f, 10.56f, 0.585f, 1.4f, 22.84f, 21.48f, 1.075f, 1.4f, 0.0f, 2.0f,
};
constexpr Transient::Profile riredid = {
    21.77f, 0.519f, 0.05f, 115.5f, 61.2f, 18.6f, 0.05f, 9.49f, 923.8f, 26.71f, 0.05f, -120.0f, 6.757f, 0.118f,
    0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
    14.35f, 14.61f, 1.006f, 1.006f, 16.39f, 17.01f, 0.98f, 0.98f, 0.0f, 2.0f,
};
// clang-format on

// A time in ms as a one-pole coefficient at rate.
float coefficient(double ms, double rate)
{
    // Times below 0.05 ms count as 0.05 ms, so a zero in a profile can't divide by zero. At 48 kHz
    // that shortest time spans 2.4 samples and gives 1 - exp(-1/2.4), about 0.34.
    return static_cast<float>(1.0 - std::exp(-1.0 / (std::max(ms, 0.05) * 0.001 * rate)));
}

float approach(float value, float target, float coeff)
{
    return value + (target - value) * coeff;
}

// The voicing's amount-to-dB curve: separate scale and exponent for boost and cut.
float amountCurve(float value, float boostScale, float cutScale, float boostExponent, float cutExponent)
{
    // Amounts run from -100 to 100. With the ideal attack values, 50 gives 14.7 * 0.5^0.585, about
    // 9.8 dB, and -50 gives -10.56 * 0.5^1.4, about -4 dB. The cut branch raises -x because a
    // negative base with a fractional exponent yields NaN.
    const double x = std::clamp(value * 0.01, -1.0, 1.0);
    if (x >= 0.0)
        return static_cast<float>(boostScale * std::pow(x, static_cast<double>(boostExponent)));
    return static_cast<float>(-cutScale * std::pow(-x, static_cast<double>(cutExponent)));
}
} // namespace

const Transient::Profile& Transient::voicingProfile(int voicing)
{
    switch (voicing)
    {
    case 0:
        return hardware;
    case 2:
        return riredid;
    default:
        return ideal;
    }
}

void Transient::Detector::configure(const Profile& profile, double rate)
{
    if (! (rate > 0.0))
        rate = 48000.0;
    std::copy_n(profile.begin(), p.size(), p.begin());
    // The hold is counted in samples: the hardware profile's 14.37 ms becomes 690 samples at 48
    // kHz.
    holdLength = static_cast<int>(std::lround(p[0] * 0.001 * rate));
    peakRelease = coefficient(p[1], rate);
    attack1 = coefficient(p[2], rate);
    release1 = coefficient(p[4], rate);
    attack2 = coefficient(p[3], rate);
    // A zero in slots 19, 20, 14 or 15 means "no separate time", and the envelope falls back to
    // the time it would otherwise share.
    release2 = coefficient(p[19] > 0.0f ? p[19] : p[4], rate);
    attack3 = coefficient(p[6], rate);
    release3 = coefficient(p[7], rate);
    attack4 = coefficient(p[20] > 0.0f ? p[20] : p[6], rate);
    release4 = coefficient(p[8], rate);
    attackRise = coefficient(p[10], rate);
    attackFall = coefficient(p[14] > 0.0f ? p[14] : p[10], rate);
    sustainRise = coefficient(p[10], rate);
    sustainFall = coefficient(p[15] > 0.0f ? p[15] : p[10], rate);
    // The floor is added to both sides of each envelope ratio in step, so silence reads as a ratio
    // of 1, or 0 dB, instead of 0/0.
    floor = static_cast<float>(std::pow(10.0, p[11] / 20.0));
    clear();
}

void Transient::Detector::clear()
{
    peak = 0.0f;
    hold = 0;
    e1 = e2 = e3 = e4 = 0.0f;
    attackAmount = sustainAmount = 0.0f;
}

float Transient::Detector::step(float x, float attackDb, float sustainDb)
{
    // An equal or higher input restarts the hold; the peak starts to fall only once the hold has
    // counted down to zero.
    if (x >= peak)
    {
        peak = x;
        hold = holdLength;
    }
    else if (hold > 0)
        --hold;
    else
        peak = approach(peak, x, peakRelease);

    e1 = approach(e1, peak, peak > e1 ? attack1 : release1);
    e2 = approach(e2, peak, peak > e2 ? attack2 : release2);
    e3 = approach(e3, peak, peak > e3 ? attack3 : release3);
    e4 = approach(e4, peak, peak > e4 ? attack4 : release4);

    // The attack measure is how far e1 leads e2 in dB, less an offset, divided by a range. In the
    // ideal profile a lead of 13.54 dB gives 1. The lower limit is 0 where slot 16 is 0, but about
    // -2.16 for hardware, so there the attack amount can go negative and reverse the effect of
    // attackDb.
    const double f = std::clamp((20.0 * std::log10((floor + e1) / static_cast<double>(floor + e2)) - p[12]) / p[5],
                                static_cast<double>(-p[16] / p[5]), 1.0);
    const auto ff = static_cast<float>(f);
    attackAmount = approach(attackAmount, ff, ff > attackAmount ? attackRise : attackFall);

    // After a hit e3 releases faster than e4, so this ratio grows during the decay and marks the
    // sustain.
    const double o = std::clamp(20.0 * std::log10((floor + e4) / static_cast<double>(floor + e3)) / p[9],
                                static_cast<double>(-p[17] / p[9]), 1.0);
    // A running attack holds the sustain back. With slot 18 at 1 a full attack amount silences it;
    // hardware's 0.8127 leaves about 19 percent. The smoothed attack amount is used here, while
    // the subtraction below takes the unsmoothed f.
    double u = (1.0 - std::max(0.0f, attackAmount) * p[18]) * o;
    if (p[13] != 0.0f)
        u -= p[13] * f;
    const auto uf = static_cast<float>(u);
    sustainAmount = approach(sustainAmount, uf, uf > sustainAmount ? sustainRise : sustainFall);

    return attackAmount * attackDb + sustainDb * sustainAmount;
}

void Transient::prepareClassic(double rate)
{
    classicRate = rate > 0.0 ? rate : 48000.0;
    // These assignments replace the member initialisers of slowMs and smoothingMs, so the initial
    // values there have no effect on the coefficients.
    slowMs = 10.0;
    smoothingMs = 0.5;
    fastRise = coefficient(attackMs, classicRate);
    fastFall = coefficient(30.0, classicRate);
    slowRise = coefficient(slowMs, classicRate);
    slowFall = coefficient(2.5 * slowMs, classicRate);
    smoothing = coefficient(smoothingMs, classicRate);
    fastEnvelope = slowEnvelope = transientAmount = 0.0f;
}

void Transient::prepare(double rate, int /*maxBlockSize*/)
{
    hostRate = rate;
    prepareClassic(rate);
    configuredVoicing = -1; // the next update configures the detector at the new rate
    params.touch();
}

void Transient::reset()
{
    fastEnvelope = slowEnvelope = transientAmount = 0.0f;
    detector.clear();
}

void Transient::updateParameters()
{
    const int voicing = std::clamp(static_cast<int>(std::lround(params[4])), 0, 2);
    // Detector::configure clears the envelopes, so it runs only when the voicing really changes
    // and not on every knob move.
    if (voicing != configuredVoicing)
    {
        configuredVoicing = voicing;
        activeProfile = voicingProfile(voicing);
        detector.configure(activeProfile, hostRate);
        // A zero in slot 29 switches the clipper off; hardware's 0.6183 dB gives a ceiling of
        // about 1.074.
        clipCeiling = activeProfile[29] != 0.0f ? static_cast<float>(std::pow(10.0, activeProfile[29] / 20.0)) : 0.0f;
    }
    const float attack = params[0], sustain = params[1];
    // An amount of 100 maps to 12 dB here, on a straight line in dB; only the classic path uses
    // these two gains.
    attackGain = static_cast<float>(std::pow(10.0, attack * 0.12 / 20.0));
    sustainGain = static_cast<float>(std::pow(10.0, sustain * 0.12 / 20.0));
    outputGain = static_cast<float>(std::pow(10.0, params[2] / 20.0));
    const auto& p = activeProfile;
    attackCurve = amountCurve(attack, p[21], p[22], p[23], p[24]);
    sustainCurve = amountCurve(sustain, p[25], p[26], p[27], p[28]);
    classic = std::lround(params[3]) == 1;
}

void Transient::process(float* left, float* right, int numSamples)
{
    if (params.takeChanges(context))
        updateParameters();

    if (classic)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = std::max(std::fabs(left[i]), std::fabs(right[i]));
            fastEnvelope = approach(fastEnvelope, x, x > fastEnvelope ? fastRise : fastFall);
            // The slow follower tracks the fast one and not the input, so the two are in series.
            slowEnvelope = approach(slowEnvelope, fastEnvelope, fastEnvelope > slowEnvelope ? slowRise : slowFall);
            const double q = fastEnvelope / static_cast<double>(slowEnvelope) - 1.1;
            // The fast envelope must exceed the slow one by more than 10 percent to count as a
            // transient. At twice the slow level q is 0.9 and d is exp(-3.6), so the target is
            // about 0.97. The level test also discards the NaN that 0/0 leaves in q during
            // silence.
            const double d = (slowEnvelope > 1e-6f && q > 0.0) ? std::exp(-sensitivity * q) : 1.0;
            transientAmount = approach(transientAmount, static_cast<float>(1.0 - d), smoothing);
            const float gain = ((1.0f - transientAmount) * sustainGain + transientAmount * attackGain) * outputGain;
            left[i] *= gain;
            right[i] *= gain;
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = std::max(std::fabs(left[i]), std::fabs(right[i]));
        const float db = detector.step(x, attackCurve, sustainCurve);
        const auto gain = static_cast<float>(std::pow(10.0, db / 20.0) * outputGain);
        left[i] *= gain;
        right[i] *= gain;
    }

    if (clipCeiling > 0.0f)
    {
        const double c = clipCeiling, e = activeProfile[30];
        for (float* channel : {left, right})
            for (int i = 0; i < numSamples; ++i)
            {
                const double x = channel[i];
                // Small samples pass nearly unchanged, because tanh(z) is close to z and the two
                // powers cancel; large ones approach c. An input equal to c comes out at about
                // 0.89 c with hardware's exponent. The powers need a non-negative base, so the
                // sign is put back afterwards.
                const double y = c * std::pow(std::tanh(std::pow(std::fabs(x) / c, e)), 1.0 / e);
                channel[i] = static_cast<float>(x < 0.0 ? -y : y);
            }
    }
}

std::unique_ptr<Module> makeTransient()
{
    return std::make_unique<Transient>();
}
} // namespace halvek::fx
