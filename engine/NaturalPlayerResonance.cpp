/*
 * Works out how strongly a voice's pitch-band part sounds while hits overlap, and mixes that part
 * into the output. When a new hit is prepared, the band energy still ringing in other voices is
 * summed block by block and set against the new voice's own. The surplus becomes its boost in dB,
 * and the earlier voices are muted from the same moment, so the new voice takes over their ring.
 * The slot's band lists and the breakpoint list are shared scratch, so calls on one player must
 * not overlap.
 */
#include "engine/NaturalPlayer.h"

#include "engine/RenderKernels.h"

#include <algorithm>
#include <cmath>

// The natural player's resonance component C: its boost while earlier hits
// still ring in the pitch band, its mutes by later hits, and its rendering.

namespace halvek::sampler
{
// ---- Resonance

float NaturalPlayer::resonanceGainDb(const Voice& voice, int position) const noexcept
{
    float g = 0.0f;
    const auto size = static_cast<int>(voice.boost.size());
    if (size >= 2)
    {
        const float c = static_cast<float>(position) * voice.pitch / static_cast<float>(envelopeBlock);
        // b stops at size - 2 so that b + 1 stays in the list. At pitch 1, one and a half blocks
        // in gives c = 1.5, b = 1, f = 0.5: the mean of boost[1] and boost[2].
        int b = std::max(std::min(static_cast<int>(c), size - 2), 0);
        const float f = c - static_cast<float>(b);
        g = f * voice.boost[static_cast<std::size_t>(b) + 1] + (1.0f - f) * voice.boost[static_cast<std::size_t>(b)];
    }
    // A finished mute takes 40 dB for good; a running one grows to that in a straight line over
    // muteRamp samples, so it takes 20 dB halfway.
    g -= 40.0f * static_cast<float>(voice.mutesDone);
    for (int i = 0; i < voice.muteCount; ++i)
        g -= 40.0f * std::clamp(static_cast<float>(position - voice.mutes[static_cast<std::size_t>(i)]) /
                                    static_cast<float>(muteRamp),
                                0.0f, 1.0f);
    return g;
}

void NaturalPlayer::resonanceEnergy(const Voice& voice, int position, int count, double* out) const noexcept
{
    if (count <= 0)
        return;
    const auto& set = *voice.set;
    const int block = envelopeBlock;
    const bool unpitched = voice.pitch == 1.0f;
    const int h = static_cast<int>(static_cast<float>(resonanceWindow) * voice.pitch) / (2 * block);
    const std::int64_t b0 =
        unpitched ? position / block
                  : static_cast<std::int64_t>(static_cast<float>(position) * voice.pitch / static_cast<float>(block));
    const double gain2 = static_cast<double>(voice.gain) * voice.gain;
    const bool boosted = std::any_of(voice.boost.begin(), voice.boost.end(), [](float x) { return x != 0.0f; });

    // An untouched voice at the take's own speed needs only the curve smoothed when the take was
    // prepared, scaled by its gain; blocks outside the list count as silence.
    if (voice.muteCount == 0 && voice.mutesDone == 0 && ! boosted && unpitched && ! set.bandSmooth.empty())
    {
        for (int k = 0; k < count; ++k)
        {
            const std::int64_t i = b0 + k;
            out[k] = i >= 0 && i < static_cast<std::int64_t>(set.bandSmooth.size())
                         ? gain2 * set.bandSmooth[static_cast<std::size_t>(i)]
                         : 0.0;
        }
        return;
    }

    const bool plain = voice.muteCount == 0 && voice.mutesDone == 0 && ! boosted;
    const auto weight = [&](std::int64_t i) noexcept
    {
        if (i < 0 || i >= static_cast<std::int64_t>(set.bandEnergy.size()))
            return 0.0;
        double w = static_cast<double>(set.bandEnergy[static_cast<std::size_t>(i)]) * gain2;
        if (! plain)
        {
            // The gain is taken at the middle of the block. Dividing by pitch turns take frames
            // into voice samples, which resonanceGainDb expects: at pitch 2, frame 300 is reached
            // at sample 150.
            std::int64_t m = i * block + block / 2;
            if (! unpitched)
                m = static_cast<std::int64_t>(static_cast<double>(m) / voice.pitch);
            const float db = resonanceGainDb(voice, static_cast<int>(m));
            w *= std::pow(10.0, static_cast<double>(db) / 10.0);
        }
        return w;
    };
    const double window = static_cast<double>(resonanceWindow) * voice.pitch;
    double sum = 0.0;
    for (std::int64_t i = b0 - h; i < b0 + h; ++i)
        sum += weight(i);
    for (int k = 0; k < count; ++k)
    {
        out[k] = std::max(0.0, sum / window);
        // Slides the window one block on: the block entering is added and the one leaving is taken
        // off with the weight it came in with. Rounding can leave the sum just below zero, hence
        // the max above.
        sum += weight(b0 + k + h) - weight(b0 + k - h);
    }
}

void NaturalPlayer::prepareResonance(Voice& v, int offset) noexcept
{
    auto& acc = slot.bandWork[0];
    auto& scratch = slot.bandWork[1];
    const int block = envelopeBlock;
    const int n =
        std::min({v.set->lengthFrames / block + 1, static_cast<int>(v.boost.size()), static_cast<int>(acc.size())});
    if (n <= 0)
        return;
    std::fill_n(acc.begin(), n, 0.0);
    for (auto& q : slot.voices)
    {
        if (! q.active || &q == &v || q.set == nullptr || ! q.set->hasBand)
            continue;
        const int t = q.position + offset;
        if (t >= q.length)
            continue;
        // Once a voice's first mute has run its full ramp by t, its ring no longer counts towards
        // the new voice.
        const bool rings = q.mutesDone == 0 && (q.muteCount == 0 || t < q.mutes[0] + muteRamp);
        if (rings)
        {
            const int left =
                static_cast<int>(static_cast<float>(q.set->lengthFrames) - q.pitch * static_cast<float>(t));
            if (q.pitch == v.pitch)
            {
                const int count = std::min(left / block + 1, n);
                resonanceEnergy(q, t, count, scratch.data());
                for (int j = 0; j < count; ++j)
                    acc[static_cast<std::size_t>(j)] += scratch[static_cast<std::size_t>(j)];
            }
            else
            {
                const int count = std::min(left / block + 1, static_cast<int>(scratch.size()));
                resonanceEnergy(q, t, count, scratch.data());
                // One block of the new voice spans stretch blocks of the older one. With q at
                // pitch 1 and v at pitch 2, stretch is 0.5, so j = 3 reads halfway between
                // scratch[1] and scratch[2].
                const double stretch = static_cast<double>(q.pitch) / static_cast<double>(v.pitch);
                for (int j = 0; j < n; ++j)
                {
                    const double x = j * stretch;
                    const auto i = static_cast<int>(x);
                    if (i >= count)
                        break;
                    const double a = scratch[static_cast<std::size_t>(i)];
                    acc[static_cast<std::size_t>(j)] +=
                        i + 1 < count ? a + (x - i) * (scratch[static_cast<std::size_t>(i) + 1] - a) : a;
                }
            }
        }
        // The mute is added only after the energy was read, or it would lower the very ring being
        // handed over. In a full list the oldest mute moves into mutesDone, so its 40 dB stay.
        if (q.muteCount >= Voice::maxMutes)
        {
            ++q.mutesDone;
            std::move(q.mutes.begin() + 1, q.mutes.begin() + q.muteCount, q.mutes.begin());
            --q.muteCount;
        }
        q.mutes[static_cast<std::size_t>(q.muteCount++)] = t;
    }
    // Must be complete before the loop writes v.boost, since resonanceEnergy reads that list.
    resonanceEnergy(v, 0, n, scratch.data());
    for (int j = 0; j < n; ++j)
    {
        const auto a = static_cast<float>(acc[static_cast<std::size_t>(j)]);
        // Earlier energy equal to the voice's own gives a ratio of 2 and a boost of about 3 dB; 15
        // times as much gives 16, about 12.04 dB, held to 12. The 1e-30 avoids a division by zero.
        const double ratio =
            a <= 0.0f ? 1.0
                      : std::min(1e6, static_cast<double>(a) / (scratch[static_cast<std::size_t>(j)] + 1e-30) + 1.0);
        if (static_cast<std::size_t>(j) < slot.bandRatio.size())
            slot.bandRatio[static_cast<std::size_t>(j)] = static_cast<float>(ratio);
        v.boost[static_cast<std::size_t>(j)] = std::clamp(static_cast<float>(10.0 * std::log10(ratio)), 0.0f, 12.0f);
    }
}

void NaturalPlayer::renderResonance(const Voice& voice, int microphone, float* out, int start, int end, int fadeLeft,
                                    float micScale) noexcept
{
    if (start >= end)
        return;
    const int pos = voice.position;
    int count = 0;
    const auto keep = [&](std::int64_t t) noexcept
    {
        if (t > start && t < end && count < maxBreakpoints)
            breakpoints[static_cast<std::size_t>(count++)] = static_cast<int>(t);
    };
    for (int i = 0; i < voice.muteCount; ++i)
    {
        const std::int64_t t = voice.mutes[static_cast<std::size_t>(i)];
        keep(t - pos);
        keep(t + muteRamp - pos);
    }
    const std::int64_t block = envelopeBlock;
    const std::int64_t from = static_cast<std::int64_t>(start) + pos;
    // The first block edge after from. With blocks of 100, 250 gives 300 and -250 gives -200; -200
    // gives itself and is moved on to -100 below.
    std::int64_t edge = (from >= 0 ? from / block + 1 : -((-from) / block)) * block;
    if (edge <= from)
        edge += block;
    for (; edge < static_cast<std::int64_t>(end) + pos; edge += block)
        keep(edge - pos);
    std::sort(breakpoints.begin(), breakpoints.begin() + count);
    // The last run ends at the end of the call but heads for the voice's next knot at or after it.
    std::int64_t after = edge;
    for (int i = 0; i < voice.muteCount; ++i)
        for (const std::int64_t t : {static_cast<std::int64_t>(voice.mutes[static_cast<std::size_t>(i)]),
                                     static_cast<std::int64_t>(voice.mutes[static_cast<std::size_t>(i)]) + muteRamp})
            if (t >= static_cast<std::int64_t>(end) + pos && t < after)
                after = t;
    breakpoints[static_cast<std::size_t>(count++)] = end;

    // The gain runs straight between the voice's own knots (its block edges, and where mutes start and end), never
    // between the edges of a render call: a segment starting between two knots goes on along the line between them.
    std::int64_t knot = (from >= 0 ? from / block : -((-from + block - 1) / block)) * block;
    for (int i = 0; i < voice.muteCount; ++i)
        for (const std::int64_t t : {static_cast<std::int64_t>(voice.mutes[static_cast<std::size_t>(i)]),
                                     static_cast<std::int64_t>(voice.mutes[static_cast<std::size_t>(i)]) + muteRamp})
            if (t <= from && t > knot)
                knot = t;

    const float* c = componentC(microphone);
    const auto gainAt = [&](int t) noexcept
    { return std::exp(micScale * resonanceGainDb(voice, pos + t) * dbToExponent) * voice.gain; };
    int previous = static_cast<int>(knot - pos);
    float g0 = gainAt(previous);
    int first = start;
    for (int i = 0; i < count; ++i)
    {
        const int t = breakpoints[static_cast<std::size_t>(i)];
        // Skips knots that coincide, such as a mute starting on a block edge, so no run has zero
        // length and the division below never has a zero divisor.
        if (t <= first)
            continue;
        const int knotTo = t == end ? static_cast<int>(after - pos) : t;
        const float g1 = gainAt(knotTo);
        const float step = (g1 - g0) / static_cast<float>(knotTo - previous);
        // How far along the line this run starts: with the knot 40 samples before start, g0
        // belongs to that knot and the mix begins 40 steps further on.
        const int phase = first - previous;
        if (fadeLeft > 0)
            mixLinearFading(out, c, first, t, g0, step, fadeLeft, start, phase);
        else
            mixLinear(out, c, first, t, g0, step, phase);
        previous = first = t;
        g0 = g1;
    }
}
} // namespace halvek::sampler
