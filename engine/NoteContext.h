#pragma once

#include "engine/HitNames.h"
#include "engine/NoteEvent.h"
#include "engine/VelocityTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvek::drums
{
struct KitModel;
struct Roll;
} // namespace halvek::drums

namespace halvek::sampler
{
// The timing and level drift of a human player for one piece: quick repeated
// hits come out a little softer, and every hit varies slightly in level.
// Audio thread only.
struct Humanizer
{
    struct Hit
    {
        double delay = 0.0; // seconds
        float velocityFactor = 1.0f;
        float reducedVelocity = 0.0f; // 0 .. 1
        float gainDb = 0.0f;
        float closeness = 0.0f; // 0 for a lone hit, 1 for the fastest repeat
        bool fast = false;
        bool accent = false;
    };

    explicit Humanizer(std::uint32_t seed) : random(seed) {}

    // time in seconds, velocity 0 .. 1.
    Hit next(double time, float velocity);

    double nearGap = 0.09, farGap = 0.21; // seconds
    float fastDrop = 1.5f;                // dB
    float probabilityFactor = 0.7f;
    float levelSpread = 0.4f; // dB, standard deviation
    float fastOffsetMs = 0.0f, timingSpreadMs = 0.0f;
    float velocityReduction = 0.15f;
    float probabilityLow = 0.0f, probabilityHigh = 1.0f;
    double lastTime = 0.0;
    bool hasLast = false, lastWasFast = false;
    std::mt19937 random;
};

// Where round robin playing starts for a hit: a fixed, well-mixed order per
// robin count, so that repeated hits never pick the same take twice running.
// counter: 0 .. 49.
int roundRobinStart(int robins, int counter) noexcept;

// The note handling state of one engine: velocity tables and curves, alternation, double kick, humanizers and running
// rolls, and the trigger dispatch that turns a note into note events.
//
// Built with the engine off the audio thread. dispatch, the rolls and the
// controller handling run on the audio thread only; the settings below are
// written once per block by the processor's feed and may be read by any
// thread, as may the pedal position the controller handling leaves.
class NoteContext
{
public:
    static constexpr int maxRolls = 16;
    static constexpr std::int64_t longAgo = -(std::int64_t{1} << 62);

    struct RollState
    {
        std::int32_t trigger = -1;
        std::int32_t note = -1;
        std::int64_t next = 0; // engine sample time of the next stroke
        std::int32_t velocity = 0;
        bool strengthSet = false;
        std::int32_t strokes = 0;
    };

    // Kept when a trigger's "flam" or "strokes" list is built: offset in ms, level factor.
    struct Stroke
    {
        static constexpr std::int32_t alternating = -1; // no hand: the trigger's alternation
        static constexpr std::int32_t otherHand = -2;   // "other": the hand opposite the alternation's

        float offsetMs = 0.0f;
        float level = 1.0f;
        int velocityOffset = 0;
        std::int32_t hand = alternating; // a hit name, or one of the two above
    };

    // The kit's names are numbered from `names` when given (the engine's own table), else from the kit.
    NoteContext(std::shared_ptr<const drums::KitModel> kit, double sampleRate, const HitNames* names = nullptr);

    // ---- Settings of the block
    std::atomic<bool> alternate{true}, doubleKick{false}, invertController{false}, humanize{false}, aftertouch{true};
    std::atomic<std::int32_t> hihatController{4};
    std::atomic<std::int32_t> pedalCurve{0};      // curve amount of the pedal position, 0 = linear
    std::atomic<float> doubleKickWindowMs{-1.0f}; // negative: each trigger's own window
    std::atomic<float> tempo{0.0f};               // beats per minute, 0 or less = none

    int triggerCount() const noexcept { return triggers; }

