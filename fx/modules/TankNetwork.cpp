/*
 * Renders a stereo reverb in place. The mono sum of the inputs passes a predelay, a tone stage and
 * four allpass diffusers, then circulates through two delay loops that feed each other; signed
 * taps on both loops form the outputs. prepare allocates for the largest settings, and configure
 * must follow it to place the taps. A later change of size, predelay or early spread starts a 50
 * ms crossfade, which runGliding performs and run ignores. Both share render, which carries
 * filter, oscillator and glide state from block to block.
 */
#include "fx/modules/TankNetwork.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
// Lengths are given in samples at this rate and scaled to the engine's.
constexpr double baseRate = 29761.0;
constexpr float twoPi = 6.2831855f;

// Per loop: modulated allpass, delay 1, allpass 2, delay 2.
constexpr int lineBase[2][4] = {{672, 4453, 450, 5070}, {908, 4217, 664, 5155}};
// Room for the longest size (2).
constexpr int lineRoom[2][4] = {{1344, 8906, 900, 10140}, {1816, 8434, 1328, 10310}};
// Input allpass lengths, which the size setting does not scale. At 48 kHz, 142 becomes 229
// samples.
constexpr int diffuserBase[4] = {142, 107, 379, 277};

// Output taps: a position on one of the loop lines, a sign. Lines are coded
// loop * 3 + (0 delay 1, 1 allpass 2, 2 delay 2).
struct OutputTap
{
    int base;
    float sign;
    int line;
};
// Left takes four taps from loop 1 and three from loop 0; right does the opposite. Each base is
// shorter than its line's entry in lineBase, so scaling both by the same size keeps the tap within
// the line's delay.
constexpr OutputTap outputTapTable[2][7] = {
    {{266, 1.0f, 3},
     {2974, -1.0f, 3},
     {478, -1.0f, 4},
     {1996, -1.0f, 5},
     {1990, 1.0f, 0},
     {47, 1.0f, 1},
     {1066, -1.0f, 2}},
    {{353, 1.0f, 0},
     {3627, 1.0f, 0},
     {307, 1.0f, 1},
     {2673, -1.0f, 2},
     {2111, -1.0f, 3},
     {84, -1.0f, 4},
     {121, 1.0f, 5}},
};
// Tap positions as fractions of the early spread: at 40 ms, 0.31 is 12.4 ms, or 595 samples at 48
// kHz. The two sides use different fractions, so their reflections do not coincide.
constexpr float earlyFraction[2][6] = {{0.0f, 0.17f, 0.31f, 0.52f, 0.71f, 0.93f},
                                       {0.06f, 0.23f, 0.4f, 0.61f, 0.82f, 1.0f}};
constexpr float earlyGain[2][6] = {{1.0f, -0.85f, 0.7f, -0.6f, 0.45f, -0.35f},
                                   {1.0f, -0.8f, 0.72f, -0.55f, 0.48f, -0.3f}};

int powerOfTwoAtLeast(long n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// Line for x samples of delay.
int lineLength(long x)
{
    // The 8 spare samples keep mask - 4 above x, so the clamps in prepare and configure do not
    // shorten a line: 229 samples need 237, get 256, and mask - 4 is 251.
    return powerOfTwoAtLeast(x < 2 ? 9 : x + 8);
}

int scaled(double rate, double factor, int base)
{
    return static_cast<int>(std::lround(factor * base * rate / baseRate));
}

// Allpass on a line: the sample `current` behind is read before the write.
inline float allpass(DelayLine& line, float g, float input) noexcept
{
    // Transfer function (z^-N - g) / (1 - g z^-N): flat in magnitude, but stable only for |g|
    // below 1, which the 0.95 limit in configure ensures.
    const float r = line.readBeforeWrite(line.current);
    const float v = input + g * r;
    line.write(v);
    return r - g * v;
}

// 4-point Catmull-Rom read at a fractional delay, before this sample's write.
inline float interpolatedRead(const DelayLine& line, float delay) noexcept
{
    // Keeps i - 1 at 1 or more and i + 2 at mask - 1 or less, so all four neighbours lie within
    // the line.
    const float p = std::clamp(delay, 2.0f, static_cast<float>(line.mask - 3));
    const int i = static_cast<int>(p);
    const float f = p - static_cast<float>(i);
    const float ym1 = line.readBeforeWrite(i - 1);
    const float y0 = line.readBeforeWrite(i);
    const float y1 = line.readBeforeWrite(i + 1);
    const float y2 = line.readBeforeWrite(i + 2);
    const float c1 = 0.5f * (y1 - ym1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    // Gives y0 at f = 0 and approaches y1 as f nears 1, so a sweeping delay crosses whole samples
    // without a step.
    return ((c3 * f + c2) * f + c1) * f + y0;
}
} // namespace

void DelayLine::allocate(int length)
{
    buffer.assign(static_cast<std::size_t>(length), 0.0f);
    // length has to be a power of two, otherwise length - 1 is no usable wrap mask; the callers
    // get theirs from powerOfTwoAtLeast.
    mask = length - 1;
    writeIndex = 0;
}

void DelayLine::clear()
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
}

