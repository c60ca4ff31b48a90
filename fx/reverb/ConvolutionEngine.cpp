/*
 * Convolves a signal with long impulse responses by splitting the taps between a direct filter and
 * FFT stages. For each chunk the engine takes the finished samples out of a shared ring, adds the
 * direct taps, and then hands the input to the stages, which add future output into the same ring.
 * This holds together only if a stage writes its cells before the engine reads them, so position
 * must advance between the ring read and the pushes. Larger stages use their longer lead to spread
 * the work over several chunks.
 */
#include "fx/reverb/ConvolutionEngine.h"

#include <algorithm>
#include <cstring>

namespace halvek::fx
{
namespace
{
// Null tables, null channels and negative lengths all come out as 0, so callers never read through
// a missing pointer.
int sanitisedLength(const float* const* channels, const int* lengths, int c)
{
    if (channels == nullptr || lengths == nullptr || channels[c] == nullptr)
        return 0;
    return std::max(lengths[c], 0);
}

// acc += x * h over `bins` interleaved complex values.
void multiplyAccumulate(const float* __restrict x, const float* __restrict h, float* __restrict acc, int bins) noexcept
{
    for (int k = 0; k < 2 * bins; k += 2)
    {
        const float re = x[k] * h[k] - x[k + 1] * h[k + 1];
        const float im = x[k] * h[k + 1] + x[k + 1] * h[k];
        acc[k] += re;
        acc[k + 1] += im;
    }
}
} // namespace

// A stage whose offset is at least two partitions has a whole block of slack after its input
// completes and may defer its products; with less, the results are due at once. In the initialiser
// list, spectrumFloats reads fft, so fft must stay declared before it.
Convolver::Convolver(const float* const* impulse, const int* lengths, int channelCount, Span span, int initial)
    : blockSize(span.partitionSize), firstTap(span.offset), fftSize(2 * span.partitionSize),
      channels(std::max(channelCount, 1)), deferred(span.offset >= 2 * span.partitionSize), fill(initial),
      initialFill(initial), fft(&RealFft::forSize(2 * span.partitionSize)), spectrumFloats(fft->spectrumFloats())
{
    int longest = 0;
    for (int c = 0; c < channelCount; ++c)
        longest = std::max(longest, std::min(sanitisedLength(impulse, lengths, c), span.end));
    // Rounds the covered taps up to whole partitions: B = 64, offset 64 and 200 taps give (64 +
    // 200 - 64 - 1) / 64 = 3. All channels share the count set by the longest one.
    partitions = std::max(1, (blockSize + longest - firstTap - 1) / blockSize);

    const auto spectra = [this](int count)
    { return static_cast<std::size_t>(count) * static_cast<std::size_t>(spectrumFloats); };
    impulseSpectra = AlignedFloats(spectra(partitions * channels));
    inputHistory = AlignedFloats(spectra(partitions));
    accumulators = AlignedFloats(spectra(channels));
    window = AlignedFloats(static_cast<std::size_t>(fftSize));
    inverseScratch = AlignedFloats(static_cast<std::size_t>(fftSize));

    // The 1 / N of the unscaled inverse transform is folded into the impulse
    // spectra once here rather than into every product.
    const float scale = 1.0f / static_cast<float>(fftSize);
    AlignedFloats partition(static_cast<std::size_t>(fftSize));
    for (int c = 0; c < channelCount; ++c)
    {
        const int length = sanitisedLength(impulse, lengths, c);
        for (int j = 0; j < partitions; ++j)
        {
            // Clearing zero-pads the second half, which overlap-save needs, and any taps past the
            // channel's end. A channel that ended earlier copies nothing and gets a zero spectrum.
            partition.clear();
            const int from = firstTap + j * blockSize;
            const int to = std::min({length, span.end, from + blockSize});
            for (int m = from; m < to; ++m)
                partition[static_cast<std::size_t>(m - from)] = impulse[c][m] * scale;
            fft->forward(partition.data(), spectrumAt(impulseSpectra, j + c * partitions));
        }
    }
}

void Convolver::reset() noexcept
{
    inputHistory.clear();
    window.clear();
    accumulators.clear();
    fill = initialFill;
    historySlot = 0;
    progress = -1;
    elapsed = 0;
    blockStart = 0;
}

// Partition v needs the input spectrum from v blocks ago. The slot index steps backwards, so with
// 3 partitions and the newest block in slot 2, v = 1 reads slot (1 + 2) % 3 = 0, the block before.
void Convolver::multiplyPartition(int v) noexcept
{
    const float* x = spectrumAt(inputHistory, (v + historySlot) % partitions);
    for (int c = 0; c < channels; ++c)
        multiplyAccumulate(x, spectrumAt(impulseSpectra, v + c * partitions), spectrumAt(accumulators, c), fft->bins());
}

void Convolver::push(const float* input, int k, std::int64_t position, float* ring, int ringStride, int mask) noexcept
{
    // Pending work comes first: a completed block below clears the accumulators, so the previous
    // block's sums must already be in the ring.
    if (progress >= 0)
    {
        elapsed += k;
        advance(ring, ringStride, mask);
    }

    std::memcpy(window.data() + blockSize + fill, input, static_cast<std::size_t>(k) * sizeof(float));
    fill += k;
    if (fill < blockSize)
        return;

    fill = 0;
    historySlot = (historySlot + partitions - 1) % partitions;
    fft->forward(window.data(), spectrumAt(inputHistory, historySlot));
    // The current block becomes the previous one for the next transform, giving each FFT its
    // overlap of B samples.
    std::memcpy(window.data(), window.data() + blockSize, static_cast<std::size_t>(blockSize) * sizeof(float));
    accumulators.clear();
    progress = 0;
    elapsed = 0;
    blockStart = position - blockSize;

    // At an offset of B the first result belongs to the very next sample, so nothing can wait.
    if (! deferred)
    {
        for (int v = 0; v < partitions; ++v)
        {
            progress = v + 1;
            multiplyPartition(v);
        }
        accumulate(ring, ringStride, mask);
    }
}

int Convolver::advance(float* ring, int ringStride, int mask) noexcept
{
    // The products are spread evenly over the first B / 2 samples after the
    // block completed; the results are due B samples after completion.
    const std::int64_t half = blockSize / 2;
    int work = 0;
    // With B = 256 and 6 partitions, product 3 falls due once elapsed * 6 >= 128 * 3, at 64
    // samples. A late call catches up on everything owed.
    while (progress < partitions && static_cast<std::int64_t>(elapsed) * partitions >= half * progress)
    {
        multiplyPartition(progress);
        ++progress;
        ++work;
    }
    if (progress == partitions && elapsed >= half)
        accumulate(ring, ringStride, mask);
    return work;
}

void Convolver::accumulate(float* ring, int ringStride, int mask) noexcept
{
    const std::int64_t first = blockStart + firstTap;
    for (int c = 0; c < channels; ++c)
    {
        fft->inverse(spectrumAt(accumulators, c), inverseScratch.data());
        float* out = ring + static_cast<std::size_t>(c) * static_cast<std::size_t>(ringStride);
        // The first B samples of the inverse are spoilt by circular wrap-around; only the second
        // half is valid output.
        const float* tail = inverseScratch.data() + blockSize;
        for (int j = 0; j < blockSize; ++j)
            out[(first + j) & mask] += tail[j];
    }
    progress = -1;
}

ConvolutionEngine::ConvolutionEngine()
{
    // An engine that has not been set up still has one channel, which puts out silence.
    setup(nullptr, nullptr, 0, 0.0f);
}

ConvolutionEngine::~ConvolutionEngine() = default;

void ConvolutionEngine::setup(const float* const* impulse, const int* lengths, int channelCount, float phase)
{
    channelCount = std::max(channelCount, 0);
    channels = std::max(channelCount, 1);
    int longest = 0;
    for (int c = 0; c < channelCount; ++c)
        longest = std::max(longest, sanitisedLength(impulse, lengths, c));

    head.assign(static_cast<std::size_t>(channels) * headTaps, 0.0f);
    for (int c = 0; c < channelCount; ++c)
    {
        const int n = std::min(sanitisedLength(impulse, lengths, c), headTaps);
        std::copy_n(impulse == nullptr ? nullptr : impulse[c], n, head.begin() + c * headTaps);
    }
    history.fill(0.0f);
    scratch.assign(static_cast<std::size_t>(channels) * headTaps, 0.0f);

    const float clampedPhase = std::clamp(phase, 0.0f, 1.0f);
    stages.clear();
    int reach = 0;
    for (const auto& span : stageTable)
    {
        // Offsets rise through the table, so the first stage beyond the response ends the search:
        // 600 taps build the stages at 64 and 512 only.
        if (span.offset >= longest)
            break;
        // Phase 0.5 with B = 256 starts at int(0.5 * 255) = 127. Stopping at B - 1 leaves at least
        // one sample to collect; a full block here would make process() take chunks of 0 and never
        // finish.
        const int initialFill = static_cast<int>(clampedPhase * static_cast<float>(span.partitionSize - 1));
        stages.push_back(std::make_unique<Convolver>(impulse, lengths, channelCount, span, initialFill));
        reach = std::max(reach, span.partitionSize + span.offset);
    }

    // The ring must be longer than the furthest reach so that future samples do not wrap onto
    // unread ones: a reach of 128 gives 256 cells. The power of two lets the mask replace a
    // modulo. Without stages, 2 cells suffice because they stay zero.
    ringLength = 2;
    while (ringLength <= reach)
        ringLength *= 2;
    ringMask = ringLength - 1;
    ring.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(ringLength), 0.0f);
    position = 0;
}

