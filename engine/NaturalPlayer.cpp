/*
 * Plays the takes of one slot and mixes them into the engine's meters, returns and buses. A
 * started voice keeps a place in its take that moves forward with each segment. For a segment,
 * every active voice gets its signal as a low and a high band, plus a resonance band where there
 * is one, and adds them with geometric gain ramps to one buffer per microphone. Each buffer then
 * runs through equalizer and delay on its way to the mixer. The voices live in the slot's two
 * pools, one for playing voices and one for stolen voices that fade out. The work buffers are
 * shared, so one voice is filled and mixed before the next.
 */
#include "engine/NaturalPlayer.h"

#include "engine/MixState.h"
#include "engine/RenderContext.h"
#include "engine/RenderKernels.h"
#include "kits/EqDesign.h"
#include "kits/KitModel.h"
#include "platform/WideLoops.h"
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

// count frames of kept audio from `first` into destination; what lies outside the audio is silence.
void readKept(const StoredAudio& audio, std::int32_t first, float* destination, int count) noexcept
{
    // A negative `first` gives silence for the whole request, even where its later frames would
    // lie inside the audio.
    int done = 0;
    if (first >= 0 && first < audio.frames)
    {
        // With 1000 frames kept, `first` 980 and count 64, 20 frames are read and the other 44
        // become zeros.
        done = std::min(count, audio.frames - first);
        audio.readFrames(first, done, destination);
    }
    std::fill(destination + done, destination + count, 0.0f);
}
} // namespace

