#include "engine/NaturalPlayer.h"

#include "engine/Engine.h"
#include "engine/RenderKernels.h"
#include "kits/EqDesign.h"
#include "kits/KitModel.h"
#include "sampler/DiskStreamer.h"
#include "sampler/PieceSound.h"
#include "sampler/SampleData.h"

#include <algorithm>
#include <cmath>

namespace halvek::sampler
{
namespace
{
constexpr int maxMics = Slot::VoiceState::maxMics;
constexpr int readerHalfWidth = 32; // widest interpolation table

// count frames of kept audio from `first` into destination; what lies outside the audio is silence.
void readKept(const StoredAudio& audio, std::int32_t first, float* destination, int count) noexcept
{
    int done = 0;
    if (first >= 0 && first < audio.frames)
    {
        done = std::min(count, audio.frames - first);
        audio.readFrames(first, done, destination);
    }
    std::fill(destination + done, destination + count, 0.0f);
}
} // namespace

void runChannelEq(const drums::EqFilterSet& set, float* states, float* x, int n, int stride) noexcept
{
    for (int section = 0; section < std::min(set.count, drums::EqFilterSet::maxStages); ++section)
    {
        const auto& q = set.stages[static_cast<std::size_t>(section)];
        float* s = states + section * stride;
        float x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3];
        for (int j = 0; j < n; ++j)
        {
            // The added and removed offset flushes denormals from the feedback path.
            float y = q.b0 * x[j] + q.b1 * x1 + q.b2 * x2 - q.a1 * y1 - q.a2 * y2;
            y += 1e-20f;
            y -= 1e-20f;
            x2 = x1;
            x1 = x[j];
            y2 = y1;
            y1 = y;
            x[j] = y;
        }
        s[0] = x1;
        s[1] = x2;
        s[2] = y1;
        s[3] = y2;
    }
}

NaturalPlayer::NaturalPlayer(Slot& s, std::vector<std::pair<std::int32_t, std::int32_t>> microphones)
    : lookAhead(s.offsetFrames), levelWindow(s.compareFrames), dampingRamp(s.rampFrames), releaseRamp(s.cutFadeFrames),
      envelopeBlock(s.hopFrames), muteRamp(std::max(1, static_cast<int>(s.rate() * 0.015))),
      resonanceWindow(std::max(1, static_cast<int>(s.rate() * 0.02))), maskLength(s.spanFrames), maskAge(s.holdFrames),
      strengthA(s.settings().lowDampDb), strengthB(s.settings().highDampDb), secondHitDb(s.settings().secondHitDb),
      releaseDb(s.cutDb), maskThreshold(static_cast<float>(s.floorRatio)), rehitLimit(s.settings().hitLimit), slot(s),
      micList(std::move(microphones))
{
    const auto& settings = slot.settings();
    mics = std::min({static_cast<int>(micList.size()), settings.channels, maxMics});
    rate = slot.rate();
    splitting = settings.playFromFiles;
    resonanceBand = settings.bandLowHz > 0.0f && settings.bandLowHz < settings.bandHighHz;
    unsplit.assign(static_cast<std::size_t>(mics), 0);
    if (splitting)
    {
        unsplit.assign(static_cast<std::size_t>(mics), 1);
        for (auto c : slot.activeChannels)
            if (c >= 0 && c < mics && static_cast<int>(split.size()) < Slot::VoiceState::maxSplit)
            {
                split.push_back(c);
                unsplit[static_cast<std::size_t>(c)] = 0;
            }
    }
    for (int k = 0; k < mics; ++k)
    {
        scale.push_back(settings.channelGain[static_cast<std::size_t>(k)]);
        micRamp.push_back(slot.channelRampFrames[static_cast<std::size_t>(k)]);
    }
    longestRamp = slot.longestRampFrames;
    for (std::size_t section = 0; section < 2 && section < slot.splitLowpass.sections.size(); ++section)
    {
        const auto& q = slot.splitLowpass.sections[section];
        float* c = crossover.data() + section * 5;
        c[0] = static_cast<float>(q.b0);
        c[1] = static_cast<float>(q.b1);
        c[2] = static_cast<float>(q.b2);
        c[3] = static_cast<float>(q.a1);
        c[4] = static_cast<float>(q.a2);
    }
    readerScratch.assign(static_cast<std::size_t>(SampleReader::scratchSize(2, blockSize, readerHalfWidth)), 0.0f);
    outputs.assign(static_cast<std::size_t>(maxMics) * blockSize, 0.0f);
    eqStates.assign(static_cast<std::size_t>(mics), {});
    delayWrite.assign(static_cast<std::size_t>(mics), 0);
}

