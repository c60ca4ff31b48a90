/*
 * Frames each render for the host and supplies the delayed path used while bypassed. prepareToPlay
 * sizes the delay lines and raises a hard change, so the next processBlock starts with resetNow.
 * processBlock turns the counters in `changes` and the time since the previous block into one
 * Directive, calls render, and acknowledges the changes afterwards if nothing moved meanwhile.
 * processBlockBypassed runs each channel through its own ring, fading whenever the reported
 * latency changes. The last two methods answer which bus layouts are accepted and which outputs
 * can carry a routing.
 */
#include "processor/ProcessorBase.h"

#include <algorithm>
#include <cmath>

namespace halvek
{
namespace
{
// Compared for equality in processBlock: prepareToPlay stores it, so the first block after a
// prepare does not count as coming after a gap.
constexpr double noBlockYet = -1.0e18;
constexpr int bypassCapacityBeforePrepare = 192000;

int enabledOutputChannels(const juce::AudioProcessor& p)
{
    return std::max(p.getTotalNumOutputChannels(), 1);
}
} // namespace

// The base class reads `layout` before layoutCopy takes it over by move; bases are initialised
// before members, so that order holds.
ProcessorBase::ProcessorBase(juce::String name, BusLayout layout)
    : juce::AudioProcessor(layout.toBusesProperties()), processorName(std::move(name)), layoutCopy(std::move(layout))
{
    // Built here, on the message thread, so that a host that bypasses before preparing finds them ready.
    resizeBuffers(enabledOutputChannels(*this), bypassCapacityBeforePrepare);
}

bool ProcessorBase::waitUntilReady(double)
{
    return true;
}

double ProcessorBase::nowMs() const
{
    return juce::Time::getMillisecondCounterHiRes();
}

void ProcessorBase::setNonRealtime(bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime(isNonRealtime);
    changes.nonRealtime = isNonRealtime;
}

void ProcessorBase::numChannelsChanged()
{
    // Once prepared, the lines keep their number until the next prepareToPlay, because the
    // bypassed path may be using them on the audio thread.
    if (! prepared && (int)bypassDelays.size() != enabledOutputChannels(*this))
        resizeBuffers(enabledOutputChannels(*this), bypassCapacityBeforePrepare);
}

void ProcessorBase::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    // One second of ring, which is the longest latency the bypassed path can then reproduce.
    resizeBuffers(enabledOutputChannels(*this), std::max((int)std::ceil(sampleRate), 1));
    changes.lastBlockMs = noBlockYet;
    // Three block durations in milliseconds: 512 samples at 48000 Hz give 32 ms, so the 150 ms
    // minimum applies; 16384 samples give 1024 ms, which becomes the limit itself.
    blockGapMs = std::max(maximumBlockSize, 1) * 3000.0 / std::max(sampleRate, 1.0);
    changes.stallLimitMs = std::max(blockGapMs, minGapMs);
    fadeRate.exchange(sampleRate);
    // Makes hardChanges differ from ackedHard, so the next block gets resetNow.
    changes.hardChanges.fetch_add(1);
    meter.reset(sampleRate);
    prepared = true;
}

void ProcessorBase::LoadMeter::measure(double elapsedMs, int numSamples) noexcept
{
    const double rate = meterRate.load(std::memory_order_relaxed);
    const double blockMs = rate > 0.0 ? numSamples * 1000.0 / rate : 0.0;
    // 480 samples at 48000 Hz last 10 ms, so a render of 2.5 ms is a load of 25 percent; from
    // zero, the smoothed value moves a tenth of the way, to 2.5. An empty block or a rate of zero
    // counts as no load.
    const float load = numSamples > 0 && blockMs > 0.0 ? (float)(elapsedMs / blockMs * 100.0) : 0.0f;
    lastBlockMs.store((float)elapsedMs, std::memory_order_relaxed);
    const float smoothed = loadPercent.load(std::memory_order_relaxed);
    loadPercent.store(smoothed + (load - smoothed) * 0.1f, std::memory_order_relaxed);
    peakLoadPercent.store(std::max(peakLoadPercent.load(std::memory_order_relaxed) * 0.999f, load),
                          std::memory_order_relaxed);
}