void TankNetwork::prepare(double sampleRate)
{
    rate = static_cast<float>(sampleRate);
    const double r = rate;
    // The 250 ms here, the 80 ms for early and the 2 ms of modulation are the limits configure
    // clamps to, so it can retune without allocating.
    predelay.allocate(lineLength(std::lround(r * 250.0 / 1000.0)));
    for (int d = 0; d < 4; ++d)
        diffusers[static_cast<std::size_t>(d)].allocate(lineLength(scaled(r, 1.0, diffuserBase[d])));
    early.allocate(lineLength(std::lround(r * 80.0 / 1000.0)));

    const long modulation = std::lround(r * 2.0 / 1000.0);
    // The modulated read reaches up to 2 ms past the nominal delay and interpolates around it. At
    // 48 kHz loop 0 needs 2168 + 96 + 12 samples, which rounds up to 4096.
    const long modulationRoom = modulation < 2 ? 13 : modulation + 12;
    for (int l = 0; l < 2; ++l)
    {
        auto& loop = loops[static_cast<std::size_t>(l)];
        loop.modulatedAllpass.allocate(powerOfTwoAtLeast(std::max(scaled(r, 1.0, lineRoom[l][0]), 1) + modulationRoom));
        loop.delay1.allocate(lineLength(scaled(r, 1.0, lineRoom[l][1])));
        loop.allpass2.allocate(lineLength(scaled(r, 1.0, lineRoom[l][2])));
        loop.delay2.allocate(lineLength(scaled(r, 1.0, lineRoom[l][3])));
    }

    for (int d = 0; d < 4; ++d)
    {
        auto& line = diffusers[static_cast<std::size_t>(d)];
        // Set only here: configure leaves the diffusers alone, and their allpass reads just
        // current.
        line.current = line.target = std::clamp(scaled(r, 1.0, diffuserBase[d]), 2, line.mask - 4);
    }

    oscillatorPhase1 = 0.0;
    // A quarter cycle ahead, so the two loops are not swept in step.
    oscillatorPhase2 = 0.25;
    // A negative cached size marks the next configure as the first, which places the taps at once.
    cachedSize = cachedPredelay = cachedEarlySpread = -1.0f;
    reset();
}

void TankNetwork::reset() noexcept
{
    // Silences the audio memory but leaves tap positions, caches and oscillator phases as they
    // are.
    predelay.clear();
    for (auto& d : diffusers)
        d.clear();
    early.clear();
    for (auto& loop : loops)
    {
        loop.modulatedAllpass.clear();
        loop.delay1.clear();
        loop.allpass2.clear();
        loop.delay2.clear();
        loop.damping = 0.0f;
        loop.crossover = 0.0f;
    }
    bandwidthState = 0.0f;
    shelfState = 0.0f;
}

void TankNetwork::jump() noexcept
{
    // Makes the next configure place the taps without a crossfade; until then the old positions
    // stay in use.
    cachedSize = cachedPredelay = cachedEarlySpread = -1.0f;
    gliding = false;
    glidePosition = 0.0f;
}

