#pragma once

#include "platform/SpscQueue.h"
#include "sampler/BlockCache.h"
#include "sampler/BlockDecoder.h"
#include "sampler/SamplesFile.h"
#include "sampler/SpillFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace halvek::sampler
{
struct SampleData;

// One stream of a sample that plays past its head: where the rest of the
// sample lies on disk and a ring of the frames read ahead of the voice.
// The voice side fills the fields of an idle slot and then requests the open;
// from then on the streamer writes `filled` and the ring, the audio thread
// writes `neededFrom` and reads the ring below `filled`.
struct StreamSlot
{
    static constexpr int32_t ringFrames = 16384;
    static constexpr int32_t ringMask = ringFrames - 1;
    static constexpr std::size_t maxPath = 1024;

    enum State : int32_t
    {
        idle = 0,
        openRequested = 2,
        streaming = 3,
        closeRequested = 4
    };

    std::atomic<int32_t> state{idle};
    std::atomic<int32_t> filled{0};     // every frame below this is in the ring (or the head)
    std::atomic<int32_t> neededFrom{0}; // first frame the reader still needs; never lowered
    std::atomic<uint8_t> failed{0};     // the file could not be opened or read

    char path[maxPath] = {};   // UTF-8 path of a WAV file, NUL-terminated
    int64_t dataOffset = 0;    // byte offset of frame 0 in the file (where it would lie in a spill file)
    int32_t fileChannels = 0;  // interleaved channels in the file
    int32_t bitsPerSample = 0; // 16, 24 or 32
    int32_t headFrames = 0;    // frames the reader takes from memory
    int32_t totalFrames = 0;   // nothing at or past this is read
    int32_t channels = 0;      // channels written into the ring, at most 2
    bool isFloat = false;
    int file = -1;                               // streamer thread only: the open WAV file
    const SamplesFile* store = nullptr;          // a packed sample's store; null for a WAV file
    std::shared_ptr<const SamplesFile> storeRef; // keeps the store open while the slot uses it
    const SamplesFile::Entry* entry = nullptr;   // the packed sample's index entry
    const SpillFile* spill = nullptr;            // a spill file's 32-bit float frames; read, never opened or closed
    std::shared_ptr<const SpillFile> spillRef;   // keeps the spill file open while the slot uses it

    float* ring = nullptr; // 2 x ringFrames: channel c, frame f at c * ringFrames + (f & ringMask)
};

// The read-ahead thread of one render engine: keeps every streaming slot
// filled ahead of its reader. The streamer thread owns file access; the audio
// thread only copies out of rings and never waits on the disk (unless made
// with waitForDisk, for offline rendering). Slots are claimed and returned by
// the voice side on the audio thread.
class DiskStreamer
{
public:
    static constexpr int32_t chunkFrames = 4096; // most frames read per slot per turn
    static constexpr int32_t urgentLead = 8192;  // slots less far ahead are served first
    // One-channel blocks of packed samples kept decoded for the next stream of the same take: 10 MiB. A groove plays
    // the same takes again and again; at 4 MiB most of their blocks were decoded anew each time.
    static constexpr int32_t cachedChannelBlocks = 640;

    // Starts the thread at the highest priority the process may take.
    DiskStreamer(int32_t slotCount, bool waitForDisk);
    // Stops and joins the thread and closes every open file.
    ~DiskStreamer();

    DiskStreamer(const DiskStreamer&) = delete;
    DiskStreamer& operator=(const DiskStreamer&) = delete;

    int32_t slotCount() const { return count; }
    StreamSlot& slot(int32_t index) { return slots[static_cast<std::size_t>(index)]; }
    const StreamSlot& slot(int32_t index) const { return slots[static_cast<std::size_t>(index)]; }

    // Voice side (audio thread), lock-free and allocation-free.
    // An idle slot index, or -1 when every slot is in use.
    int32_t claimSlot();
    // Fills a claimed slot for a WAV file and requests the open; streaming
    // starts at startFrame (normally the head length). False, and the slot goes
    // back to the free list, when the path does not fit or the layout is not
    // one the streamer reads.
    bool openWav(int32_t index, std::string_view path, int64_t dataOffset, int32_t fileChannels, int32_t bitsPerSample,
                 bool isFloat, int32_t headFrames, int32_t totalFrames, int32_t channels, int32_t startFrame);
    // The same for a packed sample of a sample store. Taking the store
    // reference only counts a use; the streamer drops it when the slot closes.
    bool openPacked(int32_t index, const std::shared_ptr<const SamplesFile>& store, const SamplesFile::Entry* entry,
                    int32_t headFrames, int32_t totalFrames, int32_t channels, int32_t startFrame);
    // The same for frames of `fileChannels` interleaved 32-bit floats in a spill file: the reader holds the first
    // headFrames in memory, and frame headFrames on lie from byte `offset` of the file. Streaming starts there.
    bool openSpilled(int32_t index, const std::shared_ptr<const SpillFile>& file, int64_t offset, int32_t fileChannels,
                     int32_t headFrames, int32_t totalFrames, int32_t channels);
    // Either of the two for a loaded sample, whose head holds its first frames.
    bool openFor(int32_t index, const SampleData& sample, int32_t channels, int32_t startFrame);
    // Ends a slot's stream; the streamer closes it and hands the index back.
    void close(int32_t index);

    // Audio thread: frames [first, first + count) of a channel from the slot's
    // ring into destination; frames not read yet are zeroed and counted as one
    // underrun (on channel 0), unless the streamer waits for the disk.
    void readRing(const StreamSlot& slot, int32_t channel, int32_t first, int32_t count, float* destination);

    // Statistics, any thread.
    int32_t underruns() const { return underrunCount.load(std::memory_order_relaxed); }
    int32_t packedBlocksDecoded() const { return packedBlocks.load(std::memory_order_relaxed); }
    int64_t waitedNanoseconds() const { return waitedNs.load(std::memory_order_relaxed); }
    int64_t busyNanoseconds() const { return busyNs.load(std::memory_order_relaxed); }
    int32_t minimumLead() const { return minLead.load(std::memory_order_relaxed); }
    // The most slots in use at once, and the claims refused because every slot was in use (the voice then plays
    // only what its head holds).
    int32_t mostSlotsInUse() const { return mostInUse.load(std::memory_order_relaxed); }
    int32_t refusedClaims() const { return refused.load(std::memory_order_relaxed); }
    // Streams that failed since the streamer started: a file that could not be opened, bytes that could not be read
    // or decoded. The kit's watch on the message thread reads them; the audio thread only hears the silence.
    int32_t failures() const { return failureCount.load(std::memory_order_acquire); }
    // Why the last one failed: the system's error number of an open that failed, or 0 for bytes that were cut
    // short or damaged.
    int32_t lastFailureError() const { return lastFailure.load(std::memory_order_relaxed); }
    // Offline rendering: the audio thread waits for the disk until the switch goes off again (any thread).
    void setOffline(bool on) noexcept { offline.store(on, std::memory_order_relaxed); }
    bool waitsForDisk() const noexcept { return waitForDisk || offline.load(std::memory_order_relaxed); }

private:
    void run();
    // Streamer thread: the slots opened since the last call join the ones it serves.
    void adoptOpened();
    bool pass(bool urgent);
    bool serve(StreamSlot& slot, bool urgent);
    bool readWavFrames(StreamSlot& slot, int32_t first, int32_t count);
    int32_t decodePackedBlock(StreamSlot& slot, int32_t first, int32_t maxFrames);
    // Streamer thread: the slot fails; `error` as lastFailureError gives it.
    void fail(StreamSlot& slot, int error);
    void giveBack(int32_t index);
    void closeFile(StreamSlot& slot);
    void collectReleased();

    const int32_t count;
    std::unique_ptr<StreamSlot[]> slots;
    std::unique_ptr<float[]> rings;
    std::vector<uint8_t> rawBuffer;
    std::vector<float> decoded; // two channels of chunkFrames
    BlockDecoder decoder;
    BlockCache cache{cachedChannelBlocks, chunkFrames};

    std::atomic<bool> stop{false};
    const bool waitForDisk;
    std::atomic<bool> offline{false};

    std::atomic<int32_t> underrunCount{0};
    std::atomic<int32_t> packedBlocks{0};
    std::atomic<int64_t> waitedNs{0};
    std::atomic<int64_t> busyNs{0};
    std::atomic<int32_t> minLead{StreamSlot::ringFrames};
    std::atomic<int32_t> mostInUse{0};
    std::atomic<int32_t> refused{0};
    std::atomic<int32_t> failureCount{0};
    std::atomic<int32_t> lastFailure{0};

    // Voice side only.
    std::vector<int32_t> freeList;
    int32_t freeCount = 0;
    // Slots the streamer has closed, drained by the voice side.
    platform::SpscQueue<int32_t> released;
    // Slots the voice side has opened, drained by the streamer, which then serves only the slots in use instead of
    // looking at every slot on every pass.
    platform::SpscQueue<int32_t> openedSlots;
    std::atomic<bool> openedLost{false}; // a slot did not fit in `openedSlots`: look at every slot once
    // Streamer thread only.
    std::vector<int32_t> serving;
    std::vector<uint8_t> isServed;

    std::thread thread;
};
} // namespace halvek::sampler
