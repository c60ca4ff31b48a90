/*
 * Blends the input with a pre-delayed copy that is convolved with an impulse response and
 * filtered. Responses are built and normalised under the housekeeping mutex and reach the audio
 * thread through the handoff; engines that process gives up return the same way and are freed by a
 * later locked call. Once per call, process picks up a waiting response and changed parameters,
 * then renders pieces of at most maxBlock samples, the size of the work buffers. prepare must run
 * first, since it sizes those buffers, and it leaves the module without a response.
 */
#include "fx/modules/IrReverb.h"

#include "fx/ModuleFactories.h"
#include "fx/dsp/Predelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvek::fx
{
namespace
{
constexpr int glideTable = 32;

// Own smoothing ignores a change below float resolution, as ParamRamp does.
bool negligible(float value, float target) noexcept
{
    // Needed ahead of the relative test, where a step from 0 to infinity would pass as infinity <=
    // infinity. Equal infinities count as no change, NaN as a change.
    if (! std::isfinite(value) || ! std::isfinite(target))
        return value == target;
    const float difference = std::fabs(value - target);
    return difference <= 1.1754944e-38f || difference <= std::max(std::fabs(target), std::fabs(value)) * 1.1920929e-7f;
}
} // namespace

std::unique_ptr<StereoConvolution> StereoConvolution::build(const AudioAsset* asset)
{
    auto result = std::make_unique<StereoConvolution>();
    // Even without samples the caller gets an object, with ready left false, so that clearing the
    // asset passes through the same handoff and crossfade as loading one.
    if (asset == nullptr || asset->channels.empty() || asset->channels.front().empty())
        return result;

    std::vector<std::vector<float>> channels(
        asset->channels.begin(),
        asset->channels.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(asset->channels.size(), 4)));
    if (channels.size() == 3)
        channels.pop_back();

    double loudest = 0.0;
    for (const auto& c : channels)
    {
        double sum = 0.0;
        for (float v : c)
            sum += static_cast<double>(v) * v;
        loudest = std::max(loudest, sum);
    }
    // The loudest channel gets an energy of 1/16, whatever level the file had;
    // a response of (near) silence is left as it is.
    if (loudest >= 1e-12)
    {
        // Energy grows with the square of the gain: an energy of 4 gives 0.25 / 2 = 0.125, and 4 x
        // 0.125 x 0.125 = 1/16. One factor for all channels keeps their balance.
        const auto scale = static_cast<float>(0.25 / std::sqrt(loudest));
        for (auto& c : channels)
            for (float& v : c)
                v *= scale;
    }

    float peak = 0.0f;
    for (const auto& c : channels)
        for (float v : c)
            peak = std::max(peak, std::abs(v));
    std::size_t length = 1;
    // The response ends after the last sample, in any channel, above 1/100000 of the peak (-100
    // dB): if that is index 999, length is 1000. In an all-zero response nothing exceeds the peak
    // of 0, so the length stays 1 and the engines still get a sample.
    for (const auto& c : channels)
        for (std::size_t i = c.size(); i-- > 0;)
            if (std::abs(c[i]) > peak * 1e-5f)
            {
                length = std::max(length, i + 1);
                break;
            }
    for (auto& c : channels)
        c.resize(length, 0.0f);

    const int n = static_cast<int>(length);
    if (channels.size() == 4)
    {
        const float* a[] = {channels[0].data(), channels[1].data()};
        const float* b[] = {channels[2].data(), channels[3].data()};
        const int lengths[] = {n, n};
        result->engineA.setup(a, lengths, 2, 0.0f);
        result->engineB.setup(b, lengths, 2, 0.5f);
        result->trueStereo = true;
    }
    else
    {
        const float* a[] = {channels[0].data()};
        const float* b[] = {channels[channels.size() > 1 ? 1 : 0].data()};
        const int lengths[] = {n};
        result->engineA.setup(a, lengths, 1, 0.0f);
        result->engineB.setup(b, lengths, 1, 0.5f);
    }
    result->ready = true;
    return result;
}

IrReverb::IrReverb() : params("ir_reverb") {}

