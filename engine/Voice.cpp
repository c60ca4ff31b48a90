#include "engine/Voice.h"

#include <algorithm>

namespace halvek::sampler
{
float MicSettings::envelopeAt(std::int64_t time, double sampleRate) const noexcept
{
    if (! envelopeOn)
        return level;
    const double m = static_cast<double>(time) / sampleRate * 1000.0;
    if (m < attack)
        return static_cast<float>(level * m / attack);
    if (hold >= forever || m < static_cast<double>(attack) + hold)
        return level;
    if (decay >= forever)
        return level;
    if (decay <= 0.0f)
        return floor;
    const double x = (m - attack - hold) / decay;
    if (x >= 1.0)
        return floor;
    const double fall = 1.0 - x;
    return static_cast<float>(level * ((1.0 - floor) * fall * fall * fall + floor));
}

void VoiceFade::shortenTo(int length) noexcept
{
    if (steps >= 0 && steps < length)
        return;
    steps = length;
    step = gain / static_cast<float>(length);
}

void VoiceFade::fill(float* gains, int n) noexcept
{
    // Without a running fade the gain holds.
    if (steps <= 0)
    {
        std::fill_n(gains, std::max(n, 0), gain);
        return;
    }
    // Never below 0, sample by sample: where the rounding of the steps would take it there, a fade ends the same
    // whichever calls it was rendered in. The fade moves in locals, which the stores of the gains cannot touch.
    int left = steps;
    float g = gain;
    const float d = step;
    int i = 0;
    for (; i < n && left > 0; ++i)
    {
        gains[i] = g;
        --left;
        g = left == 0 ? 0.0f : std::max(0.0f, g - d);
    }
    std::fill(gains + i, gains + std::max(n, i), g);
    steps = left;
    gain = g;
}

void Voice::reset() noexcept
{
    sound = nullptr;
    piece = -1;
    fileCount = 0;
    gain = 1.0f;
    marked = false;
    companion = false;
    released = false;
    maskCount = 0;
    damper = -1;
    articulation = -1;
    position = 0;
    tag = -1;
    releasePosition = -1;
    fileActive.fill(false);
    channels.fill(1);
    delayLeft.fill(0);
    bus.fill(-1);
    streamSlot.fill(-1);
    readers.fill(SampleReader{});
    mics.fill(MicSettings{});
    eqSlotBase = 0;
    closeFade = VoiceFade{};
    farFade = VoiceFade{};
}
} // namespace halvek::sampler
