#include "processor/BlockRenderer.h"

#include "engine/Engine.h"
#include "engine/RenderKernels.h"
#include "kithost/LoadedKit.h"
#include "library/Groove.h"
#include "sampler/StoredAudio.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace halvek::drums
{
namespace
{
void raise(std::atomic<float>& slot, float value) noexcept
{
    float seen = slot.load(std::memory_order_relaxed);
    while (seen < value && ! slot.compare_exchange_weak(seen, value, std::memory_order_relaxed))
    {
    }
}
} // namespace

// ---- Preview

void PreviewPlayer::play(std::unique_ptr<Buffer> buffer)
{
    buffers.publish(std::move(buffer));
    buffers.freeRetired();
}

void PreviewPlayer::addTo(float* left, float* right, int n) noexcept
{
    Buffer* buffer = buffers.acquire();
    if (buffer != nullptr)
    {
        const int length = static_cast<int>(std::min(buffer->left.size(), buffer->right.size()));
        const int position = buffer->position.load(std::memory_order_relaxed);
        const int count = std::clamp(length - position, 0, std::max(0, n));
        for (int i = 0; i < count; ++i)
        {
            left[i] += buffer->left[static_cast<std::size_t>(position + i)];
            right[i] += buffer->right[static_cast<std::size_t>(position + i)];
        }
        buffer->position.store(position + count, std::memory_order_relaxed);
    }
    buffers.release();
}

bool PreviewPlayer::isPlaying() const
{
    // Only the message thread publishes and frees buffers, so the current one stays valid here.
    const Buffer* buffer = buffers.current();
    if (buffer == nullptr)
        return false;
    const auto length = std::min(buffer->left.size(), buffer->right.size());
    return static_cast<std::size_t>(buffer->position.load(std::memory_order_relaxed)) < length;
}

// ---- Block renderer

BlockRenderer::BlockRenderer(platform::Handoff<LoadedKit>& liveKits, Parameters parameters)
    : kits(liveKits), params(parameters)
{
    map.busChannel.fill(-1);
    map.monoSide.fill(-1);
    map.returnChannel.fill(-1);
}

float BlockRenderer::read(const juce::RangedAudioParameter* parameter, float fallback) noexcept
{
    return parameter != nullptr ? parameter->convertFrom0to1(parameter->getValue()) : fallback;
}

BlockRenderer::~BlockRenderer() = default;

void BlockRenderer::prepare(double sampleRate, int blockSize, int outputChannels, int stereo, int mono, int latency,
                            float tempoValue)
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    preparedBlock = std::max(1, blockSize);
    stereoOutputs = std::clamp(stereo, 1, 64);
    monoOutputs = std::clamp(mono, 0, 64 - stereoOutputs);
    const int channels = std::max(1, outputChannels);
    channelPointers.assign(static_cast<std::size_t>(channels), nullptr);

    bypassFader.prepare(1, rate, channels, preparedBlock, std::max(1, static_cast<int>(std::ceil(rate))), 10.0);
    bypassFader.setDelay(latency);
    const bool bypassOn = read(params.bypass, 0.0f) >= 0.5f;
    bypassFader.stateBits = bypassOn ? 1 : 0;
    bypassFader.startAt(bypassOn);

    outputGain.prepare(rate);
    const float v = read(params.output, 0.0f);
    outputGain.jump(! (v > -60.0f) ? 0.0f : static_cast<float>(std::pow(10.0, v * 0.05)));
    tempoSetting.store(tempoValue, std::memory_order_relaxed);
    firstBlock = true;
}

void BlockRenderer::setGroove(std::unique_ptr<const Groove> groove) noexcept
{
    grooves.publish(std::move(groove));
    grooves.freeRetired();
}

void BlockRenderer::releaseRetiredGrooves() noexcept
{
    grooves.freeRetired();
}

void BlockRenderer::setBusOutput(int bus, int code) noexcept
{
    if (bus >= 0 && bus < maxBuses)
        busCodes[static_cast<std::size_t>(bus)].store(code, std::memory_order_relaxed);
}

