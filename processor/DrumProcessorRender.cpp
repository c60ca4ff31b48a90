// The drum processor's render path: prepare (on the thread the host prepares on), the switch to offline rendering,
// and the audio thread's block with the block renderer's view of the processor base and the automation push.
#include "processor/DrumProcessor.h"

#include "kithost/EngineFeeds.h"
#include "kithost/LoadedKit.h"
#include "state/AutomationParameter.h"

#include <algorithm>
#include <array>
#include <limits>

namespace halvek::drums
{
void DrumProcessor::prepareToPlay(double rate, int maximumBlockSize)
{
    hostThread.hostCalled();
    hostThread.flush();
    ProcessorBase::prepareToPlay(rate, maximumBlockSize);
    const auto [stereo, mono] = outputCounts(productCopy);
    renderer->prepare(rate, juce::jmax(1, maximumBlockSize), juce::jmax(1, getTotalNumOutputChannels()), stereo, mono,
                      getLatencySamples(), state->tempo.get());
    session->prepare(rate, isNonRealtime());
}

void DrumProcessor::setNonRealtime(bool offline) noexcept
{
    const bool wasOffline = isNonRealtime();
    ProcessorBase::setNonRealtime(offline);
    if (offline && ! wasOffline)
        session->waitForKitOffline();
}

halvek::fx::ProcessContext DrumProcessor::blockChanges()
{
    const auto& d = directive();
    fx::ProcessContext event;
    if (d.mode == resetNow)
        event.change = fx::ProcessContext::jump;
    else if (d.mode == fadeOver)
    {
        event.change = fx::ProcessContext::fade;
        event.fadeSamples = d.fadeSamples;
    }
    event.hold = d.held;
    event.fadeSerial = d.softChange;
    event.prepareSerial = hardChangeSeen();
    return event;
}

bool DrumProcessor::changesStillCurrent(const halvek::fx::ProcessContext& event)
{
    auto& counters = changeCounters();
    return counters.busy.load() == 0 && counters.softChanges.load() == event.fadeSerial &&
           counters.hardChanges.load() == event.prepareSerial;
}

int DrumProcessor::outputBusStart(int j, int channels)
{
    const auto* bus = getBus(false, j);
    if (bus == nullptr || ! bus->isEnabled() || bus->getNumberOfChannels() != channels)
        return -1;
    return bus->getChannelIndexInProcessBlockBuffer(0);
}

void DrumProcessor::render(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Queued notes join the host's events at the start of the block; the buffer was sized in prepare, so adding
    // them never allocates.
    blockMidi.clear();
    BlockEvent queued;
    int added = 0;
    while (notes.ui().pop(queued))
    {
        if (added++ >= BlockRenderer::maxEvents)
            continue;
        const juce::uint8 bytes[3] = {queued.status, queued.data1, queued.data2};
        blockMidi.addEvent(bytes, 3, 0);
    }
    for (const auto metadata : midi)
    {
        if (metadata.numBytes > 3)
            continue; // only short messages play; long ones could outgrow the buffer
        if (added++ >= BlockRenderer::maxEvents)
            break;
        blockMidi.addEvent(metadata.data, metadata.numBytes, metadata.samplePosition);
    }

    blockAccepted = false;
    blockTaken = false;
    renderer->render(buffer, blockMidi, *this);
    // The renderer ran the change handshake and left the change pending: the base must not acknowledge it.
    if (blockTaken && ! blockAccepted)
        settleChangesInRenderer();
}

void DrumProcessor::pushRelays() noexcept
{
    mixer::pushRelays(hostControls);
}

void DrumProcessor::pushAutomation(LoadedKit& kit) noexcept
{
    if (kit.engine == nullptr)
        return;
    constexpr int slots = AutomationFeed::slots;
    if (automationSuspended.load(std::memory_order_relaxed))
    {
        // Not a number differs from every value, so each slot is applied again once automation resumes.
        for (int n = 0; n < slots; ++n)
            automation->lastApplied(n).store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
        return;
    }
    const auto& bank = automation->beginRead();
    if (bank.kit != kit.model.get())
    {
        // Bound to another kit: ignored until the slots are bound to this one.
        automation->endRead();
        return;
    }

    // With no slot bound there is nothing to apply, and no block should pay for reading every slot.
    if (std::none_of(bank.entries.begin(), bank.entries.end(), [](const auto& entry) { return entry.active; }))
    {
        automation->endRead();
        return;
    }

    std::array<AutomationTarget, slots> targets;
    std::array<float, slots> values{}, last{}, before{};
    for (int n = 0; n < slots; ++n)
    {
        const auto& entry = bank.entries[(size_t)n];
        auto& target = targets[(size_t)n];
        target.enabled = entry.active;
        // A stereo bus keeps its pan on a mono output, as the mixer's own levels do.
        target.outputCheckBypassed = entry.stereoBus;
        target.scope = entry.kind;
        target.kind = entry.control;
        target.index = entry.index;
        target.second = entry.sendIndex;
        target.range = entry.range;
        values[(size_t)n] = static_cast<const juce::AudioProcessorParameter*>(layout.automation[(size_t)n])->getValue();
        before[(size_t)n] = last[(size_t)n] = automation->lastApplied(n).load(std::memory_order_relaxed);
    }

    std::array<std::int32_t, mixer::MixerHost::maxRoutedBuses> busCodes{};
    for (size_t b = 0; b < busCodes.size(); ++b)
        busCodes[b] = mixer->busOutputs[b].load(std::memory_order_relaxed);
    std::array<float, HostControls::returnCopies> returnVolume{};
    std::array<std::uint8_t, HostControls::returnCopies> returnMuted{};
    for (size_t r = 0; r < returnVolume.size(); ++r)
    {
        returnVolume[r] = hostControls.returnVolume[r].load(std::memory_order_relaxed);
        returnMuted[r] = hostControls.returnMute[r].load(std::memory_order_relaxed) ? 1 : 0;
    }

    AutomationFeed feed;
    feed.targets = targets;
    feed.values = values;
    feed.lastApplied = last;
    feed.stereoOutputs = mixer->outputCounts().stereo;
    feed.busOutputCodes = busCodes;
    feed.returnVolumeDb = returnVolume;
    feed.returnMuted = returnMuted;
    halvek::drums::pushAutomation(*kit.engine, feed);
    automation->endRead();

    // A binding made meanwhile reset the slot to be applied again; that reset wins.
    for (int n = 0; n < slots; ++n)
        if (last[(size_t)n] != before[(size_t)n])
        {
            float expected = before[(size_t)n];
            automation->lastApplied(n).compare_exchange_strong(expected, last[(size_t)n]);
        }
}
} // namespace halvek::drums
