/*
 * Turns takes into immutable records of their band energies and sound, and sets up the frame
 * counts, voices and work lists used to play them. Audio is split into bands, summed into running
 * energies, encoded as decay facts and then binned per hop; takes that come as facts join at the
 * binning step. The sound is kept as file references, whole signals, or split bands whose tails
 * may go to a spill file. Measuring reads the slot's derived values, so the slot is constructed
 * first, and setting the layers ends by resetting the voices to fit the longest take.
 */
#include "engine/NaturalSlot.h"

#include "engine/MeasuringWork.h"
#include "platform/WideLoops.h"

#include "sampler/BlockDecoder.h"
#include "sampler/DiskStreamer.h"
#include "sampler/SampleData.h"
#include "sampler/SpillFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvek::sampler
{
namespace
{
// A time in seconds, kept in single precision as the settings hold it, in frames truncated toward zero.
std::int32_t framesOf(float seconds, double rate)
{
    // Single precision shows in the result: 0.02f is slightly under 0.02, so at 48000 Hz it gives
    // 959 frames, not 960.
    return static_cast<std::int32_t>(static_cast<double>(seconds) * rate);
}

std::vector<double> smoothing(const std::vector<float>& energies, std::int32_t smoothFrames, std::int32_t hopFrames)
{
    // A take without a band keeps an empty curve, which makes resonanceEnergy sum the blocks
    // itself.
    if (energies.empty())
        return {};
    Envelope envelope;
    envelope.energies.assign(energies.begin(), energies.end());
    envelope.smooth(smoothFrames, hopFrames);
    return envelope.smoothed;
}

std::vector<float> toFloats(const std::vector<double>& values)
{
    return {values.begin(), values.end()};
}

// Running energy over the close channels of one band, into `e`: e[0] = 0, e[i + 1] = e[i] + mean square at frame i.
// A frame's sum gathers its channels in their order, then the mean and the running sum: the same additions in the
// same order as frame by frame, a stretch of frames at a time.
HALVEK_WIDE_LOOPS const std::vector<double>& runningEnergy(const std::vector<std::vector<float>>& band,
                                                           const std::vector<std::int32_t>& close, std::int32_t frames,
                                                           std::vector<double>& e)
{
    const auto n = static_cast<std::size_t>(std::max(frames, 0));
    e.resize(n + 1);
    e[0] = 0.0;
    std::vector<const std::vector<float>*> sources;
    // Channel numbers outside the band are skipped, and the count below is at least 1, so an empty
    // selection gives a flat curve of zeros instead of a division by zero.
    for (auto c : close)
        if (c >= 0 && c < static_cast<std::int32_t>(band.size()))
            sources.push_back(&band[static_cast<std::size_t>(c)]);
    const double count = static_cast<double>(std::max<std::size_t>(1, sources.size()));
    constexpr std::size_t stretch = 512;
    double sum[stretch];
    for (std::size_t first = 0; first < n; first += stretch)
    {
        const std::size_t frameCount = std::min(stretch, n - first);
        std::fill(sum, sum + frameCount, 0.0);
        for (const auto* x : sources)
        {
            const float* v = x->data() + first;
            // A channel that ends early adds nothing from there on but still counts in the mean,
            // as if it were silent.
            const std::size_t m = x->size() > first ? std::min(frameCount, x->size() - first) : 0;
            for (std::size_t i = 0; i < m; ++i)
                sum[i] += static_cast<double>(v[i]) * static_cast<double>(v[i]);
        }
        for (std::size_t i = 0; i < frameCount; ++i)
            sum[i] /= count;
        // Each stretch goes on from the last sum of the one before. Two channels holding 1, 2 and
        // 3, 0 have means 5 and 2, so e becomes 0, 5, 7.
        double* out = e.data() + first;
        for (std::size_t i = 0; i < frameCount; ++i)
            out[i + 1] = out[i] + sum[i];
    }
    return e;
}

// The bands of the work area's audio, per channel x: lp = x through the low-pass both ways, high = x - lp, and with
// a pitch band band = lp through the band-pass both ways and low = lp - band; else low = lp and no band.
void splitInto(MeasuringWork& work, float splitHz, double rate, float bandLowHz, float bandHighHz)
{
    const std::size_t count = work.audio.size();
    work.low.resize(count);
    work.high.resize(count);
    work.band.resize(count);
    std::vector<std::vector<float>*> lows, highs, bands;
    std::vector<const float*> lowpassed;
    for (std::size_t c = 0; c < count; ++c)
    {
        lows.push_back(&work.low[c]);
        highs.push_back(&work.high[c]);
        bands.push_back(&work.band[c]);
    }
    zeroPhaseFilter(butterworthLowpass4(splitHz, rate), work.audio.data(), work.lengths.data(), count, lows.data(),
                    work.filterFrames, highs.data());
    // Without a usable band the lists are cleared, because the work area may still hold an earlier
    // take's band and measure tells hasBand by whether the first list is empty.
    if (bandLowHz > 0.0f && bandLowHz < bandHighHz)
    {
        for (const auto& lp : work.low)
            lowpassed.push_back(lp.data());
        // The low band takes the place of the low-passed signal it is made from.
        zeroPhaseFilter(designBandPass(bandLowHz, bandHighHz, rate), lowpassed.data(), work.lengths.data(), count,
                        bands.data(), work.filterFrames, lows.data());
    }
    else
        for (auto& band : work.band)
            band.clear();
}

// The work area pointing at the cell's audio.
void pointAt(const Cell& cell, MeasuringWork& work)
{
    // Only pointers are taken, so the cell must outlive the use of the work area.
    work.audio.clear();
    work.lengths.clear();
    for (const auto& channel : cell.audio)
    {
        work.audio.push_back(channel.data());
        work.lengths.push_back(channel.size());
    }
}

// Cuts the list or pads it with silence to exactly count values.
void fitTo(std::vector<float>& values, std::size_t count)
{
    values.resize(count, 0.0f);
}
// Bytes a kept signal of `frames` samples takes in a block of kept signals: each starts on a 64-byte line.
std::size_t keptSpan(std::size_t bytesPerSample, std::int32_t frames)
{
    // Rounds up to a multiple of 64: 100 samples of 2 bytes are 200 bytes, and 263 with its low
    // six bits cleared is 256.
    return (bytesPerSample * static_cast<std::size_t>(std::max(frames, 0)) + 63) & ~std::size_t{63};
}

// A signal waiting to be stored: x is borrowed, here from the measuring work area, and must stay
// valid until the samples are copied; into is the record's list that receives it.
struct KeptSignal
{
    const float* x;
    std::int32_t frames;
    std::vector<StoredAudio>* into;
};

// The split bands of `kept` (per microphone: low, high and, with a band, band) with their first headFrames in memory
// and the rest in the spill file, read back as the signals stored whole would read. False, with nothing kept, when
// the bands do not pair up or the file does not take them.
bool spillBands(Slot::Prepared& p, const std::vector<KeptSignal>& kept, std::int32_t format, std::int32_t headFrames,
                const std::shared_ptr<SpillFile>& file)
{
    // The index k * perMic + b relies on measure queueing low, high and then band for each
    // microphone in turn.
    const std::size_t perMic = p.hasBand ? 3 : 2;
    if (kept.empty() || kept.size() % perMic != 0)
        return false;
    const std::size_t mics = kept.size() / perMic;
    std::int32_t longest = 0;
    for (std::size_t k = 0; k < mics; ++k)
    {
        const auto frames = kept[k * perMic].frames;
        // Low and high are interleaved frame by frame, so a microphone's signals must be equally
        // long.
        for (std::size_t b = 1; b < perMic; ++b)
            if (kept[k * perMic + b].frames != frames)
                return false;
        longest = std::max(longest, frames);
    }
    // With no signal longer than its head there is nothing to spill, and the caller stores the
    // bands whole.
    if (longest <= headFrames)
        return false;
    auto& spill = *file;

    // Each signal stored whole first, so that its head keeps the bytes and scale it has whole, and its tail reads
    // as the whole signal's frames do.
    std::vector<StoredAudio> whole;
    whole.reserve(kept.size());
    for (const auto& signal : kept)
        whole.emplace_back(signal.x, std::max(signal.frames, 0), format);
    // Two places per microphone, the low and high pair and then the band; -1 stays where nothing
    // was spilled, as for a microphone that fits in its head.
    std::vector<std::int64_t> offsets(2 * mics, -1);
    std::vector<float> interleaved, tail;
    for (std::size_t k = 0; k < mics; ++k)
    {
        const auto frames = std::max(kept[k * perMic].frames, 0);
        const auto rest = static_cast<std::size_t>(std::max(frames - headFrames, 0));
        const auto from = std::min(frames, headFrames);
        if (rest == 0)
            continue;
        // With 10000 frames and a head of 4096, rest is 5904 and the pair takes 11808 floats, low
        // at even places and high at odd ones.
        tail.resize(rest);
        interleaved.resize(2 * rest);
        for (std::size_t b = 0; b < 2; ++b)
        {
            whole[k * perMic + b].readFrames(from, static_cast<std::int32_t>(rest), tail.data());
            for (std::size_t f = 0; f < rest; ++f)
                interleaved[2 * f + b] = tail[f];
        }
        const auto pair = spill.append(interleaved.data(), interleaved.size() * sizeof(float));
        // The record is not touched until every append has succeeded, so after a failure the
        // caller can still store the same signals whole.
        if (pair < 0)
            return false;
        offsets[2 * k] = pair;
        if (p.hasBand)
        {
            whole[k * perMic + 2].readFrames(from, static_cast<std::int32_t>(rest), tail.data());
            const auto band = spill.append(tail.data(), tail.size() * sizeof(float));
            if (band < 0)
                return false;
            offsets[2 * k + 1] = band;
        }
    }

    const auto bytes = static_cast<std::size_t>(StoredAudio::bytesPerSample(format));
    const auto headSpan = [&](const StoredAudio& audio) { return keptSpan(bytes, std::min(audio.frames, headFrames)); };
    std::size_t total = 0;
    for (const auto& audio : whole)
        total += headSpan(audio);
    const std::shared_ptr<std::uint8_t[]> memory(new std::uint8_t[std::max<std::size_t>(total, 1)]);
    std::size_t at = 0;
    for (std::size_t i = 0; i < whole.size(); ++i)
    {
        const auto& audio = whole[i];
        StoredAudio head;
        head.format = audio.format;
        head.frames = std::min(audio.frames, headFrames);
        // The head takes over the whole signal's scale, not one worked out from its own samples,
        // so the level does not jump where the streamed tail begins.
        head.scale = audio.scale;
        head.exact = audio.exact;
        // A signal of no frames (a take's missing file) may have no bytes to point at.
        if (head.frames > 0)
            std::memcpy(memory.get() + at, audio.data(), bytes * static_cast<std::size_t>(head.frames));
        head.external = memory.get() + at;
        at += headSpan(audio);
        kept[i].into->push_back(head);
    }
    // The heads are only pointers into this block, so the record has to own it for as long as they
    // are used.
    p.memory = memory;
    p.spill = file;
    p.spillOffsets = std::move(offsets);
    for (std::size_t k = 0; k < mics; ++k)
        p.spillFrames.push_back(std::max(kept[k * perMic].frames, 0));
    return true;
}
} // namespace

// ---- Slot

Slot::Slot(Settings settings, double rate) : config(std::move(settings)), sampleRate(rate)
{
    auto& s = config;
    const auto channels = static_cast<std::size_t>(std::max(0, s.channels));
    // No close channels named means that all channels count as close.
    if (s.closeChannels.empty())
        for (std::int32_t c = 0; c < s.channels; ++c)
            s.closeChannels.push_back(c);
    // Missing entries are filled with gain 1, the common ramp and false; entries beyond the
    // channel count are dropped.
    s.channelGain.resize(channels, 1.0f);
    s.channelRampSec.resize(channels, s.rampSec);
    s.farWithoutPitch.resize(channels, false);

    // The hop is 2.5 ms rounded to whole frames: 120 at 48000 Hz, 110 at 44100 Hz. The energy
    // curves are counted in it, so a record fits only slots with the same hop.
    hopFrames = std::max(1, static_cast<std::int32_t>(std::lround(rate * 0.0025)));
    offsetFrames = framesOf(s.offsetSec, rate);
    // Durations raised to at least 1 can serve as lengths or divisors even when the setting is 0;
    // offsetFrames and spanFrames are left as they come.
    compareFrames = std::max(1, framesOf(s.compareSec, rate));
    rampFrames = std::max(1, framesOf(s.rampSec, rate));
    longestRampFrames = rampFrames;
    for (float seconds : s.channelRampSec)
    {
        channelRampFrames.push_back(std::max(1, framesOf(seconds, rate)));
        longestRampFrames = std::max(longestRampFrames, channelRampFrames.back());
    }
    settleFrames = std::max(1, framesOf(0.015f, rate));
    smoothFrames = std::max(1, framesOf(0.02f, rate));
    // Starts at 1 and takes no gain below 0.05, so cutDb lies between 90 and 1800. A smallest gain
    // of 0.5 gives 180, which times that gain is 90 again.
    float smallest = 1.0f;
    for (float gain : s.channelGain)
        smallest = std::min(smallest, std::max(gain, 0.05f));
    cutDb = 90.0f / smallest;
    cutFadeFrames = std::max(1, framesOf(s.cutFadeSec, rate));
    // A floor of 30 dB becomes an energy ratio of 0.001; zero or less turns the floor off.
    floorRatio = s.floorDb > 0.0f ? std::pow(10.0, -0.1 * static_cast<double>(s.floorDb)) : 0.0;
    holdFrames = std::max(1, framesOf(s.holdSec, rate));
    spanFrames = framesOf(s.spanSec, rate);
    for (std::int32_t c = 0; c < s.channels; ++c)
        if (! (s.playFromFiles && s.farWithoutPitch[static_cast<std::size_t>(c)]))
            activeChannels.push_back(c);
    // A voice has room for eight readers (maxReaders), so with more channels the takes are kept as
    // split bands instead.
    if (s.channels > 8)
        s.playFromFiles = false;

    voices.resize(static_cast<std::size_t>(std::max(s.voices, 1)));
    fadingVoices.resize(4);
    splitLowpass = butterworthLowpass4(s.splitHz, rate);
    if (s.bandLowHz > 0.0f && s.bandLowHz < s.bandHighHz)
        pitchBand = designBandPass(s.bandLowHz, s.bandHighHz, rate);
    const auto area = static_cast<std::size_t>(std::max(s.channels, 8)) * 512;
    work.assign(4, std::vector<float>(area, 0.0f));
    for (std::size_t size : {8192u, 512u})
        buffers.emplace_back(size, 0.0f);
}

// Brings all voices back to rest and sizes the band lists for the layers just set. It allocates,
// so it belongs to preparation and not to the audio thread.
void Slot::resetVoices()
{
    std::int32_t longest = 0;
    for (const auto& layer : layerList)
        for (const auto& take : layer)
            longest = std::max(longest, take->lengthFrames);
    const bool hasBand = config.bandLowHz > 0.0f && config.bandLowHz < config.bandHighHz;
    // One hop more than a take's own curve has: 48000 frames at a hop of 120 make 401 values, and
    // n is 402. Without a band the lists are empty, which makes prepareResonance return at once.
    const std::size_t n = hasBand ? static_cast<std::size_t>(longest / hopFrames + 2) : 0;
    for (auto* pool : {&voices, &fadingVoices})
        for (auto& voice : *pool)
        {
            for (auto& index : voice.streams)
            {
                // The stream is closed before its index is overwritten, since the index is the
                // voice's only hold on it.
                if (streams != nullptr && index >= 0)
                    streams->close(index);
                index = -1;
            }
            voice.readers = {};
            voice.readerCount = 0;
            voice.active = false;
            // A bare pointer into a record that the replaced layers may have owned, so it must not
            // outlive them.
            voice.set = nullptr;
            voice.boost.assign(n, 0.0f);
        }
    // Adds the same margin at both ends. At 48000 Hz smoothFrames is 959 and the hop 120, so 3836
    // / 240 gives 15, plus 2 is 17 hops a side, or 34 in all.
    const std::size_t window = hasBand ? n + static_cast<std::size_t>(smoothFrames * 4 / (hopFrames * 2) + 2) * 2 : 0;
    for (auto& list : bandWork)
        list.assign(n, 0.0);
    bandWindow.assign(window, 0.0);
    bandRatio.assign(window, 0.0f);
}

void Slot::fromFacts(const std::vector<std::vector<TakeInput>>& inputs)
{
    layerList.clear();
    for (const auto& layer : inputs)
    {
        auto& list = layerList.emplace_back();
        for (const auto& input : layer)
            list.push_back(Prepared::fromFacts(input, *this));
    }
    resetVoices();
}

void Slot::fromCells(const std::vector<std::vector<std::shared_ptr<const Cell>>>& cells)
{
    std::vector<std::vector<std::shared_ptr<const Prepared>>> layers;
    for (const auto& layer : cells)
    {
        auto& list = layers.emplace_back();
        // Measures against this slot, so its settings and derived frame counts must already be
        // final.
        for (const auto& cell : layer)
            list.push_back(Prepared::measure(*cell, *this));
    }
    fromPrepared(std::move(layers));
}

void Slot::fromPrepared(std::vector<std::vector<std::shared_ptr<const Prepared>>> layers)
{
    // The layers go in first, because resetVoices takes the longest take from them.
    layerList = std::move(layers);
    resetVoices();
}

BinnedFacts binned(const TakeFacts& facts, std::int32_t hopFrames, double rate)
{
    BinnedFacts out;
    out.lengthFrames = std::max(1, static_cast<std::int32_t>(std::lround(static_cast<double>(facts.length) * rate)));
    // The facts hold values only at these time steps, and measure encodes with the same steps from
    // the same length; a different length here would misplace the whole curve.
    const auto times = decaySteps(facts.length);
    const std::int32_t count = out.lengthFrames / hopFrames + 1;
    out.low = toFloats(binCurve(facts.low, times, hopFrames, rate, count));
    out.high = toFloats(binCurve(facts.high, times, hopFrames, rate, count));
    if (facts.hasBand)
        out.band = toFloats(binCurve(facts.band, times, hopFrames, rate, count));
    return out;
}

// Builds a record without any audio: the energies come from the facts, the sound stays in the
// referenced files, and the stored signal lists remain empty.
std::shared_ptr<const Slot::Prepared> Slot::Prepared::fromFacts(const TakeInput& input, const Slot& slot)
{
    auto p = std::make_shared<Prepared>();
    p->hasBand = input.facts.hasBand;
    p->facts = input.facts;
    p->files = input.files;
    p->channelSources = input.channelSources;
    auto bins = binned(p->facts, slot.hopFrames, slot.rate());
    p->lengthFrames = bins.lengthFrames;
    p->lowEnergy = std::move(bins.low);
    p->highEnergy = std::move(bins.high);
    p->bandEnergy = std::move(bins.band);
    p->bandSmooth = smoothing(p->bandEnergy, slot.smoothFrames, slot.hopFrames);
    return p;
}

std::shared_ptr<const Slot::Prepared> Slot::Prepared::measure(const Cell& cell, const Slot& slot)
{
    // The work area is held until the return and points at the cell's audio meanwhile.
    const MeasuringWork::Lease work;
    pointAt(cell, *work);
    return measure(*work, cell.files, cell.channelSources, slot);
}

std::shared_ptr<const Slot::Prepared> Slot::Prepared::measure(MeasuringWork& work,
                                                              const std::vector<PieceSound::FileRef>& files,
                                                              const std::vector<ChannelSource>& channelSources,
                                                              const Slot& slot, std::int32_t headFrames,
                                                              const std::shared_ptr<SpillFile>& spill)
{
    const auto& s = slot.settings();
    const double rate = slot.rate();
    auto p = std::make_shared<Prepared>();
    const std::size_t channels = work.audio.size();
    // The length is settled first, since the energies and the kept signals are all cut to it. The
    // split below still filters the full audio, so the cut does not disturb the filters near the
    // end.
    p->lengthFrames = tailEnd(work.audio.data(), work.lengths.data(), channels, s.tailDb, slot.hopFrames);
    splitInto(work, s.splitHz, rate, s.bandLowHz, s.bandHighHz);
    p->hasBand = channels > 0 && ! work.band.front().empty();

    auto& facts = p->facts;
    // Stored as single-precision seconds, which can fall just short of a whole frame; binned
    // rounds instead of truncating to get the same count back.
    facts.length = static_cast<float>(p->lengthFrames / rate);
    facts.hasBand = p->hasBand;
    const auto times = decaySteps(facts.length);
    // Each call overwrites work.energy and returns a reference to it, so one band has to be
    // encoded before the next is summed.
    facts.low = encodeDecay(runningEnergy(work.low, s.closeChannels, p->lengthFrames, work.energy), times, rate);
    facts.high = encodeDecay(runningEnergy(work.high, s.closeChannels, p->lengthFrames, work.energy), times, rate);
    if (p->hasBand)
        facts.band = encodeDecay(runningEnergy(work.band, s.closeChannels, p->lengthFrames, work.energy), times, rate);

    // The energies are read back from the encoded facts, not taken from the running sums, so a
    // measured take and one loaded from its facts go through the same curves.
    auto bins = binned(facts, slot.hopFrames, rate);
    const auto count = static_cast<std::size_t>(p->lengthFrames / slot.hopFrames + 1);
    p->lowEnergy = std::move(bins.low);
    p->highEnergy = std::move(bins.high);
    fitTo(p->lowEnergy, count);
    fitTo(p->highEnergy, count);
    if (p->hasBand)
    {
        p->bandEnergy = std::move(bins.band);
        fitTo(p->bandEnergy, count);
    }

    // What is kept: the files, the audio, or the split bands, the signals' bytes in one block of memory.
    std::vector<KeptSignal> kept;
    const auto keep = [&](const float* x, std::size_t size, std::vector<StoredAudio>& into) {
        kept.push_back({x, std::min<std::int32_t>(p->lengthFrames, static_cast<std::int32_t>(size)), &into});
    };
    if (s.playFromFiles && ! files.empty())
    {
        p->files = files;
        p->channelSources = channelSources;
    }
    else if (s.playFromFiles)
        for (std::size_t c = 0; c < channels; ++c)
            keep(work.audio[c], work.lengths[c], p->raw);
    else
        for (std::size_t c = 0; c < channels; ++c)
        {
            keep(work.low[c].data(), work.low[c].size(), p->low);
            keep(work.high[c].data(), work.high[c].size(), p->high);
            if (p->hasBand)
                keep(work.band[c].data(), work.band[c].size(), p->band);
        }
    const auto bytes = static_cast<std::size_t>(StoredAudio::bytesPerSample(s.storeFormat));
    // Only split bands can spill, and only when both a head length and a file are given. If
    // spillBands refuses, it has changed nothing and the bands are stored whole below.
    if (! s.playFromFiles && spill != nullptr && headFrames > 0 &&
        spillBands(*p, kept, s.storeFormat, headFrames, spill))
    {
        p->bandSmooth = smoothing(p->bandEnergy, slot.smoothFrames, slot.hopFrames);
        return p;
    }
    const auto span = [&](const KeptSignal& signal) { return keptSpan(bytes, signal.frames); };
    std::size_t total = 0;
    for (const auto& signal : kept)
        total += span(signal);
    if (total > 0)
    {
        // Not cleared first: every byte of a signal is written as it is stored.
        const std::shared_ptr<std::uint8_t[]> memory(new std::uint8_t[total]);
        std::size_t at = 0;
        for (const auto& signal : kept)
        {
            // Steps by the rounded span, the same one used for the total, so signals cannot
            // overlap or run past the block.
            signal.into->emplace_back(signal.x, signal.frames, s.storeFormat, memory.get() + at);
            at += span(signal);
        }
        p->memory = memory;
    }
    else
        for (const auto& signal : kept)
            signal.into->emplace_back(signal.x, signal.frames, s.storeFormat);
    // Needed on this way out as well as after a spill, because untouched voices read their band
    // energy straight from it.
    p->bandSmooth = smoothing(p->bandEnergy, slot.smoothFrames, slot.hopFrames);
    return p;
}

std::vector<SplitChannel> splitBands(const Cell& cell, float splitHz, double rate, float bandLowHz, float bandHighHz)
{
    const MeasuringWork::Lease work;
    pointAt(cell, *work);
    splitInto(*work, splitHz, rate, bandLowHz, bandHighHz);
    std::vector<SplitChannel> out(cell.audio.size());
    for (std::size_t c = 0; c < out.size(); ++c)
    {
        // Copied, because the work area goes back at the end of the function and its lists will be
        // overwritten by the next user.
        out[c].low = work->low[c];
        out[c].high = work->high[c];
        out[c].band = work->band[c];
    }
    return out;
}
} // namespace halvek::sampler