void BlockRenderer::setReturnOutput(int ret, int code) noexcept
{
    if (ret >= 0 && ret < maxReturns)
        returnCodes[static_cast<std::size_t>(ret)].store(code, std::memory_order_relaxed);
}

void BlockRenderer::render(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, Host& host) noexcept
{
    const int total = buffer.getNumSamples();
    const int channels = std::min(buffer.getNumChannels(), static_cast<int>(channelPointers.size()));
    activeChannels = channels;
    buffer.clear();
    const int latency = host.latencySamples();
    if (latency != bypassFader.delay)
        bypassFader.setDelay(latency);
    bypassFader.stateBits =
        read(params.bypass, 0.0f) >= 0.5f ? (bypassFader.stateBits | 1) : (bypassFader.stateBits & ~1);

    bool gap = host.gapDetected();
    for (int start = 0; start < total; start += preparedBlock)
    {
        const int n = std::min(preparedBlock, total - start);
        for (int c = 0; c < channels; ++c)
            channelPointers[static_cast<std::size_t>(c)] = buffer.getWritePointer(c) + start;
        const auto begun = bypassFader.begin(channelPointers.data(), channels, n, gap);
        gap = false;
        processBlock(midi, start, n, ! begun.processedNeeded, host);
        bypassFader.end(channelPointers.data(), channels, n);
    }
}

void BlockRenderer::report(int reason) noexcept
{
    if (! dropouts.enabled.load(std::memory_order_relaxed) || dropouts.suppressed.load(std::memory_order_relaxed))
        return;
    if (dropouts.events.fetch_add(1, std::memory_order_acq_rel) == 0)
    {
        dropouts.eventTime.store(dropouts.currentTime, std::memory_order_relaxed);
        dropouts.reason.store(reason, std::memory_order_relaxed);
    }
    dropouts.stopRequested.store(true, std::memory_order_release);
}

bool BlockRenderer::takeBlockParameters(sampler::Engine* engine, Host& host) noexcept
{
    Performance next;
    next.alternate = read(params.alternate, 1.0f) >= 0.5f;
    next.doubleKick = read(params.doubleKick, 0.0f) >= 0.5f;
    next.fades = read(params.fades, 1.0f) >= 0.5f;
    next.humanize = read(params.humanize, 0.0f) >= 0.5f;
    next.aftertouch = read(params.aftertouch, 1.0f) >= 0.5f;
    next.pedalCurveOn = read(params.pedalCurveOn, 0.0f) >= 0.5f;
    next.pedalCurve = next.pedalCurveOn ? static_cast<int>(std::lround(read(params.pedalCurve, 0.0f))) : 2147483647;
    next.doubleKickSpeed = read(params.doubleKickSpeed, 0.0f);

    const float v = read(params.output, 0.0f);
    const float gain = ! (v > -60.0f) ? 0.0f : static_cast<float>(std::pow(10.0, static_cast<double>(v) * 0.05));

    if (engine != nullptr && ! engine->beginParameters())
    {
        host.changesTaken();
        return false;
    }
    host.changesTaken();
    const fx::ProcessContext event = host.blockChanges();
    if (event.hold || ! host.changesStillCurrent(event))
    {
        if (engine != nullptr)
            engine->snapGains();
        return false;
    }
    host.acceptChanges(event);
    if (engine != nullptr)
        engine->acceptParameters(event);
    perf = next;
    outputGain.set(gain, event);
    return true;
}

