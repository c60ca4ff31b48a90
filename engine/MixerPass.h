#pragma once

#include "engine/MixState.h"
#include "fx/Module.h"
#include "sampler/DelayLine.h"
#include "sampler/MeterBank.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace halvek::drums
{
struct KitModel;
}

namespace halvek::sampler
{
class InsertGraph;
struct Graph;

// The mixer pass of one engine: the mixer values and the gains and ramps the
// audio thread derives from them in the processor's block handshake, the bus
// and return inputs the voices add into during a chunk, and the output mixing
// of buses, returns and master through the insert chains, with silence
// tracking, latency alignment and meters.
// Thread contract: the mix state is written by the message thread under its
// sequence number and `metering` by the processor's feed; everything else runs
// on the audio thread, after construction.
class MixerPass
{
public:
    MixerPass(const drums::KitModel& kit, double sampleRate, int chunkSize);

    int busCount() const noexcept { return numBuses; }
    int returnCount() const noexcept { return numReturns; }
    // 2B + 2R + 2: each bus left and right, the master pair, each return left and right.
    int channelCount() const noexcept { return 2 * numBuses + 2 * numReturns + 2; }
    int masterChannel() const noexcept { return 2 * numBuses; }
    int returnChannel(int r) const noexcept { return 2 * numBuses + 2 + 2 * r; }
    bool busIsStereo(int b) const noexcept { return buses[static_cast<std::size_t>(b)].stereo; }

    // ---- Any thread
    MixState& mixState() noexcept { return mix; }
    const MixState& mixState() const noexcept { return mix; }
    MeterBank& meters() noexcept { return meterBank; }
    std::atomic<bool> metering{false};

    // ---- Audio thread: the handshake of the processor block, once per block
    // Takes the apply-at-once request and reads a consistent snapshot; snaps and returns false when the writer is busy.
    bool beginParameters() noexcept;
    // The processor accepted the block's change event: apply it to the gains and hand it to the inserts.
    void acceptParameters(const fx::ProcessContext& event) noexcept;
    // The block's change event was not accepted: hold every gain where it is.
    void snapGains() noexcept;
    bool readMixState() noexcept;
    void computeMixGains() noexcept;
    void applyGainChanges(const fx::ProcessContext& event, bool snap) noexcept;
    const MixGains& gains() const noexcept { return mixGains; }
    const fx::ProcessContext& changeEvent() const noexcept { return change; }
    bool silentLastBlock() const noexcept { return silentLast; }

    // Whether a bus's output is added into the master (else it leaves only
    // through its own output). Set once per block by the processor.
    void setBusToMaster(int b, bool toMaster) noexcept;
    void setReturnToMaster(int r, bool toMaster) noexcept;

    // ---- Audio thread: one chunk
    // The chunk's ramp coefficients.
    void startChunkRamps(int n) noexcept;
    // Starts a chunk of n samples: its ramps, and empty bus inputs, direct sends and watched meter rows.
    void beginChunk(int n) noexcept;
    // Voices add into these for the current chunk; markBusInput tells the bus it had input.
    float* busInput(int b, int side) noexcept;
    void markBusInput(int b) noexcept;
    float* returnDirectSend(int r, int side) noexcept;
    // The meter input of a stem row (MixGains::mic order) or, after them, a piece row;
    // null while nobody watches that row.
    float* meterInput(int row, int side) noexcept;
    // Mixes the chunk's bus and return inputs into the output channels through the graph in use.
    void mixOutputs(InsertGraph& inserts, float* const* channels, int n) noexcept;
    // Ends the chunk: the change event is consumed, the chunk's silence noted and the meters updated.
    void endChunk(float* const* channels, int n) noexcept;
    // A new graph restarts every bus's count of silent output.
    void graphChanged() noexcept;

private:
    // mixOutputs' work, built in wide versions; called from mixOutputs alone (see HALVEK_WIDE_LOOPS).
    void mixOutputsWide(InsertGraph& inserts, float* const* channels, int n) noexcept;

    struct BusState
    {
        std::vector<float> in[2];
        bool stereo = false;
        bool hadInput = false;
        bool skipped = false;
        bool toMaster = true;
        int inputSilence = 0;
        int outputSilence = 0;
        DelayLine compensation[2], returnPath[2], alignment[2];
    };
    struct ReturnState
    {
        std::vector<float> in[2], direct[2];
        bool toMaster = true;
        DelayLine preDelay[2], compensation[2], alignment[2];
    };

    bool busWouldRun(int b, const Graph& graph) const noexcept;

    double rate = 48000.0;
    int chunk = 512;
    int numBuses = 0, numReturns = 0, numPieces = 0;

    std::vector<BusState> buses;
    std::vector<ReturnState> returns;
    MixState mix;
    MixGains mixGains;
    fx::ProcessContext change;
    bool silentLast = false;
    bool consistent = false;
    bool meteringOn = false; // for the current chunk

    MeterBank meterBank;
    std::vector<std::vector<float>> auxLeft, auxRight; // meter rows after the buses
    std::vector<std::uint8_t> auxActive;
};
} // namespace halvek::sampler
