/*
 * Makes reverb in one of two ways: long mode runs the input through the tank, short mode sends a
 * predelayed copy through variants of a stored room response. The response is resampled to the
 * working rate, then shaped into a table of variants with shorter or longer decays. When the
 * shortest scale changes, the background service builds a new table and publishes it; the audio
 * thread swaps it in and retires the old one for the background to free. prepare builds its table
 * directly, under the mutex the service also takes. process refreshes the derived values, then
 * works in chunks that fit the buffers and blends in the dry signal.
 */
#include "fx/modules/FdnReverb.h"

#include "fx/ModuleFactories.h"
#include "fx/dsp/Predelay.h"
#include "fx/modules/ShortRoomResponse.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvek::fx
{
namespace
{
constexpr double pi = 3.14159265358979;
constexpr double twoPi = 6.28318530717958;

int trimmedLength(const std::vector<float>& x)
{
    // Drops exact zeros at the end only; zeros between other samples stay, and an all-zero
    // response gives length 0.
    int n = static_cast<int>(x.size());
    while (n > 0 && x[static_cast<std::size_t>(n - 1)] == 0.0f)
        --n;
    return n;
}
} // namespace

// Windowed-sinc resampling: output sample i lies at source position i * from / to and is the
// weighted sum of up to 64 source samples around it. Going from 48 to 96 kHz, output 3 is read at
// position 1.5.
std::vector<float> resampleSinc(const float* source, int count, double from, double to)
{
    if (from == to)
        return std::vector<float>(source, source + count);
    const double q = from / to;
    const auto length = static_cast<std::size_t>(std::ceil(count / q));
    // The cutoff as a share of the source's Nyquist frequency. Downsampling lowers it so that
    // content above the new Nyquist does not alias: from 96 to 48 kHz it is 0.485.
    const double kappa = 0.97 * std::min(to / from, 1.0);
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i)
    {
        const double centre = static_cast<double>(i) * q;
        const auto base = static_cast<long>(std::floor(centre));
        double sum = 0.0;
        // The bounds cut the window at the ends of the source, which treats everything outside as
        // silence.
        for (long j = std::max(base - 31, 0L); j <= std::min(base + 32, static_cast<long>(count) - 1); ++j)
        {
            const double d = centre - static_cast<double>(j);
            // At d = 0 the formula would be 0/0; kappa is its limit.
            const double kernel = d == 0.0 ? kappa : std::sin(kappa * pi * d) / (pi * d);
            // A Blackman window, which falls to zero at a distance of 32 samples, where the sum is
            // cut off.
            const double window = 0.42 + 0.5 * std::cos(pi * d / 32.0) + 0.08 * std::cos(twoPi * d / 32.0);
            sum += static_cast<double>(source[j]) * kernel * window;
        }
        out[i] = static_cast<float>(sum);
    }
    return out;
}

ShortResponse resampleShortResponse(double sampleRate)
{
    // The rate travels with the samples, so prepare can tell whether a kept response still fits.
    return {sampleRate, resampleSinc(shortRoomLeft, shortRoomLength, shortRoomRate, sampleRate),
            resampleSinc(shortRoomRight, shortRoomLength, shortRoomRate, sampleRate)};
}

std::unique_ptr<ShortVariants> buildShortVariants(double sampleRate, float scaleMin)
{
    // Resamples on each call. prepare and the background service use the other overload with the
    // response they keep.
    return buildShortVariants(resampleShortResponse(sampleRate), scaleMin);
}