void TankNetwork::configure(const Settings& s) noexcept
{
    const double r = rate;
    const float d = std::clamp(s.size, 0.25f, 2.0f);
    const float f = std::clamp(s.predelay, 0.0f, 250.0f);
    const float e = std::clamp(s.earlySpread, 1.0f, 80.0f);
    const bool first = cachedSize < 0.0f;

    // The comparison uses clamped values, so a setting that moves beyond its limit does not start
    // a glide.
    if (d != cachedSize || f != cachedPredelay || e != cachedEarlySpread)
    {
        for (int l = 0; l < 2; ++l)
        {
            auto& loop = loops[static_cast<std::size_t>(l)];
            DelayLine* lines[] = {&loop.modulatedAllpass, &loop.delay1, &loop.allpass2, &loop.delay2};
            for (int k = 0; k < 4; ++k)
                lines[k]->target = std::clamp(scaled(r, d, lineBase[l][k]), 2, lines[k]->mask - 4);
        }
        for (int o = 0; o < 2; ++o)
        {
            for (int k = 0; k < 7; ++k)
                outputTaps[static_cast<std::size_t>(o)][static_cast<std::size_t>(k)].target =
                    std::max(scaled(r, d, outputTapTable[o][k].base), 1);
            for (int k = 0; k < 6; ++k)
                earlyTaps[static_cast<std::size_t>(o)][static_cast<std::size_t>(k)].target = std::max(
                    static_cast<int>(std::lround(static_cast<double>(e * earlyFraction[o][k]) * r / 1000.0)), 1);
        }
        predelay.target = std::min(std::max(static_cast<int>(std::lround(static_cast<double>(f) * r / 1000.0)), 2),
                                   predelay.mask - 4);

        if (first)
        {
            predelay.current = predelay.target;
            for (auto& loop : loops)
                for (DelayLine* line : {&loop.modulatedAllpass, &loop.delay1, &loop.allpass2, &loop.delay2})
                    line->current = line->target;
            for (auto& side : outputTaps)
                for (auto& tap : side)
                    tap.current = tap.target;
            for (auto& side : earlyTaps)
                for (auto& tap : side)
                    tap.current = tap.target;
        }
        gliding = ! first;
        glidePosition = 0.0f;
        // 50 ms is 2400 samples at 48 kHz, so the blend grows by 1/2400 per sample.
        glideStep = 1.0f / static_cast<float>(std::max(std::lround(r * 50.0 / 1000.0), 1L));
        cachedSize = d;
        cachedPredelay = f;
        cachedEarlySpread = e;
        // The loop lengths have changed, so the gains below must be derived again even if the
        // decay times have not.
        cachedLowDecay = cachedHighDecay = -1.0f;
    }

    if (s.lowDecay != cachedLowDecay || s.highDecay != cachedHighDecay)
    {
        for (auto& loop : loops)
        {
            // One pass round a loop loses 60 dB per decay time.
            const double pass = static_cast<double>(loop.modulatedAllpass.target + loop.delay1.target +
                                                    loop.allpass2.target + loop.delay2.target) /
                                r;
            // At size 1 loop 0 is 10645 base samples or 0.358 s long, so a 2 s decay gives
            // 10^-0.537 = 0.29 per pass. Using the targets suits the gains to the lengths reached
            // after a glide.
            loop.lowGain = static_cast<float>(std::pow(10.0, -3.0 * pass / std::max(s.lowDecay, 0.05f)));
            loop.highGain = static_cast<float>(std::pow(10.0, -3.0 * pass / std::max(s.highDecay, 0.05f)));
        }
        cachedLowDecay = s.lowDecay;
        cachedHighDecay = s.highDecay;
    }

    const float fmax = 0.45f * rate;
    // Step size of a one-pole low-pass. The upper limit, 21600 Hz at 48 kHz, keeps the corner
    // below Nyquist.
    const auto coefficient = [&](float hz) { return 1.0f - std::exp(-twoPi * std::clamp(hz, 10.0f, fmax) / rate); };
    bandwidthCoefficient = coefficient(s.bandwidth);
    shelfCoefficient = coefficient(s.lowShelfFrequency);
    // render adds this share of the low band to the full signal: +6 dB gives 0.995, which about
    // doubles the lows while the highs pass unchanged.
    shelfGainMinusOne = std::pow(10.0f, std::clamp(s.lowShelfGain, -24.0f, 24.0f) / 20.0f) - 1.0f;
    dampingCoefficient = coefficient(s.damping);
    crossoverCoefficient = coefficient(s.crossover);
    earlyLevel = std::clamp(s.earlyLevel, 0.0f, 4.0f);
    inputDiffusion1 = std::clamp(s.inputDiffusion1, 0.0f, 0.95f);
    inputDiffusion2 = std::clamp(s.inputDiffusion2, 0.0f, 0.95f);
    decayDiffusion1 = std::clamp(s.decayDiffusion1, 0.0f, 0.95f);
    decayDiffusion2 = std::clamp(s.decayDiffusion2, 0.0f, 0.95f);
    modDepthSamples = rate * std::clamp(s.modDepth, 0.0f, 2.0f) / 1000.0f;
    width = std::clamp(s.width, 0.0f, 1.0f);
    oscillatorIncrement1 = static_cast<double>(std::clamp(s.modRate, 0.0f, 10.0f)) / r;
    oscillatorIncrement2 = oscillatorIncrement1 * static_cast<double>(0.7071f);
}