// ---- Voice start

bool NaturalPlayer::canPlay(int row, int column, float pitch) const noexcept
{
    const auto& layers = slot.layers();
    if (row < 0 || row >= static_cast<int>(layers.size()))
        return false;
    const auto& layer = layers[static_cast<std::size_t>(row)];
    if (column < 0 || column >= static_cast<int>(layer.size()))
        return false;
    const auto& set = *layer[static_cast<std::size_t>(column)];
    if (! splitting)
        return pitch == 1.0f && ! set.low.empty();
    if (! set.files.empty())
        return true;
    return pitch == 1.0f && ! set.raw.empty();
}

void NaturalPlayer::startVoice(int offset, int row, int column, float gain, const MicSettings* settings, float pitch,
                               int tag) noexcept
{
    const auto& layers = slot.layers();
    if (row < 0 || row >= static_cast<int>(layers.size()))
        return;
    const auto& layer = layers[static_cast<std::size_t>(row)];
    if (column < 0 || column >= static_cast<int>(layer.size()))
        return;
    const Slot::Prepared* set = layer[static_cast<std::size_t>(column)].get();
    Voice& v = takeVoiceSlot();

    const int streamCount = std::min(static_cast<int>(set->files.size()), Voice::maxReaders);
    float p = 1.0f;
    if (streamCount > 0 && pitch != 1.0f)
    {
        double fastest = 0.0;
        for (int i = 0; i < streamCount; ++i)
            fastest = std::max(fastest, set->files[static_cast<std::size_t>(i)].ratio);
        p = fastest > 0.0 ? static_cast<float>(std::min(static_cast<double>(pitch), 4.0 / fastest)) : pitch;
        if (! (p > 0.0f))
            p = 1.0f;
    }

    v.set = set;
    v.pitch = p;
    v.length = p == 1.0f ? set->lengthFrames
                         : static_cast<std::int32_t>(std::ceil(static_cast<double>(set->lengthFrames) / p));
    if (resonanceBand)
    {
        if (p == 1.0f)
            for (std::size_t i = 0; i < v.bandPass.size(); ++i)
                v.bandPass[i] = i < slot.pitchBand.sections.size() ? slot.pitchBand.sections[i] : Biquad{};
        else
        {
            v.bandPass.fill(Biquad{});
            const auto& s = slot.settings();
            designBandPass(static_cast<double>(p * s.bandLowHz), static_cast<double>(p * s.bandHighHz), rate,
                           v.bandPass.data());
        }
    }

    v.mics.fill(MicSettings{});
    v.shaped = false;
    if (settings != nullptr)
        for (int k = 0; k < std::min(mics, maxMics); ++k)
        {
            v.mics[static_cast<std::size_t>(k)] = settings[k];
            v.shaped = v.shaped || ! settings[k].plain();
        }

    v.gain = gain;
    v.dampA = v.dampB = 0.0f;
    v.position = -offset;
    v.eventCount = 0;
    v.muteCount = v.mutesDone = 0;
    v.fadeLeft = -1;
    v.active = true;
    v.masked = false;
    v.released = false;
    v.tag = tag;
    v.releasePosition = -1.0;
    v.crossoverState.fill(0.0f);
    v.bandPassState.fill(0.0f);
    v.rehits = v.rehitsSeen = 0;

    DiskStreamer* streamer = slot.streams;
    v.readerCount = streamCount;
    for (int i = 0; i < streamCount; ++i)
    {
        const auto& ref = set->files[static_cast<std::size_t>(i)];
        v.streams[static_cast<std::size_t>(i)] = -1;
        auto& reader = v.readers[static_cast<std::size_t>(i)];
        // A file of more than two channels stays silent, as in the sample voices.
        if (ref.sample == nullptr || ref.sample->channels.empty() || ref.sample->channels.size() > 2)
        {
            reader = SampleReader{};
            continue;
        }
        const double step = static_cast<double>(p) * ref.ratio;
        const SincTable* table = slot.chooser ? slot.chooser(step) : ref.table;
        const ReadableSample readable = ReadableSample::of(*ref.sample);
        StreamSlot* stream = nullptr;
        if (streamer != nullptr && readable.headFrames < readable.frames)
        {
            const std::int32_t index = streamer->claimSlot();
            if (index >= 0 && streamer->openFor(index, *ref.sample, readable.channels, readable.headFrames))
            {
                v.streams[static_cast<std::size_t>(i)] = index;
                stream = &streamer->slot(index);
            }
        }
        reader = SampleReader(readable, table, step, 0.0, stream != nullptr ? streamer : nullptr, stream);
    }

    std::fill(v.boost.begin(), v.boost.end(), 0.0f);
    v.levelA = bandLevel(v, 0, lookAhead);
    v.levelB = bandLevel(v, 1, lookAhead);
    restrike(v, offset);
    if (resonanceBand)
        prepareResonance(v, offset);
}