    // ---- Velocity
    const std::array<std::int32_t, 128>& baseTable() const noexcept { return base; }
    // The curve slot of a trigger "velocityCurve" name, -1 when no trigger uses it.
    int curveSlot(std::string_view name) const noexcept;
    int curveSlotCount() const noexcept { return static_cast<int>(curveNames.size()); }
    // curveSlot of a piece's id (the curve named after the piece) and of the pedal's curve "x_20", found when the
    // context is built.
    int pieceCurveSlot(int piece) const noexcept
    {
        return piece >= 0 && static_cast<std::size_t>(piece) < curveOfPiece.size()
                   ? curveOfPiece[static_cast<std::size_t>(piece)]
                   : -1;
    }
    int pedalCurveSlot() const noexcept { return pedalSlot; }
    // Audio thread: the table of a slot, rewritten by the feed when a curve changes.
    VelocityTable& curveTable(int slot) noexcept { return curves[static_cast<std::size_t>(slot)]; }
    // A trigger's trim in dB, set by the tweaks.
    void setTriggerGain(int trigger, float db) noexcept;

    // ---- Audio thread
    // Writes at most room events for a trigger hit at `time` into out and returns their number; raw skips the
    // velocity tables; note is the MIDI note or -1.
    int dispatch(int trigger, int velocity, std::int64_t time, NoteEvent* out, int room, bool raw, int note) noexcept;
    // alteration is a hit name's number.
    int hitEvents(int trigger, int piece, std::int32_t alteration, int velocity, std::int64_t time, NoteEvent* out,
                  int room) noexcept;
    // The number of the hit name the trigger's alternation gives a hit at `time`.
    std::int32_t nextAlteration(int trigger, std::int64_t time) noexcept;
    int rollStroke(RollState& roll, std::int64_t time, NoteEvent* out, int room) noexcept;
    std::int64_t rollInterval(const drums::Roll& roll) const noexcept;
    // The strokes of running rolls due before `until`.
    int continueRolls(std::int64_t until, NoteEvent* out, int room) noexcept;
    // A controller message: stops rolls (120, 123), sets roll strengths and the pedal position.
    void controller(int number, int value) noexcept;
    // Ends the rolls of a note, keeping the order of the others.
    void releaseRolls(int note) noexcept;
    void clearRolls() noexcept { rollCount = 0; }
    int rolls() const noexcept { return rollCount; }
    const RollState& roll(int i) const noexcept { return rollList[static_cast<std::size_t>(i)]; }
    // The hi-hat pedal position of the last controller message (0..127); any thread.
    int pedalPosition() const noexcept { return pedal.load(std::memory_order_relaxed); }

    const drums::KitModel& kitModel() const noexcept { return *kit; }
    // The numbers of the names on the hits.
    const HitNames& hitNames() const noexcept { return names; }
    double sampleRate() const noexcept { return rate; }

private:
    struct Alternation
    {
        std::int64_t last = longAgo;
        int position = -1;
    };
    struct KickState
    {
        std::int64_t last = longAgo;
        bool playedMain = false;
    };
    // A trigger's names as numbers.
    struct TriggerNames
    {
        std::int32_t articulation = -1;
        std::int32_t first = -1;
        std::vector<std::int32_t> then;
        std::vector<std::pair<std::int32_t, float>> gains;         // (alteration, dB) in key order
        std::vector<std::pair<std::int32_t, std::int32_t>> layers; // (articulation, alteration) per layer
        // "R" and "L" when the trigger's alternation names them, else -1.
        std::int32_t right = -1, left = -1;
    };

    std::int64_t samplesOf(double ms) const noexcept;
    float nextJitter() noexcept; // u - 1 in [-1, 1)

    std::shared_ptr<const drums::KitModel> kit;
    HitNames names;
    double rate = 48000.0;
    int triggers = 0;
    std::vector<TriggerNames> triggerNames;
    std::int32_t leftName = -1; // "L"

    std::array<std::int32_t, 128> base{};
    std::vector<std::string> curveNames;
    std::vector<VelocityTable> curves;
    std::vector<int> curveOfTrigger;
    std::vector<int> curveOfPiece;
    int pedalSlot = -1;
    std::vector<Alternation> alternations;
    std::vector<int> alternationOfTrigger;
    std::vector<KickState> kicks;
    std::vector<Humanizer> humanizers; // per piece
    std::vector<std::vector<Stroke>> strokes;
    std::unique_ptr<std::atomic<float>[]> triggerGainDb;

    std::array<RollState, maxRolls> rollList{};
    int rollCount = 0;
    std::uint32_t rollRandom = 12345;

    VelocityTable pedalCache;
    int pedalCacheId = 0;
    std::atomic<int> pedal{0}; // written by the audio thread only, read by the kit page
};
} // namespace halvek::sampler