std::unique_ptr<ShortVariants> buildShortVariants(const ShortResponse& response, float scaleMin)
{
    const double sampleRate = response.sampleRate;
    const auto& left = response.left;
    const auto& right = response.right;
    const std::size_t n = left.size();

    // Stereo RMS over 2c + 1 samples around each sample.
    const std::size_t c = static_cast<std::size_t>(std::max(static_cast<int>(sampleRate * 0.005), 1));
    // Running sums: energy[k] covers the first k samples, so the energy of a window is one
    // subtraction. The extra entry makes energy[n] the total, which the variants are scaled to
    // below.
    std::vector<double> energy(n + 1, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        energy[k + 1] = energy[k] + static_cast<double>(left[k]) * left[k] + static_cast<double>(right[k]) * right[k];
    std::vector<double> envelope(n);
    double loudest = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::size_t lo = i > c ? i - c : 0;
        const std::size_t hi = std::min(i + c + 1, n);
        // The window is shorter at both ends, so the mean divides by its actual length.
        envelope[i] = std::sqrt((energy[hi] - energy[lo]) / static_cast<double>(hi - lo));
        loudest = std::max(loudest, envelope[i]);
    }

    auto table = std::make_unique<ShortVariants>();
    const double m = scaleMin;
    // The time scale runs from m at o = 0 to 1 at o = 8: with m = 0.2, o = 4 gives 0.5 * 0.8 + 0.2
    // = 0.6. Its lower limit of 0.05 keeps the division by a finite.
    for (int o = 0; o < ShortVariants::count; ++o)
    {
        // The stored envelope, compressed in time by A; each variant keeps the
        // stored response's energy.
        const double a = std::clamp(0.125 * o * (1.0 - m) + m, 0.05, 1.0);
        std::vector<float> l = left;
        std::vector<float> r = right;
        double shaped = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            // Sample i should have the level the stored envelope reaches at i / a: with a = 0.5,
            // sample 1000 takes the level of sample 2000. Past the end of the envelope the wanted
            // level is 0.
            const double p = static_cast<double>(i) / a;
            const auto j = static_cast<std::size_t>(p);
            const double wanted =
                j + 1 >= n ? 0.0 : envelope[j] + (p - static_cast<double>(j)) * (envelope[j + 1] - envelope[j]);
            // Wanted level over present level. The divisor is held at 80 dB below the loudest
            // point or higher, and the gain at 8, so that near-silent stretches are not blown up
            // into noise.
            const double gain = std::min(wanted / std::max(envelope[i], 1e-4 * loudest), 8.0);
            l[i] = static_cast<float>(l[i] * gain);
            r[i] = static_cast<float>(r[i] * gain);
            shaped += static_cast<double>(l[i]) * l[i] + static_cast<double>(r[i]) * r[i];
        }
        // Energy goes with the square of the gain, hence the root. Left and right share one
        // factor, which keeps their balance.
        const auto scale = static_cast<float>(std::sqrt(energy[n] / std::max(shaped, 1e-20)));
        for (std::size_t i = 0; i < n; ++i)
        {
            l[i] *= scale;
            r[i] *= scale;
        }
        // The silent end of a short variant costs nothing to leave out.
        const float* lp[] = {l.data()};
        const float* rp[] = {r.data()};
        const int ll[] = {trimmedLength(l)};
        const int rl[] = {trimmedLength(r)};
        auto& variant = table->variants[static_cast<std::size_t>(o)];
        variant.left.setup(lp, ll, 1, static_cast<float>(o) / 9.0f);
        variant.right.setup(rp, rl, 1, (static_cast<float>(o) + 0.5f) / 9.0f);
    }
    return table;
}

FdnReverb::FdnReverb() : params("reverb") {}

FdnReverb::~FdnReverb() = default;

void FdnReverb::setParameter(int index, float value)
{
    params.set(index, value);
}

void FdnReverb::serviceBackground()
{
    // Shares the lock with prepare, so the rate and the response cannot change during a build.
    std::lock_guard<std::mutex> lock(housekeeping);
    handoff.freeRetired();
    const float scaleMin = params[shortScaleMin];
    // A rate of 0 means there is no resampled response to build from yet. Remembering the scale
    // avoids building the same table again on the next call.
    if (rate > 0.0 && scaleMin != builtForScaleMin)
    {
        builtForScaleMin = scaleMin;
        handoff.publish(buildShortVariants(response, scaleMin));
    }
}