DelayLine& TankNetwork::tapLine(int code) noexcept
{
    // Code 4, for example, is loop 1 (4 / 3) and allpass 2 (4 % 3 = 1).
    auto& loop = loops[static_cast<std::size_t>(code / 3)];
    switch (code % 3)
    {
    case 0:
        return loop.delay1;
    case 1:
        return loop.allpass2;
    default:
        return loop.delay2;
    }
}

const DelayLine& TankNetwork::line(int loop, Line which) const noexcept
{
    const auto& l = loops[static_cast<std::size_t>(loop)];
    switch (which)
    {
    case Line::modulatedAllpass:
        return l.modulatedAllpass;
    case Line::delay1:
        return l.delay1;
    case Line::allpass2:
        return l.allpass2;
    case Line::delay2:
        break;
    }
    return l.delay2;
}

int TankNetwork::earlyTapTarget(int output, int index) const noexcept
{
    return earlyTaps[static_cast<std::size_t>(output)][static_cast<std::size_t>(index)].target;
}

int TankNetwork::outputTapTarget(int output, int index) const noexcept
{
    return outputTaps[static_cast<std::size_t>(output)][static_cast<std::size_t>(index)].target;
}

int TankNetwork::run(float* left, float* right, int from, int to) noexcept
{
    return render<false>(left, right, from, to);
}

int TankNetwork::runGliding(float* left, float* right, int from, int to) noexcept
{
    // May stop early: if the glide ends at sample 199 of 0 .. 512, this returns 200 and the
    // remaining samples are still to be rendered, which run can do.
    return render<true>(left, right, from, to);
}