NaturalPlayer::Voice& NaturalPlayer::takeVoiceSlot() noexcept
{
    auto& pool = slot.voices;
    for (auto& v : pool)
        if (! v.active)
            return v;

    Voice* victim = &pool.front();
    for (auto& v : pool)
        if (v.position > victim->position)
            victim = &v;

    auto& fading = slot.fadingVoices;
    Voice* target = nullptr;
    for (auto& f : fading)
        if (! f.active)
        {
            target = &f;
            break;
        }
    if (target == nullptr)
    {
        target = &fading.front();
        for (auto& f : fading)
            if (f.fadeLeft < target->fadeLeft)
                target = &f;
        closeStreams(*target);
    }

    // The copy keeps its own boost storage: both vectors step aside so that the assignment copies no heap.
    std::vector<float> targetBoost = std::move(target->boost);
    std::vector<float> victimBoost = std::move(victim->boost);
    *target = *victim;
    target->boost = std::move(targetBoost);
    victim->boost = std::move(victimBoost);
    std::fill(target->boost.begin(), target->boost.end(), 0.0f);
    std::copy_n(victim->boost.begin(), std::min(victim->boost.size(), target->boost.size()), target->boost.begin());
    target->masked = false;
    target->levelA = target->levelB = 0.0f;
    target->rehits = target->rehitsSeen = 0;
    target->fadeLeft = stealFade;
    target->active = true;

    // The streams now belong to the copy.
    victim->streams.fill(-1);
    victim->readerCount = 0;
    victim->active = false;
    return *victim;
}

void NaturalPlayer::closeStreams(Voice& voice) noexcept
{
    for (std::size_t i = 0; i < voice.streams.size(); ++i)
    {
        if (voice.streams[i] >= 0 && slot.streams != nullptr)
            slot.streams->close(voice.streams[i]);
        voice.streams[i] = -1;
        voice.readers[i] = SampleReader{};
    }
    voice.readerCount = 0;
}

// ---- Re-strike damping and band levels

void NaturalPlayer::addEvent(Voice& voice, const DampingEvent& event) noexcept
{
    if (voice.eventCount >= Voice::maxEvents)
    {
        voice.dampA += voice.events[0].dbA;
        voice.dampB += voice.events[0].dbB;
        std::move(voice.events.begin() + 1, voice.events.begin() + voice.eventCount, voice.events.begin());
        --voice.eventCount;
    }
    voice.events[static_cast<std::size_t>(voice.eventCount++)] = event;
}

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
        if (m <= n)
            break;
        n = m;
    }
    return static_cast<float>(sum / (last - first) + 1e-30);
}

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
        const float hA = bandLevel(q, 0, c);
        const float hB = bandLevel(q, 1, c);
        const float rA = struck.levelA / hA;
        const float rB = struck.levelB / hB;
        const float sA = std::sqrt(struck.levelA / std::max(q.levelA, 1e-30f));
        const float sB = std::sqrt(struck.levelB / std::max(q.levelB, 1e-30f));
        const float dbA = std::min(sA, 1.0f) * (rA * strengthA / (rA + 1.0f));
        const float dbB = std::min(sB, 1.0f) * (rB * strengthB / (rB + 1.0f));
        addEvent(q, {t, dbA, dbB, 0});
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

