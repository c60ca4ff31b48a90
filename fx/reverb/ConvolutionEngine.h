#pragma once

#include "fx/reverb/RealFft.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace halvek::fx
{
// One uniformly partitioned stage of a ConvolutionEngine: it covers the taps
// offset ... end - 1 of every channel in partitions of B samples and adds its
// results into the engine's output ring (overlap-save, FFT size 2B).
//
// Built off the audio thread; afterwards only the audio thread touches it.
class Convolver
{
public:
    struct Span
    {
        int partitionSize; // B
        int offset;        // first tap covered; results land this many samples after their input block
        int end;           // one past the last tap covered
    };

    Convolver(const float* const* channels, const int* lengths, int channelCount, Span span, int initialFill);

    // Takes k input samples (never past a block boundary of this stage); the
    // engine's position already counts them. Runs whatever work is due.
    void push(const float* input, int k, std::int64_t position, float* ring, int ringStride, int mask) noexcept;
    // Runs the spectral products that are due by now; returns how many ran.
    int advance(float* ring, int ringStride, int mask) noexcept;
    // Inverse-transforms the pending sums into the ring; the stage goes idle.
    void accumulate(float* ring, int ringStride, int mask) noexcept;
    void reset() noexcept;

    int partitionSize() const noexcept { return blockSize; }
    int offset() const noexcept { return firstTap; }
    int partitionCount() const noexcept { return partitions; }
    bool isDeferred() const noexcept { return deferred; }
    // Samples still to collect before the current input block completes.
    int samplesToBlockEnd() const noexcept { return blockSize - fill; }

private:
    void multiplyPartition(int v) noexcept;
    float* spectrumAt(AlignedFloats& array, int index) noexcept
    {
        return array.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(spectrumFloats);
    }

    int blockSize;
    int firstTap;
    int fftSize;
    int channels;
    bool deferred;
    int fill;
    int initialFill;
    const RealFft* fft;
    int spectrumFloats;
    int partitions;
    int historySlot = 0;
    int progress = -1; // partitions multiplied for the pending block; -1 when idle
    int elapsed = 0;   // samples since the last completed input block
    std::int64_t blockStart = 0;
    AlignedFloats impulseSpectra; // partitions x channels spectra, channel-major, scaled by 1 / fftSize
    AlignedFloats inputHistory;   // ring of the last `partitions` input spectra
    AlignedFloats accumulators;   // one spectrum per channel
    AlignedFloats window;         // previous input block, then the current one
    AlignedFloats inverseScratch;
};

// Convolves one input with 1 or more impulse-response channels with no added
// latency: 64 head taps in the time domain, then up to five partitioned FFT
// stages whose partitions grow by four. Any block size is accepted.
//
// Thread contract: setup() away from the audio thread, before the engine is
// published; process() and reset() on the audio thread only, never allocating.
class ConvolutionEngine
{
public:
    static constexpr int headTaps = 64;
    static constexpr int stageCountMax = 5;
    // The fixed stage table; stages are built in this order while they cover taps.
    static constexpr std::array<Convolver::Span, stageCountMax> stageTable{{
        {64, 64, 512},
        {256, 512, 2048},
        {1024, 2048, 8192},
        {4096, 8192, 32768},
        {16384, 32768, 1 << 30},
    }};

    ConvolutionEngine();
    ~ConvolutionEngine();

    // A null channel or a negative length is an empty channel. phase (0 ... 1)
    // staggers the stages' block boundaries, so that engines running side by
    // side transform on different samples. Discards previous contents.
    void setup(const float* const* channels, const int* lengths, int channelCount, float phase);
    // Writes numSamples samples to each of channelCount() outputs.
    void process(const float* input, float* const* outputs, int numSamples) noexcept;
    // Silences all state and restores the stages' initial phases; the response stays.
    void reset() noexcept;

    int channelCount() const noexcept { return channels; }
    int ringSize() const noexcept { return ringLength; }
    int stageCount() const noexcept { return static_cast<int>(stages.size()); }
    const Convolver& stage(int index) const { return *stages[static_cast<std::size_t>(index)]; }

private:
    std::vector<float> head;        // channels x 64 taps
    std::array<float, 128> history; // the last 64 inputs, then the current chunk
    std::vector<float> ring;        // channels x ringLength future output samples
    std::vector<float> scratch;     // channels x 64, one chunk of output
    std::vector<std::unique_ptr<Convolver>> stages;
    int channels = 1;
    int ringLength = 2;
    int ringMask = 1;
    std::int64_t position = 0;
};
} // namespace halvek::fx