// Filters n samples in place through the sections in series, each one taking the output of the one
// before. Every section keeps its last two inputs and outputs in four floats at `section *
// stride`, so a stride below 4 would make neighbouring sections overwrite each other. The state is
// carried from call to call, so a signal cut into segments filters as one.
void runChannelEq(const drums::EqFilterSet& set, float* states, float* x, int n, int stride) noexcept
{
    // The count is limited to the array's size, so a larger count in the set can't read past the
    // stages.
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
            // The input must be saved before x[j] is overwritten with the output below.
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

// Copies what rendering needs out of the slot and sizes the buffers here, so that rendering finds
// them ready. The lengths given in seconds become frames of at least 1: 0.015 s at 48000 is 720.
// The player refers to the slot and doesn't own it, so the slot must outlive it.
NaturalPlayer::NaturalPlayer(Slot& s, std::vector<std::pair<std::int32_t, std::int32_t>> microphones)
    : lookAhead(s.offsetFrames), levelWindow(s.compareFrames), dampingRamp(s.rampFrames), releaseRamp(s.cutFadeFrames),
      envelopeBlock(s.hopFrames), muteRamp(std::max(1, static_cast<int>(s.rate() * 0.015))),
      resonanceWindow(std::max(1, static_cast<int>(s.rate() * 0.02))), maskLength(s.spanFrames), maskAge(s.holdFrames),
      strengthA(s.settings().lowDampDb), strengthB(s.settings().highDampDb), secondHitDb(s.settings().secondHitDb),
      releaseDb(s.cutDb), maskThreshold(static_cast<float>(s.floorRatio)), rehitLimit(s.settings().hitLimit), slot(s),
      micList(std::move(microphones))
{
    const auto& settings = slot.settings();
    // The smallest of the three counts wins, so an index below `mics` is valid in the microphone
    // list, in the settings' channels and in the fixed arrays of a voice.
    mics = std::min({static_cast<int>(micList.size()), settings.channels, maxMics});
    rate = slot.rate();
    splitting = settings.playFromFiles;
    resonanceBand = settings.bandLowHz > 0.0f && settings.bandLowHz < settings.bandHighHz;
    // Zero means that a microphone has both bands. That holds for all of them when the takes are
    // kept as bands already.
    unsplit.assign(static_cast<std::size_t>(mics), 0);
    if (splitting)
    {
        // When bands are split while playing, a microphone starts as unsplit and gets its bands
        // only if it is an active channel and a lane is free. With 4 microphones and active
        // channels 0 and 2, `split` is {0, 2} and `unsplit` is {0, 1, 0, 1}.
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
    // Flattens at most two lowpass sections to five floats each, the layout that splitBands hands
    // to the filter kernel.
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
    // One block for each possible microphone; render finds microphone i at i * blockSize.
    outputs.assign(static_cast<std::size_t>(maxMics) * blockSize, 0.0f);
    eqStates.assign(static_cast<std::size_t>(mics), {});
    delayWrite.assign(static_cast<std::size_t>(mics), 0);
}

// ---- Voice start

bool NaturalPlayer::canPlay(int row, int column, float pitch) const noexcept
{
    // The same bounds are tested again in startVoice, which doesn't call this method.
    const auto& layers = slot.layers();
    if (row < 0 || row >= static_cast<int>(layers.size()))
        return false;
    const auto& layer = layers[static_cast<std::size_t>(row)];
    if (column < 0 || column >= static_cast<int>(layer.size()))
        return false;
    const auto& set = *layer[static_cast<std::size_t>(column)];
    // Kept bands are read frame by frame without resampling, so they can play only at their own
    // pitch.
    if (! splitting)
        return pitch == 1.0f && ! set.low.empty();
    // Files go through a resampling reader and so take other pitches; kept raw audio, below, plays
    // only at pitch 1.
    if (! set.files.empty())
        return true;
    return pitch == 1.0f && ! set.raw.empty();
}

// Sets up a voice for the take at row and column, to start `offset` frames into the coming
// segment. It resets the fields by hand, because the slot it gets may still hold the values of an
// earlier voice. An index out of range returns before a voice is taken, so a bad request never
// steals a playing one.
void NaturalPlayer::startVoice(int offset, int row, int column, float gain, const MicSettings* settings, float pitch,
                               int tag) noexcept
{
    const auto& layers = slot.layers();
    if (row < 0 || row >= static_cast<int>(layers.size()))
        return;
    const auto& layer = layers[static_cast<std::size_t>(row)];
    if (column < 0 || column >= static_cast<int>(layer.size()))
        return;
    // The voice keeps a plain pointer while the layer owns the take, so the layers must stay in
    // place as long as a voice plays.
    const Slot::Prepared* set = layer[static_cast<std::size_t>(column)].get();
    Voice& v = takeVoiceSlot();

    // Without files the pitch stays 1 whatever was asked for.
    const int streamCount = std::min(static_cast<int>(set->files.size()), Voice::maxReaders);
    float p = 1.0f;
    if (streamCount > 0 && pitch != 1.0f)
    {
        double fastest = 0.0;
        for (int i = 0; i < streamCount; ++i)
            fastest = std::max(fastest, set->files[static_cast<std::size_t>(i)].ratio);
        // Lowers the pitch so that the fastest file moves at most 4 of its frames per output
        // frame. With a largest ratio of 2 and a pitch of 3, the limit 4 / 2 makes it 2. All files
        // share the one pitch, which keeps the microphones in step.
        p = fastest > 0.0 ? static_cast<float>(std::min(static_cast<double>(pitch), 4.0 / fastest)) : pitch;
        // Written as a negation so that it catches NaN as well as zero and negative pitches.
        if (! (p > 0.0f))
            p = 1.0f;
    }

    v.set = set;
    v.pitch = p;
    // A higher pitch uses up the take sooner: 1000 frames at pitch 1.5 last 667, rounded up so
    // that the end isn't cut.
    v.length = p == 1.0f ? set->lengthFrames
                         : static_cast<std::int32_t>(std::ceil(static_cast<double>(set->lengthFrames) / p));
    if (resonanceBand)
    {
        // At pitch 1 the slot's own filter is copied. Otherwise the band moves with the pitch, so
        // 80 to 160 Hz at pitch 1.5 is designed as 120 to 240 Hz.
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
            // One microphone that isn't plain marks the whole voice; renderVoice then looks at
            // each microphone.
            v.shaped = v.shaped || ! settings[k].plain();
        }

    v.gain = gain;
    v.dampA = v.dampB = 0.0f;
    // A negative position counts the frames until the voice sounds. An offset of 37 gives -37, and
    // renderVoice then starts at index 37 of the segment.
    v.position = -offset;
    v.prefetchedTo = 0;
    v.eventCount = 0;
    v.muteCount = v.mutesDone = 0;
    // -1 means no fade, a positive value is the number of frames left to fade, and 0 is a finished
    // fade, which is not rendered.
    v.fadeLeft = -1;
    v.active = true;
    v.masked = false;
    v.released = false;
    v.tag = tag;
    // Negative means not released; releaseTag sets it only while it is negative.
    v.releasePosition = -1.0;
    v.crossoverState.fill(0.0f);
    v.bandPassState.fill(0.0f);
    v.rehits = v.rehitsSeen = 0;

    DiskStreamer* streamer = slot.streams;
    v.readerCount = streamCount;
    for (int i = 0; i < streamCount; ++i)
    {
        const auto& ref = set->files[static_cast<std::size_t>(i)];
        // Set before the checks below, so that a file without a stream leaves no old index for
        // closeStreams to close.
        v.streams[static_cast<std::size_t>(i)] = -1;
        auto& reader = v.readers[static_cast<std::size_t>(i)];
        // A file of more than two channels stays silent, as in the sample voices.
        if (ref.sample == nullptr || ref.sample->channels.empty() || ref.sample->channels.size() > 2)
        {
            reader = SampleReader{};
            continue;
        }
        const double step = static_cast<double>(p) * ref.ratio;
        // The table is chosen for the final step, pitch included, since the one stored with the
        // take can't know the pitch.
        const SincTable* table = slot.chooser ? slot.chooser(step) : ref.table;
        const ReadableSample readable = ReadableSample::of(*ref.sample);
        StreamSlot* stream = nullptr;
        // A file that fits wholly in its head needs no stream and claims no slot.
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

    // Only kept bands have band streams; when splitting, the files' own streams above do this
    // work.
    if (! splitting)
        openBandStreams(v);

    std::fill(v.boost.begin(), v.boost.end(), 0.0f);
    // Both levels are taken `lookAhead` frames into the take, once the take, its pitch and its
    // readers are in place.
    v.levelA = bandLevel(v, 0, lookAhead);
    v.levelB = bandLevel(v, 1, lookAhead);
    restrike(v, offset);
    if (resonanceBand)
        prepareResonance(v, offset);
}

// Returns a voice slot that is free to fill. If all are busy, the voice furthest into its take is
// moved to the fading pool, where it fades out over `stealFade` frames, and its old slot is handed
// out. The caller must set every field it relies on, because the returned slot is not cleared.
NaturalPlayer::Voice& NaturalPlayer::takeVoiceSlot() noexcept
{
    auto& pool = slot.voices;
    for (auto& v : pool)
        if (! v.active)
            return v;

    // On equal positions the earlier slot in the pool is taken.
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
        // With the fading pool full as well, the voice with the fewest fade frames left is
        // dropped, since it is the closest to silence.
        target = &fading.front();
        for (auto& f : fading)
            if (f.fadeLeft < target->fadeLeft)
                target = &f;
        // Must come before the copy below, which overwrites the stream indices; without them the
        // streams could not be closed any more.
        closeStreams(*target);
    }

    // The copy keeps its own boost storage: both vectors step aside so that the assignment copies no heap.
    std::vector<float> targetBoost = std::move(target->boost);
    std::vector<float> victimBoost = std::move(victim->boost);
    *target = *victim;
    target->boost = std::move(targetBoost);
    victim->boost = std::move(victimBoost);
    // Cleared first, so that entries beyond the shorter of the two sizes hold zero and not values
    // of the voice that was there before.
    std::fill(target->boost.begin(), target->boost.end(), 0.0f);
    std::copy_n(victim->boost.begin(), std::min(victim->boost.size(), target->boost.size()), target->boost.begin());
    target->masked = false;
    target->levelA = target->levelB = 0.0f;
    target->rehits = target->rehitsSeen = 0;
    target->fadeLeft = stealFade;
    target->active = true;

    // The streams now belong to the copy.
    victim->streams.fill(-1);
    // Were the indices left here as well, ending the next voice in this slot would close streams
    // the fading copy still reads.
    victim->bandStreams.fill(-1);
    victim->readerCount = 0;
    victim->active = false;
    return *victim;
}

// Closes the file and band streams of a voice and resets its readers. Each index becomes -1 once
// handled, so a second call closes nothing twice.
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
    for (auto& index : voice.bandStreams)
    {
        if (index >= 0 && slot.streams != nullptr)
            slot.streams->close(index);
        index = -1;
    }
}

// Opens the streams that go on where the kept heads of the bands end. Microphone k has two
// entries: 2k holds low and high together as two channels, 2k + 1 holds the resonance band alone.
// An entry that can't be opened stays -1, and readBand then gives silence after the head.
void NaturalPlayer::openBandStreams(Voice& v) noexcept
{
    v.bandStreams.fill(-1);
    DiskStreamer* streamer = slot.streams;
    const auto& set = *v.set;
    if (streamer == nullptr || set.spill == nullptr)
        return;
    const auto streamed = std::min(static_cast<std::size_t>(mics), set.spillFrames.size());
    for (std::size_t k = 0; k < streamed; ++k)
        for (std::size_t part = 0; part < 2; ++part)
        {
            // The band plays only with the resonance.
            const auto& heads = part == 0 ? set.low : set.band;
            // A negative offset marks a part that has no spilled audio.
            const std::int64_t offset = set.spillOffsets[2 * k + part];
            if (offset < 0 || k >= heads.size() || (part == 1 && ! resonanceBand))
                continue;
            const std::int32_t index = streamer->claimSlot();
            if (index >= 0 && streamer->openSpilled(index, set.spill, offset, part == 0 ? 2 : 1, heads[k].frames,
                                                    set.spillFrames[k], part == 0 ? 2 : 1))
                v.bandStreams[2 * k + part] = index;
        }
}

// Reads a band across the border between its head in memory and its stream, and fills what neither
// gives with zeros. With a head of 4096 frames, `first` 4080 and count 64, 16 frames come from the
// head and 48 from the ring, starting at frame 4096.
void NaturalPlayer::readBand(const Voice& v, const StoredAudio& head, std::size_t mic, int band, std::int32_t first,
                             float* destination, int count) noexcept
{
    const auto& set = *v.set;
    if (set.spill == nullptr || mic >= set.spillFrames.size())
        return readKept(head, first, destination, count);
    const std::int32_t frames = set.spillFrames[mic];
    int done = 0;
    if (first >= 0 && first < frames)
    {
        if (first < head.frames)
        {
            done = std::min(count, head.frames - first);
            head.readFrames(first, done, destination);
        }
        // Limited by the band's full length too, so the ring isn't asked for frames past the end
        // of the take.
        const int rest = std::min(count, frames - first) - done;
        const std::int32_t index = v.bandStreams[2 * mic + (band == 2 ? 1 : 0)];
        if (rest > 0 && index >= 0)
        {
            // Low and high are channels 0 and 1 of one stream; the resonance band is channel 0 of
            // its own.
            slot.streams->readRing(slot.streams->slot(index), band == 2 ? 0 : band, first + done, rest,
                                   destination + done);
            done += rest;
        }
    }
    std::fill(destination + done, destination + count, 0.0f);
}

// ---- Rendering

int NaturalPlayer::activeCount() const noexcept
{
    // Fading copies count too, so render goes on until the last of them has ended.
    int count = 0;
    for (const auto* pool : {&slot.voices, &slot.fadingVoices})
        for (const auto& v : *pool)
            count += v.active ? 1 : 0;
    return count;
}

// Notes the place in the take where the release begins. A voice that hasn't sounded yet has a
// negative position, which would read as not released, so it is stored as 0. A second release of
// the same tag changes nothing. In renderVoice the place matters only to microphones with
// `releaseOnNoteOff`.
void NaturalPlayer::releaseTag(int tag) noexcept
{
    for (auto* pool : {&slot.voices, &slot.fadingVoices})
        for (auto& v : *pool)
            if (v.active && v.tag == tag && v.releasePosition < 0.0)
                v.releasePosition = std::max(0, v.position);
}

// Ends all voices at once without a fade, so a sounding voice is cut off hard.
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

// Puts the signals of this voice for indexes `from` to `to` where the mixing loops expect them.
// Kept bands are copied from memory and streams; otherwise each microphone's full signal is found
// first and then split. The areas are shared by all voices, so the result lasts only until the
// next voice is filled.
void NaturalPlayer::fillSources(Voice& v, int from, int to, bool withResonance) noexcept
{
    const int count = to - from;
    if (count <= 0 || v.set == nullptr)
        return;
    const auto& set = *v.set;
    // The caller starts at -position for a voice that begins inside the segment, so p is never
    // negative here.
    const std::int32_t p = v.position + from;
    if (! splitting)
    {
        // The kept bands are too large for the caches and a voice reads up to 3 x 16 of them side by side: as a
        // band's frames of this segment are read, those of the next segment are asked for, so that they arrive
        // while the rest renders, the requests spread over the segment's work. Frames an earlier segment asked for
        // are not asked for again.
        const std::int32_t ahead = p + count + blockSize;
        // If frames up to 1500 were asked for, p is 1000 and `ahead` is 1700, only 1500 to 1700
        // are requested now. A mark that has fallen behind p is moved up to p.
        const std::int32_t asked = std::clamp(v.prefetchedTo, p, ahead);
        v.prefetchedTo = ahead;
        const auto read = [&](const std::vector<StoredAudio>& bands, std::size_t mic, int band, float* component)
        {
            if (mic < bands.size())
            {
                readBand(v, bands[mic], mic, band, p, component + from, count);
                bands[mic].prefetch(asked, ahead - asked);
            }
            else
                std::fill_n(component + from, count, 0.0f);
        };
        // The streams of the bands read ahead of the voice's place, the band's too while the resonance rests.
        if (set.spill != nullptr && p > 0)
            for (const auto index : v.bandStreams)
                if (index >= 0)
                {
                    auto& stream = slot.streams->slot(index);
                    // The mark only moves forward: frames before it are behind the voice and no
                    // longer needed.
                    if (p > stream.neededFrom.load(std::memory_order_relaxed))
                        stream.neededFrom.store(p, std::memory_order_release);
                }
        for (int k = 0; k < mics; ++k)
        {
            const auto mic = static_cast<std::size_t>(k);
            read(set.low, mic, 0, componentA(k));
            read(set.high, mic, 1, componentB(k));
            // Without resonance this area keeps old data, so the caller must not mix it;
            // renderVoice uses the same flag for both.
            if (withResonance)
                read(set.band, mic, 2, componentC(k));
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
                // Each microphone names the reader and the channel that carry it, so several
                // microphones can share one file.
                const auto [reader, channel] = set.channelSources[mic];
                if (reader >= 0 && reader < v.readerCount &&
                    v.readers[static_cast<std::size_t>(reader)].sample().readHead != nullptr)
                {
                    // Points straight at the reader's output without a copy. It was written from
                    // index `from` on, so the indexes agree.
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
        // A microphone outside the split mixes its signal where it lies, for the voice's frames of this segment.
        plainSignal[mic] = unsplit[mic] != 0 ? signal : nullptr;
    }
    splitBands(v, withResonance, inputs, from, to);
}

// Cuts the segment where a damping event of the voice begins or finishes, writes the sorted ends
// of the runs and returns their count. With position 1000, a segment from 0 to 256 and an event at
// 1100 of length 50, the ends are 100, 150 and 256. `runFrom` gets the voice sample where the
// first run really began.
int NaturalPlayer::gainRuns(const Voice& v, int microphone, int from, int to, SegmentEdges edges, int* ends,
                            std::int64_t& runFrom) const noexcept
{
    const auto ramp = micRamp[static_cast<std::size_t>(microphone)];
    int count = 0;
    for (int i = 0; i < v.eventCount; ++i)
    {
        const auto& event = v.events[static_cast<std::size_t>(i)];
        const std::int64_t begin = static_cast<std::int64_t>(event.position) - v.position;
        // An event without a length of its own lasts the microphone's ramp, so microphones may get
        // different runs from the same events.
        const std::int64_t finish = begin + (event.length >= 1 ? event.length : ramp);
        for (const std::int64_t x : {begin, finish})
            if (x > from && x < to && count < maxBreakpoints)
                ends[count++] = static_cast<int>(x);
    }
    std::sort(ends, ends + count);
    // Comes on top of the limit tested above, so `ends` needs room for maxBreakpoints + 1 values.
    ends[count++] = to;

    // A gain run starts at a fixed segment start or at a breakpoint of the voice; a segment that starts between
    // them (a boundary of the host's blocks) goes on with the run it falls into.
    runFrom = static_cast<std::int64_t>(from) + v.position;
    if (! edges.fixedStart)
    {
        // Finds the latest breakpoint at or before the segment's start. With runStart 1000,
        // breakpoints 1100 and 1150 and a segment starting at 1120, the run began at 1100.
        runFrom = v.runStart;
        for (int i = 0; i < v.eventCount; ++i)
        {
            const auto& event = v.events[static_cast<std::size_t>(i)];
            const std::int64_t begin = event.position;
            const std::int64_t finish = begin + (event.length >= 1 ? event.length : ramp);
            for (const std::int64_t x : {begin, finish})
                if (x <= static_cast<std::int64_t>(from) + v.position && x > runFrom)
                    runFrom = x;
        }
    }
    return count;
}

// Turns the damping of both bands at `at` into a start gain and a factor per sample. With damping
// 6, then 6.5 one sample later, and scale 0.5, the gain starts at exp(-3 * dbToExponent) and is
// multiplied by exp(-0.25 * dbToExponent) per sample. One factor fits a whole run only while the
// damping moves in a straight line, which is why runs end at event borders.
BandMix NaturalPlayer::bandMix(const Voice& v, int microphone, std::int64_t at, float* out) noexcept
{
    const float e = scale[static_cast<std::size_t>(microphone)];
    const float a0 = dampingAt(v, 0, at, microphone), a1 = dampingAt(v, 0, at + 1, microphone);
    const float b0 = dampingAt(v, 1, at, microphone), b1 = dampingAt(v, 1, at + 1, microphone);
    return {out,
            componentA(microphone),
            componentB(microphone),
            std::exp(-e * a0 * dbToExponent) * v.gain,
            std::exp(-(a1 - a0) * e * dbToExponent),
            std::exp(-e * b0 * dbToExponent) * v.gain,
            std::exp(-(b1 - b0) * e * dbToExponent)};
}

// Adds one voice to the microphone buffers and moves it on by n frames. The order is fixed: the
// files are read, the bands are filled from them, and then each microphone is mixed. A voice that
// starts later than this segment only has its position moved.
void NaturalPlayer::renderVoice(Voice& v, const ReadWork& work, float* const* out, int n, SegmentEdges edges) noexcept
{
    // First index at which the voice sounds: 37 for position -37, 0 for a voice already playing.
    const int from = std::max(0, -v.position);
    if (edges.fixedStart)
        v.runStart = v.position + from;
    // Index where the take runs out: 20 at position 980 of a take of 1000 frames, if n is larger.
    const int avail = std::min(v.length - v.position, n);
    if (from < avail && v.fadeLeft != 0 && v.set != nullptr)
    {
        const bool fading = v.fadeLeft > 0;
        // A fade may end inside the segment; nothing is mixed after it.
        const int to = fading ? std::min(avail, from + v.fadeLeft) : avail;
        const int count = to - from;

        // The take's files read together: at one position, ratio and table, each group of frames is made for every
        // channel of every file while its kernels are at hand, the very frames each file's read alone makes.
        SampleReader* readers[Voice::maxReaders];
        float* rows[Voice::maxReaders][2];
        float* const* destinations[Voice::maxReaders];
        std::int32_t made[Voice::maxReaders];
        int reading = 0;
        for (int r = 0; r < v.readerCount; ++r)
        {
            auto& reader = v.readers[static_cast<std::size_t>(r)];
            float* const out0 = readerOutput(r, 0) + from;
            float* const out1 = readerOutput(r, 1) + from;
            // A reader without audio is kept out of the joint read, but its rows must be cleared,
            // as they may hold another voice's samples.
            if (reader.sample().readHead == nullptr)
            {
                std::fill_n(out0, count, 0.0f);
                std::fill_n(out1, count, 0.0f);
                continue;
            }
            rows[reading][0] = out0;
            rows[reading][1] = out1;
            destinations[reading] = rows[reading];
            readers[reading++] = &reader;
        }
        SampleReader::readInStep(readers, destinations, reading, count, work.scratch, work.scratchFloats, work.kernels,
                                 made);

        // The resonance is left out for takes without that band, and once `mutesDone` has reached
        // 2 with `muteCount` at 0. That also saves reading or filtering it.
        const bool withC = resonanceBand && v.set->hasBand && ! (v.muteCount == 0 && v.mutesDone >= 2);
        fillSources(v, from, to, withC);

        float* temp = slot.buffers[1].data();
        const int fadeLeft = fading ? v.fadeLeft : 0;
        for (int k = 0; k < mics; ++k)
        {
            const auto mic = static_cast<std::size_t>(k);
            const MicSettings& m = v.mics[mic];
            // A shaped microphone is mixed into a buffer of its own first, because its envelope
            // must act on this voice alone and not on what others have already added to `out`.
            const bool shapes = v.shaped && ! m.plain();
            float* dest = shapes ? temp : out[k];
            if (shapes)
                std::fill(temp + from, temp + to, 0.0f);
            const bool hasB = unsplit[mic] == 0;
            std::int64_t runFrom = 0;
            const int runs = gainRuns(v, k, from, to, edges, breakpoints.data(), runFrom);
            // Calls mixRun(x0, x1, at, phase) for each run [x0, x1) of the segment, with the voice sample `at` where
            // the run started and the samples it has played before x0.
            const auto eachRun = [&](auto&& mixRun)
            {
                int x0 = from;
                for (int i = 0; i < runs; ++i)
                {
                    const int x1 = breakpoints[static_cast<std::size_t>(i)];
                    // Two events may share a breakpoint, which leaves an empty run.
                    if (x1 <= x0)
                        continue;
                    const std::int64_t start = static_cast<std::int64_t>(x0) + v.position;
                    // Only the first run can have begun before this segment. If it began at 1100
                    // and the segment starts at 1120, the phase is 20 and the ramp goes on as if
                    // it had not been cut.
                    const std::int64_t at = x0 == from ? runFrom : start;
                    mixRun(x0, x1, at, static_cast<int>(start - at));
                    x0 = x1;
                }
            };

            // The next microphone is mixed beside this one where its runs are the same.
            const int k2 = k + 1;
            if (hasB && ! shapes && k2 < mics && unsplit[static_cast<std::size_t>(k2)] == 0 &&
                ! (v.shaped && ! v.mics[static_cast<std::size_t>(k2)].plain()))
            {
                std::int64_t runFrom2 = 0;
                const int runs2 = gainRuns(v, k2, from, to, edges, pairBreakpoints.data(), runFrom2);
                // The ramp lengths can differ between microphones, so equal runs must be checked
                // before one loop may serve both.
                if (runs2 == runs && runFrom2 == runFrom &&
                    std::equal(breakpoints.begin(), breakpoints.begin() + runs, pairBreakpoints.begin()))
                {
                    eachRun(
                        [&](int x0, int x1, std::int64_t at, int phase)
                        {
                            const BandMix first = bandMix(v, k, at, out[k]), second = bandMix(v, k2, at, out[k2]);
                            if (fading)
                                mixGeometric2PairFading(first, second, x0, x1, v.fadeLeft, from, phase);
                            else
                                mixGeometric2Pair(first, second, x0, x1, phase);
                        });
                    if (withC)
                    {
                        renderResonance(v, k, out[k], from, to, fadeLeft, scale[mic]);
                        renderResonance(v, k2, out[k2], from, to, fadeLeft, scale[static_cast<std::size_t>(k2)]);
                    }
                    // Together with the loop's own step this skips the partner, which would
                    // otherwise be mixed twice.
                    ++k;
                    continue;
                }
            }

            const float e = scale[mic];
            const float* a = plainSignal[mic] != nullptr ? plainSignal[mic] : componentA(k);
            eachRun(
                [&](int x0, int x1, std::int64_t at, int phase)
                {
                    if (hasB)
                    {
                        const BandMix g = bandMix(v, k, at, dest);
                        if (fading)
                            mixGeometric2Fading(dest, g.a, g.b, x0, x1, g.gainA, g.ratioA, g.gainB, g.ratioB,
                                                v.fadeLeft, from, phase);
                        else
                            mixGeometric2(dest, g.a, g.b, x0, x1, g.gainA, g.ratioA, g.gainB, g.ratioB, phase);
                    }
                    else
                    {
                        const float a0 = dampingAt(v, 0, at, k), a1 = dampingAt(v, 0, at + 1, k);
                        const float b0 = dampingAt(v, 1, at, k), b1 = dampingAt(v, 1, at + 1, k);
                        // With just one signal for both bands, the mean damping is used: 4 for the
                        // low band and 10 for the high band give 7.
                        const float m0 = (a0 + b0) * 0.5f, m1 = (a1 + b1) * 0.5f;
                        const float g = std::exp(-e * m0 * dbToExponent) * v.gain;
                        const float r = std::exp(-(m1 - m0) * e * dbToExponent);
                        if (fading)
                            mixGeometricFading(dest, a, x0, x1, g, r, v.fadeLeft, from, phase);
                        else
                            mixGeometric(dest, a, x0, x1, g, r, phase);
                    }
                });
            // Unsplit microphones have no resonance band in their area, so they are left out.
            if (withC && hasB)
                renderResonance(v, k, dest, from, to, fadeLeft, e);

            if (shapes)
            {
                const double w = m.releaseOnNoteOff ? v.releasePosition : -1.0;
                // The envelope's value at the moment of release is worked out once per segment and
                // handed to gainAt for each frame.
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
        // Moves by the whole segment, not by the frames mixed: from -37, a segment of 64 leads to
        // 27, exactly the frames that have sounded.
        v.position += n;
        if (v.position >= v.length)
            v.active = false;
        // Voices are retired only at fixed segment ends, so the host's block sizes don't decide
        // when one stops.
        if (v.active && edges.fixedEnd)
            retire(v);
    }
    else
    {
        // For a voice still waiting, only time passes: -100 becomes -36 after 64 frames.
        v.position += n;
        if (v.position >= v.length || v.fadeLeft == 0)
            v.active = false;
    }
    // The streams go back as soon as the voice ends, so that new voices can claim them.
    if (! v.active)
        endVoice(v);
}

// Gathers the split microphones into neighbouring lanes and filters them in one call. The filter
// states belong to the voice and go by lane, so the order of `split` must not change while a voice
// plays.
void NaturalPlayer::splitBands(Voice& voice, bool hasResonance, const float* const* inputs, int start, int end) noexcept
{
    const int count = std::min(static_cast<int>(split.size()), Voice::maxSplit);
    if (start >= end || count == 0)
        return;
    // Four sections of five coefficients.
    float bandPass[20];
    for (int s = 0; s < 4; ++s)
    {
        const auto& q = voice.bandPass[static_cast<std::size_t>(s)];
        bandPass[s * 5 + 0] = static_cast<float>(q.b0);
        bandPass[s * 5 + 1] = static_cast<float>(q.b1);
        bandPass[s * 5 + 2] = static_cast<float>(q.b2);
        bandPass[s * 5 + 3] = static_cast<float>(q.a1);
        bandPass[s * 5 + 4] = static_cast<float>(q.a2);
    }
    const float* in[Voice::maxSplit] = {};
    float* a[Voice::maxSplit] = {};
    float* b[Voice::maxSplit] = {};
    float* c[Voice::maxSplit] = {};
    for (int l = 0; l < count; ++l)
    {
        const int mic = split[static_cast<std::size_t>(l)];
        in[l] = inputs[mic];
        a[l] = componentA(mic);
        b[l] = componentB(mic);
        c[l] = componentC(mic);
    }
    splitBandLanes(crossover.data(), hasResonance ? bandPass : nullptr, voice.crossoverState.data(),
                   voice.bandPassState.data(), count, in, a, b, c, start, end);
}

// Makes the retire decision of a fixed segment end for voices that are under way. Voices that
// haven't started, have run out or have finished fading are passed over.
void NaturalPlayer::reachFixedPoint() noexcept
{
    for (auto* pool : {&slot.voices, &slot.fadingVoices})
        for (auto& v : *pool)
            if (v.active && v.set != nullptr && v.fadeLeft != 0 && v.position > 0 && v.position < v.length)
            {
                retire(v);
                if (! v.active)
                    endVoice(v);
            }
}

// Sends the finished sum of one microphone on: equalizer and delay change x in place, then x is
// added to meters, returns and bus. x is indexed from 0, while the context's buffers are indexed
// from s. A microphone whose piece or stem doesn't exist in the kit or the mix is dropped.
HALVEK_WIDE_LOOPS void NaturalPlayer::mixMicrophone(RenderContext& context, PieceSound& sound, int microphone, float* x,
                                                    int s, int n) noexcept
{
    const auto mic = static_cast<std::size_t>(microphone);
    const int stem = micList[mic].first;
    const int side = micList[mic].second;
    const int piece = sound.piece;
    if (piece < 0 || piece >= context.pieceCount())
        return;
    const auto& kitPiece = context.kit().pieces[static_cast<std::size_t>(piece)];
    const auto& mix = context.mixState();
    const auto& pieceMix = mix.pieces[static_cast<std::size_t>(piece)];
    if (stem < 0 || stem >= static_cast<int>(kitPiece.stems.size()) || stem >= pieceMix.micCount)
        return;
    // A stereo stem has one microphone per side, and each feeds only its own side. A mono stem
    // feeds both.
    const bool stereoStem = kitPiece.stems[static_cast<std::size_t>(stem)].stereo;

    drums::EqFilterSet eq;
    // Both sides of a stem share the equalizer settings, but each microphone has its own filter
    // state.
    if ((side == 0 || side == 1) && context.readEq(piece, 0, stem, eq) && eq.count > 0)
        runChannelEq(eq, eqStates[mic].data(), x, n);

    const auto& micMix = mix.mics[static_cast<std::size_t>(pieceMix.firstMic + stem)];
    if (mic < sound.naturalScratch.size() && ! sound.naturalScratch[mic].empty())
    {
        float* ring = sound.naturalScratch[mic].data();
        const auto size = static_cast<int>(sound.naturalScratch[mic].size());
        // 2.5 ms at 48000 gives 120 frames. The limit is size - 1 because the newest sample
        // already takes up one place in the ring.
        const int d =
            std::clamp(static_cast<int>(std::lround(
                           static_cast<double>(micMix.delayMs.load(std::memory_order_relaxed)) * 0.001 * rate)),
                       0, size - 1);
        int w = delayWrite[mic];
        if (d > 0)
            for (int j = 0; j < n; ++j)
            {
                ring[w] = x[j];
                // Wraps backwards: with size 1000, w 10 and d 120 the read place is 890.
                const int r = w >= d ? w - d : w - d + size;
                x[j] = ring[r];
                if (++w == size)
                    w = 0;
            }
        else
            // Without a delay the ring only keeps the signal for a delay set later: two copies at most.
            for (int j = 0; j < n;)
            {
                const int run = std::min(n - j, size - w);
                std::copy_n(x + j, run, ring + w);
                j += run;
                w += run;
                if (w == size)
                    w = 0;
            }
        // The write place outlives the call, so the delay runs on across segments.
        delayWrite[mic] = w;
    }

    const auto& gains = context.gains();
    // Equal polarity settings of microphone and piece cancel out, so the sign turns negative only
    // when they differ.
    const float sign =
        micMix.polarity.load(std::memory_order_relaxed) == pieceMix.polarity.load(std::memory_order_relaxed) ? 1.0f
                                                                                                             : -1.0f;
    const float l1 = micMix.levelDb.load(std::memory_order_relaxed);
    const float l2 = micMix.secondLevelDb.load(std::memory_order_relaxed);
    const int gainIndex = gains.mic(piece, stem);
    const auto stemGain = gains.ramp(gainIndex);
    struct Row
    {
        int row;
        float g;
    };
    // The first row meters the microphone at its own level, the second adds it to the piece's
    // meter with both levels. Levels of -6 and -3 dB meter at -6 and -9 dB.
    const Row rows[2] = {{gainIndex, sign * gainOfDb(l1)}, {gains.mics + piece, sign * gainOfDb(l1 + l2)}};
    for (const auto& row : rows)
    {
        float* meter[2] = {context.meterInput(row.row, 0), context.meterInput(row.row, 1)};
        if (meter[0] == nullptr || meter[1] == nullptr)
            continue;
        for (int c = 0; c < 2; ++c)
            if (! stereoStem || c == side)
                for (int j = 0; j < n; ++j)
                    meter[c][s + j] += x[j] * row.g;
    }

    for (int r = 0; r < context.returnCount(); ++r)
    {
        const int send = gains.pieceSend(piece, r);
        // A send that starts at zero and stays there adds nothing. One that starts at zero with a
        // slope is fading in and must be mixed.
        if (gains.start[static_cast<std::size_t>(send)] == 0.0f && gains.slope[static_cast<std::size_t>(send)] == 0.0f)
            continue;
        const auto sendGain = gains.ramp(send);
        for (int c = 0; c < 2; ++c)
            if (! stereoStem || c == side)
            {
                float* direct = context.returnDirectSend(r, c);
                for (int j = 0; j < n; ++j)
                    direct[s + j] += stemGain.at(s + j) * x[j] * sendGain.at(s + j);
            }
    }

    const int b = micMix.bus;
    if (b < 0 || b >= context.busCount())
        return;
    context.markBusInput(b);
    if (context.busIsStereo(b))
    {
        for (int c = 0; c < 2; ++c)
            if (! stereoStem || c == side)
            {
                float* bus = context.busInput(b, c);
                for (int j = 0; j < n; ++j)
                    bus[s + j] += stemGain.at(s + j) * x[j];
            }
    }
    else
    {
        float* bus = context.busInput(b, 0);
        // On a mono bus both sides of a stereo stem land in the same buffer, so each counts half:
        // 0.8 and 0.4 give 0.6.
        const float half = stereoStem ? 0.5f : 1.0f;
        for (int j = 0; j < n; ++j)
            bus[s + j] += stemGain.at(s + j) * x[j] * half;
    }
}

// Renders one segment for all voices. They are summed per microphone first, so equalizer and delay
// run once per microphone, however many voices play.
void NaturalPlayer::render(RenderContext& context, PieceSound& sound, int start, int n, const ReadWork& work,
                           SegmentEdges edges) noexcept
{
    if (n <= 0 || activeCount() == 0)
        return;
    // A segment lies inside one chunk of the engine, which is never longer than a rendering block.
    const int length = std::min(blockSize, n);
    const int k = std::min(mics, maxMics);
    float* out[maxMics] = {};
    for (int i = 0; i < k; ++i)
    {
        out[i] = outputs.data() + static_cast<std::size_t>(i) * blockSize;
        // The mixing below adds to these buffers, so they must start at zero.
        std::fill_n(out[i], length, 0.0f);
    }
    // Done before any voice is rendered and only at fixed starts, so that it doesn't depend on how
    // the host cuts its blocks.
    if (maskThreshold > 0.0f && edges.fixedStart)
        maskOlderVoices();
    for (auto* pool : {&slot.voices, &slot.fadingVoices})
        for (auto& v : *pool)
            if (v.active)
                renderVoice(v, work, out, length, edges);
    for (int i = 0; i < k; ++i)
        mixMicrophone(context, sound, i, out[i], start, length);
}
} // namespace halvek::sampler