void FdnReverb::prepare(double sampleRate, int maxBlockSize)
{
    std::lock_guard<std::mutex> lock(housekeeping);
    rate = sampleRate;
    // At least 1, because process takes 0 to mean not prepared.
    maxBlock = std::max(maxBlockSize, 1);
    tank.prepare(sampleRate);

    const auto block = static_cast<std::size_t>(maxBlock);
    for (auto* buffer : {&dryLeft, &dryRight, &delayedLeft, &delayedRight, &aLeft, &aRight, &bLeft, &bRight})
        buffer->assign(block, 0.0f);
    // Room for the longest short predelay, 60 ms, plus one block and one sample: at 48 kHz with
    // blocks of 512 that is 2880 + 512 + 1 = 3393.
    const auto line = static_cast<std::size_t>(std::ceil(0.06 * sampleRate)) + block + 1;
    predelayLeft.assign(line, 0.0f);
    predelayRight.assign(line, 0.0f);
    predelayWrite = 0;

    // A table still pending was built for the previous rate: it must never
    // reach the audio thread now.
    handoff.freeRetired();
    handoff.dropPending();
    // Resampling is the slow part of a table build; it is done once per rate.
    if (response.sampleRate != sampleRate)
        response = resampleShortResponse(sampleRate);
    const float scaleMin = params[shortScaleMin];
    // Replaced without the handoff, and the audio thread does not take the lock, so process must
    // not run during prepare.
    active = buildShortVariants(response, scaleMin);
    builtForScaleMin = scaleMin;
    activeIndexes = {-1, -1};
    // The short predelay is kept in samples, so a new rate needs the values derived again even if
    // no parameter changed.
    applyOnNextBlock = true;
}

void FdnReverb::reset()
{
    tank.reset();
    std::fill(predelayLeft.begin(), predelayLeft.end(), 0.0f);
    std::fill(predelayRight.begin(), predelayRight.end(), 0.0f);
    if (active)
        for (auto& variant : active->variants)
        {
            variant.left.reset();
            variant.right.reset();
        }
    activeIndexes = {-1, -1};
}

void FdnReverb::applyParameters() noexcept
{
    longOn = params[mode] > 0.5f;
    sizeValue = std::clamp(params[size], 0.0f, 1.0f);
    mixValue = std::clamp(params[mix], 0.0f, 1.0f);

    settings.predelay = params[longPredelay];
    settings.size = params[longSize];
    // The floor keeps the decay above zero whatever the minimum, span and size add up to.
    settings.lowDecay = std::max(params[longDecayLowMin] + params[longDecayLowSpan] * sizeValue, 0.05f);
    settings.highDecay = std::max(params[longDecayHighMin] + params[longDecayHighSpan] * sizeValue, 0.05f);
    settings.crossover = params[longCrossover];
    settings.bandwidth = params[longBandwidth];
    settings.lowShelfFrequency = params[longLowShelfHz];
    settings.lowShelfGain = params[longLowShelfDb];
    settings.damping = params[longDamp];
    settings.inputDiffusion1 = params[longInDiff1];
    settings.inputDiffusion2 = params[longInDiff2];
    settings.decayDiffusion1 = params[longDecayDiff1];
    settings.decayDiffusion2 = params[longDecayDiff2];
    settings.modRate = params[longModRate];
    settings.modDepth = params[longModDepth];
    settings.earlyLevel = params[longEarlyLevel];
    settings.earlySpread = params[longEarlyMs];
    settings.width = params[longWidth];

    longGainValue = std::pow(10.0f, (params[longGain] + params[longGainSpan] * sizeValue) / 20.0f);
    shortGainValue = std::pow(10.0f, params[shortGain] / 20.0f);
    // Milliseconds to samples. The clamp to 60 ms matches the length prepare gives the delay line;
    // raising one means raising the other.
    shortPredelay = static_cast<int>(std::lround(std::clamp(params[shortDelay], 0.0f, 60.0f) * 0.001 * rate));
}

void FdnReverb::process(float* left, float* right, int numSamples)
{
    if (maxBlock == 0)
        return;
    // The tails decay into the denormal range; flushing them keeps the cost flat.
    const juce::ScopedNoDenormals noDenormals;
    const bool changed = params.takeChanges(context);
    // A refresh requested by prepare waits while the context holds, and the flag stays set until
    // it has been done.
    if (changed || (applyOnNextBlock && ! context.hold))
    {
        applyParameters();
        applyOnNextBlock = false;
    }
    if (context.change == ProcessContext::jump)
        tank.jump();
    forEachPiece(numSamples, maxBlock, [&](int offset, int n) { processChunk(left + offset, right + offset, n); });
}

