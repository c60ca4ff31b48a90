#pragma once

#include <cstdint>
#include <vector>

namespace halvek::sampler
{
class DiskStreamer;
struct SampleData;
class SincTable;
struct StreamSlot;

// The frames a reader reads: the sample's playable length and channels, and
// its head held in memory (frames 0 .. headFrames - 1). Frames past the head
// come from a stream slot. Immutable while readers use it.
struct ReadableSample
{
    int32_t frames = 0; // playable length
    int32_t channels = 0;
    int32_t headFrames = 0; // frames held in memory
    const void* owner = nullptr;
    // Converts count head frames of a channel, from first on, to float.
    void (*readHead)(const void* owner, int32_t channel, int32_t first, int32_t count, float* destination) = nullptr;

    // A sample whose channels are all in memory as floats; the vectors must
    // outlive the readers.
    static ReadableSample ofFloats(const std::vector<std::vector<float>>& channels);
    // A loaded sample: its stored head, its playable length.
    static ReadableSample of(const SampleData& sample);
};

// Interpolation kernels of one block, shared by the files that play in step
// (the microphones of one hit). Sized once, off the audio thread.
class KernelCache
{
public:
    explicit KernelCache(int32_t capacityFrames);
    KernelCache(KernelCache&&) = default;
    KernelCache& operator=(KernelCache&&) = default;
    int32_t capacity() const { return frames; }

    // The longest run of frames after which a ratio's frames fall on the same fractions of a frame again that the
    // cache keeps groups by (see phaseGroups).
    static constexpr int32_t maxPeriod = 320;

private:
    friend class SampleReader;
    std::vector<float> kernels; // per frame outside a group laid below, its kernel (SampleReader.cpp)
    // Per group of eight frames: their kernels side by side (SampleReader.cpp), and how far the last frame's
    // window starts after the first's (-1 when too far for a group).
    std::vector<float> groups;
    std::vector<int32_t> spreads;
    // Per group of eight frames, where its kernels lie side by side: in groups, or in phaseGroups.
    std::vector<const float*> laid;
    // At a ratio whose frames fall on the same fractions of a frame every `period` frames (a 48 kHz sample played
    // at 44.1 kHz, every 147 frames), a group's kernels are laid once per place in that period and read again by
    // every later read, of any voice, whose group has the very same rows, fractions and spreads (the whole of what
    // its kernels are made from), so that the voices of a kit make few kernels of their own.
    struct PhaseKey
    {
        int32_t rows[8];
        float fractions[8];
        int32_t spreads[8];
    };
    std::vector<PhaseKey> phaseKeys;
    std::vector<float> phaseGroups;
    // The preparation that last laid or read each place; places laid before phaseValidFrom are stale.
    std::vector<uint64_t> phaseStamps;
    uint64_t preparations = 0;
    uint64_t phaseValidFrom = 1;
    int32_t period = 0;           // 0: the ratio's fractions do not come back within maxPeriod frames
    std::vector<int32_t> offsets; // per frame, where its window starts in the block's window
    int32_t frames;
    double keyOrigin = -1.0;
    int64_t keyDone = -1;
    double keyRatio = 0.0;
    const SincTable* keyTable = nullptr;
    int32_t keyFrames = 0;
};

// Reads one sample at a fractional position and speed for one voice. Audio
// thread only: it never allocates, locks or waits (unless its streamer was
// made to wait for the disk, for offline rendering).
class SampleReader
{
public:
    // Reading speeds are kept within these bounds (48 semitones either way), so
    // that one block's reading window always fits the scratch buffer sized by
    // scratchSize and the streamer's ring.
    static constexpr double minRatio = 1.0 / 16.0;
    static constexpr double maxRatio = 16.0;
    static constexpr int32_t maxBlock = 512; // output frames per read that the bounds are made for
    // The ratio within the bounds; 1 for a value that is not a number.
    static double boundRatio(double ratio);
    // Floats of scratch a read of up to maxCount frames needs at any bounded ratio.
    static int32_t scratchSize(int32_t channels, int32_t maxCount, int32_t halfWidth);

    SampleReader() = default;
    SampleReader(const ReadableSample& sample, const SincTable* table, double ratio, double position,
                 DiskStreamer* streamer = nullptr, StreamSlot* slot = nullptr);

    // Produces count frames per channel into destinations (at least the
    // sample's channel count of them) and moves on by count x ratio; returns
    // the frames that came from the sample, the rest is zeroed. scratch holds
    // scratchFloats floats. With a cache whose capacity covers count, kernels
    // are computed once per block for every reader at the same position,
    // ratio and table.
    int32_t read(float* const* destinations, int32_t count, float* scratch, int32_t scratchFloats,
                 KernelCache* cache = nullptr);

    // The most readers that read in step in one pass.
    static constexpr int maxInStep = 8;
    // Reads count frames of each of n readers into destinations[r], as read with the cache does for each in turn,
    // and gives what read returns in produced[r]. Readers in step (at the same position, ratio and table; up to
    // maxInStep of them) make each group of frames of all their channels one after another, so that the group's
    // kernels are read once while they are at hand. scratch holds scratchFloats floats.
    static void readInStep(SampleReader* const* readers, float* const* const* destinations, int32_t n, int32_t count,
                           float* scratch, int32_t scratchFloats, KernelCache* cache, int32_t* produced);

    // Frames [first, first + count) of a channel: the head from memory, the
    // rest from the stream slot (zero without one).
    void readFrames(int32_t channel, int32_t first, int32_t count, float* destination);

    double position() const { return pos; }
    double ratio() const { return speed; }
    const ReadableSample& sample() const { return source; }

private:
    void raiseNeeded(int64_t frame);
    // A read that needs no interpolation (nothing to read, past the end, at ratio 1 on whole frames, no table):
    // true when done, with the frames made.
    bool readDirect(float* const* destinations, int32_t count, int32_t& made);
    // readInStep's work, built in wide versions; called from this class's reads alone (see HALVEK_WIDE_LOOPS).
    static void readWide(SampleReader* const* readers, float* const* const* destinations, int32_t n, int32_t count,
                         float* scratch, int32_t scratchFloats, KernelCache* cache, int32_t* produced);

    ReadableSample source;
    const SincTable* table = nullptr;
    double speed = 1.0;
    // Output frame i from the start plays at origin + i x speed, worked out from the frame's number each time rather
    // than added up read by read, so that where the host's blocks cut the reads changes no frame's position.
    double origin = 0.0;
    int64_t done = 0; // output frames read
    double pos = 0.0; // origin + done x speed: where the next frame plays
    // Moves on by count output frames.
    void advance(int32_t count) noexcept
    {
        done += count;
        pos = origin + static_cast<double>(done) * speed;
    }
    DiskStreamer* streamer = nullptr;
    StreamSlot* slot = nullptr;
};

// The whole sample read at ratio through table: ceil(frames / ratio) frames per
// channel; the channels themselves at ratio exactly 1.
std::vector<std::vector<float>> renderAtRatio(const std::vector<std::vector<float>>& decoded, double ratio,
                                              const SincTable* table);
// The same into `result`, whose vectors keep their memory from one sample to the next.
void renderAtRatio(const std::vector<std::vector<float>>& decoded, double ratio, const SincTable* table,
                   std::vector<std::vector<float>>& result);
// The same for a loaded sample, decoded whole at full precision first. Throws
// what decoding throws.
std::vector<std::vector<float>> renderAtRatio(const SampleData& sample, double ratio, const SincTable* table);
} // namespace halvek::sampler