// ---- Resonance

float NaturalPlayer::resonanceGainDb(const Voice& voice, int position) const noexcept
{
    float g = 0.0f;
    const auto size = static_cast<int>(voice.boost.size());
    if (size >= 2)
    {
        const float c = static_cast<float>(position) * voice.pitch / static_cast<float>(envelopeBlock);
        int b = std::max(std::min(static_cast<int>(c), size - 2), 0);
        const float f = c - static_cast<float>(b);
        g = f * voice.boost[static_cast<std::size_t>(b) + 1] + (1.0f - f) * voice.boost[static_cast<std::size_t>(b)];
    }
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
        unpitched ? position / block : static_cast<std::int64_t>(static_cast<float>(position) * voice.pitch / block);
    const double gain2 = static_cast<double>(voice.gain) * voice.gain;
    const bool boosted = std::any_of(voice.boost.begin(), voice.boost.end(), [](float x) { return x != 0.0f; });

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
        if (q.muteCount >= Voice::maxMutes)
        {
            ++q.mutesDone;
            std::move(q.mutes.begin() + 1, q.mutes.begin() + q.muteCount, q.mutes.begin());
            --q.muteCount;
        }
        q.mutes[static_cast<std::size_t>(q.muteCount++)] = t;
    }
    resonanceEnergy(v, 0, n, scratch.data());
    for (int j = 0; j < n; ++j)
    {
        const auto a = static_cast<float>(acc[static_cast<std::size_t>(j)]);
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
    std::int64_t edge = (from >= 0 ? from / block + 1 : -((-from) / block)) * block;
    if (edge <= from)
        edge += block;
    for (; edge < static_cast<std::int64_t>(end) + pos; edge += block)
        keep(edge - pos);
    std::sort(breakpoints.begin(), breakpoints.begin() + count);
    breakpoints[static_cast<std::size_t>(count++)] = end;

    const float* c = componentC(microphone);
    const auto gainAt = [&](int t) noexcept
    { return std::exp(micScale * resonanceGainDb(voice, pos + t) * dbToExponent) * voice.gain; };
    int previous = start;
    float g0 = gainAt(previous);
    for (int i = 0; i < count; ++i)
    {
        const int t = breakpoints[static_cast<std::size_t>(i)];
        if (t <= previous)
            continue;
        const float g1 = gainAt(t);
        const float step = (g1 - g0) / static_cast<float>(t - previous);
        if (fadeLeft > 0)
            mixLinearFading(out, c, previous, t, g0, step, fadeLeft, start);
        else
            mixLinear(out, c, previous, t, g0, step);
        previous = t;
        g0 = g1;
    }
}

// ---- Rendering

int NaturalPlayer::activeCount() const noexcept
{
    int count = 0;
    for (const auto* pool : {&slot.voices, &slot.fadingVoices})
        for (const auto& v : *pool)
            count += v.active ? 1 : 0;
    return count;
}

void NaturalPlayer::releaseTag(int tag) noexcept
{
    for (auto* pool : {&slot.voices, &slot.fadingVoices})
        for (auto& v : *pool)
            if (v.active && v.tag == tag && v.releasePosition < 0.0)
                v.releasePosition = std::max(0, v.position);
}

void NaturalPlayer::stopAll() noexcept
{
    for (auto* pool : {&slot.voices, &slot.fadingVoices})
        for (auto& v : *pool)
        {
            closeStreams(v);
            v.active = false;
        }
}

void NaturalPlayer::endVoice(Voice& voice) noexcept
{
    voice.active = false;
    closeStreams(voice);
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
            v.masked = true;
        }
    }
}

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

