#pragma once

#include "fx/AudioAsset.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace halvek::fx
{
// The per-block context the processor builds and the engine copies into every
// module before calling its process.
struct ProcessContext
{
    enum Change : std::uint8_t
    {
        own = 0,  // parameter changes follow each module's own smoothing
        jump = 1, // new values apply at once; history may be cleared
        fade = 2, // values glide linearly over fadeSamples
    };

    std::uint8_t change = own;
    std::int32_t fadeSamples = 0;   // at least 1 when change is fade, else 0
    bool hold = false;              // a bulk edit runs: modules keep their derived values
    std::int32_t fadeSerial = 0;    // processor bookkeeping; modules never read it
    std::int32_t prepareSerial = 0; // processor bookkeeping; modules never read it
};

// A reading history for displays. Written on the audio thread, read and
// cleared by the editor; both sides go through atomics, never a lock.
struct MeterHistory
{
    // Empty at construction, exactly one pair (0, 0) after the owner's prepare.
    std::vector<std::pair<float, float>> peaks;
    std::atomic<std::int32_t> blocks{0};

    // Audio thread: raises both floats of the first pair to reading (an atomic
    // maximum), then counts the block. Without a pair it does neither.
    void record(float reading) noexcept;
};

// The interface of every effect. Created and prepared on the message or the
// kit-loading thread; block operations on the audio thread; setParameter,
// setAsset and bypassed from the message thread at any time.
//
// Block operations never allocate, lock, wait or throw. A module processes a
// block longer than the size it was prepared for in pieces of at most that
// size (see forEachPiece), never reading or writing past its own buffers.
class Module
{
public:
    Module() = default;
    virtual ~Module() = default;

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Latency in samples at the engine's rate; summed per chain for delay compensation.
    virtual int latencySamples() const { return 0; }
    virtual int maxLatencySamples() const { return latencySamples(); }
    // Audio thread, instead of process while bypassed: the audio passes,
    // delayed by the module's latency where it keeps a latency ring.
    virtual void processBypassed(float* left, float* right, int numSamples);
    // Audio thread, offered while a chain is still mono: true when the module
    // processed the single channel in place, false when it needs two channels.
    virtual bool processMono(float* samples, int numSamples);
    // Any thread: index is the position in the catalogue entry's parameter
    // list, value in the parameter's own unit. Out-of-range indexes are ignored.
    virtual void setParameter(int index, float value);
    // Message thread: reading of the catalogue entry's meter number meter, 0 when absent.
    virtual float meterValue(int meter) const;
    // Message thread: static gain in dB at a steady input level, for curve displays.
    virtual float curvePoint(float inputDb) const;
    virtual int reservedHook() const { return 0; }
    virtual MeterHistory* meterHistory(int history);
    // Message thread: an empty pointer clears the slot; unused slots drop the asset.
    virtual void setAsset(int slot, std::shared_ptr<const AudioAsset> asset);
    // Message thread, periodically: free what the audio thread has retired.
    virtual void serviceBackground() {}
    virtual void prepare(double sampleRate, int maxBlockSize);
    // Clears the processing state (filters, envelopes, delays, meters), keeps parameters.
    virtual void reset() {}
    // Audio thread: processes one block in place.
    virtual void process(float* left, float* right, int numSamples);

    // Written by the engine before each process call.
    ProcessContext context;
    // Raised by whoever creates, prepares or resets the module; while set the
    // engine delivers every block with context.change = jump.
    bool pendingReset = true;
    std::atomic<bool> bypassed{false};
    // Incremented each time the value latencySamples returns changes at run time.
    std::atomic<int> latencyChanges{0};
};

// The module of the catalogue entry "empty": every operation at its default.
class EmptySlot final : public Module
{
};

// Runs f(offset, count) over a block of numSamples in pieces of at most
// maxPiece samples, so a module's prepared buffers are never overrun.
template <typename F> inline void forEachPiece(int numSamples, int maxPiece, F&& f)
{
    const int piece = std::max(1, maxPiece);
    for (int offset = 0; offset < numSamples; offset += piece)
        f(offset, std::min(piece, numSamples - offset));
}

// Runs one block through a module the way the engine does: bypass, context
// copy, forced jump while a reset is pending, and the pending flag cleared
// once the block was not held. Audio thread.
void runModule(Module& module, const ProcessContext& blockContext, float* left, float* right, int numSamples);
} // namespace halvek::fx
