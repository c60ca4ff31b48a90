/*
 * Lowers ringing voices when later hits arrive, by giving them timed dB events. restrike and
 * maskOlderVoices compare the band powers that bandLevel estimates, then hand their results to
 * addEvent; dampingAt turns the events into the dB in force at one voice sample. A voice's damping
 * is the sum of dampA or dampB, which hold finished dB, and its ramped events, so each event must
 * count in one place or the other. retire moves finished events into the sums and ends voices
 * damped far enough. Event positions count in the samples of the voice that holds them.
 */
#include "engine/NaturalPlayer.h"

#include <algorithm>
#include <cmath>

// The natural player's damping of ringing voices: re-strikes, re-hit release,
// masking, and the band levels they compare.

namespace halvek::sampler
{
// ---- Re-strike damping and band levels

void NaturalPlayer::addEvent(Voice& voice, const DampingEvent& event) noexcept
{
    if (voice.eventCount >= Voice::maxEvents)
    {
        // The sums have no ramp, so a folded event counts at its full dB from here on, whatever
        // position is asked for.
        voice.dampA += voice.events[0].dbA;
        voice.dampB += voice.events[0].dbB;
        std::move(voice.events.begin() + 1, voice.events.begin() + voice.eventCount, voice.events.begin());
        --voice.eventCount;
    }
    voice.events[static_cast<std::size_t>(voice.eventCount++)] = event;
}

// Estimates the power from the take's energy table instead of reading audio: each table block
// inside the window is weighted by its overlap and by the squared gain at the middle of that
// piece. With a block of 256, a window of 200 to 600 splits into 56, 256 and 88 frames. The mean
// is over the window as clipped to the take, and the 1e-30 floor lets callers divide by the
// result.
float NaturalPlayer::bandLevel(const Voice& voice, int band, int position) const noexcept
{
    if (voice.set == nullptr)
        return 1e-30f;
    const auto& table = band == 0 ? voice.set->lowEnergy : voice.set->highEnergy;
    const float sum0 = band == 0 ? voice.dampA : voice.dampB;
    const int block = envelopeBlock;
    const auto energyOf = [&](std::int64_t k) noexcept
    {
        return k >= 0 && k < static_cast<std::int64_t>(table.size())
                   ? static_cast<double>(table[static_cast<std::size_t>(k)])
                   : 0.0;
    };
    const auto dampingAtVoice = [&](std::int64_t c) noexcept
    {
        float d = sum0;
        for (int e = 0; e < voice.eventCount; ++e)
        {
            const auto& event = voice.events[static_cast<std::size_t>(e)];
            // Every event ramps over dampingRamp here, even one with its own length, unlike in
            // dampingAt.
            const float f =
                std::clamp(static_cast<float>(c - event.position) / static_cast<float>(dampingRamp), 0.0f, 1.0f);
            d += f * (band == 0 ? event.dbA : event.dbB);
        }
        return d;
    };
    double sum = 0.0;
    if (voice.pitch == 1.0f)
    {
        const std::int64_t first = std::max(position, 0);
        const std::int64_t last =
            std::min<std::int64_t>(static_cast<std::int64_t>(position) + levelWindow, voice.set->lengthFrames);
        if (first >= last)
            return 1e-30f;
        for (std::int64_t n = first; n < last;)
        {
            const std::int64_t k = n / block;
            const std::int64_t m = std::min((k + 1) * block, last);
            const double energy = energyOf(k) * static_cast<double>(m - n) / block;
            const float g = std::exp(-dampingAtVoice((n + m) / 2) * dbToExponent) * voice.gain;
            sum += static_cast<double>(g * g) * energy;
            n = m;
        }
        return static_cast<float>(sum / static_cast<double>(last - first) + 1e-30);
    }
    // The table counts take frames while events count voice samples, so the window is scaled by
    // the pitch and each midpoint scaled back. At pitch 2, position 1000 starts at frame 2000, and
    // a piece from 2000 to 2048 reads its damping at voice sample 1012.
    const double pitch = voice.pitch;
    const double first = std::max(position * pitch, 0.0);
    const double last =
        std::min((static_cast<double>(position) + levelWindow) * pitch, static_cast<double>(voice.set->lengthFrames));
    if (first >= last)
        return 1e-30f;
    for (double n = first; n < last;)
    {
        const auto k = static_cast<std::int64_t>(n / block);
        const double m = std::min(static_cast<double>(k + 1) * block, last);
        const double energy = energyOf(k) * (m - n) / block;
        const auto c = static_cast<std::int64_t>((n + m) / (2.0 * pitch));
        const float g = std::exp(-dampingAtVoice(c) * dbToExponent) * voice.gain;
        sum += static_cast<double>(g * g) * energy;
        // Rounding could leave m no further than n, and the loop would then not end.
        if (m <= n)
            break;
        n = m;
    }
    return static_cast<float>(sum / (last - first) + 1e-30);
}

// Needs the struck voice's levelA and levelB set beforehand. The first pass damps the other voices
// and counts strong re-hits; the second acts on the new counts.
void NaturalPlayer::restrike(const Voice& struck, int offset) noexcept
{
    for (auto& q : slot.voices)
    {
        if (! q.active || &q == &struck)
            continue;
        const int t = q.position + offset;
        const int c = t + lookAhead;
        if (c >= q.length)
            continue;
        // Both bands are measured before the new event is added, so it cannot lower the level it
        // is derived from.
        const float hA = bandLevel(q, 0, c);
        const float hB = bandLevel(q, 1, c);
        const float rA = struck.levelA / hA;
        const float rB = struck.levelB / hB;
        const float sA = std::sqrt(struck.levelA / std::max(q.levelA, 1e-30f));
        const float sB = std::sqrt(struck.levelB / std::max(q.levelB, 1e-30f));
        // The r / (r + 1) term nears full strength as the new hit outweighs what still rings, and
        // the root weakens hits softer than the old one. Struck level 1, old level 4 and remaining
        // level 1 give 0.5 * 0.5, a quarter of strengthA.
        const float dbA = std::min(sA, 1.0f) * (rA * strengthA / (rA + 1.0f));
        const float dbB = std::min(sB, 1.0f) * (rB * strengthB / (rB + 1.0f));
        addEvent(q, {t, dbA, dbB, 0});
        // A re-hit counts when, in both bands, it is at most about 6 dB below the old hit (3.98 in
        // power) and at least half the power still ringing.
        if (struck.levelA * 3.98f >= q.levelA && struck.levelB * 3.98f >= q.levelB && 2.0f * rA >= 1.0f &&
            2.0f * rB >= 1.0f)
            ++q.rehits;
    }
    if (rehitLimit <= 0)
        return;
    for (auto& r : slot.voices)
    {
        if (! r.active || r.released || &r == &struck || r.rehits == r.rehitsSeen)
            continue;
        r.rehitsSeen = r.rehits;
        float value = 0.0f;
        int ramp = 0;
        // The limit is tested first, so with a limit of 2 the second re-hit releases the voice
        // instead of adding secondHitDb.
        if (r.rehits >= rehitLimit)
        {
            r.released = true;
            value = releaseDb;
            ramp = releaseRamp;
        }
        else if (r.rehits == 2)
            value = secondHitDb;
        if (value > 0.0f)
            addEvent(r, {r.position + offset, value, value, ramp});
    }
}

void NaturalPlayer::maskOlderVoices() noexcept
{
    for (auto& v : slot.voices)
    {
        if (! v.active || v.masked || v.position >= v.length)
            continue;
        const int a = v.position;
        const float levelA = bandLevel(v, 0, a);
        const float levelB = bandLevel(v, 1, a);
        float sumA = 0.0f, sumB = 0.0f;
        int found = 0;
        for (const auto& w : slot.voices)
        {
            // Maskers are younger voices at least maskAge samples in, and v's own hit may be at
            // most about 6 dB above theirs in either band.
            if (&w == &v || ! w.active || w.masked || w.position >= a || w.position >= w.length ||
                w.position < maskAge || v.levelA > 3.98f * w.levelA || v.levelB > 3.98f * w.levelB)
                continue;
            sumA += bandLevel(w, 0, w.position);
            sumB += bandLevel(w, 1, w.position);
            ++found;
        }
        if (found > 0 && levelA <= maskThreshold * sumA && levelB <= maskThreshold * sumB)
        {
            addEvent(v, {a, releaseDb, releaseDb, maskLength});
            // Takes effect within this pass: v no longer counts as a masker for voices visited
            // after it.
            v.masked = true;
        }
    }
}

// An event without a length ramps at the microphone's own rate. For example, 6 dB over 200 samples
// gives 1.5 dB 50 samples in, and nothing before its position.
float NaturalPlayer::dampingAt(const Voice& voice, int band, std::int64_t position, int microphone) const noexcept
{
    float d = band == 0 ? voice.dampA : voice.dampB;
    for (int e = 0; e < voice.eventCount; ++e)
    {
        const auto& event = voice.events[static_cast<std::size_t>(e)];
        const int length = event.length >= 1 ? event.length : micRamp[static_cast<std::size_t>(microphone)];
        const float f =
            std::clamp(static_cast<float>(position - event.position) / static_cast<float>(length), 0.0f, 1.0f);
        d += f * (band == 0 ? event.dbA : event.dbB);
    }
    return d;
}

void NaturalPlayer::retire(Voice& v) noexcept
{
    int kept = 0;
    for (int i = 0; i < v.eventCount; ++i)
    {
        const auto& e = v.events[static_cast<std::size_t>(i)];
        // bandLevel and dampingAt ramp the same event over different lengths, so it must outlast
        // the longer one; folding sooner would make the damping jump. With length 200 and
        // dampingRamp 480, an event at 1000 stays until 1480.
        const int span = e.length >= 1 ? std::max(e.length, dampingRamp) : std::max(dampingRamp, longestRamp);
        if (static_cast<std::int64_t>(v.position) - e.position >= span)
        {
            v.dampA += e.dbA;
            v.dampB += e.dbB;
        }
        else
            v.events[static_cast<std::size_t>(kept++)] = e;
    }
    v.eventCount = kept;
    kept = 0;
    for (int i = 0; i < v.muteCount; ++i)
    {
        const auto t = v.mutes[static_cast<std::size_t>(i)];
        if (v.position - t >= muteRamp)
            ++v.mutesDone;
        else
            v.mutes[static_cast<std::size_t>(kept++)] = t;
    }
    v.muteCount = kept;
    const bool hasC = resonanceBand && v.set->hasBand;
    // A resonance counts as over once at least two mutes have run their full ramp and none is
    // pending.
    const bool resonanceOver = ! hasC || (v.muteCount == 0 && v.mutesDone >= 2);
    // Only folded dB counts towards the 90, so a ramp still running cannot end the voice early. A
    // masked voice does not wait for its remaining events or its resonance.
    if (v.dampA >= 90.0f && v.dampB >= 90.0f && (v.masked || (v.eventCount == 0 && resonanceOver)))
        v.active = false;
}
} // namespace halvek::sampler