IrReverb::~IrReverb() = default;

void IrReverb::setParameter(int index, float value)
{
    params.set(index, value);
}

void IrReverb::setAsset(int, std::shared_ptr<const AudioAsset> asset)
{
    std::lock_guard<std::mutex> lock(housekeeping);
    handoff.freeRetired();
    handoff.publish(StereoConvolution::build(asset.get()));
}

void IrReverb::serviceBackground()
{
    std::lock_guard<std::mutex> lock(housekeeping);
    handoff.freeRetired();
}

void IrReverb::prepare(double sampleRate, int maxBlockSize)
{
    // process does not take this lock, so it must not run while buffers and engines are replaced
    // here.
    std::lock_guard<std::mutex> lock(housekeeping);
    rate = sampleRate;
    maxBlock = std::max(maxBlockSize, 1);
    const auto block = static_cast<std::size_t>(maxBlock);
    for (auto* buffer : {&dryLeft, &dryRight, &delayedLeft, &delayedRight, &wetLeft, &wetRight, &incomingLeft,
                         &incomingRight, &scratchLeft, &scratchRight, &mixValues, &gainValues})
        buffer->assign(block, 0.0f);
    // Room for the longest pre-delay of 250 ms plus a block and one sample: 12000 + 512 + 1 =
    // 12513 at 48 kHz with blocks of 512.
    const auto line = static_cast<std::size_t>(std::ceil(0.25 * sampleRate)) + block + 1;
    predelayLeft.assign(line, 0.0f);
    predelayRight.assign(line, 0.0f);
    predelayWrite = 0;

    // Engines hold the response at the old rate: the insert host hands the
    // response in again after every prepare.
    current.reset();
    incoming.reset();
    handoff.dropPending();
    handoff.freeRetired();

    crossfadeLength = std::max(static_cast<int>(sampleRate * 0.05), 1);
    crossfadePosition = 0;
    mixRamp.prepare(sampleRate);
    gainRamp.prepare(sampleRate);

    ProcessContext jump;
    jump.change = ProcessContext::jump;
    applyParameters(jump);
    mixRamp.settle(mixRamp.target);
    gainRamp.settle(gainRamp.target);
    // Makes the first process call that is not on hold apply the parameters again with its own
    // context, even if no change is waiting.
    applyOnNextBlock = true;
}

void IrReverb::reset()
{
    std::fill(predelayLeft.begin(), predelayLeft.end(), 0.0f);
    std::fill(predelayRight.begin(), predelayRight.end(), 0.0f);
    for (auto* engines : {current.get(), incoming.get()})
        if (engines != nullptr)
        {
            engines->engineA.reset();
            engines->engineB.reset();
        }
    lowCut.clear();
    highCut.clear();
}

// Prepares gainRamp for renderGain: timed = 1 makes that step linearly by timedStep, while timed =
// 0 with samples remaining makes it multiply by the stored powers.
void IrReverb::setGain(float value, const ProcessContext& change) noexcept
{
    ParamRamp& r = gainRamp;
    switch (change.change)
    {
    case ProcessContext::jump:
        r.jump(value);
        return;
    case ProcessContext::fade:
        if (value == r.target)
            return;
        r.target = value;
        if (change.fadeSamples > 0)
        {
            r.remaining = change.fadeSamples;
            r.timedStep = (value - r.current) / static_cast<float>(change.fadeSamples);
            r.timed = 1;
        }
        else
            r.jump(value);
        return;
    case ProcessContext::own:
        if (r.timed != 0)
        {
            if (value == r.target)
                return;
            // The timed fade stops where it is.
            r.timed = 0;
            r.remaining = 0;
            r.settled[0] = r.settled[1] = r.current;
        }
        if (negligible(value, r.target))
            return;
        r.target = value;
        if (r.defaultLength > 0)
        {
            // An exponential glide: equal steps in dB.
            r.remaining = r.defaultLength;
            // The per-sample factor that leads from current to value in defaultLength steps: from
            // 1 to 0.5 in 1000 samples it is 0.5^(1/1000), about 0.99931. Both gains must differ
            // from zero for the logarithms; applyParameters keeps the target between about 0.063
            // and 3.98.
            const double ratio = std::exp((std::log(std::abs(value)) - std::log(std::abs(r.current))) /
                                          static_cast<float>(r.defaultLength));
            double power = 1.0;
            for (int k = 0; k < glideTable; ++k)
            {
                power *= ratio;
                r.variantPowers[k] = static_cast<float>(power);
            }
            r.variantCount = glideTable;
        }
        else
            r.settle(value);
        return;
    default:
        return;
    }
}

