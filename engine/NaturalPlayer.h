#pragma once

#include "engine/NotePlayer.h"

#include "engine/NaturalSlot.h"
#include "engine/RenderKernels.h"
#include "sampler/SampleReader.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace halvek::drums
{
struct EqFilterSet;
}

namespace halvek::sampler
{
class RenderContext;
struct PieceSound;

// The work memory of the sample readers, which a renderer lends its players: every player of an engine renders on
// the audio thread one after another, so one scratch and one kernel cache serve them all and a natural piece keeps
// none of its own (they were nearly half a megabyte a piece). The kernel cache is keyed by the read it holds, so
// readers of different voices and pieces only make their kernels anew. Scratch holds scratchFloats floats, at least
// SampleReader::scratchSize(2, 512, 32); kernels may be null.
struct ReadWork
{
    float* scratch = nullptr;
    std::int32_t scratchFloats = 0;
    KernelCache* kernels = nullptr;
};

// Plays the takes of a natural piece (kick, snare, tom) in fixed voice slots:
// each voice reads its take's files or kept audio, splits every microphone
// into a low component A, a high component B and a resonance component C,
// and damps A and B by the dB that later hits of the piece add (re-strikes,
// re-hit release, masking); C is boosted when earlier hits still ring in the
// pitch band and muted by every later hit.
//
// Built with its natural piece on a preparation thread; everything else runs
// on the audio thread inside the engine's render and never allocates, locks or
// waits. The voice pools and work buffers are the slot's.
class NaturalPlayer
{
public:
    using Voice = Slot::VoiceState;
    using DampingEvent = Slot::DampingEvent;

    static constexpr int blockSize = 512; // samples per rendering block
    static constexpr int stealFade = 96;  // samples of the fade of a stolen voice
    static constexpr int maxBreakpoints = 159;
    static constexpr float dbToExponent = 0.11512925f; // ln(10) / 20

    NaturalPlayer(Slot& slot, std::vector<std::pair<std::int32_t, std::int32_t>> microphones);

    // ---- Voice start
    // Whether the take at (row, column) can play at the pitch: kept audio plays only as recorded.
    bool canPlay(int row, int column, float pitch) const noexcept;
    // Starts the take at (row, column) of the slot's table `offset` samples into the current slice.
    // settings holds one record per microphone or is null; pitch is the requested playback ratio.
    void startVoice(int offset, int row, int column, float gain, const MicSettings* settings, float pitch,
                    int tag) noexcept;
    // A free slot of the active pool, or the voice furthest along after moving it into the fading pool.
    Voice& takeVoiceSlot() noexcept;
    // Ends the disk streams of the voice; its readers are dropped.
    void closeStreams(Voice& voice) noexcept;
    // Opens the streams of the split bands the voice's take keeps past their heads in a spill file.
    void openBandStreams(Voice& voice) noexcept;
    // count frames of one split band (0 low, 1 high, 2 band) of a microphone of the voice's take from `first` on:
    // its head from memory, the rest from its stream; silence outside the band, where the take keeps no stream
    // of it, or when `first` lies outside it.
    void readBand(const Voice& voice, const StoredAudio& head, std::size_t microphone, int band, std::int32_t first,
                  float* destination, int count) noexcept;

    // ---- Band split and levels
    // Components A, B (and C with hasResonance) of every microphone of the split list over [start, end).
    void splitBands(Voice& voice, bool hasResonance, const float* const* inputs, int start, int end) noexcept;
    // Mean power of band 0 (A) or 1 (B) of the voice with its gain and damping over the level window
    // from `position` (voice samples); at least 1e-30.
    float bandLevel(const Voice& voice, int band, int position) const noexcept;

    // ---- Resonance
    void prepareResonance(Voice& voice, int offset) noexcept;
    float resonanceGainDb(const Voice& voice, int position) const noexcept;
    void resonanceEnergy(const Voice& voice, int position, int count, double* out) const noexcept;
    void renderResonance(const Voice& voice, int microphone, float* out, int start, int end, int fadeLeft,
                         float scale) noexcept;