template <bool Glide> int TankNetwork::render(float* left, float* right, int from, int to) noexcept
{
    // The lambdas capture t by reference, so advancing it at the end of a sample moves all the
    // crossfades together.
    float t = glidePosition;
    // While gliding every delayed read crossfades from the current to the
    // target position; at t = 0 the target is not read at all.
    const auto read = [&](const DelayLine& line, int current, int target) noexcept
    {
        const float a = line.read(current);
        if constexpr (Glide)
        {
            if (t != 0.0f)
                return a + (line.read(target) - a) * t;
        }
        return a;
    };
    const auto readBefore = [&](const DelayLine& line) noexcept
    {
        // For lines whose write comes later in the same sample; read serves the lines already
        // written.
        const float a = line.readBeforeWrite(line.current);
        if constexpr (Glide)
        {
            if (t != 0.0f)
                return a + (line.readBeforeWrite(line.target) - a) * t;
        }
        return a;
    };
    const auto modulatedRead = [&](const DelayLine& line, float offset) noexcept
    {
        const float a = interpolatedRead(line, static_cast<float>(line.current) + offset);
        if constexpr (Glide)
        {
            if (t != 0.0f)
                return a + (interpolatedRead(line, static_cast<float>(line.target) + offset) - a) * t;
        }
        return a;
    };

    float bw = bandwidthState;
    float sh = shelfState;
    const float bwc = bandwidthCoefficient, shc = shelfCoefficient, shg = shelfGainMinusOne;
    const float g1 = inputDiffusion1, g2 = inputDiffusion2, g3 = decayDiffusion1, g4 = decayDiffusion2;
    const float dc = dampingCoefficient, xc = crossoverCoefficient;
    const float depth = modDepthSamples;
    float o1 = oscillatorValue1, o2 = oscillatorValue2;
    double ph1 = oscillatorPhase1, ph2 = oscillatorPhase2;
    const double inc1 = oscillatorIncrement1, inc2 = oscillatorIncrement2;
    DelayLine* outputLines[2][7];
    for (int o = 0; o < 2; ++o)
        for (int k = 0; k < 7; ++k)
            outputLines[o][k] = &tapLine(outputTapTable[o][k].line);

    const auto store = [&]
    {
        // Both exits have to call this, or the next block would resume these filters, the
        // oscillators and the glide from old values.
        bandwidthState = bw;
        shelfState = sh;
        oscillatorValue1 = o1;
        oscillatorValue2 = o2;
        oscillatorPhase1 = ph1;
        oscillatorPhase2 = ph2;
        glidePosition = t;
    };

    for (int i = from; i < to; ++i)
    {
        predelay.write((left[i] + right[i]) * 0.5f);
        const float p = read(predelay, predelay.current, predelay.target);

        bw += (p - bw) * bwc;
        sh += (bw - sh) * shc;
        const float u = bw + sh * shg;

        float x = allpass(diffusers[0], g1, u);
        x = allpass(diffusers[1], g1, x);
        // The early taps take the signal after two of the four diffusers, so their reflections are
        // less smeared than the tank input.
        early.write(x);
        x = allpass(diffusers[2], g2, x);
        const float tankInput = allpass(diffusers[3], g2, x);

        float eL = 0.0f, eR = 0.0f;
        for (int k = 0; k < 6; ++k)
        {
            const auto& tl = earlyTaps[0][static_cast<std::size_t>(k)];
            const auto& tr = earlyTaps[1][static_cast<std::size_t>(k)];
            eL += earlyGain[0][k] * read(early, tl.current, tl.target);
            eR += earlyGain[1][k] * read(early, tr.current, tr.target);
        }

        // Each loop is fed by the other's last line, read before either writes.
        const float feed[2] = {readBefore(loops[1].delay2), readBefore(loops[0].delay2)};
        const float modulation[2] = {depth * o1, depth * o2};
        for (int l = 0; l < 2; ++l)
        {
            auto& loop = loops[static_cast<std::size_t>(l)];
            const float a = modulatedRead(loop.modulatedAllpass, modulation[l]);
            // The signs are opposite to allpass(): g3 is subtracted in the feedback and added in
            // the direct path, which is still an allpass.
            const float v = tankInput + feed[l] - g3 * a;
            loop.modulatedAllpass.write(v);
            loop.delay1.write(a + g3 * v);
        }
        for (auto& loop : loops)
        {
            const float r = read(loop.delay1, loop.delay1.current, loop.delay1.target);
            // The first one-pole removes highs; the second splits off the lows, so the two bands
            // can decay at different rates. With equal gains g the split cancels and z is simply
            // damping x g.
            loop.damping += (r - loop.damping) * dc;
            loop.crossover += (loop.damping - loop.crossover) * xc;
            const float z = (loop.damping - loop.crossover) * loop.highGain + loop.crossover * loop.lowGain;
            // Same form as allpass(), written out because that helper reads only current and could
            // not crossfade.
            const float ra = readBefore(loop.allpass2);
            const float v = z + g4 * ra;
            loop.allpass2.write(v);
            loop.delay2.write(ra - g4 * v);
        }

        float outL = earlyLevel * eL;
        float outR = earlyLevel * eR;
        for (int k = 0; k < 7; ++k)
        {
            const auto& tl = outputTaps[0][static_cast<std::size_t>(k)];
            const auto& tr = outputTaps[1][static_cast<std::size_t>(k)];
            outL += outputTapTable[0][k].sign * read(*outputLines[0][k], tl.current, tl.target);
            outR += outputTapTable[1][k].sign * read(*outputLines[1][k], tr.current, tr.target);
        }
        const float mid = (outL + outR) * 0.5f;
        // Width 0 makes both outputs equal to mid; width 1 gives back outL and outR before the 0.6
        // scale.
        const float side = (outL - outR) * 0.5f * width;
        left[i] = (mid + side) * 0.6f;
        right[i] = (mid - side) * 0.6f;

        ph1 += inc1;
        // The rate is capped at 10 Hz, so at audio rates the increment is far below 1 and one
        // subtraction is enough.
        if (ph1 >= 1.0)
            ph1 -= 1.0;
        ph2 += inc2;
        if (ph2 >= 1.0)
            ph2 -= 1.0;
        const float x1 = static_cast<float>(2.0 * ph1 - 1.0);
        const float x2 = static_cast<float>(2.0 * ph2 - 1.0);
        // A parabolic sine approximation that peaks at +-1, so depth is the largest offset. Phase
        // 0.75 gives x = 0.5 and 0.5 x 4 x 0.5 = 1. The new values apply from the next sample.
        o1 = (1.0f - std::abs(x1)) * 4.0f * x1;
        o2 = (1.0f - std::abs(x2)) * 4.0f * x2;

        if constexpr (Glide)
        {
            t += glideStep;
            // At t = 1 the blend is wholly the target, so making the targets current and
            // restarting t at 0 continues the sound without a jump.
            if (t >= 1.0f)
            {
                predelay.current = predelay.target;
                for (auto& loop : loops)
                    for (DelayLine* line : {&loop.modulatedAllpass, &loop.delay1, &loop.allpass2, &loop.delay2})
                        line->current = line->target;
                for (auto& taps : outputTaps)
                    for (auto& tap : taps)
                        tap.current = tap.target;
                for (auto& taps : earlyTaps)
                    for (auto& tap : taps)
                        tap.current = tap.target;
                t = 0.0f;
                gliding = false;
                store();
                return i + 1;
            }
        }
    }
    store();
    return to;
}

} // namespace halvek::fx
