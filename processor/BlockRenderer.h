#pragma once

#include "engine/BlockEvent.h"
#include "engine/ChunkRenderer.h"
#include "fx/Module.h"
#include "fx/dsp/ParamRamp.h"
#include "platform/Handoff.h"
#include "platform/SpscQueue.h"
#include "processor/BypassFader.h"
#include "processor/GroovePlayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace halvek::sampler
{
class Engine;
}

namespace halvek::drums
{
struct Groove;
struct LoadedKit;

// A stereo preview sound handed over by the message thread and played by the
// audio thread; a replaced buffer is freed only when it is not in use.
class PreviewPlayer
{
public:
    struct Buffer
    {
        std::vector<float> left, right;
        std::atomic<int> position{0}; // written by the audio thread, read by isPlaying
    };

    // Message thread: starts a new preview (null stops it). Frees what the audio thread has let go.
    void play(std::unique_ptr<Buffer> buffer);
    // Audio thread: adds the next samples into left and right.
    void addTo(float* left, float* right, int n) noexcept;
    // Message thread: the current preview has samples left to play.
    bool isPlaying() const;

private:
    platform::Handoff<Buffer> buffers; // borrowed by the audio thread for one block
};

// The drum processor's block on the audio thread: publishes the kit in use,
// gathers the host MIDI (with the notes the processor queued) and the groove
// events, has the kit's engine render the block (the engine slices it into
// chunks and at every event) and copies each chunk to the host outputs, and
// applies the output gain, meters, dropout watch and stop fade, all inside the
// bypass crossfade.
//
// render runs on the audio thread only; prepare on the host's prepare thread,
// never during a render; the queues, the groove pointer, the output codes and
// the readouts are atomics shared with the message thread.
class BlockRenderer
{
public:
    static constexpr int maxEvents = 2048;
    static constexpr int maxGrooveEvents = 256;
    static constexpr int maxBuses = 64;
    static constexpr int maxReturns = 4;

    // The host parameters the block reads; any may be null (then its default holds).
    struct Parameters
    {
        juce::RangedAudioParameter* bypass = nullptr;
        juce::RangedAudioParameter* output = nullptr; // dB
        juce::RangedAudioParameter* groovePlay = nullptr;
        juce::RangedAudioParameter* grooveSpeed = nullptr; // choice index 0 .. 2
        juce::RangedAudioParameter* alternate = nullptr;
        juce::RangedAudioParameter* doubleKick = nullptr;
        juce::RangedAudioParameter* fades = nullptr;
        juce::RangedAudioParameter* humanize = nullptr;
        juce::RangedAudioParameter* aftertouch = nullptr;
        juce::RangedAudioParameter* pedalCurveOn = nullptr;
        juce::RangedAudioParameter* pedalCurve = nullptr;
        juce::RangedAudioParameter* doubleKickSpeed = nullptr;
    };

    // The performance switches of the block, for the engine settings push.
    struct Performance
    {
        bool alternate = false, doubleKick = false, fades = false, humanize = false, aftertouch = false;
        bool pedalCurveOn = false;
        int always = 1;
        int pedalCurve = 2147483647; // while the switch is off
        float doubleKickSpeed = 0.0f;
    };

    // What the processor base knows of the block: the change event it built,
    // whether the state it describes is still current, its acceptance, the
    // host's layout and clock. Called on the audio thread only.
    class Host
    {
    public:
        virtual ~Host() = default;
        // mode, ramp, pending flag, state version (fadeSerial) and generation (prepareSerial) of this block.
        virtual fx::ProcessContext blockChanges() = 0;
        // Nothing pending and version and generation still those of the event.
        virtual bool changesStillCurrent(const fx::ProcessContext& event) = 0;
        // Records the event as applied (and marks the block's changes as taken).
        virtual void acceptChanges(const fx::ProcessContext& event) = 0;
        // The handshake ran this block, accepted or not.
        virtual void changesTaken() = 0;
        virtual bool gapDetected() = 0;
        virtual bool nonRealtime() = 0;
        virtual int latencySamples() = 0;
        virtual juce::AudioPlayHead* playHead() = 0;
        // First channel of output bus j in the block buffer when the bus exists, is enabled and has
        // `channels` channels; else -1.
        virtual int outputBusStart(int bus, int channels) = 0;
        // Seconds of a monotonic clock.
        virtual double nowSeconds() = 0;
        // The host parameters' values into the hidden parameters they stand for, before the block reads them.
        virtual void pushRelays() noexcept {}
        // The host's automation slots into the kit's mix values, before the block's parameter handshake.
        virtual void pushAutomation(LoadedKit&) noexcept {}
    };