    // ---- Rendering
    // Renders every voice over the segment [start, start + n) of the chunk (n at most one rendering block) into
    // the engine's buses, sends and meters. Older voices are masked only at a fixed segment start, and voices
    // retire only at a fixed end.
    // The readers' work memory is the caller's, lent for the call.
    void render(RenderContext& context, PieceSound& sound, int start, int n, const ReadWork& work,
                SegmentEdges edges = {}) noexcept;
    // Adds n <= 512 samples of the voice into one buffer per microphone.
    void renderVoice(Voice& voice, const ReadWork& work, float* const* out, int n, SegmentEdges edges = {}) noexcept;
    // The decisions of a fixed segment end for a segment that ended without knowing it was fixed.
    void reachFixedPoint() noexcept;
    void fillSources(Voice& voice, int from, int to, bool withResonance) noexcept;
    void maskOlderVoices() noexcept;
    void releaseTag(int tag) noexcept;
    // Ends every voice at once (streams closed).
    void stopAll() noexcept;

    // Adds a damping event, folding the oldest into the sums when 32 are held.
    static void addEvent(Voice& voice, const DampingEvent& event) noexcept;

    int activeCount() const noexcept;
    int microphoneCount() const noexcept { return mics; }
    bool splits() const noexcept { return splitting; }
    bool hasResonanceBand() const noexcept { return resonanceBand; }
    const std::vector<std::int32_t>& splitList() const noexcept { return split; }
    Slot& voiceSlot() noexcept { return slot; }
    std::vector<Voice>& activePool() noexcept { return slot.voices; }
    std::vector<Voice>& fadingPool() noexcept { return slot.fadingVoices; }
    // Per microphone: its components A, B and C of the current block.
    float* componentA(int microphone) noexcept { return area(1, microphone); }
    float* componentB(int microphone) noexcept { return area(2, microphone); }
    float* componentC(int microphone) noexcept { return area(3, microphone); }

    // Values at the player's rate, from the slot's settings.
    const int lookAhead, levelWindow, dampingRamp, releaseRamp, envelopeBlock, muteRamp, resonanceWindow;
    const int maskLength, maskAge;
    const float strengthA, strengthB, secondHitDb, releaseDb, maskThreshold;
    const int rehitLimit;

private:
    float* area(int which, int microphone) noexcept
    {
        return slot.work[static_cast<std::size_t>(which)].data() + static_cast<std::size_t>(microphone) * blockSize;
    }
    float* readerOutput(int reader, int channel) noexcept
    {
        return slot.buffers[0].data() + static_cast<std::size_t>(reader * 2 + channel) * blockSize;
    }
    void restrike(const Voice& struck, int offset) noexcept;
    float dampingAt(const Voice& voice, int band, std::int64_t position, int microphone) const noexcept;
    // The ends of the microphone's gain runs over [from, to) into `ends` (the last is `to`), and the voice sample
    // where the first run started; returns how many.
    int gainRuns(const Voice& voice, int microphone, int from, int to, SegmentEdges edges, int* ends,
                 std::int64_t& runFrom) const noexcept;
    // The two-band mix of the microphone's components into `out` for the run that started at voice sample `at`.
    BandMix bandMix(const Voice& voice, int microphone, std::int64_t at, float* out) noexcept;
    void retire(Voice& voice) noexcept;
    void endVoice(Voice& voice) noexcept;
    void mixMicrophone(RenderContext& context, PieceSound& sound, int microphone, float* x, int s, int n) noexcept;

    Slot& slot;
    std::vector<std::pair<std::int32_t, std::int32_t>> micList; // (stem, side)
    int mics = 0;
    double rate = 48000.0;
    bool splitting = false;
    bool resonanceBand = false;
    std::vector<std::int32_t> split;   // microphones that go through the band split
    std::vector<std::uint8_t> unsplit; // per microphone
    // Per microphone outside the split: where fillSources left its signal for the segment being rendered.
    std::array<const float*, Slot::VoiceState::maxMics> plainSignal{};
    std::vector<float> scale;          // per microphone damping scale
    std::vector<std::int32_t> micRamp; // per microphone damping ramp, samples
    int longestRamp = 1;
    std::array<float, 10> crossover{};           // two sections b0 b1 b2 a1 a2, as floats
    std::vector<float> outputs;                  // 16 microphone buffers of one block
    std::vector<std::array<float, 32>> eqStates; // per microphone: 8 sections x (x1, x2, y1, y2)
    std::vector<std::int32_t> delayWrite;        // per microphone: write position in the piece's delay ring
    std::array<int, maxBreakpoints + 1> breakpoints{}, pairBreakpoints{};
};

// Runs an equaliser's sections in place over n samples with one side's states
// (four floats per section: x1, x2, y1, y2; each section's start lies stride
// floats after the previous one's, so the sides of a stereo voice can interleave).
void runChannelEq(const drums::EqFilterSet& set, float* states, float* x, int n, int stride = 4) noexcept;
} // namespace halvek::sampler