void NaturalPlayer::fillSources(Voice& v, int from, int to, bool withResonance) noexcept
{
    const int count = to - from;
    if (count <= 0 || v.set == nullptr)
        return;
    const auto& set = *v.set;
    const std::int32_t p = v.position + from;
    if (! splitting)
    {
        for (int k = 0; k < mics; ++k)
        {
            const auto mic = static_cast<std::size_t>(k);
            if (mic < set.low.size())
                readKept(set.low[mic], p, componentA(k) + from, count);
            else
                std::fill_n(componentA(k) + from, count, 0.0f);
            if (mic < set.high.size())
                readKept(set.high[mic], p, componentB(k) + from, count);
            else
                std::fill_n(componentB(k) + from, count, 0.0f);
            if (withResonance)
            {
                if (mic < set.band.size())
                    readKept(set.band[mic], p, componentC(k) + from, count);
                else
                    std::fill_n(componentC(k) + from, count, 0.0f);
            }
        }
        return;
    }

    const float* inputs[maxMics] = {};
    for (int k = 0; k < mics; ++k)
    {
        const auto mic = static_cast<std::size_t>(k);
        float* read = area(0, k);
        const float* signal = read;
        if (v.readerCount > 0)
        {
            bool found = false;
            if (mic < set.channelSources.size())
            {
                const auto [reader, channel] = set.channelSources[mic];
                if (reader >= 0 && reader < v.readerCount &&
                    v.readers[static_cast<std::size_t>(reader)].sample().readHead != nullptr)
                {
                    signal = readerOutput(reader, std::clamp(channel, 0, 1));
                    found = true;
                }
            }
            if (! found)
                std::fill_n(read + from, count, 0.0f);
        }
        else if (mic < set.raw.size())
            readKept(set.raw[mic], p, read + from, count);
        else
            std::fill_n(read + from, count, 0.0f);
        inputs[k] = signal;
        if (unsplit[mic] != 0)
            std::copy(signal + from, signal + to, componentA(k) + from);
    }
    splitBands(v, withResonance, inputs, from, to);
}