    struct OutputMap
    {
        std::array<int, maxBuses> busChannel{};
        std::array<int, maxBuses> monoSide{};
        std::array<int, maxReturns> returnChannel{};
        int mainChannel = 0;
    };

    // Why the sound stopped (the notice text is the processor's).
    struct DropoutWatch
    {
        std::atomic<bool> enabled{false};
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> suppressed{false};
        std::atomic<std::int32_t> events{0};
        std::atomic<std::int32_t> reason{0}; // 1 disk, 2 kit loading, 3 CPU, 4 effect
        std::atomic<double> eventTime{-1.0};
        bool hostPlaying = false;
        double currentTime = -1.0;
        float gain = 1.0f;
    };

    // liveKits: the kit host's hand-over of the live kit, which the block borrows for its duration.
    BlockRenderer(platform::Handoff<LoadedKit>& liveKits, Parameters parameters);
    ~BlockRenderer();

    // Before the first render, never during one: sizes everything the audio thread touches.
    // stereoOutputs and monoOutputs describe the host layout (pair 0 is the main output).
    void prepare(double sampleRate, int blockSize, int outputChannels, int stereoOutputs, int monoOutputs, int latency,
                 float tempoSetting);

    // Audio thread: the render entry. Blocks longer than the prepared size are rendered in pieces.
    void render(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, Host& host) noexcept;

    // Audio thread: the parameter handshake at the start of a block; true when the change event was taken.
    bool takeBlockParameters(sampler::Engine* engine, Host& host) noexcept;

    // Message thread: the groove to play (null for none); the one it replaces is freed once the audio thread has
    // moved to the new one (releaseRetiredGrooves).
    void setGroove(std::unique_ptr<const Groove> groove) noexcept;
    // Message thread: the groove set last, or null.
    const Groove* groove() const noexcept { return grooves.current(); }
    // Message thread: the groove the audio thread plays now, or null.
    const Groove* grooveInUse() const noexcept { return grooves.inUse(); }
    // Message thread: frees the grooves the audio thread has moved past.
    void releaseRetiredGrooves() noexcept;
    // Message thread: output codes: 0 master only, 1 .. S stereo pair code - 1, above S mono output code - S.
    void setBusOutput(int bus, int code) noexcept;
    void setReturnOutput(int ret, int code) noexcept;
    // 0-based stereo pair of the main mix; S (the pair count) means none.
    void setMasterOutput(int pair) noexcept { masterCode.store(pair, std::memory_order_relaxed); }
    void setTempo(float bpm) noexcept { tempoSetting.store(bpm, std::memory_order_relaxed); }
    void setCapture(bool on) noexcept { capture.store(on, std::memory_order_relaxed); }
    void setWatchedController(int controller) noexcept
    {
        watchedController.store(controller, std::memory_order_relaxed);
    }
    // Message thread: the rest of what the block pushes into the kit's engine: the pedal inversion and the
    // interpolation qualities for playing and bouncing.
    void setInvertController(bool on) noexcept { invertController.store(on, std::memory_order_relaxed); }
    void setQualities(int play, int bounce) noexcept
    {
        playQuality.store(play, std::memory_order_relaxed);
        bounceQuality.store(bounce, std::memory_order_relaxed);
    }