void FdnReverb::processChunk(float* left, float* right, int n) noexcept
{
    const auto bytes = static_cast<std::size_t>(n) * sizeof(float);
    // Both reverb paths overwrite the input in place, so the dry signal is saved first. At full
    // wet neither the copy nor the blend is needed.
    if (mixValue < 1.0f)
    {
        std::memcpy(dryLeft.data(), left, bytes);
        std::memcpy(dryRight.data(), right, bytes);
    }

    if (longOn)
    {
        tank.configure(settings);
        int i = 0;
        // Each call returns the index it reached, so a chunk can change between the gliding and
        // the steady loop partway through.
        while (i < n)
            i = tank.isGliding() ? tank.runGliding(left, right, i, n) : tank.run(left, right, i, n);
        for (int k = 0; k < n; ++k)
        {
            left[k] *= longGainValue;
            right[k] *= longGainValue;
        }
    }
    else
    {
        runShort(left, right, n);
    }

    if (mixValue < 1.0f)
        for (int k = 0; k < n; ++k)
        {
            left[k] =
                dryLeft[static_cast<std::size_t>(k)] + (left[k] - dryLeft[static_cast<std::size_t>(k)]) * mixValue;
            right[k] =
                dryRight[static_cast<std::size_t>(k)] + (right[k] - dryRight[static_cast<std::size_t>(k)]) * mixValue;
        }
}

void FdnReverb::runShort(float* left, float* right, int n) noexcept
{
    // A new table is taken only while the retired ring has room for the one
    // it replaces, so that no table is ever dropped unfreed.
    if (handoff.roomToRetire() >= 1)
        if (ShortVariants* next = handoff.take())
        {
            // Ownership goes to the retired ring instead of the table being deleted here, which
            // keeps the freeing off the audio thread.
            handoff.retire(active.release());
            active.reset(next);
            activeIndexes = {-1, -1};
        }

    // Runs before the check for a table, so the delay line keeps filling even while the output is
    // silent.
    predelayWrite = predelayBlock(predelayLeft, predelayRight, predelayWrite, shortPredelay, left, right,
                                  delayedLeft.data(), delayedRight.data(), n);

    if (! active)
    {
        std::fill_n(left, n, 0.0f);
        std::fill_n(right, n, 0.0f);
        return;
    }

    // Size picks a point between two neighbouring variants: 0.55 gives s = 4.4, so variants 4 and
    // 5 are mixed 0.6 to 0.4. At size 1 the cap of 7 gives a = 7, f = 1 and b = 8, so b does not
    // go past 8. On a whole number below 8, b is -1 and one variant is enough.
    const float s = sizeValue * 8.0f;
    const int a = std::min(static_cast<int>(s), 7);
    const float f = s - static_cast<float>(a);
    const int b = f > 0.0f ? a + 1 : -1;
    // A variant that comes into use starts from silence.
    for (const int v : {a, b})
        if (v >= 0 && v != activeIndexes[0] && v != activeIndexes[1])
        {
            // The test looks at both old slots, so a variant that moves from b to a keeps its
            // tail.
            active->variants[static_cast<std::size_t>(v)].left.reset();
            active->variants[static_cast<std::size_t>(v)].right.reset();
        }
    activeIndexes = {a, b};

    const auto run = [&](int v, std::vector<float>& outLeft, std::vector<float>& outRight)
    {
        auto& variant = active->variants[static_cast<std::size_t>(v)];
        float* l[] = {outLeft.data()};
        float* r[] = {outRight.data()};
        // Input and output buffers are separate, so the second variant reads the same delayed
        // signal as the first.
        variant.left.process(delayedLeft.data(), l, n);
        variant.right.process(delayedRight.data(), r, n);
    };
    run(a, aLeft, aRight);
    if (b < 0)
    {
        // Without a second variant f is 0, so this is the plain short gain.
        const float g = shortGainValue * (1.0f - f);
        for (int i = 0; i < n; ++i)
        {
            left[i] = g * aLeft[static_cast<std::size_t>(i)];
            right[i] = g * aRight[static_cast<std::size_t>(i)];
        }
        return;
    }
    run(b, bLeft, bRight);
    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        // The weights add up to 1, so moving the size knob fades from one variant to its
        // neighbour.
        left[i] = shortGainValue * ((1.0f - f) * aLeft[k] + f * bLeft[k]);
        right[i] = shortGainValue * ((1.0f - f) * aRight[k] + f * bRight[k]);
    }
}

std::unique_ptr<Module> makeReverb()
{
    return std::make_unique<FdnReverb>();
}
} // namespace halvek::fx