void ConvolutionEngine::reset() noexcept
{
    history.fill(0.0f);
    std::fill(ring.begin(), ring.end(), 0.0f);
    for (auto& stage : stages)
        stage->reset();
    position = 0;
}

void ConvolutionEngine::process(const float* input, float* const* outputs, int numSamples) noexcept
{
    int done = 0;
    while (done < numSamples)
    {
        // A chunk never crosses a block boundary of any stage, so the stages
        // complete their blocks at the same positions whatever the host block.
        int k = std::min(headTaps, numSamples - done);
        for (const auto& stage : stages)
            k = std::min(k, stage->samplesToBlockEnd());
        const float* in = input + done;

        std::copy_n(in, k, history.begin() + headTaps);
        for (int c = 0; c < channels; ++c)
        {
            float* out = scratch.data() + c * headTaps;
            float* cells = ring.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(ringLength);
            // A cell is zeroed as it is read, since stages add to it and it will be reused for a
            // later position.
            for (int i = 0; i < k; ++i)
            {
                float& cell = cells[(position + i) & ringMask];
                out[i] = cell;
                cell = 0.0f;
            }
            // Tap by tap over the chunk rather than sample by sample, so the
            // inner loop carries no reduction and vectorises.
            const float* taps = head.data() + c * headTaps;
            for (int t = 0; t < headTaps; ++t)
            {
                const float tap = taps[t];
                // Starts t samples before the chunk, so x[i] is the input t samples before output
                // i, reaching into the kept history when t > i.
                const float* x = history.data() + headTaps - t;
                for (int i = 0; i < k; ++i)
                    out[i] += tap * x[i];
            }
        }
        std::memmove(history.data(), history.data() + k, headTaps * sizeof(float));
        position += k;

        for (auto& stage : stages)
            stage->push(in, k, position, ring.data(), ringLength, ringMask);

        // Outputs are written only after the stages have read the input, so an output may share
        // the input's buffer.
        for (int c = 0; c < channels; ++c)
            std::copy_n(scratch.data() + c * headTaps, k, outputs[c] + done);
        done += k;
    }
}
} // namespace halvek::fx