void IrReverb::applyParameters(const ProcessContext& change) noexcept
{
    mixRamp.set(std::clamp(params[mix], 0.0f, 1.0f), change);
    setGain(std::pow(10.0f, std::clamp(params[output], -24.0f, 12.0f) * 0.05f), change);
    predelaySamples = static_cast<int>(std::lround(std::clamp(params[predelay], 0.0f, 250.0f) * 0.001 * rate));

    // Keeps both corners below half the sample rate: at 44.1 kHz the limit is 19845 Hz.
    const auto limit = static_cast<float>(0.45 * rate);
    const float low = params[lowcut];
    if (low > 20.5f)
    {
        lowCut.design(highPass, std::min(low, limit), 0.0f, 0.7071f, rate);
        lowCut.active = 1;
    }
    else
        lowCut.active = 0;
    const float high = params[highcut];
    if (high < 19999.0f)
    {
        highCut.design(lowPass, std::min(high, limit), 0.0f, 0.7071f, rate);
        highCut.active = 1;
    }
    else
        highCut.active = 0;
}

void IrReverb::renderLinear(ParamRamp& r, float* out, int n) noexcept
{
    int k = 0;
    if (r.remaining > 0)
    {
        // The last step is left to settle, so that the ramp ends on the exact target rather than
        // on a rounded sum. With 100 remaining and n = 64, the first block renders 64 steps and
        // leaves 36; the next renders 35 and fills its other 29 samples with the target.
        k = std::min(r.remaining - 1, n);
        const float step = r.timed != 0 ? r.timedStep : r.step;
        for (int i = 0; i < k; ++i)
            out[i] = r.current + static_cast<float>(i + 1) * step;
        if (k > 0)
            r.current = out[k - 1];
        r.remaining -= k;
        if (k < n)
            r.settle(r.target);
    }
    std::fill(out + k, out + n, r.target);
}

void IrReverb::renderGain(float* out, int n) noexcept
{
    ParamRamp& r = gainRamp;
    if (r.timed != 0 || r.remaining <= 0)
    {
        renderLinear(r, out, n);
        return;
    }
    const int k = std::min(r.remaining - 1, n);
    // current x r^(i + 1), 32 samples at a time from the table of powers.
    float base = r.current;
    for (int i = 0; i < k; i += glideTable)
    {
        // For k = 70 the runs are 32, 32 and 6 samples; base advances by ratio^32 after each. It
        // overshoots after the short last run, so current is taken from the output instead.
        const int run = std::min(glideTable, k - i);
        for (int j = 0; j < run; ++j)
            out[i + j] = base * r.variantPowers[j];
        base *= r.variantPowers[glideTable - 1];
    }
    if (k > 0)
        r.current = out[k - 1];
    r.remaining -= k;
    if (k < n)
    {
        r.settle(r.target);
        std::fill(out + k, out + n, r.target);
    }
}

void IrReverb::runConvolution(StereoConvolution* engines, float* outLeft, float* outRight, int n) noexcept
{
    if (engines == nullptr || ! engines->ready)
    {
        std::fill_n(outLeft, n, 0.0f);
        std::fill_n(outRight, n, 0.0f);
        return;
    }
    if (engines->trueStereo)
    {
        // Both engines contribute to both outputs, so the second renders into scratch and is
        // added. The scratch buffers can serve current and incoming alike because those run one
        // after the other.
        float* a[] = {outLeft, outRight};
        float* b[] = {scratchLeft.data(), scratchRight.data()};
        engines->engineA.process(delayedLeft.data(), a, n);
        engines->engineB.process(delayedRight.data(), b, n);
        for (int i = 0; i < n; ++i)
        {
            outLeft[i] += scratchLeft[static_cast<std::size_t>(i)];
            outRight[i] += scratchRight[static_cast<std::size_t>(i)];
        }
        return;
    }
    float* a[] = {outLeft};
    float* b[] = {outRight};
    engines->engineA.process(delayedLeft.data(), a, n);
    engines->engineB.process(delayedRight.data(), b, n);
}

