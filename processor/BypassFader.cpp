/*
 * Crossfades between processed audio and a latency-matched copy of the input. For each block,
 * begin must run while the buffers still hold the input: it stores the delayed dry signal and
 * picks the fade target. After processing, end mixes that stored signal into the same buffers.
 * Both share the per-channel fade position and the fullyBypassed flag, so they have to be called
 * in pairs with the same block size.
 */
#include "processor/BypassFader.h"

#include <algorithm>
#include <cmath>

namespace halvek
{
void BypassFader::prepare(int curveKind, double sampleRate, int channelCount, int blockSize, int ringCapacity,
                          double fadeMs)
{
    curve = curveKind;
    // At least one sample, so that the step 1 / fadeLength in end stays finite. 10 ms at 48000 Hz
    // gives 480 samples.
    const int fade = std::max(1, static_cast<int>(std::lround(fadeMs * sampleRate / 1000.0)));
    channels.assign(static_cast<std::size_t>(std::max(0, channelCount)), Channel{});
    for (auto& channel : channels)
    {
        channel.ring.assign(static_cast<std::size_t>(std::max(1, ringCapacity)), 0.0f);
        channel.delayedDry.assign(static_cast<std::size_t>(std::max(1, blockSize)), 0.0f);
        channel.fadeLength = fade;
    }
    bypassedSamples = 0;
    holdOff = 0;
    wasBypassed = false;
    fullyBypassed = false;
}

void BypassFader::setDelay(int samples) noexcept
{
    for (auto& channel : channels)
    {
        // The delay may equal the ring size, because the position wraps at the delay and only the
        // first delay slots are used.
        channel.delay = std::clamp(samples, 0, static_cast<int>(channel.ring.size()));
        channel.position = 0;
        std::fill_n(channel.ring.begin(), channel.delay, 0.0f);
    }
    delay = channels.empty() ? 0 : channels.front().delay;
}

void BypassFader::startAt(bool bypassOn) noexcept
{
    for (auto& channel : channels)
    {
        channel.target = channel.current = bypassOn ? 1.0f : 0.0f;
        channel.started = true;
    }
    bypassedSamples = 0;
    holdOff = 0;
    wasBypassed = false;
    fullyBypassed = false;
}

void BypassFader::runDelay(Channel& channel, const float* input, int numSamples) noexcept
{
    // The first block after prepare takes its target at once instead of fading in from 0.
    if (! channel.started)
    {
        channel.current = channel.target;
        channel.started = true;
    }
    // Decided before end moves the fade, so the block in which it reaches 0 is still mixed.
    channel.dryActive = channel.current != 0.0f || channel.target != 0.0f;
    // The host never sends more than the prepared block; anything beyond it is not kept.
    const int n = std::min(numSamples, static_cast<int>(channel.delayedDry.size()));
    float* out = channel.delayedDry.data();
    // Without this branch the read-before-write loop below would delay the signal by one sample.
    if (channel.delay <= 0)
    {
        std::copy(input, input + n, out);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        // The slot holds the input from delay samples ago and is read before it is replaced: with
        // delay 3, inputs a b c d come out as 0 0 0 a.
        float& slot = channel.ring[static_cast<std::size_t>(channel.position)];
        out[i] = slot;
        slot = input[i];
        if (++channel.position >= channel.delay)
            channel.position = 0;
    }
}

BypassFader::Begin BypassFader::begin(float* const* buffers, int channelCount, int numSamples, bool resetLines) noexcept
{
    Begin result;
    if (resetLines)
    {
        setDelay(delay);
        result.resetDone = true;
    }
    const bool on = stateBits != 0;
    if (! on && wasBypassed)
    {
        // After a full bypass the dry signal stays the target for another delay samples, rounded
        // up to whole blocks. With delay 1000 and blocks of 512, held is 1000, then 488, then 0,
        // so the fade back starts in the third block.
        holdOff = delay;
        result.resetDone = true;
        wasBypassed = false;
    }
    const int held = holdOff;
    holdOff = std::max(holdOff - numSamples, 0);

    const int count = std::min(static_cast<int>(channels.size()), channelCount);
    for (int c = 0; c < count; ++c)
    {
        auto& channel = channels[static_cast<std::size_t>(c)];
        channel.target = (on || held > 0) ? 1.0f : 0.0f;
        runDelay(channel, buffers[c], numSamples);
    }
    if (on)
    {
        bypassedSamples = static_cast<int>(
            std::min<long long>(static_cast<long long>(bypassedSamples) + numSamples, maxBypassedCount));
        const int fade = channels.empty() ? 1 : channels.front().fadeLength;
        // True once the samples before this block outnumber the fade. With fade 480 and blocks of
        // 512, the first block gives 992 < 512, false; the second gives 992 < 1024, true.
        fullyBypassed = static_cast<long long>(numSamples) + fade < bypassedSamples;
    }
    else
    {
        bypassedSamples = 0;
        fullyBypassed = false;
    }
    wasBypassed = wasBypassed || fullyBypassed;
    result.processedNeeded = ! fullyBypassed;
    return result;
}

void BypassFader::end(float* const* buffers, int channelCount, int numSamples) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const int count = std::min(static_cast<int>(channels.size()), channelCount);
    for (int c = 0; c < count; ++c)
    {
        auto& channel = channels[static_cast<std::size_t>(c)];
        float* out = buffers[c];
        const int n = std::min(numSamples, static_cast<int>(channel.delayedDry.size()));
        const float* dry = channel.delayedDry.data();
        if (fullyBypassed)
        {
            std::copy(dry, dry + n, out);
            continue;
        }
        if (! channel.dryActive)
            continue;
        const float step = 1.0f / static_cast<float>(channel.fadeLength);
        for (int i = 0; i < n; ++i)
        {
            // Moves from wherever the fade stands, so a bypass change halfway reverses without a
            // jump; min and max stop it exactly on the target.
            if (channel.current < channel.target)
                channel.current = std::min(channel.target, channel.current + step);
            else if (channel.current > channel.target)
                channel.current = std::max(channel.target, channel.current - step);
            const double g = std::clamp(static_cast<double>(channel.current), 0.0, 1.0);
            double d, p;
            // The raised cosine weights add up to 1, the other pair's squares do. Halfway, both
            // weights are 0.5 or about 0.707.
            if (curve == 1)
            {
                d = 0.5 - 0.5 * std::cos(pi * g);
                p = 1.0 - d;
            }
            else
            {
                p = std::cos(g * pi / 2.0);
                d = std::sin(g * pi / 2.0);
            }
            out[i] = static_cast<float>(d * dry[i] + p * out[i]);
        }
    }
}
} // namespace halvek