void BlockRenderer::buildOutputMap(Host& host, int busCount, int returnCount) noexcept
{
    const int s = stereoOutputs, m = monoOutputs;
    auto startOf = [&](int j) -> int
    {
        if (j == 0)
            return 0;
        if (j < 0 || j >= s + m)
            return -1;
        return host.outputBusStart(j, j < s ? 2 : 1);
    };
    auto busFor = [&](int code) { return code <= s ? std::max(code - 1, 0) : s + std::min(code - s, m) - 1; };

    for (int b = 0; b < std::min(busCount, maxBuses); ++b)
    {
        const int code = busCodes[static_cast<std::size_t>(b)].load(std::memory_order_relaxed);
        const int j = busFor(code);
        const int channel = code > 0 && j < s + m ? startOf(j) : -1;
        map.busChannel[static_cast<std::size_t>(b)] = channel;
        map.monoSide[static_cast<std::size_t>(b)] = channel >= 0 && code > s ? 0 : -1;
    }
    for (int r = 0; r < std::min(returnCount, maxReturns); ++r)
    {
        const int code = returnCodes[static_cast<std::size_t>(r)].load(std::memory_order_relaxed);
        const int j = busFor(code);
        map.returnChannel[static_cast<std::size_t>(r)] = code > 0 && j < s + m ? startOf(j) : -1;
    }
    const int pair = masterCode.load(std::memory_order_relaxed);
    if (pair >= 0 && pair < s)
    {
        const int start = startOf(pair);
        map.mainChannel = start > 0 ? start : 0;
    }
    else
        map.mainChannel = -1;
}

void BlockRenderer::grooveIntake(bool playing, bool first, int n, double tempoNow, int& count) noexcept
{
    auto& player = groovePlayer;
    const Groove* wanted = grooves.acquire();
    if (wanted != player.groove)
    {
        if (player.playing != 0 || player.anyHeld())
            player.flushRequested = 1;
        player.playing = 0;
        player.startRequested = 0;
        player.groove = wanted;
    }

    // The restart rule: a stop of the host's transport stops the groove and holds it back until the transport
    // starts again or Groove Play is switched on again. A start, and a jump of the play head while it plays, put
    // the groove where the host's position lies in it; switched on while the host plays, it starts there too.
    const bool on = read(params.groovePlay, 0.0f) >= 0.5f;
    const bool started = playing && (first || ! previousHostPlaying);
    const bool stopped = ! first && ! playing && previousHostPlaying;
    const bool switchedOn = on && ! previousGroovePlay;
    previousHostPlaying = playing;
    previousGroovePlay = on;
    if (stopped)
        restart.store(true, std::memory_order_release);
    else if (started || switchedOn)
        restart.store(false, std::memory_order_release);

    // The groove keeps to the host's beats, as the host's own notes do: what the last block's start tempo left it
    // behind or ahead of them it takes up at the speed it played that block at.
    if (playing && ! started && ! transport.jumped && transport.drift != 0.0 && player.groove != nullptr)
        player.follow(transport.drift * player.groove->ticksPerBeat * player.speedFactor());
    player.speedIndex = std::clamp(static_cast<int>(std::lround(read(params.grooveSpeed, 1.0f))), 0, 2);
    if (on && ! restart.load(std::memory_order_acquire))
    {
        const bool idle = player.playing == 0 && player.startRequested == 0;
        if (idle && player.groove != nullptr)
            player.startRequested = 1;
        if (playing && player.groove != nullptr && (started || transport.jumped || idle))
            player.syncTo(transport.beat * player.groove->ticksPerBeat * player.speedFactor());
    }
    else if (player.playing != 0)
    {
        player.playing = 0;
        player.flushRequested = 1;
    }
    else if (player.startRequested != 0)
    {
        player.startRequested = 0;
        if (player.anyHeld())
            player.flushRequested = 1;
    }

    const int produced = player.process(n, tempoNow, rate, grooveEvents.data(), maxGrooveEvents);
    for (int i = 0; i < produced && count < maxEvents; ++i)
        events[static_cast<std::size_t>(count++)] = grooveEvents[static_cast<std::size_t>(i)];
}

