/*
 * Gives effects their default behaviour, records meter peaks and runs one block through a module.
 * The default audio calls leave both buffers untouched, so a module that overrides nothing passes
 * its input through. runModule chooses between bypass and processing, and carries a pending reset
 * across blocks.
 */
#include "fx/Module.h"

namespace halvek::fx
{
namespace
{
void raiseTo(float& slot, float reading) noexcept
{
    std::atomic_ref<float> value(slot);
    float seen = value.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so a concurrent clear or raise is compared afresh; a NaN
    // reading fails the comparison and is never stored.
    while (seen < reading && ! value.compare_exchange_weak(seen, reading, std::memory_order_relaxed))
    {
    }
}
} // namespace

void MeterHistory::record(float reading) noexcept
{
    if (peaks.empty())
        return;
    raiseTo(peaks.front().first, reading);
    raiseTo(peaks.front().second, reading);
    blocks.fetch_add(1, std::memory_order_release);
}

void Module::processBypassed(float*, float*, int) {}

bool Module::processMono(float*, int)
{
    return false;
}

void Module::setParameter(int, float) {}

float Module::meterValue(int) const
{
    return 0.0f;
}

float Module::curvePoint(float) const
{
    return 0.0f;
}

MeterHistory* Module::meterHistory(int)
{
    return nullptr;
}

void Module::setAsset(int, std::shared_ptr<const AudioAsset>) {}

void Module::prepare(double, int) {}

void Module::process(float*, float*, int) {}

void runModule(Module& module, const ProcessContext& blockContext, float* left, float* right, int numSamples)
{
    if (module.bypassed.load(std::memory_order_relaxed))
    {
        module.processBypassed(left, right, numSamples);
        // Leaves pendingReset raised, so the first block after bypass still jumps.
        return;
    }
    module.context = blockContext;
    // Must follow the copy, which would overwrite the forced jump.
    if (module.pendingReset)
        module.context.change = ProcessContext::jump;
    module.process(left, right, numSamples);
    if (! module.context.hold)
        module.pendingReset = false;
}
} // namespace halvek::fx
