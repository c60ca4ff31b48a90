#pragma once

#include "fx/dsp/ParamRamp.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace halvek::drums
{
struct KitModel;
}

namespace halvek::sampler
{
// The mixer values of one engine, written by the message thread and read by
// the audio thread. Every value is a single atomic word; a writer brackets a
// batch with beginWrite/endWrite so that the reader can tell a torn snapshot.
class MixState
{
public:
    struct Piece
    {
        std::atomic<float> levelDb{0.0f};
        std::atomic<bool> mute{false};
        std::atomic<bool> polarity{false};
        std::atomic<std::int32_t> soloedMics{0};
        std::atomic<float> pitch{0.0f}; // semitones
        int firstMic = 0;
        int micCount = 0;
    };
    struct Mic
    {
        std::atomic<float> levelDb{0.0f};
        std::atomic<float> secondLevelDb{0.0f};
        std::atomic<float> trimDb{0.0f};
        std::atomic<bool> polarity{false};
        std::atomic<bool> mute{false};
        std::atomic<bool> solo{false};
        // The envelope the microphone takes from its bus: attack, hold and decay in ms, two shape values.
        std::atomic<float> attackMs{0.0f};
        std::atomic<float> holdMs{10000.0f};
        std::atomic<float> decayMs{10000.0f};
        std::atomic<float> envelopeFourth{0.0f};
        std::atomic<float> envelopeFifth{100.0f};
        std::atomic<bool> envelopeOn{true};
        std::atomic<float> delayMs{0.0f}; // 0 .. 10
        int bus = -1;
    };
    struct Bus
    {
        std::atomic<float> levelDb{0.0f};
        std::atomic<float> pan{0.0f}; // -1 .. 1
        std::atomic<float> width{1.0f};
        std::atomic<bool> mute{false};
        std::atomic<bool> solo{false};
        std::atomic<bool> balancePan{false}; // the pan-law bit: balance instead of equal power
    };

    explicit MixState(const drums::KitModel& kit);

    // Message thread: a batch of writes; nests.
    void beginWrite() noexcept;
    void endWrite() noexcept;

    // Levels at or below -60 dB are silence.
    static float storedLevel(float db) noexcept;

    std::vector<Piece> pieces;
    std::vector<Mic> mics;
    std::vector<Bus> buses;
    std::vector<std::atomic<float>> pieceSendDb; // piece-major, one per return
    std::vector<std::atomic<float>> busSendDb;   // bus-major, one per return
    std::vector<std::atomic<bool>> busSendPre;   // bus-major
    std::vector<std::atomic<float>> returnDb;
    std::atomic<float> masterDb{0.0f};
    std::atomic<std::int32_t> soloedBuses{0};
    std::atomic<bool> applyAtOnce{false};
    std::atomic<std::uint32_t> sequence{0}; // odd while a write is in progress
    int returns = 0;

private:
    int nesting = 0; // message thread only
};

// Linear gains, their ramps and the per-chunk start/slope pairs. Audio thread only.
struct MixGains
{
    int pieces = 0, buses = 0, sends = 0, mics = 0;
    std::vector<int> micStart; // per piece
    std::vector<float> targets;
    std::vector<fx::ParamRamp> ramps;
    std::vector<float> start, slope;
    // Per gain, beside its ramp so that a block need not touch the ramp: the target the ramp holds, and whether
    // it may still move (a gain that does not has its start and a slope of 0 in place).
    std::vector<float> held;
    std::vector<std::uint8_t> moving;
    std::vector<std::uint8_t> computedPre, appliedPre; // per bus send
    bool force = true;
    bool applyAtOnce = false;

    int mic(int piece, int j) const noexcept { return micStart[static_cast<std::size_t>(piece)] + j; }
    int pieceSend(int piece, int r) const noexcept { return mics + piece * sends + r; }
    int busLeft(int b) const noexcept { return mics + sends * pieces + b; }
    int busRight(int b) const noexcept { return busLeft(b) + buses; }
    int busWidth(int b) const noexcept { return busLeft(b) + 2 * buses; }
    int busSend(int b, int r) const noexcept { return mics + sends * pieces + 3 * buses + b * sends + r; }
    int returnGain(int r) const noexcept { return mics + sends * pieces + 3 * buses + sends * buses + r; }
    int master() const noexcept { return returnGain(sends); }
    int count() const noexcept { return static_cast<int>(targets.size()); }
    // The factor at sample i of the current chunk.
    float at(int gain, int i) const noexcept
    {
        return start[static_cast<std::size_t>(gain)] +
               static_cast<float>(i + 1) * slope[static_cast<std::size_t>(gain)];
    }
    // One gain of the chunk taken out for a loop over its samples: at(i) is the same float as at(gain, i), while
    // the loop's stores into sample buffers need not make it read the gain again at every sample.
    struct Ramp
    {
        float start, slope;
        float at(int i) const noexcept { return start + static_cast<float>(i + 1) * slope; }
    };
    Ramp ramp(int gain) const noexcept
    {
        return {start[static_cast<std::size_t>(gain)], slope[static_cast<std::size_t>(gain)]};
    }
    bool constantly(int gain, float value) const noexcept
    {
        return slope[static_cast<std::size_t>(gain)] == 0.0f &&
               start[static_cast<std::size_t>(gain)] + slope[static_cast<std::size_t>(gain)] == value;
    }
};
} // namespace halvek::sampler