void ProcessorBase::LoadMeter::reset(double sampleRate) noexcept
{
    meterRate.store(sampleRate, std::memory_order_relaxed);
    lastBlockMs.store(0.0f, std::memory_order_relaxed);
    loadPercent.store(0.0f, std::memory_order_relaxed);
    peakLoadPercent.store(0.0f, std::memory_order_relaxed);
}

void ProcessorBase::resizeBuffers(int channels, int maxDelaySamples)
{
    bypassDelays.resize((size_t)std::max(channels, 0));
    for (auto& line : bypassDelays)
    {
        // One sample more than the longest delay, because runThrough writes the current sample
        // before it reads the delayed one.
        line.ring.assign((size_t)std::max(maxDelaySamples + 1, 1), 0.0f);
        line.position = 0;
        line.delay = 0;
        line.target = 0;
        line.progress = 0.0f;
        line.crossfading = false;
        line.crossfadeLength = 256;
    }
    // Lets the first bypassed block take the latency at once instead of fading to it.
    bypassPrimed = false;
}

void ProcessorBase::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const double blockStart = nowMs();

    const double previous = changes.lastBlockMs.exchange(nowMs());
    gap = previous != noBlockYet && blockStart - previous > changes.stallLimitMs.load();
    // Stays set over later blocks until a block is acknowledged, so a reset is not lost while a
    // bulk edit holds it back. Offline renders may pause between blocks without asking for one.
    resetPending = resetPending || (gap && ! changes.nonRealtime.load());

    current = Directive{};
    current.held = changes.busy.load() != 0;
    current.softChange = changes.softChanges.load();
    hardSeen = changes.hardChanges.load();
    fadeSecondsSeen = changes.fadeSeconds.load();
    // A hard change or a gap wins over a soft change; the acknowledgement below then settles both.
    if (resetPending || hardSeen != ackedHard)
    {
        current.mode = resetNow;
    }
    else if (current.softChange != ackedSoft)
    {
        current.mode = fadeOver;
        // Without a requested length the fade takes 20 ms, 960 samples at 48000 Hz.
        const double seconds = fadeSecondsSeen > 0.0 ? fadeSecondsSeen : 0.02;
        current.fadeSamples = std::max(1, (int)std::lround(fadeRate.load() * seconds));
    }
    // Cleared before render, so settleChangesInRenderer counts for the current block only.
    rendererAcks = false;

    if (hostFlags != nullptr && bypassParameter != nullptr)
    {
        // Only bit 0 is touched, atomically, so the other flags keep their values.
        if (bypassParameter->getValue() > 0.5f)
            hostFlags->fetch_or(1u);
        else
            hostFlags->fetch_and(~1u);
    }

    render(buffer, midi);

    // The counters are read again after render: a change raised meanwhile, or a bulk edit still
    // under way, leaves everything pending and the next block gets a directive again.
    if (! rendererAcks && ! current.held && changes.busy.load() == 0 &&
        changes.softChanges.load() == current.softChange && changes.hardChanges.load() == hardSeen)
    {
        ackedSoft = current.softChange;
        ackedHard = hardSeen;
        resetPending = false;
        if (current.mode != noChange)
        {
            // Clears the requested length only if it is still the one this block used; a different
            // one stored during render survives for the next fade.
            double expected = fadeSecondsSeen;
            changes.fadeSeconds.compare_exchange_strong(expected, 0.0);
            fadeSecondsSeen = 0.0;
        }
    }

    meter.measure(nowMs() - blockStart, buffer.getNumSamples());
}

// Delays the samples in place by `delay`, blending towards `target` while a fade runs. Needs both
// delays within 0 to length - 1, which keeps the index from going negative: with length 5,
// position 1 and delay 3, the read is at (1 - 3 + 5) % 5 = 3.
void ProcessorBase::runThrough(DelayLine& line, float* samples, int numSamples) noexcept
{
    const int length = (int)line.ring.size();
    float* ring = line.ring.data();
    const float step = 1.0f / (float)line.crossfadeLength;
    for (int i = 0; i < numSamples; ++i)
    {
        ring[line.position] = samples[i];
        float y = ring[(line.position - line.delay + length) % length];
        if (line.crossfading)
        {
            const float other = ring[(line.position - line.target + length) % length];
            y = line.progress * other + (1.0f - line.progress) * y;
            line.progress += step;
            if (line.progress >= 1.0f)
            {
                line.delay = line.target;
                line.progress = 0.0f;
                line.crossfading = false;
            }
        }
        samples[i] = y;
        if (++line.position == length)
            line.position = 0;
    }
}