void NaturalPlayer::retire(Voice& v) noexcept
{
    int kept = 0;
    for (int i = 0; i < v.eventCount; ++i)
    {
        const auto& e = v.events[static_cast<std::size_t>(i)];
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
    const bool resonanceOver = ! hasC || (v.muteCount == 0 && v.mutesDone >= 2);
    if (v.dampA >= 90.0f && v.dampB >= 90.0f && (v.masked || (v.eventCount == 0 && resonanceOver)))
        v.active = false;
}

void NaturalPlayer::renderVoice(Voice& v, float* const* out, int n) noexcept
{
    const int from = std::max(0, -v.position);
    const int avail = std::min(v.length - v.position, n);
    if (from < avail && v.fadeLeft != 0 && v.set != nullptr)
    {
        const bool fading = v.fadeLeft > 0;
        const int to = fading ? std::min(avail, from + v.fadeLeft) : avail;
        const int count = to - from;

        for (int r = 0; r < v.readerCount; ++r)
        {
            auto& reader = v.readers[static_cast<std::size_t>(r)];
            float* rows[2] = {readerOutput(r, 0) + from, readerOutput(r, 1) + from};
            if (reader.sample().readHead == nullptr)
            {
                std::fill_n(rows[0], count, 0.0f);
                std::fill_n(rows[1], count, 0.0f);
                continue;
            }
            reader.read(rows, count, readerScratch.data(), static_cast<std::int32_t>(readerScratch.size()));
        }

        const bool withC = resonanceBand && v.set->hasBand && ! (v.muteCount == 0 && v.mutesDone >= 2);
        fillSources(v, from, to, withC);

        float* temp = slot.buffers[1].data();
        for (int k = 0; k < mics; ++k)
        {
            const auto mic = static_cast<std::size_t>(k);
            const MicSettings& m = v.mics[mic];
            const bool shapes = v.shaped && ! m.plain();
            float* dest = shapes ? temp : out[k];
            if (shapes)
                std::fill(temp + from, temp + to, 0.0f);
            const bool hasB = unsplit[mic] == 0;
            const float e = scale[mic];

            int count2 = 0;
            for (int i = 0; i < v.eventCount; ++i)
            {
                const auto& event = v.events[static_cast<std::size_t>(i)];
                const std::int64_t begin = static_cast<std::int64_t>(event.position) - v.position;
                const std::int64_t finish = begin + (event.length >= 1 ? event.length : micRamp[mic]);
                for (const std::int64_t x : {begin, finish})
                    if (x > from && x < to && count2 < maxBreakpoints)
                        breakpoints[static_cast<std::size_t>(count2++)] = static_cast<int>(x);
            }
            std::sort(breakpoints.begin(), breakpoints.begin() + count2);
            breakpoints[static_cast<std::size_t>(count2++)] = to;

            const float* a = componentA(k);
            const float* b = componentB(k);
            int x0 = from;
            for (int i = 0; i < count2; ++i)
            {
                const int x1 = breakpoints[static_cast<std::size_t>(i)];
                if (x1 <= x0)
                    continue;
                const std::int64_t at = static_cast<std::int64_t>(x0) + v.position;
                const float a0 = dampingAt(v, 0, at, k), a1 = dampingAt(v, 0, at + 1, k);
                const float b0 = dampingAt(v, 1, at, k), b1 = dampingAt(v, 1, at + 1, k);
                if (hasB)
                {
                    const float gA = std::exp(-e * a0 * dbToExponent) * v.gain;
                    const float rA = std::exp(-(a1 - a0) * e * dbToExponent);
                    const float gB = std::exp(-e * b0 * dbToExponent) * v.gain;
                    const float rB = std::exp(-(b1 - b0) * e * dbToExponent);
                    if (fading)
                        mixGeometric2Fading(dest, a, b, x0, x1, gA, rA, gB, rB, v.fadeLeft, from);
                    else
                        mixGeometric2(dest, a, b, x0, x1, gA, rA, gB, rB);
                }
                else
                {
                    const float m0 = (a0 + b0) * 0.5f, m1 = (a1 + b1) * 0.5f;
                    const float g = std::exp(-e * m0 * dbToExponent) * v.gain;
                    const float r = std::exp(-(m1 - m0) * e * dbToExponent);
                    if (fading)
                        mixGeometricFading(dest, a, x0, x1, g, r, v.fadeLeft, from);
                    else
                        mixGeometric(dest, a, x0, x1, g, r);
                }
                x0 = x1;
            }
            if (withC && hasB)
                renderResonance(v, k, dest, from, to, fading ? v.fadeLeft : 0, e);

            if (shapes)
            {
                const double w = m.releaseOnNoteOff ? v.releasePosition : -1.0;
                const float atRelease = w >= 0.0 ? m.envelopeAt(static_cast<std::int64_t>(w), rate) : 0.0f;
                for (int j = from; j < to; ++j)
                    out[k][j] += temp[j] * m.gainAt(static_cast<std::int64_t>(v.position) + j, w, atRelease, rate);
            }
        }

        if (fading)
        {
            v.fadeLeft -= count;
            if (v.fadeLeft <= 0)
            {
                v.fadeLeft = 0;
                v.active = false;
            }
        }
        v.position += n;
        if (v.position >= v.length)
            v.active = false;
        if (v.active)
            retire(v);
    }
    else
    {
        v.position += n;
        if (v.position >= v.length || v.fadeLeft == 0)
            v.active = false;
    }
    if (! v.active)
        endVoice(v);
}

void NaturalPlayer::render(Engine& engine, PieceSound& sound, int start, int n) noexcept
{
    if (activeCount() == 0)
        return;
    const int k = std::min(mics, maxMics);
    float* out[maxMics] = {};
    for (int b = 0; b < n; b += blockSize)
    {
        const int length = std::min(blockSize, n - b);
        for (int i = 0; i < k; ++i)
        {
            out[i] = outputs.data() + static_cast<std::size_t>(i) * blockSize;
            std::fill_n(out[i], length, 0.0f);
        }
        if (maskThreshold > 0.0f)
            maskOlderVoices();
        for (auto* pool : {&slot.voices, &slot.fadingVoices})
            for (auto& v : *pool)
                if (v.active)
                    renderVoice(v, out, length);
        for (int i = 0; i < k; ++i)
            mixMicrophone(engine, sound, i, out[i], start + b, length);
    }
}

void NaturalPlayer::mixMicrophone(Engine& engine, PieceSound& sound, int microphone, float* x, int s, int n) noexcept
{
    const auto mic = static_cast<std::size_t>(microphone);
    const int stem = micList[mic].first;
    const int side = micList[mic].second;
    const int piece = sound.piece;
    if (piece < 0 || piece >= engine.pieceCount())
        return;
    const auto& kitPiece = engine.kitModel().pieces[static_cast<std::size_t>(piece)];
    const auto& mix = engine.mixState();
    const auto& pieceMix = mix.pieces[static_cast<std::size_t>(piece)];
    if (stem < 0 || stem >= static_cast<int>(kitPiece.stems.size()) || stem >= pieceMix.micCount)
        return;
    const bool stereoStem = kitPiece.stems[static_cast<std::size_t>(stem)].stereo;

    drums::EqFilterSet eq;
    if ((side == 0 || side == 1) && engine.readEq(piece, 0, stem, eq) && eq.count > 0)
        runChannelEq(eq, eqStates[mic].data(), x, n);

    const auto& micMix = mix.mics[static_cast<std::size_t>(pieceMix.firstMic + stem)];
    if (mic < sound.naturalScratch.size() && ! sound.naturalScratch[mic].empty())
    {
        auto& ring = sound.naturalScratch[mic];
        const auto size = static_cast<int>(ring.size());
        const int d =
            std::clamp(static_cast<int>(std::lround(
                           static_cast<double>(micMix.delayMs.load(std::memory_order_relaxed)) * 0.001 * rate)),
                       0, size - 1);
        int& w = delayWrite[mic];
        for (int j = 0; j < n; ++j)
        {
            ring[static_cast<std::size_t>(w)] = x[j];
            if (d > 0)
                x[j] = ring[static_cast<std::size_t>((w - d + size) % size)];
            w = (w + 1) % size;
        }
    }

    const auto& gains = engine.gains();
    const float sign =
        micMix.polarity.load(std::memory_order_relaxed) == pieceMix.polarity.load(std::memory_order_relaxed) ? 1.0f
                                                                                                             : -1.0f;
    const float l1 = micMix.levelDb.load(std::memory_order_relaxed);
    const float l2 = micMix.secondLevelDb.load(std::memory_order_relaxed);
    const int gainIndex = gains.mic(piece, stem);
    struct Row
    {
        int row;
        float g;
    };
    const Row rows[2] = {{gainIndex, sign * gainOfDb(l1)}, {gains.mics + piece, sign * gainOfDb(l1 + l2)}};
    for (const auto& row : rows)
    {
        float* meter[2] = {engine.meterInput(row.row, 0), engine.meterInput(row.row, 1)};
        if (meter[0] == nullptr || meter[1] == nullptr)
            continue;
        for (int c = 0; c < 2; ++c)
            if (! stereoStem || c == side)
                for (int j = 0; j < n; ++j)
                    meter[c][s + j] += x[j] * row.g;
    }

    for (int r = 0; r < engine.returnCount(); ++r)
    {
        const int send = gains.pieceSend(piece, r);
        if (gains.start[static_cast<std::size_t>(send)] == 0.0f && gains.slope[static_cast<std::size_t>(send)] == 0.0f)
            continue;
        for (int c = 0; c < 2; ++c)
            if (! stereoStem || c == side)
            {
                float* direct = engine.returnDirectSend(r, c);
                for (int j = 0; j < n; ++j)
                    direct[s + j] += gains.at(gainIndex, s + j) * x[j] * gains.at(send, s + j);
            }
    }

    const int b = micMix.bus;
    if (b < 0 || b >= engine.busCount())
        return;
    engine.markBusInput(b);
    if (engine.busIsStereo(b))
    {
        for (int c = 0; c < 2; ++c)
            if (! stereoStem || c == side)
            {
                float* bus = engine.busInput(b, c);
                for (int j = 0; j < n; ++j)
                    bus[s + j] += gains.at(gainIndex, s + j) * x[j];
            }
    }
    else
    {
        float* bus = engine.busInput(b, 0);
        const float half = stereoStem ? 0.5f : 1.0f;
        for (int j = 0; j < n; ++j)
            bus[s + j] += gains.at(gainIndex, s + j) * x[j] * half;
    }
}
} // namespace halvek::sampler