int BlockRenderer::gatherEvents(const juce::MidiBuffer& midi, int start, int n, bool bypassOn, Host&,
                                double tempoNow) noexcept
{
    int count = 0;
    const bool capturing = capture.load(std::memory_order_relaxed);
    for (const auto metadata : midi)
    {
        if (metadata.samplePosition < start || metadata.samplePosition >= start + n || metadata.numBytes < 3)
            continue;
        const BlockEvent event{metadata.samplePosition - start, metadata.data[0], metadata.data[1], metadata.data[2]};
        if (capturing && (event.isNoteOn() || event.isController()))
            playedNotes.push(event);
        if (count < maxEvents)
            events[static_cast<std::size_t>(count++)] = event;
    }

    grooveIntake(dropouts.hostPlaying, firstBlock, n, tempoNow, count);
    firstBlock = false;

    if (bypassOn)
        count = static_cast<int>(
            std::remove_if(events.begin(), events.begin() + count, [](const BlockEvent& e) { return e.isNoteOn(); }) -
            events.begin());

    for (int i = 1; i < count; ++i)
    {
        const BlockEvent e = events[static_cast<std::size_t>(i)];
        int j = i;
        for (; j > 0 && events[static_cast<std::size_t>(j - 1)].offset > e.offset; --j)
            events[static_cast<std::size_t>(j)] = events[static_cast<std::size_t>(j - 1)];
        events[static_cast<std::size_t>(j)] = e;
    }

    int noteOns = 0;
    const int watched = watchedController.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
    {
        const auto& e = events[static_cast<std::size_t>(i)];
        if (e.isNoteOn())
        {
            noteCounts[e.data1 & 0x7f].fetch_add(1, std::memory_order_relaxed);
            ++noteOns;
        }
        else if (e.isController() && e.data1 == watched)
            controllerValue.store(e.data2, std::memory_order_relaxed);
    }
    notesPlayed.fetch_add(noteOns, std::memory_order_relaxed);
    return count;
}

void BlockRenderer::applyOutputGain(float* const* channels, int channelCount, int n) noexcept
{
    const float g0 = outputGain.current;
    const float g1 = outputGain.advance(n);
    const float slope = (g1 - g0) / static_cast<float>(std::max(1, n));
    if (slope != 0.0f || g0 != 1.0f)
        for (int c = 0; c < channelCount; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] *= g0 + static_cast<float>(i + 1) * slope;
    for (int c = 0; c < 2; ++c)
    {
        float peak = 0.0f;
        if (c < channelCount)
            peak = sampler::peakOf(channels[c], static_cast<std::size_t>(std::max(0, n)));
        raise(peaks[static_cast<std::size_t>(c)][0], peak);
        raise(peaks[static_cast<std::size_t>(c)][1], peak);
    }
    meterUpdates.fetch_add(1, std::memory_order_release);
}

void BlockRenderer::stopFade(float* const* channels, int channelCount, int n) noexcept
{
    const float target = dropouts.stopRequested.load(std::memory_order_acquire) ? 0.0f : 1.0f;
    float& gain = dropouts.gain;
    if (gain == 1.0f && target == 1.0f)
        return;
    const float step = n > 0 ? (target - gain) / static_cast<float>(n) : 0.0f;
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < n; ++i)
            channels[c][i] *= gain + static_cast<float>(i + 1) * step;
    gain = target;
}

void BlockRenderer::HostOutputs::chunkRendered(float* const* engineOut, int s, int length) noexcept
{
    const int busCount = engine->busCount();
    const int returnCount = engine->returnCount();
    const int masterCh = engine->masterChannel();
    const int mainCh = map->mainChannel;
    if (mainCh >= 0 && mainCh < channels)
    {
        juce::FloatVectorOperations::add(out[mainCh] + s, engineOut[masterCh], length);
        if (mainCh + 1 < channels)
            juce::FloatVectorOperations::add(out[mainCh + 1] + s, engineOut[masterCh + 1], length);
    }
    for (int b = 0; b < std::min(busCount, maxBuses); ++b)
    {
        const int h = map->busChannel[static_cast<std::size_t>(b)];
        if (h < 0 || h >= channels)
            continue;
        const int side = map->monoSide[static_cast<std::size_t>(b)];
        if (side < 0)
        {
            if (h + 1 < channels)
            {
                juce::FloatVectorOperations::add(out[h] + s, engineOut[2 * b], length);
                juce::FloatVectorOperations::add(out[h + 1] + s, engineOut[2 * b + 1], length);
            }
        }
        else if (h + side < channels)
            juce::FloatVectorOperations::add(out[h + side] + s, engineOut[2 * b], length);
    }
    for (int r = 0; r < std::min(returnCount, maxReturns); ++r)
    {
        const int h = map->returnChannel[static_cast<std::size_t>(r)];
        if (h >= 0 && h + 1 < channels)
        {
            juce::FloatVectorOperations::add(out[h] + s, engineOut[engine->returnChannel(r)], length);
            juce::FloatVectorOperations::add(out[h + 1] + s, engineOut[engine->returnChannel(r) + 1], length);
        }
    }
}

