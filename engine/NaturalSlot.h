#pragma once

#include "engine/SampleAnalysis.h"
#include "engine/Voice.h"
#include "sampler/PieceFacts.h"
#include "sampler/PieceSound.h"
#include "sampler/StoredAudio.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace halvek::sampler
{
class DiskStreamer;
class SincTable;
class SpillFile;
struct MeasuringWork;

using TableChooser = std::function<const SincTable*(double ratio)>;
using ChannelSource = std::pair<std::int32_t, std::int32_t>; // (stem, channel of its file)

// One take as it plays at the engine rate, made only when a take is measured.
struct Cell
{
    std::vector<std::vector<float>> audio; // per natural channel, all of one length
    std::vector<PieceSound::FileRef> files;
    std::vector<ChannelSource> channelSources;
};

// A piece's takes described by how their energy decays in two or three bands,
// with the settings and work areas the playback engine uses when the piece is
// struck again while earlier hits still ring. Built on a preparation thread;
// the prepared records are immutable and read by the audio thread; the voice
// states and work buffers belong to the audio thread once the piece is installed.
class Slot
{
public:
    struct Settings
    {
        std::int32_t channels = 0;
        std::vector<std::int32_t> closeChannels;
        std::vector<float> channelGain;
        std::vector<float> channelRampSec;
        float lowDampDb = 3.0f;
        float highDampDb = 6.0f;
        float rampSec = 0.02f;
        float compareSec = 0.03f;
        float offsetSec = 0.03f;
        float splitHz = 1500.0f;
        std::int32_t voices = 64;
        std::int32_t hitLimit = 3;
        float secondHitDb = 30.0f;
        float cutFadeSec = 0.03f;
        float floorDb = 0.0f;
        float holdSec = 0.3f;
        float spanSec = 0.05f;
        float bandLowHz = 0.0f;
        float bandHighHz = 0.0f;
        std::int32_t storeFormat = 1;
        bool playFromFiles = false;
        std::vector<bool> farWithoutPitch;
        float tailDb = 90.0f;
    };

    struct TakeInput
    {
        TakeFacts facts;
        std::vector<PieceSound::FileRef> files;
        std::vector<ChannelSource> channelSources;
    };

    struct Prepared
    {
        std::int32_t lengthFrames = 0;
        bool hasBand = false;
        std::vector<StoredAudio> low, high, band, raw;
        TakeFacts facts;
        std::vector<float> lowEnergy, highEnergy, bandEnergy;
        std::vector<double> bandSmooth;
        std::vector<PieceSound::FileRef> files;
        std::vector<ChannelSource> channelSources;

        std::shared_ptr<const void> memory; // owner of the kept signals' bytes, when they are kept
        // Split bands that play past the heads kept in low, high and band stream from this file as 32-bit floats:
        // per microphone k, the frames past its head, low and high interleaved, from byte spillOffsets[2k] on and
        // its band's from spillOffsets[2k + 1] (-1 without); its signals are spillFrames[k] frames long.
        std::shared_ptr<const SpillFile> spill;
        std::vector<std::int64_t> spillOffsets;
        std::vector<std::int32_t> spillFrames;

        static std::shared_ptr<const Prepared> fromFacts(const TakeInput& input, const Slot& slot);
        static std::shared_ptr<const Prepared> measure(const Cell& cell, const Slot& slot);
        // The same for the take whose audio the work area points at, with the files it plays from (or none). Split
        // bands longer than headFrames keep their heads in memory and the rest in `spill`, when both are given and
        // the file takes the frames; else they are kept whole.
        static std::shared_ptr<const Prepared> measure(MeasuringWork& work,
                                                       const std::vector<PieceSound::FileRef>& files,
                                                       const std::vector<ChannelSource>& channelSources,
                                                       const Slot& slot, std::int32_t headFrames = 0,
                                                       const std::shared_ptr<SpillFile>& spill = nullptr);
    };

    // A damping step on a ringing voice: from `position` (voice samples) its dB
    // grow linearly to their full size over `length` samples (0: the ramp of
    // each microphone).
    struct DampingEvent
    {
        std::int32_t position = 0;
        float dbA = 0.0f, dbB = 0.0f;
        std::int32_t length = 0;
    };

    // One voice of the natural player (its layout is the playback engine's):
    // the take it plays, its readers and disk streams, its damping and its
    // resonance boost. Audio thread only once the piece is installed.
    struct VoiceState
    {
        static constexpr int maxReaders = 8, maxMics = 16, maxEvents = 32, maxMutes = 32, maxSplit = 8;

        const Prepared* set = nullptr;
        bool active = false;
        bool masked = false;
        bool shaped = false; // the microphone records change the sound
        bool released = false;
        float pitch = 1.0f; // playback speed against the take
        float gain = 1.0f;
        std::int32_t length = 0;       // output samples
        std::int32_t position = 0;     // samples since the hit; negative before it
        std::int32_t runStart = 0;     // position of the last fixed segment start; gain runs go on from there
        std::int32_t prefetchedTo = 0; // take frames below this have been asked into the caches
        std::array<Biquad, 4> bandPass{};
        float levelA = 0.0f, levelB = 0.0f; // the two band levels of the voice's own hit
        float dampA = 0.0f, dampB = 0.0f;   // completed damping, dB
        std::array<DampingEvent, maxEvents> events{};
        std::int32_t eventCount = 0;
        std::array<std::int32_t, maxMutes> mutes{}; // start positions of running resonance mutes
        std::int32_t muteCount = 0, mutesDone = 0;
        std::int32_t fadeLeft = -1; // samples of the steal fade left; -1 none
        std::int32_t tag = -1;
        double releasePosition = -1.0;
        std::array<float, 32> crossoverState{};
        std::array<float, 64> bandPassState{};
        std::vector<float> boost; // resonance boost, dB per hop of the take; sized when the takes are set
        std::array<SampleReader, maxReaders> readers{};
        std::array<std::int32_t, maxReaders> streams{-1, -1, -1, -1, -1, -1, -1, -1}; // disk-stream slots
        // Disk-stream slots of the split bands kept past their heads: per microphone, low and high, then band.
        std::array<std::int32_t, 2 * maxMics> bandStreams = noStreams();
        std::int32_t readerCount = 0;
        std::array<MicSettings, maxMics> mics{};
        std::int32_t rehits = 0, rehitsSeen = 0;

        static constexpr std::array<std::int32_t, 2 * maxMics> noStreams()
        {
            std::array<std::int32_t, 2 * maxMics> none{};
            none.fill(-1);
            return none;
        }
    };

    Slot(Settings settings, double rate);

    void fromFacts(const std::vector<std::vector<TakeInput>>& layers);
    void fromCells(const std::vector<std::vector<std::shared_ptr<const Cell>>>& layers);
    // Takes measured already (Prepared::measure against this slot), per layer.
    void fromPrepared(std::vector<std::vector<std::shared_ptr<const Prepared>>> layers);

    const Settings& settings() const { return config; }
    double rate() const { return sampleRate; }
    const std::vector<std::vector<std::shared_ptr<const Prepared>>>& layers() const { return layerList; }

    // Derived from the settings at the engine rate.
    std::int32_t hopFrames = 1, offsetFrames = 0, compareFrames = 1, rampFrames = 1, longestRampFrames = 1;
    std::int32_t settleFrames = 1, smoothFrames = 1, cutFadeFrames = 1, holdFrames = 1, spanFrames = 0;
    std::vector<std::int32_t> channelRampFrames;
    std::vector<std::int32_t> activeChannels;
    float cutDb = 90.0f;
    double floorRatio = 0.0;

    DiskStreamer* streams = nullptr;
    TableChooser chooser;
    BiquadCascade splitLowpass;
    BiquadCascade pitchBand; // empty without a pitch band
    std::vector<VoiceState> voices, fadingVoices;
    std::vector<std::vector<float>> work;    // four channel areas of max(channels, 8) x 512 floats
    std::vector<std::vector<float>> buffers; // 8192 (two rows per reader) and 512 floats
    // Resonance work of the player: accumulation and trajectory (doubles per hop), windowed sums and ratios.
    std::vector<double> bandWork[2], bandWindow;
    std::vector<float> bandRatio;

private:
    void resetVoices();

    Settings config;
    double sampleRate;
    std::vector<std::vector<std::shared_ptr<const Prepared>>> layerList;
};

// Per channel of the cell's audio: low, high and (with a pitch band) band signals; low + high + band = x.
struct SplitChannel
{
    std::vector<float> low, high, band;
};
std::vector<SplitChannel> splitBands(const Cell& cell, float splitHz, double rate, float bandLowHz, float bandHighHz);

// A take's decay description as energy per hop: its length in frames and the three bands' lists.
struct BinnedFacts
{
    std::int32_t lengthFrames = 0;
    std::vector<float> low, high, band;
};
BinnedFacts binned(const TakeFacts& facts, std::int32_t hopFrames, double rate);
} // namespace halvek::sampler
