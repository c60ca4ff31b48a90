#include "engine/VoiceDamper.h"

#include "sampler/BandSplitter.h"
#include "sampler/Lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvek::sampler
{
namespace
{
constexpr float tiny = 1e-20f;

float powerOfTen(float exponent) noexcept
{
    return std::pow(10.0f, exponent);
}

using lanes::Eight;

// One state-variable filter step; the same arithmetic as SvFilter::process. T is a float, or the channels in lanes.
template <typename T>
HALVEK_INLINE_LOOP void step(const VoiceDamper::Section& c, std::array<T, 2>& s, const T& x, T& bp, T& lp) noexcept
{
    const T d = x - s[1];
    bp = c.a1 * s[0] + c.a2 * d;
    lp = s[1] + c.a2 * s[0] + c.a3 * d;
    s[0] = 2.0f * bp - s[0];
    s[1] = 2.0f * lp - s[1];
}

VoiceDamper::Section sectionFor(float cutoffHz, double sampleRate)
{
    SvFilter filter;
    filter.setRate(static_cast<float>(sampleRate));
    filter.setCutoff(cutoffHz);
    return {filter.a1, filter.a2, filter.a3};
}

// The filter states of a channel's band split (VoiceDamper::BankState) with the channels in lanes.
struct LaneBank
{
    std::array<std::array<Eight, 2>, 9> crossover{};
    std::array<std::array<Eight, 2>, 3> allPass{};
};

// Crossover I of the split of one sample: x goes in and comes out as its part above the crossover; band gets band I,
// the part below, through the all-pass sections that keep it in phase with the higher crossovers.
template <std::size_t I, typename T, typename Bank>
HALVEK_INLINE_LOOP void splitStage(const VoiceDamper::Shared& shared, Bank& state, T& x, T& band) noexcept
{
    constexpr float sqrt2 = 1.4142135f;
    constexpr float twoSqrt2 = 2.828427f;
    const VoiceDamper::Section& c = shared.crossover[I];
    T bp, lp, bp2, lp2;
    step(c, state.crossover[3 * I], x, bp, lp);
    const T high = x - sqrt2 * bp - lp;
    step(c, state.crossover[3 * I + 1], lp, bp2, lp2);
    T low = lp2;
    step(c, state.crossover[3 * I + 2], high, bp, lp);
    x = high - sqrt2 * bp - lp;
    // The all-pass sections of the lower crossovers come first among the states: two, then one.
    constexpr std::size_t firstAllPass = I == 0 ? 0 : 2;
#pragma GCC unroll 2
    for (std::size_t k = 0; I + 1 + k < 3; ++k)
    {
        step(shared.allPass[I][k], state.allPass[firstAllPass + k], low, bp2, lp2);
        low = low - twoSqrt2 * bp2;
    }
    band = low;
}

// The four bands of one sample, low to high.
template <typename T, typename Bank>
HALVEK_INLINE_LOOP std::array<T, 4> splitSample(const VoiceDamper::Shared& shared, Bank& state, const T& in) noexcept
{
    T x = in;
    std::array<T, 4> bands{};
    splitStage<0>(shared, state, x, bands[0]);
    splitStage<1>(shared, state, x, bands[1]);
    splitStage<2>(shared, state, x, bands[2]);
    bands[3] = x;
    return bands;
}

// n samples of a choked channel, or of the channels in lanes, from `since` samples after the choke: the four-band
// split, each band at its gain and its energy followed, and over the first samples after the choke a crossfade
// from the unchoked signal (at crossfadeGain) to the bands.
// Each crossover depends on the one below it in the same sample, and on its own states alone from one sample to
// the next: a step takes the first crossover of sample t, the second of sample t - 1 and the third of sample t - 2,
// three chains the processor can run side by side. Each state still sees the samples in order, so every sample gets
// the very operations of splitSample.
template <typename T, typename Bank>
HALVEK_INLINE_LOOP void chokedRun(const VoiceDamper::Shared& shared, Bank& state, std::array<T, 4>& energies,
                                  const std::array<T, 4>& gains, float crossfadeGain, int since, T* x, int n) noexcept
{
    const float k = shared.follow;
    const int fade = shared.crossfade;
    // In locals the stores into x cannot touch, so that they stay in registers.
    Bank s = state;
    std::array<T, 4> e = energies;
    const std::array<T, 4> g = gains;
    // Between steps: the part of sample t - 1 above the first crossover and its band 0, and of sample t - 2 above
    // the second crossover, its band 1 and its band 0.
    T above0{}, above1{}, band0{}, band1{}, band0Before{};
    // The third crossover of sample i, and the sample's bands mixed into x[i].
    const auto finish = [&](int i) HALVEK_INLINE_LAMBDA
    {
        T top = above1;
        T band2;
        splitStage<2>(shared, s, top, band2);
        const T bands[4] = {band0Before, band1, band2, top};
        T out = T{};
        for (std::size_t j = 0; j < 4; ++j)
        {
            out += bands[j] * g[j];
            e[j] += (bands[j] * bands[j] - e[j]) * k;
        }
        const int elapsed = since + i;
        if (elapsed < fade)
        {
            const float f = static_cast<float>(elapsed) / static_cast<float>(fade);
            out = (1.0f - f) * crossfadeGain * x[i] + f * out;
        }
        x[i] = out;
    };
    // The second crossover of sample t - 1, then the first of sample t (for t < n).
    const auto advance = [&](int t, bool second) HALVEK_INLINE_LAMBDA
    {
        band0Before = band0;
        if (second)
        {
            T mid = above0;
            splitStage<1>(shared, s, mid, band1);
            above1 = mid;
        }
        if (t < n)
        {
            T low = x[t];
            splitStage<0>(shared, s, low, band0);
            above0 = low;
        }
    };
    if (n <= 0)
        return;
    advance(0, false);
    if (n > 1)
        advance(1, true);
    for (int t = 2; t < n; ++t)
    {
        finish(t - 2);
        advance(t, true);
    }
    // The last two samples: sample n - 2's third crossover (with n of 2 or more), then n - 1's second and third.
    if (n > 1)
    {
        finish(n - 2);
        advance(n, true);
    }
    else
        advance(n, true);
    finish(n - 1);
    state = s;
    energies = e;
}
} // namespace

ChokeParameters ChokeParameters::hihat()
{
    ChokeParameters p;
    p.decaySlope = {-65.49f, -41.72f, -61.13f, -68.54f};
    p.dropDepth = {30.0f, 30.0f, 30.0f, 30.0f};
    p.ambienceSlope = {-65.49f, -41.72f, -61.13f, -68.54f};
    p.roomLevel = {-5.81f, 0.0f, -0.07f, -25.12f};
    p.simpleRampTime = 0.03f;
    p.simpleDrop = 60.0f;
    p.smoothModel = true;
    p.smoothRampTime = 0.08f;
    p.overheadOffset = -14.0f;
    return p;
}

ChokeParameters ChokeParameters::others()
{
    ChokeParameters p;
    p.decaySlope = {-37.54f, -39.29f, -53.94f, -68.46f};
    p.dropDepth = {7.0f, 6.0f, 6.0f, 18.5f};
    p.ambienceSlope = {-36.0f, -36.0f, -43.0f, -68.46f};
    p.roomLevel = {0.0f, 0.0f, -0.07f, -25.12f};
    p.simpleRampTime = 0.03f;
    p.simpleDrop = 60.0f;
    p.smoothModel = true;
    p.smoothRampTime = 0.21f;
    p.overheadOffset = -6.0f;
    return p;
}

VoiceDamper::Shared::Shared(double sampleRate)
    : rate(sampleRate), follow(static_cast<float>(1.0 - std::exp(-1.0 / (0.03 * sampleRate)))),
      crossfade(std::max(1, static_cast<int>(std::lround(sampleRate * 0.005)))),
      rampBlocks(std::max(1, static_cast<int>(sampleRate * 0.1 * 0.03125))), hihat(ChokeParameters::hihat()),
      others(ChokeParameters::others())
{
    // The crossovers of the analysis band split, so damped bands are the bands the levels were measured in.
    const auto& edges = BandSplitter::crossovers;
    for (std::size_t i = 0; i < 3; ++i)
    {
        crossover[i] = sectionFor(edges[i], sampleRate);
        for (std::size_t k = 0; i + 1 + k < 3; ++k)
            allPass[i][k] = sectionFor(edges[i + 1 + k], sampleRate);
    }
}

std::array<float, 4> VoiceDamper::split(const Shared& shared, BankState& state, float x) noexcept
{
    return splitSample(shared, state, x);
}

void VoiceDamper::attach(std::span<const Kind> kinds, const std::array<float, 4>& weights,
                         std::span<const std::array<float, 4>> channelBands,
                         const ChokeParameters& chokeParameters) noexcept
{
    channelCount = static_cast<int>(std::min<std::size_t>(kinds.size(), maxChannels));
    kind.fill(close);
    std::copy_n(kinds.begin(), channelCount, kind.begin());
    for (int c = 0; c < maxChannels; ++c)
    {
        const auto i = static_cast<std::size_t>(c);
        bank[i] = {};
        bandEnergy[i].fill(0.0f);
        bandEnergyAtChoke[i].fill(0.0f);
        channelLevelAtChoke[i].fill(0.0f);
        bandOutputGain[i].fill(1.0f);
        channelBand[i] = i < channelBands.size() ? channelBands[i] : std::array<float, 4>{};
    }
    bandGain.fill(1.0f);
    bandStep.fill(0.0f);
    stepsLeft = 0;
    callGain = bandGain;
    callSteps = 0;
    callBroadbandKnown = 0;
    position = 0;
    quietBlocks = 0;
    choked = false;
    samplesSinceChoke = 0;
    bandLevelAtChoke.fill(0.0f);
    crossfadeGain = 1.0f;
    followedLevel = 0.0f;
    weight = weights;

    loudestChannel = 0;
    float best = -1.0f;
    for (int c = 0; c < channelCount; ++c)
    {
        const auto& b = channelBand[static_cast<std::size_t>(c)];
        const float sum = b[0] + b[1] + b[2] + b[3];
        if (sum > best)
        {
            best = sum;
            loudestChannel = c;
        }
    }
    loudestSum = std::max(0.0f, best);
    parameters = &chokeParameters;
}

float VoiceDamper::estimate(int channel, int band) const noexcept
{
    return followedLevel * channelBand[static_cast<std::size_t>(channel)][static_cast<std::size_t>(band)] /
           (loudestSum + tiny);
}

bool VoiceDamper::choke(float voiceGain) noexcept
{
    if (choked)
        return false;
    const float voiceDb = 20.0f * std::log10(std::max(1e-9f, voiceGain));
    std::array<std::array<float, 4>, maxChannels> e{};
    int rooms = 0;
    std::array<int, 3> ofKind{};
    for (int c = 0; c < channelCount; ++c)
    {
        for (int b = 0; b < 4; ++b)
            e[static_cast<std::size_t>(c)][static_cast<std::size_t>(b)] = estimate(c, b);
        ++ofKind[static_cast<std::size_t>(kind[static_cast<std::size_t>(c)])];
        rooms += kind[static_cast<std::size_t>(c)] == room ? 1 : 0;
    }

    for (int b = 0; b < 4; ++b)
    {
        const auto band = static_cast<std::size_t>(b);
        // Where there are room microphones, the room's level stands for the whole band.
        float sum = 0.0f;
        std::array<float, 3> kindSum{};
        for (int c = 0; c < channelCount; ++c)
        {
            const auto k = static_cast<std::size_t>(kind[static_cast<std::size_t>(c)]);
            kindSum[k] += e[static_cast<std::size_t>(c)][band];
            if (rooms == 0 || k == room)
                sum += e[static_cast<std::size_t>(c)][band];
        }
        const float mean = sum / static_cast<float>(std::max(1, rooms > 0 ? rooms : channelCount));
        bandLevelAtChoke[band] = 10.0f * std::log10(mean + tiny) + voiceDb;
        for (int c = 0; c < channelCount; ++c)
        {
            const auto ch = static_cast<std::size_t>(c);
            const auto k = static_cast<std::size_t>(kind[ch]);
            const float kindMean = kindSum[k] / static_cast<float>(ofKind[k]);
            channelLevelAtChoke[ch][band] = 10.0f * std::log10((kindMean + tiny) / (e[ch][band] + tiny));
            bandEnergyAtChoke[ch][band] = e[ch][band];
            bandEnergy[ch][band] = e[ch][band];
        }
    }
    for (int c = 0; c < channelCount; ++c)
    {
        bank[static_cast<std::size_t>(c)] = {};
        // Until the next block starts, every band plays at its band gain (no time since the choke).
        bandOutputGain[static_cast<std::size_t>(c)] = bandGain;
    }

    crossfadeGain = broadbandGain();
    choked = true;
    samplesSinceChoke = 0;
    return true;
}

void VoiceDamper::rampBandGains(const std::array<float, 4>& factor, int blocks) noexcept
{
    blocks = std::max(1, blocks);
    for (std::size_t b = 0; b < 4; ++b)
        bandStep[b] = (factor[b] * bandGain[b] - bandGain[b]) / static_cast<float>(blocks);
    stepsLeft = blocks;
    callBroadbandKnown = 0;
}

void VoiceDamper::stepRamp() noexcept
{
    if (stepsLeft <= 0)
        return;
    for (std::size_t b = 0; b < 4; ++b)
        bandGain[b] += bandStep[b];
    --stepsLeft;
}

void VoiceDamper::beginCall(int count) noexcept
{
    callGain = bandGain;
    callSteps = stepsLeft;
    callBroadbandKnown = 0;
    for (int start = blockOffset(); start < count && stepsLeft > 0; start += blockSize)
        stepRamp();
}

void VoiceDamper::endCall(int count) noexcept
{
    callBroadbandKnown = 0;
    position += count;
    if (choked)
        samplesSinceChoke += count;
}

void VoiceDamper::advanceRamp(int count) noexcept
{
    beginCall(count);
    endCall(count);
}

float VoiceDamper::broadbandGainOf(const std::array<float, 4>& g) const noexcept
{
    // Equal gains scale by exactly that gain, whatever the weights.
    if (g[0] == g[1] && g[1] == g[2] && g[2] == g[3])
        return g[0];
    const double weights = static_cast<double>(weight[0]) + weight[1] + weight[2] + weight[3];
    if (! (weights > 0.0))
        return g[0];
    double sum = 0.0;
    for (std::size_t b = 0; b < 4; ++b)
        sum += static_cast<double>(weight[b]) * g[b] * g[b];
    return static_cast<float>(std::sqrt(sum / weights));
}

VoiceDamper::ChokeCurves VoiceDamper::chokeCurves(const Shared& shared, float u, bool withRoom) const noexcept
{
    ChokeCurves curves;
    curves.seconds = u;
    const ChokeParameters& p = parameters != nullptr ? *parameters : shared.others;
    if (! (u > 0.0f) || ! p.smoothModel)
        return curves;
    // T is the time integral of a smoothstep speed that reaches 1 after A seconds.
    const float a = p.smoothRampTime;
    const float b = std::min(1.0f, u / a);
    const float t = u < a ? a * b * b * b * b * ((b - 3.0f) * b + 2.5f) : u - a * 0.5f;
    const float s = b * b * b * ((6.0f * b - 15.0f) * b + 10.0f);
    for (std::size_t j = 0; j < 4; ++j)
    {
        curves.direct[j] = powerOfTen((p.decaySlope[j] * t - p.dropDepth[j] * s) / 10.0f);
        if (withRoom)
            curves.room[j] = powerOfTen((u * p.ambienceSlope[j] + p.roomLevel[j]) / 10.0f);
    }
    return curves;
}

void VoiceDamper::chokedGains(const Shared& shared, int channel, const ChokeCurves& curves, float voicePower,
                              const std::array<float, 4>& gains) noexcept
{
    const auto ch = static_cast<std::size_t>(channel);
    const ChokeParameters& p = parameters != nullptr ? *parameters : shared.others;
    const Kind k = kind[ch];
    const float u = curves.seconds;
    for (std::size_t j = 0; j < 4; ++j)
    {
        float v = 1.0f;
        if (u > 0.0f)
        {
            const float energy = bandEnergy[ch][j] + tiny;
            const float r = (bandEnergyAtChoke[ch][j] + tiny) / energy;
            float c = 0.0f;
            if (p.smoothModel)
            {
                c = curves.direct[j];
                if (k == room)
                    c += curves.room[j] * r;
                else if (k == overhead)
                    c += powerOfTen((channelLevelAtChoke[ch][j] + p.overheadOffset + u * p.ambienceSlope[j]) / 10.0f) *
                         r;
            }
            else
            {
                c = powerOfTen(-0.1f * p.simpleDrop * std::min(1.0f, u / p.simpleRampTime)) +
                    powerOfTen((bandLevelAtChoke[j] + p.roomLevel[j] + p.levelOffset[static_cast<std::size_t>(k)][j] +
                                u * p.decaySlope[j]) /
                               10.0f) /
                        (energy * voicePower);
            }
            v = std::sqrt(std::min(c, 1.0f));
        }
        bandOutputGain[ch][j] = v * gains[j];
    }
}

float VoiceDamper::processChannel(const Shared& shared, float voiceGain, int channel, float* buffer, int count,
                                  float outputScale) noexcept
{
    constexpr float infinite = std::numeric_limits<float>::infinity();
    const bool inRange = channel >= 0 && channel < maxChannels;
    const auto ch = static_cast<std::size_t>(inRange ? channel : 0);
    const float voicePower = std::max(1e-9f, voiceGain) * std::max(1e-9f, voiceGain);
    const float k = shared.follow;
    const int fade = shared.crossfade;
    const auto rate = static_cast<float>(shared.rate);
    const bool judge = outputScale >= 0.0f;
    const float scale2 = outputScale * outputScale;
    quietBlocks = 0;

    // This channel's own copy of the band gain ramp, stepped where the call's blocks start, as beginCall did.
    std::array<float, 4> gains = callGain;
    int steps = callSteps;
    // The unchoked path's gain, found again only when a ramp step changes the band gains, and once per call.
    int stepsTaken = 0;
    const auto broadbandNow = [&]
    {
        const auto at = static_cast<std::size_t>(stepsTaken);
        if (stepsTaken < callBroadbandKnown)
            return callBroadband[at];
        const float g = broadbandGainOf(gains);
        if (stepsTaken == callBroadbandKnown && at < callBroadband.size())
        {
            callBroadband[at] = g;
            ++callBroadbandKnown;
        }
        return g;
    };
    float broadband = choked ? 0.0f : broadbandNow();
    const int first = blockOffset();
    for (int start = 0, block = 0; start < count;)
    {
        const bool blockStarts = start >= first;
        const int n = std::min(blockStarts ? blockSize : first, count - start);
        float* x = buffer + start;
        if (blockStarts && steps > 0)
        {
            for (std::size_t b = 0; b < 4; ++b)
                gains[b] += bandStep[b];
            --steps;
            ++stepsTaken;
            if (! choked)
                broadband = broadbandNow();
        }
        const int since = samplesSinceChoke + start;
        const bool judged = judge && blockStarts && choked && since >= fade && block < 64;

        if (! choked)
        {
            if (channel == loudestChannel && ! followLater)
            {
                // Followed in a local, which the stores into the buffer cannot touch, so it stays in a register.
                float level = followedLevel;
                for (int i = 0; i < n; ++i)
                    level += (x[i] * x[i] - level) * k;
                followedLevel = level;
            }
            // A gain of 1 leaves every sample as it is.
            if (broadband != 1.0f)
                for (int i = 0; i < n; ++i)
                    x[i] *= broadband;
        }
        else if (! inRange)
        {
            // Channels past the damper's own have no bands: they fade out with the crossfade.
            if (judged)
                quietBlocks |= std::uint64_t{1} << block;
            for (int i = 0; i < n; ++i)
            {
                const int elapsed = since + i;
                const float f = elapsed < fade ? static_cast<float>(elapsed) / static_cast<float>(fade) : 1.0f;
                x[i] *= (1.0f - f) * crossfadeGain;
            }
        }
        else
        {
            // A block starting here takes new gains; the rest of a block an earlier call began keeps its gains.
            if (blockStarts)
                chokedGains(shared, channel, chokeCurves(shared, static_cast<float>(since) / rate, kind[ch] == room),
                            voicePower, gains);
            if (judged && predictedPower(ch) * scale2 < 1e-10f)
                quietBlocks |= std::uint64_t{1} << block;
            chokedRun(shared, bank[ch], bandEnergy[ch], bandOutputGain[ch], crossfadeGain, since, x, n);
        }
        block += blockStarts ? 1 : 0;
        start += n;
    }

    if (! choked || samplesSinceChoke + count < fade)
        return infinite;
    if (! inRange)
        return 0.0f;
    return predictedPower(ch);
}

float VoiceDamper::predictedPower(std::size_t channel) const noexcept
{
    float power = 0.0f;
    for (std::size_t j = 0; j < 4; ++j)
        power += bandEnergy[channel][j] * bandOutputGain[channel][j] * bandOutputGain[channel][j];
    return power;
}

bool VoiceDamper::processChannels(const Shared& shared, float voiceGain, float* const* buffers,
                                  const float* outputScales, int channels, int count, std::uint64_t* quiet,
                                  float* followed) noexcept
{
    // The level follows the loudest channel before its gain.
    const bool deferred =
        followed != nullptr && ! choked && loudestChannel < channels && buffers[loudestChannel] != nullptr && count > 0;
    if (deferred)
        std::copy_n(buffers[loudestChannel], count, followed);
    followLater = deferred;
    int inLanes = 0;
    if (choked)
    {
        // One channel alone is no faster in lanes.
        int rendered = 0;
        for (int c = 0; c < std::min(channels, maxChannels); ++c)
            rendered += buffers[c] != nullptr ? 1 : 0;
        if (rendered > 1)
        {
            inLanes = std::min(channels, maxChannels);
            chokedLanes(shared, voiceGain, buffers, outputScales, inLanes, count, quiet);
        }
    }
    for (int c = inLanes; c < channels; ++c)
        if (buffers[c] != nullptr)
        {
            processChannel(shared, voiceGain, c, buffers[c], count, outputScales[c]);
            quiet[c] = quietBlocks;
        }
    followLater = false;
    return deferred;
}

HALVEK_WIDE_LOOPS void VoiceDamper::followTogether(const Shared& shared, VoiceDamper* const* dampers,
                                                   const float* const* rows, int count, int samples) noexcept
{
    count = std::min(count, maxFollowed);
    const auto lanesOf = static_cast<std::size_t>(std::max(count, 0));
    const float k = shared.follow;
    Eight level{};
    for (std::size_t l = 0; l < lanesOf; ++l)
        level[l] = dampers[l]->followedLevel;
    int i = 0;
    for (; i + 8 <= samples; i += 8)
    {
        Eight x[8];
        for (std::size_t l = 0; l < 8; ++l)
            if (l < lanesOf)
                lanes::loadRow(x[l], rows[l] + i);
            else
                x[l] = Eight{};
        lanes::transpose(x);
        for (int t = 0; t < 8; ++t)
            level += (x[t] * x[t] - level) * k;
    }
    for (; i < samples; ++i)
    {
        Eight x{};
        for (std::size_t l = 0; l < lanesOf; ++l)
            x[l] = rows[l][i];
        level += (x * x - level) * k;
    }
    for (std::size_t l = 0; l < lanesOf; ++l)
        dampers[l]->followedLevel = level[l];
}

HALVEK_WIDE_LOOPS void VoiceDamper::chokedLanes(const Shared& shared, float voiceGain, float* const* buffers,
                                                const float* outputScales, int channels, int count,
                                                std::uint64_t* quiet) noexcept
{
    const float voicePower = std::max(1e-9f, voiceGain) * std::max(1e-9f, voiceGain);
    const int fade = shared.crossfade;
    const auto rate = static_cast<float>(shared.rate);
    const auto lanesOf = static_cast<std::size_t>(channels);

    LaneBank state;
    bool withRoom = false;
    for (std::size_t c = 0; c < lanesOf; ++c)
    {
        quiet[c] = 0;
        withRoom = withRoom || (buffers[c] != nullptr && kind[c] == room);
        const auto& b = bank[c];
        for (std::size_t f = 0; f < b.crossover.size(); ++f)
            for (std::size_t v = 0; v < 2; ++v)
                state.crossover[f][v][c] = b.crossover[f][v];
        for (std::size_t f = 0; f < b.allPass.size(); ++f)
            for (std::size_t v = 0; v < 2; ++v)
                state.allPass[f][v][c] = b.allPass[f][v];
    }

    std::array<float, 4> gains = callGain;
    int steps = callSteps;
    const int first = blockOffset();
    Eight frames[blockSize];
    for (int start = 0, block = 0; start < count;)
    {
        const bool blockStarts = start >= first;
        const int n = std::min(blockStarts ? blockSize : first, count - start);
        if (blockStarts && steps > 0)
        {
            for (std::size_t b = 0; b < 4; ++b)
                gains[b] += bandStep[b];
            --steps;
        }
        const int since = samplesSinceChoke + start;

        // The block's gains and the energies the gains were found from, channel by channel as processChannel
        // finds them, into lanes.
        std::array<Eight, 4> energies{}, bandGains{};
        const ChokeCurves curves =
            blockStarts ? chokeCurves(shared, static_cast<float>(since) / rate, withRoom) : ChokeCurves{};
        for (std::size_t c = 0; c < lanesOf; ++c)
        {
            if (buffers[c] == nullptr)
                continue;
            if (blockStarts)
                chokedGains(shared, static_cast<int>(c), curves, voicePower, gains);
            const auto& gain = bandOutputGain[c];
            const auto& energy = bandEnergy[c];
            if (outputScales[c] >= 0.0f && blockStarts && since >= fade && block < 64 &&
                predictedPower(c) * (outputScales[c] * outputScales[c]) < 1e-10f)
                quiet[c] |= std::uint64_t{1} << block;
            for (std::size_t j = 0; j < 4; ++j)
            {
                energies[j][c] = energy[j];
                bandGains[j][c] = gain[j];
            }
        }

        // The channels' samples turned into frames of lanes, eight at a time, and back after the run.
        const auto turn = [&](bool in) HALVEK_INLINE_LAMBDA
        {
            int i = 0;
            for (; i + 8 <= n; i += 8)
            {
                Eight rows[8];
                if (in)
                {
                    for (std::size_t c = 0; c < 8; ++c)
                        if (c < lanesOf && buffers[c] != nullptr)
                            lanes::loadRow(rows[c], buffers[c] + start + i);
                        else
                            rows[c] = Eight{};
                    lanes::transpose(rows);
                    for (int t = 0; t < 8; ++t)
                        frames[i + t] = rows[t];
                }
                else
                {
                    for (int t = 0; t < 8; ++t)
                        rows[t] = frames[i + t];
                    lanes::transpose(rows);
                    for (std::size_t c = 0; c < lanesOf; ++c)
                        if (buffers[c] != nullptr)
                            lanes::storeRow(buffers[c] + start + i, rows[c]);
                }
            }
            for (; i < n; ++i)
                for (std::size_t c = 0; c < lanesOf; ++c)
                {
                    if (in)
                        frames[i][c] = buffers[c] != nullptr ? buffers[c][start + i] : 0.0f;
                    else if (buffers[c] != nullptr)
                        buffers[c][start + i] = frames[i][c];
                }
        };
        turn(true);
        chokedRun(shared, state, energies, bandGains, crossfadeGain, since, frames, n);
        turn(false);
        for (std::size_t c = 0; c < lanesOf; ++c)
            if (buffers[c] != nullptr)
                for (std::size_t j = 0; j < 4; ++j)
                    bandEnergy[c][j] = energies[j][c];
        block += blockStarts ? 1 : 0;
        start += n;
    }

    for (std::size_t c = 0; c < lanesOf; ++c)
    {
        if (buffers[c] == nullptr)
            continue;
        auto& b = bank[c];
        for (std::size_t f = 0; f < b.crossover.size(); ++f)
            for (std::size_t v = 0; v < 2; ++v)
                b.crossover[f][v] = state.crossover[f][v][c];
        for (std::size_t f = 0; f < b.allPass.size(); ++f)
            for (std::size_t v = 0; v < 2; ++v)
                b.allPass[f][v] = state.allPass[f][v][c];
    }
}
} // namespace halvek::sampler
