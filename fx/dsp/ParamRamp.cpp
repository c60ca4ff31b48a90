/*
 * Moves parameter values in a straight line from where they stand to a new target. A set call
 * turns the context's change into a jump, a timed fade or own smoothing, and later calls consume
 * the ramp by sample count. ParamRamp yields one value per advance, while LinearRamp describes a
 * block through segment and books it with finishBlock, which must follow with the same n. Both
 * finish by assigning the target itself, so rounding in the increments does not stay in the
 * resting value.
 */
#include "fx/dsp/ParamRamp.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
ParamRamp::ParamRamp(float value) noexcept : target(value), current(value), settled{value, value} {}

void ParamRamp::prepare(double rate) noexcept
{
    sampleRate = rate;
    // At 48000 Hz this is 960 samples; a rate below 50 Hz gives 0, and set then settles at once.
    defaultLength = static_cast<int>(std::floor(rate * 0.02));
    settle(target);
}

// Leaves target alone, so callers store it first; otherwise the next advance would return to the
// old target.
void ParamRamp::settle(float value) noexcept
{
    current = value;
    remaining = 0;
    timed = 0;
    settled[0] = settled[1] = value;
}

void ParamRamp::jump(float value) noexcept
{
    target = value;
    settle(value);
}

namespace
{
// Own smoothing ignores changes below float resolution, so a value that only
// wobbles in its last bit never restarts a ramp.
bool negligible(float value, float target) noexcept
{
    // Two equal infinities would subtract to NaN, so non-finite values are compared directly; a
    // NaN counts as a change.
    if (! std::isfinite(value) || ! std::isfinite(target))
        return value == target;
    const float difference = std::fabs(value - target);
    if (difference <= 1.1754944e-38f)
        return true;
    return difference <= std::max(std::fabs(target), std::fabs(value)) * 1.1920929e-7f;
}
} // namespace

void ParamRamp::set(float value, const ProcessContext& context) noexcept
{
    switch (context.change)
    {
    case ProcessContext::jump:
        jump(value);
        return;
    case ProcessContext::fade:
        if (value == target)
            return;
        target = value;
        if (context.fadeSamples > 0)
        {
            remaining = context.fadeSamples;
            // Measured from current, not the old target, so a retarget in mid-ramp has no step:
            // 0.5 to 1 over 100 samples adds 0.005 each.
            step = (value - current) / static_cast<float>(context.fadeSamples);
        }
        else
            settle(value);
        return;
    case ProcessContext::own:
        if (timed != 0)
        {
            if (value == target)
                return;
            timed = 0;
            remaining = 0;
            settled[0] = settled[1] = current;
        }
        if (negligible(value, target))
            return;
        target = value;
        if (defaultLength > 0)
        {
            remaining = defaultLength;
            step = (value - current) / static_cast<float>(defaultLength);
        }
        else
            settle(value);
        return;
    default:
        return;
    }
}

float ParamRamp::advance(int n) noexcept
{
    // When n equals remaining the ramp settles instead of adding, which lands on the target
    // exactly.
    if (n < remaining)
    {
        remaining -= n;
        current += static_cast<float>(n) * (timed != 0 ? timedStep : step);
        return current;
    }
    settle(target);
    return target;
}

void LinearRamp::jump(double value) noexcept
{
    current = target = value;
    position = 0;
    length = 0;
}

void LinearRamp::set(double value, const ProcessContext& context) noexcept
{
    if (context.change == ProcessContext::jump)
    {
        jump(value);
        return;
    }
    if (value == target)
        return;
    // A change in mid-ramp continues from the value already reached.
    const double reached = length == -1 ? 0.0 : length == 0 ? 1.0 : static_cast<double>(position) / length;
    // With 120 of 480 samples done from 0 to 8, reached is 0.25 and the new ramp starts at 2.
    current = current + (target - current) * reached;
    target = value;
    position = 0;
    // The minimum of 1 keeps an empty fade from reading as settled.
    length = context.change == ProcessContext::fade ? std::max(1, context.fadeSamples) : -1;
}

LinearRamp::Segment LinearRamp::segment(int n) noexcept
{
    if (length == -1)
        length = std::max(1, n);
    if (length != 0 && current != target)
    {
        const double span = target - current;
        // The last block may ramp only in part: length 100, position 64 and n 64 give a count of
        // 36.
        return {current + static_cast<double>(position) / length * span, span / length, std::min(length - position, n)};
    }
    return {target, 0.0, 0};
}

void LinearRamp::finishBlock(int n) noexcept
{
    if (length > 0)
    {
        position += n;
        if (position >= length)
        {
            position = length = 0;
            current = target;
        }
    }
    else if (length == 0)
        current = target;
}

void LinearRamp::render(double* out, int n) noexcept
{
    const auto s = segment(n);
    const int count = s.count <= 0 ? n : std::min(s.count, n);
    int k = 0;
    if (s.count > 0)
        for (; k < count; ++k)
            out[k] = s.start + (k + 1) * s.increment;
    for (; k < n; ++k)
        out[k] = target;
    finishBlock(n);
}
} // namespace halvek::fx
