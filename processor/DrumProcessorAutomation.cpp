/*
 * Carries the host's automation values into the engine of the kit it is given. Each call reads the
 * bound slots between beginRead and endRead, copies them with the parameter values and the mixer's
 * output and return settings into local arrays, and passes these to the engine in one feed. What
 * the engine then reports as applied goes back to the shared per-slot atomics, which a new binding
 * can reset at the same time.
 */
#include "processor/DrumProcessor.h"

#include "kithost/EngineFeeds.h"
#include "kithost/LoadedKit.h"
#include "state/AutomationParameter.h"

#include <array>

namespace halvek::drums
{

void DrumProcessor::pushAutomation(LoadedKit& kit) noexcept
{
    // Comes before beginRead, so this return owes no endRead.
    if (kit.engine == nullptr)
        return;
    constexpr int slots = AutomationFeed::slots;
    const auto& bank = automation->beginRead();
    if (bank.kit != kit.model.get())
    {
        // Bound to another kit: ignored until the slots are bound to this one.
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
        // getValue gives the normalised 0 to 1 value; the cast calls it through the base class,
        // where it is public.
        values[(size_t)n] = static_cast<const juce::AudioProcessorParameter*>(layout.automation[(size_t)n])->getValue();
        // Two copies: the feed gets "last", while "before" keeps the value read here for the
        // comparison at the end.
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
    // Qualified because the member of the same name would hide the free function.
    halvek::drums::pushAutomation(*kit.engine, feed);
    automation->endRead();

    // A binding made meanwhile reset the slot to be applied again; that reset wins.
    for (int n = 0; n < slots; ++n)
        if (last[(size_t)n] != before[(size_t)n])
        {
            float expected = before[(size_t)n];
            // With 0.2 read and 0.7 applied, the slot becomes 0.7 only if it still holds 0.2; a
            // failed exchange is not retried.
            automation->lastApplied(n).compare_exchange_strong(expected, last[(size_t)n]);
        }
}
} // namespace halvek::drums
