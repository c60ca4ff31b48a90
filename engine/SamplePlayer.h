#pragma once

#include "engine/Chokes.h"
#include "engine/NoteContext.h"
#include "engine/NotePlayer.h"
#include "engine/PendingEvents.h"
#include "engine/Voice.h"
#include "sampler/PieceSound.h"
#include "sampler/SampleReader.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace halvek::sampler
{
class DiskStreamer;
class RenderContext;

// The note handling and sample voices of one engine: MIDI to trigger
// dispatch, due note events to voice starts, and the per-segment rendering
// of every voice into the engine's bus inputs, return sends and meter rows.
//
// Built with its engine, off the audio thread, on the engine's render context,
// the only part of the engine its voices use. Everything else runs on the
// audio thread inside the engine's render, except the atomics of the note
// context, which the processor's feed writes once per block.
class SamplePlayer final : public NotePlayer
{
public:
    static constexpr int stealFade = 96; // samples

    SamplePlayer(RenderContext& services, int voiceLimit);
    ~SamplePlayer() override;

    SamplePlayer(const SamplePlayer&) = delete;
    SamplePlayer& operator=(const SamplePlayer&) = delete;

    // The engine's note handling.
    void midi(RenderContext&, const drums::BlockEvent& event, std::int64_t time) override;
    void play(RenderContext&, const NoteEvent& event) override { handleEvent(event); }
    void dispatchTrigger(RenderContext&, int trigger, int velocity, std::int64_t time) override;
    void continueRolls(RenderContext&, std::int64_t until) override;
    void renderSegment(RenderContext&, int start, int length, SegmentEdges edges) override;
    void reachFixedPoint(RenderContext&) override;
    int activeVoices() const override { return activeCount + naturalActive; }
    void stopAll(RenderContext&) override { stopAllVoices(); }

    // ---- Audio thread
    void handleMidi(int status, int data1, int data2, std::int64_t time) noexcept;
    void handleEvent(const NoteEvent& event) noexcept;
    void releaseNote(int note) noexcept;
    void stopAllVoices() noexcept;
    // A reset voice appended to the active list; steals or frees the oldest when the pool is spent.
    Voice* takeVoice() noexcept;
    void freeVoiceAt(int index) noexcept;
    // Renders n samples of a voice from segment start s of the chunk; false when it has ended.
    bool renderVoice(Voice& voice, int start, int n) noexcept;
    MicSettings micSettings(const PieceSound& sound, int piece, int stem) const noexcept;
    // The trigger the applied note map plays from a MIDI note, or -1.
    int triggerFor(int note) const noexcept;

    // What stops and damps ringing voices: fade rules, chokes, re-hit damping and culling.
    Chokes& stops() noexcept { return chokes; }
    NoteContext& noteContext() noexcept { return context; }
    const NoteContext& noteContext() const noexcept { return context; }
    // The voice fade rules' switch (written by the processor feed).
    std::atomic<bool> fades{true};
    // The read-ahead serving files longer than their head (the engine's); none means they play their head only.
    void setStreamer(DiskStreamer* diskStreamer) noexcept { streamer = diskStreamer; }

    int voiceLimit() const noexcept { return limit; }
    int poolSize() const noexcept { return static_cast<int>(pool.size()); }
    Voice& activeVoice(int i) noexcept { return *active[static_cast<std::size_t>(i)]; }
    bool soundedSinceGrab(int piece) const noexcept { return sounded[static_cast<std::size_t>(piece)] != 0; }
    Voice* lastHistoryVoice(int piece) const noexcept { return historyVoice[static_cast<std::size_t>(piece)]; }

private:
    void startFiles(Voice& voice, const PieceSound::Robin& robin, double pitchRatio) noexcept;
    void cancelStream(Voice& voice, int file) noexcept;
    void queueEvents(int count, int tag) noexcept;
    void equalise(Voice& voice, int file, float* const* rows, int frames) noexcept;
    bool isMetal(int piece) const noexcept;
    VoiceTables<Voice> voiceTables() noexcept
    {
        return {std::span<Voice* const>(active.data(), static_cast<std::size_t>(activeCount)), historyVoice};
    }
    // Plays a hit on the natural player of its sound; false when the take cannot play there.
    bool startNatural(PieceSound& sound, const NoteEvent& event, int articulation, int alteration, int layer, int robin,
                      float gain, double pitchRatio) noexcept;
    // Keeps a sound alive while its natural player sounds; false when no room is left.
    bool holdNatural(PieceSound& sound) noexcept;
    void renderNatural(int start, int length, SegmentEdges edges) noexcept;
    // The stops of a hit before its voice starts; returns the fade rule the hit found, if any.
    const drums::KitRule* stopRinging(const NoteEvent& event, const PieceSound::Articulation& articulation,
                                      const PieceSound::Robin& take, float gain) noexcept;

    RenderContext& services;
    NoteContext context;
    Chokes chokes;
    int limit = 1;
    int pieces = 0;
    double rate = 48000.0;
    int chunk = 512;
    DiskStreamer* streamer = nullptr;

    std::vector<Voice> pool;
    Voice* freeList = nullptr;
    std::vector<Voice*> active;
    int activeCount = 0;

    std::vector<std::uint8_t> sounded;
    std::vector<Voice*> historyVoice;
    std::vector<float> trimGain; // per piece, linear
    std::vector<float> velocityVolume;
    std::vector<std::vector<std::uint8_t>> farStem; // per piece and stem
    // Per piece: the fade rules of a choke and of a grab (null for none).
    std::vector<std::pair<const drums::KitRule*, const drums::KitRule*>> stopRules;
    std::int32_t chokeLong = -1;             // the hit name "ChokeLong"
    std::vector<std::int32_t> robinCounters; // per alteration counter slot, 0 .. 49

    std::array<NoteEvent, PendingEvents::capacity> made{};

    // Sounds whose natural players have voices, each holding one use of its sound.
    std::vector<PieceSound*> naturalSounds;
    int naturalCount = 0;
    int naturalActive = 0;
    std::array<MicSettings, 16> naturalMics{};

    // Scratch of one segment: two fade rows, two channel rows and the reader's window.
    std::vector<float> fadeRows[2];
    std::vector<float> fileRows; // two rows of a chunk per file of a voice, read before the files are mixed
    std::vector<float> readerScratch;
    // The loudest channel of each unchoked damped voice of the segment, whose levels follow them together once
    // VoiceDamper::maxFollowed are in or the segment's voices are done.
    std::vector<float> followRows;
    std::array<VoiceDamper*, VoiceDamper::maxFollowed> followDampers{};
    int followCount = 0;
    void followLevels(int n) noexcept;
    // The interpolation kernels of the segment, shared by the microphones of a voice that read in step. Scratch
    // and kernels are lent to the natural players as well, which render one after another after the voices.
    KernelCache kernelCache{0};
};
} // namespace halvek::sampler