void IrReverb::process(float* left, float* right, int numSamples)
{
    // Before prepare the work buffers are empty, so the audio passes unchanged.
    if (maxBlock == 0)
        return;
    // The tails decay into the denormal range; flushing them keeps the cost flat.
    const juce::ScopedNoDenormals noDenormals;

    // A block retires at most two sets of engines (one here, one when a
    // crossfade ends); a new response is taken only while the retired ring
    // has room for both, so that nothing is ever dropped unfreed.
    if (handoff.roomToRetire() >= 2)
        if (StereoConvolution* next = handoff.take())
        {
            // The first response plays at once. A second one fades in over it. A third arriving
            // during that fade promotes the incoming response to current, and the fade starts over
            // towards the newest.
            if (! current)
                current.reset(next);
            else if (! incoming)
            {
                incoming.reset(next);
                crossfadePosition = 0;
            }
            else
            {
                handoff.retire(current.release());
                current = std::move(incoming);
                incoming.reset(next);
                crossfadePosition = 0;
            }
        }

    if (params.takeChanges(context) || (applyOnNextBlock && ! context.hold))
    {
        applyParameters(context);
        applyOnNextBlock = false;
    }

    forEachPiece(numSamples, maxBlock, [&](int offset, int n) { processChunk(left + offset, right + offset, n); });
}

void IrReverb::processChunk(float* left, float* right, int n) noexcept
{
    const auto bytes = static_cast<std::size_t>(n) * sizeof(float);
    std::memcpy(dryLeft.data(), left, bytes);
    std::memcpy(dryRight.data(), right, bytes);

    predelayWrite = predelayBlock(predelayLeft, predelayRight, predelayWrite, predelaySamples, left, right,
                                  delayedLeft.data(), delayedRight.data(), n);

    runConvolution(current.get(), wetLeft.data(), wetRight.data(), n);
    if (incoming)
    {
        runConvolution(incoming.get(), incomingLeft.data(), incomingRight.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            // Linear weight of the incoming response: with a length of 2400 the first sample gets
            // 1/2400 and the 2400th gets 1. The cap covers the rest of that block and any wait for
            // the retired ring.
            const float w =
                std::min(static_cast<float>(crossfadePosition + i + 1) / static_cast<float>(crossfadeLength), 1.0f);
            wetLeft[k] += (incomingLeft[k] - wetLeft[k]) * w;
            wetRight[k] += (incomingRight[k] - wetRight[k]) * w;
        }
        crossfadePosition = std::min(crossfadePosition + n, crossfadeLength);
        // Should the ring be full, the incoming response keeps playing at full
        // weight until housekeeping has made room.
        if (crossfadePosition >= crossfadeLength && handoff.roomToRetire() >= 1)
        {
            handoff.retire(current.release());
            current = std::move(incoming);
        }
    }

    lowCut.process(wetLeft.data(), wetRight.data(), n);
    highCut.process(wetLeft.data(), wetRight.data(), n);

    renderLinear(mixRamp, mixValues.data(), n);
    renderGain(gainValues.data(), n);
    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        // Mix 0 gives dry and 1 gives wet; the gain acts on the blend. Dry 1.0, wet 0.2 and mix
        // 0.25 give 1.0 - 0.8 x 0.25 = 0.8 before gain.
        left[i] = (dryLeft[k] + (wetLeft[k] - dryLeft[k]) * mixValues[k]) * gainValues[k];
        right[i] = (dryRight[k] + (wetRight[k] - dryRight[k]) * mixValues[k]) * gainValues[k];
    }
}

std::unique_ptr<Module> makeIrReverb()
{
    return std::make_unique<IrReverb>();
}
} // namespace halvek::fx