void ProcessorBase::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Before any prepare the delay lines were sized on the message thread (constructor, channel changes), so
    // this path never allocates; channels beyond them pass unchanged.
    const int latency = getLatencySamples();
    const int channels = buffer.getNumChannels();
    if (channels == 0)
    {
        bypassPrimed = true;
        return;
    }
    for (int i = 0; i < channels && i < (int)bypassDelays.size(); ++i)
    {
        auto& line = bypassDelays[(size_t)i];
        // A latency longer than the ring is cut to the longest delay it can hold.
        const int target = juce::jlimit(0, (int)line.ring.size() - 1, latency);
        if (line.crossfading)
        {
            // A target that moves during a fade starts a new fade, with the old target as its
            // starting delay.
            if (target != line.target)
            {
                line.delay = line.target;
                line.progress = 0.0f;
                line.target = target;
                line.crossfading = target != line.delay;
            }
        }
        else if (target != line.delay)
        {
            line.progress = 0.0f;
            line.target = target;
            line.crossfading = true;
        }
        // The first block after a resize has no earlier bypassed output to blend from, so the
        // delay jumps straight to its target.
        if (! bypassPrimed && line.crossfading)
        {
            line.delay = line.target;
            line.progress = 0.0f;
            line.crossfading = false;
        }
        runThrough(line, buffer.getWritePointer(i), buffer.getNumSamples());
    }
    bypassPrimed = true;
}

bool ProcessorBase::isBusesLayoutSupported(const BusesLayout& layout) const
{
    if (layoutCopy.mainLayouts.empty())
        return false;
    // A bus the host leaves out of the list is treated as disabled.
    const auto bus = [](const juce::Array<juce::AudioChannelSet>& buses, int i)
    { return i < buses.size() ? buses.getReference(i) : juce::AudioChannelSet(); };
    // Without a main input the sidechain moves up to input bus 0.
    const bool noMainInput = layoutCopy.mainLayouts.front().first.isDisabled();
    const auto mainIn = noMainInput ? juce::AudioChannelSet() : bus(layout.inputBuses, 0);
    const auto sidechain = bus(layout.inputBuses, noMainInput ? 0 : 1);
    const auto mainOut = bus(layout.outputBuses, 0);

    bool found = false;
    for (const auto& [in, out] : layoutCopy.mainLayouts)
        found = found || (in == mainIn && out == mainOut);
    if (! found)
        return false;
    // A sidechain may be disabled, have its declared set or be stereo, whatever was declared.
    if (! layoutCopy.sidechain.isDisabled() && ! sidechain.isDisabled() && sidechain != layoutCopy.sidechain &&
        sidechain != juce::AudioChannelSet::stereo())
        return false;
    for (size_t k = 0; k < layoutCopy.outputs.size(); ++k)
    {
        // Bus 0 is the main output, so the additional output k sits on bus k + 1; it may be off,
        // but never of another width.
        const auto requested = bus(layout.outputBuses, (int)k + 1);
        if (! requested.isDisabled() && requested != layoutCopy.outputs[k].set)
            return false;
    }
    return true;
}

bool ProcessorBase::outputUsable(int n, int stereoOutputs, const juce::StringArray* published) const
{
    if (n == 0)
        return true;
    if (n < 0)
        return false;
    // Pair 2 needs four names. With stereoOutputs 8, output 8 is the first mono one and needs a
    // single name.
    if (published != nullptr)
        return n < stereoOutputs ? 2 * n <= published->size() : n - stereoOutputs < published->size();
    if (n >= getBusCount(false))
        return false;
    const auto* b = getBus(false, n);
    return b != nullptr && b->isEnabled() && b->getNumberOfChannels() == (n < stereoOutputs ? 2 : 1);
}

} // namespace halvek