void BlockRenderer::processBlock(const juce::MidiBuffer& midi, int start, int n, bool fullyBypassed,
                                 Host& host) noexcept
{
    blockStart = host.nowSeconds();
    float* const* out = channelPointers.data();
    const int channels = activeChannels;
    const bool bypassOn = read(params.bypass, 0.0f) >= 0.5f;

    bool playing = false;
    double time = -1.0;
    double hostBpm = 0.0;
    std::optional<std::int64_t> hostSample;
    std::optional<double> hostPpq;
    if (auto* playHead = host.playHead())
        if (const auto position = playHead->getPosition())
        {
            playing = position->getIsPlaying();
            const auto seconds = position->getTimeInSeconds();
            if (seconds)
                time = *seconds;
            if (const auto bpm = position->getBpm())
                hostBpm = *bpm;
            if (const auto samples = position->getTimeInSamples())
                hostSample = *samples;
            else if (seconds && std::abs(*seconds * rate) < 9.0e18)
                hostSample = std::llround(*seconds * rate);
            if (const auto ppq = position->getPpqPosition())
                hostPpq = *ppq;
            else if (seconds && hostBpm > 0.0)
                hostPpq = *seconds * hostBpm / 60.0;
        }
    const bool fromHost = hostBpm > 0.0;
    const double tempoNow = fromHost ? hostBpm : static_cast<double>(tempoSetting.load(std::memory_order_relaxed));

    // Where this block lies on the host's timeline while the transport plays: the host's position (the block's
    // own start when the host's block is rendered in pieces), else the samples played since the transport started.
    // A position other than the one the last block led to is a jump (a loop, a move of the play head).
    transport.jumped = false;
    transport.drift = 0.0;
    if (playing)
    {
        const std::int64_t expected = dropouts.hostPlaying ? timeline : 0;
        const double expectedBeat = dropouts.hostPlaying ? transport.beat + transport.beatsAhead : 0.0;
        timeline = hostSample ? *hostSample + start : expected;
        transport.beat = hostPpq ? *hostPpq + start * tempoNow / (60.0 * rate) : expectedBeat;
        if (dropouts.hostPlaying)
            transport.jumped = hostSample ? timeline != expected
                                          : std::abs(transport.beat - expectedBeat) > 2.0 * tempoNow / (60.0 * rate);
        // The host gives one tempo per block, so a tempo change inside the last block shows only now, in the beat
        // its position has reached. Up to a fivefold change that is the tempo's doing; beyond, the host moved.
        if (dropouts.hostPlaying && hostPpq && ! transport.jumped)
        {
            const double drift = transport.beat - expectedBeat;
            if (std::abs(drift) > 4.0 * transport.beatsAhead)
                transport.jumped = true;
            else
                transport.drift = drift;
        }
        transport.beatsAhead = n * tempoNow / (60.0 * rate);
    }
    if (playing && ! dropouts.hostPlaying)
    {
        dropouts.stopRequested.store(false, std::memory_order_relaxed);
        dropouts.reason.store(0, std::memory_order_relaxed);
        dropouts.events.store(0, std::memory_order_relaxed);
        dropouts.eventTime.store(-1.0, std::memory_order_relaxed);
    }
    dropouts.hostPlaying = playing;
    dropouts.currentTime = playing ? time : -1.0;

    tempo.store(static_cast<float>(tempoNow), std::memory_order_relaxed);
    hostTempo.store(fromHost, std::memory_order_relaxed);

    LoadedKit* kit = kits.acquire();
    host.pushRelays();

    if (kit == nullptr)
    {
        if (! bypassOn && ! kitMissing.load(std::memory_order_relaxed))
            for (const auto metadata : midi)
                if (metadata.samplePosition >= start && metadata.samplePosition < start + n && metadata.numBytes >= 3 &&
                    (metadata.data[0] & 0xf0) == 0x90 && metadata.data[2] > 0)
                {
                    report(2);
                    break;
                }
        takeBlockParameters(nullptr, host);
        if (channels >= 2)
            preview.addTo(out[0], out[1], n);
        applyOutputGain(out, channels, n);
        stopFade(out, channels, n);
        activeVoiceCount.store(0, std::memory_order_relaxed);
    }
    else
    {
        sampler::Engine& engine = *kit->engine;
        if (fullyBypassed && ! lastFullyBypassed)
        {
            engine.stopAllVoices();
            engine.resetInserts();
        }
        lastFullyBypassed = fullyBypassed;

        const int busCount = engine.busCount();
        const int returnCount = engine.returnCount();
        buildOutputMap(host, busCount, returnCount);
        for (int b = 0; b < std::min(busCount, maxBuses); ++b)
            engine.setBusToMaster(b, map.busChannel[static_cast<std::size_t>(b)] < 0);
        for (int r = 0; r < std::min(returnCount, maxReturns); ++r)
            engine.setReturnToMaster(r, map.returnChannel[static_cast<std::size_t>(r)] < 0);

        host.pushAutomation(*kit);
        const bool taken = takeBlockParameters(&engine, host);
        EngineSettings feed;
        feed.tempo = tempoNow;
        feed.alternate = perf.alternate;
        feed.doubleKick = perf.doubleKick;
        feed.fades = perf.fades;
        feed.humanize = perf.humanize;
        feed.aftertouch = perf.aftertouch;
        feed.pedalCurve = perf.pedalCurve;
        feed.doubleKickSpeedMs = perf.doubleKickSpeed;
        feed.hihatController = watchedController.load(std::memory_order_relaxed);
        feed.invertController = invertController.load(std::memory_order_relaxed);
        feed.nonRealtime = host.nonRealtime();
        feed.playQuality = playQuality.load(std::memory_order_relaxed);
        feed.bounceQuality = bounceQuality.load(std::memory_order_relaxed);
        feed.meterWatchers = meterWatchers.load(std::memory_order_relaxed);
        pushEngineSettings(engine, kit->curves, feed, taken);

        const int count = gatherEvents(midi, start, n, bypassOn, host, tempoNow);

        hostOutputs.engine = &engine;
        hostOutputs.map = &map;
        hostOutputs.out = out;
        hostOutputs.channels = channels;
        if (playing)
            engine.alignGrid(timeline);
        engine.render(events.data(), count, kit->outputPointers.data(), n, &hostOutputs);

        if (channels >= 2)
            preview.addTo(out[0], out[1], n);
        applyOutputGain(out, channels, n);

        if (&engine != lastEngine)
        {
            lastEngine = &engine;
            lastDiskMisses = engine.diskMisses();
            lastNotReady = engine.notReady.load(std::memory_order_relaxed);
        }
        if (const auto misses = engine.diskMisses(); misses != lastDiskMisses)
        {
            lastDiskMisses = misses;
            report(1);
        }
        if (const auto notReady = engine.notReady.load(std::memory_order_relaxed); notReady != lastNotReady)
        {
            lastNotReady = notReady;
            report(2);
        }
        bool finite = true;
        for (int c = 0; c < channels; ++c)
            finite = finite && sampler::allFinite(out[c], n);
        if (! finite)
        {
            for (int c = 0; c < channels; ++c)
                std::fill_n(out[c], n, 0.0f);
            engine.resetInserts();
            report(4);
        }
        stopFade(out, channels, n);
        activeVoiceCount.store(engine.activeVoices(), std::memory_order_relaxed);
        kits.release();
    }

    if (playing)
        timeline += n;
    const double elapsed = host.nowSeconds() - blockStart;
    const double duration = std::max(n, 1) / std::max(rate, 1.0);
    // A block that took longer than it lasts is a dropout the computer caused.
    if (elapsed / duration > 1.0 && ! host.nonRealtime())
        report(3);
}
} // namespace halvek::drums
