#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace halvek::sampler
{
// How the four bands of a choked metal voice die away. Levels in dB, slopes in
// dB per second, times in seconds; bands low to high.
struct ChokeParameters
{
    std::array<float, 4> decaySlope{};    // the direct curve
    std::array<float, 4> dropDepth{};     // the smooth model's drop over its ramp
    std::array<float, 4> ambienceSlope{}; // overhead and room terms
    std::array<float, 4> roomLevel{};
    std::array<std::array<float, 4>, 3> levelOffset{}; // per channel kind, simple model only
    float simpleRampTime = 0.03f;
    float simpleDrop = 60.0f;
    bool smoothModel = true;
    float smoothRampTime = 0.08f; // the time the smooth model takes to reach its full decay speed
    float overheadOffset = 0.0f;

    static ChokeParameters hihat();
    static ChokeParameters others();
};

// The band-damping state of one hi-hat, ride or cymbal voice: band gains that
// re-hits lower, the followed level of the voice's loudest channel, and after a
// choke a four-band split of every channel whose bands fade on their own curves.
// The engine owns a fixed pool of them; a voice holds one by index.
// Audio thread only.
class VoiceDamper
{
public:
    static constexpr int maxChannels = 8;
    // Gains move once per block. Blocks run from the voice's start, never from the start of a render call, so
    // the host's block size cannot move them.
    static constexpr int blockSize = 32;

    enum Kind : std::int8_t
    {
        close = 0,
        overhead = 1,
        room = 2
    };

    // Coefficients of one state-variable filter section.
    struct Section
    {
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    };

    // What every damper of one engine shares; built with the engine.
    struct Shared
    {
        explicit Shared(double sampleRate);

        // The four-band split of a choked channel: per crossover stage one
        // section for its three filters, and the all-pass sections that keep
        // the lower bands in phase with the higher crossovers.
        std::array<Section, 3> crossover{};
        std::array<std::array<Section, 2>, 3> allPass{};

        double rate = 48000.0;
        float follow = 0.0f;    // 30 ms one-pole coefficient of every level follower
        int crossfade = 240;    // samples from the unchoked to the band path after a choke (5 ms)
        int rampBlocks = 1;     // blocks a re-hit's band gain ramp lasts (about 100 ms)
        ChokeParameters hihat;  // for hi-hat pieces
        ChokeParameters others; // for rides, cymbals and everything else
    };

    // A fresh start for a new voice. kinds: one per channel of the voice, in
    // file order (at most maxChannels are kept); weights: the robin's four band
    // levels; channelBands: the robin's band levels per channel.
    void attach(std::span<const Kind> kinds, const std::array<float, 4>& weights,
                std::span<const std::array<float, 4>> channelBands, const ChokeParameters& parameters) noexcept;

    // The estimated energy of a band of a channel, from the followed level and
    // the recorded band balance; before the voice gain.
    float estimate(int channel, int band) const noexcept;

    // Switches into the band-wise decay; the voice gain places the bands'
    // absolute levels. False when already choked.
    bool choke(float voiceGain) noexcept;

    // Starts a ramp of the band gains to factor[b] times their current values.
    void rampBandGains(const std::array<float, 4>& factor, int blocks) noexcept;

    // A render call of count samples of the voice: beginCall moves the band gain ramp over the blocks that start
    // in it, and remembers where the call starts; processChannel then renders each channel, in any order, with
    // the band gains of each of its blocks; endCall moves the voice's position, and the samples since the choke.
    void beginCall(int count) noexcept;
    void endCall(int count) noexcept;
    // A call without audio (for a voice whose files have stopped, and for tests).
    void advanceRamp(int count) noexcept;

    // Processes one channel of the voice in place, inside beginCall and endCall. Returns the predicted output
    // power at the end of the call, or +infinity while the voice is not choked or is still crossfading into the
    // band path. With outputScale (the largest gain the channel meets after the damper) of 0 or more, quietBlocks
    // gets a bit for each block of the call, counted from the first block that starts in it, at whose start the
    // predicted power scaled by outputScale squared is below 1e-10, the crossfade being over (the first 64 blocks).
    float processChannel(const Shared& shared, float voiceGain, int channel, float* buffer, int count,
                         float outputScale = -1.0f) noexcept;
    // Processes the voice's channels [0, channels) in place, inside beginCall and endCall: buffers[c] is channel
    // c's (null for one the call leaves as it is), outputScales[c] its outputScale, and quiet[c] gets its
    // quietBlocks. Each channel gets the very samples, states and bits processChannel gives it; a choked damper's
    // channels run side by side, as the lanes of vectors.
    // With followed (count floats), an unchoked damper leaves its level to followTogether: the loudest channel's
    // samples go there as the level follows them, and the call returns true.
    bool processChannels(const Shared& shared, float voiceGain, float* const* buffers, const float* outputScales,
                         int channels, int count, std::uint64_t* quiet, float* followed = nullptr) noexcept;
    // The levels of up to maxFollowed dampers, each following the samples of its row that processChannels left
    // (count of them): the very levels processChannel follows, the dampers side by side as the lanes of vectors.
    static constexpr int maxFollowed = 8;
    static void followTogether(const Shared& shared, VoiceDamper* const* dampers, const float* const* rows, int count,
                               int samples) noexcept;
    // Offset in the current call of its first block start; block k starts at blockOffset() + k x blockSize.
    int blockOffset() const noexcept { return (blockSize - static_cast<int>(position % blockSize)) % blockSize; }

    // The gain of the unchoked path: the band gains weighted by the bands' levels.
    float broadbandGain() const noexcept { return broadbandGainOf(bandGain); }
    float broadbandGainOf(const std::array<float, 4>& gains) const noexcept;

    int channelCount = 0;
    std::array<Kind, maxChannels> kind{};
    std::array<float, 4> bandGain{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> bandStep{};
    int stepsLeft = 0; // blocks
    std::array<float, 4> weight{};
    std::array<std::array<float, 4>, maxChannels> channelBand{}; // the robin's levels per channel
    int loudestChannel = 0;
    float loudestSum = 0.0f;
    float followedLevel = 0.0f; // mean square, before the voice gain

    std::int64_t position = 0;     // samples of the voice rendered since attach
    std::uint64_t quietBlocks = 0; // of the last processChannel call

    bool choked = false;
    int samplesSinceChoke = 0;
    std::array<float, 4> bandLevelAtChoke{};                             // dB
    std::array<std::array<float, 4>, maxChannels> channelLevelAtChoke{}; // dB, against the channels of its kind
    std::array<std::array<float, 4>, maxChannels> bandEnergyAtChoke{};
    std::array<std::array<float, 4>, maxChannels> bandEnergy{}; // mean square of each band before its gain
    std::array<std::array<float, 4>, maxChannels> bandOutputGain{};
    float crossfadeGain = 1.0f;
    const ChokeParameters* parameters = nullptr;

    // Filter states of a channel's band split: two per filter, three filters
    // per stage, then the all-pass sections (two in the first stage, one in the second).
    struct BankState
    {
        std::array<std::array<float, 2>, 9> crossover{};
        std::array<std::array<float, 2>, 3> allPass{};
    };
    std::array<BankState, maxChannels> bank{};

    // Splits one sample into its four bands, low to high.
    static std::array<float, 4> split(const Shared& shared, BankState& state, float x) noexcept;

private:
    void stepRamp() noexcept;
    // What the smooth model's gains of a block take from its time alone, the same for every channel: the direct
    // curve of each band, and with withRoom the room term.
    struct ChokeCurves
    {
        float seconds = 0.0f; // since the choke
        std::array<float, 4> direct{}, room{};
    };
    ChokeCurves chokeCurves(const Shared& shared, float seconds, bool withRoom) const noexcept;
    void chokedGains(const Shared& shared, int channel, const ChokeCurves& curves, float voicePower,
                     const std::array<float, 4>& gains) noexcept;
    // The channel's output power its band energies and gains predict, before the voice gain.
    float predictedPower(std::size_t channel) const noexcept;
    // Set while processChannels leaves the level to followTogether.
    bool followLater = false;
    // processChannels of a choked damper, for channels (at most maxChannels) in lanes.
    void chokedLanes(const Shared& shared, float voiceGain, float* const* buffers, const float* outputScales,
                     int channels, int count, std::uint64_t* quiet) noexcept;

    // The band gains and ramp steps at the start of the current call: every channel steps its own copy.
    std::array<float, 4> callGain{1.0f, 1.0f, 1.0f, 1.0f};
    int callSteps = 0;
    // The unchoked path's gain after each count of ramp steps in the current call, as the call's first channel
    // found it: every channel steps the same gains, so the others take it from here.
    std::array<float, 20> callBroadband{};
    int callBroadbandKnown = 0;
};
} // namespace halvek::sampler