    // Readouts (any thread).
    std::array<std::atomic<std::int32_t>, 128> noteCounts{};
    std::atomic<std::int32_t> notesPlayed{0};
    std::atomic<std::int32_t> controllerValue{0};
    std::atomic<std::int32_t> activeVoiceCount{0};
    std::atomic<float> tempo{120.0f};
    std::atomic<bool> hostTempo{false};
    // Set when the host's transport stopped the groove: it waits for the next start or for Groove Play to be
    // switched on again.
    std::atomic<bool> restart{false};
    std::array<std::array<std::atomic<float>, 2>, 2> peaks{};
    std::atomic<std::int32_t> meterUpdates{0};
    // Set while the current kit's file is missing: blocks without a kit then report no dropout.
    std::atomic<bool> kitMissing{false};
    std::atomic<std::int32_t> meterWatchers{0};
    DropoutWatch dropouts;
    platform::SpscQueue<BlockEvent, 256> playedNotes;
    PreviewPlayer preview;
    sampler::GroovePlayer groovePlayer;

    // Audio-thread state, open for the processor and the tests.
    const Performance& performance() const noexcept { return perf; }
    const OutputMap& outputMap() const noexcept { return map; }
    const BypassFader& fader() const noexcept { return bypassFader; }

private:
    // Copies each chunk the engine renders to the host's output channels, by the output map.
    struct HostOutputs final : sampler::ChunkOutput
    {
        void chunkRendered(float* const* channels, int offset, int length) noexcept override;

        const sampler::Engine* engine = nullptr;
        const OutputMap* map = nullptr;
        float* const* out = nullptr;
        int channels = 0;
    };

    void processBlock(const juce::MidiBuffer& midi, int start, int n, bool fullyBypassed, Host& host) noexcept;
    void buildOutputMap(Host& host, int busCount, int returnCount) noexcept;
    int gatherEvents(const juce::MidiBuffer& midi, int start, int n, bool bypassOn, Host& host,
                     double tempoNow) noexcept;
    void grooveIntake(bool playing, bool firstBlock, int n, double tempoNow, int& count) noexcept;
    void report(int reason) noexcept;
    void applyOutputGain(float* const* channels, int channelCount, int n) noexcept;
    void stopFade(float* const* channels, int channelCount, int n) noexcept;
    static float read(const juce::RangedAudioParameter* parameter, float fallback) noexcept;

    platform::Handoff<LoadedKit>& kits;
    Parameters params;
    BypassFader bypassFader;

    double rate = 48000.0;
    int preparedBlock = 512;
    int stereoOutputs = 1, monoOutputs = 0;
    std::vector<float*> channelPointers;
    int activeChannels = 0;

    std::array<BlockEvent, maxEvents> events{};
    std::array<BlockEvent, maxGrooveEvents> grooveEvents{};
    std::atomic<std::int32_t> watchedController{4};
    std::atomic<bool> invertController{false};
    std::atomic<std::int32_t> playQuality{1}, bounceQuality{3};
    std::atomic<bool> capture{false};
    // The audio thread borrows the groove it plays across blocks, until a newer one is published.
    platform::Handoff<const Groove> grooves;
    std::atomic<float> tempoSetting{120.0f};
    std::array<std::atomic<std::int32_t>, maxBuses> busCodes{};
    std::array<std::atomic<std::int32_t>, maxReturns> returnCodes{};
    std::atomic<std::int32_t> masterCode{0};

    OutputMap map;
    HostOutputs hostOutputs;
    Performance perf;
    fx::ParamRamp outputGain{1.0f};
    bool lastFullyBypassed = false;
    // Where the host's transport stands in this block: its beat (quarter notes) at the block's start, the beats
    // the block lasts, and whether the host jumped to it. drift: the beats the host's position lies beyond where
    // the last block's start tempo led (a tempo change inside that block), 0 after a jump or a start.
    struct Transport
    {
        double beat = 0.0;
        double beatsAhead = 0.0;
        double drift = 0.0;
        bool jumped = false;
    };
    Transport transport;
    bool previousHostPlaying = false;
    bool previousGroovePlay = false;
    bool firstBlock = true;
    const sampler::Engine* lastEngine = nullptr;
    std::int32_t lastDiskMisses = 0;
    std::int32_t lastNotReady = 0;
    std::int64_t timeline = 0; // the host timeline's sample at the start of the next block, while playing
    double blockStart = 0.0;
};
} // namespace halvek::drums
