#pragma once

#include "mixer/MixerControlIds.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace halvek::sampler
{
class Engine;
}

namespace halvek::drums
{
// The velocity curve amount the tweaks want per piece of a kit, and what the
// audio thread last built into the engine's curve tables. It lives with the
// loaded kit, so a new kit receives all its curves at its first block.
// The message thread writes `wanted`; everything else is the audio thread's.
class CurveFeed
{
public:
    static constexpr std::int32_t none = 2147483647; // no curve: the straight table

    explicit CurveFeed(int pieces);

    // Message thread: a piece's wanted amount (-50 .. 50, or none).
    void want(int piece, std::int32_t amount) noexcept;
    std::int32_t wanted(int piece) const noexcept;
    int pieces() const noexcept { return count; }

    // Audio thread: what was last built into the tables.
    std::vector<std::int32_t> pushed;
    std::int64_t pedalPushed = -1; // never pushed

private:
    int count = 0;
    std::unique_ptr<std::atomic<std::int32_t>[]> wants;
};

// What the processor's block pushes into the kit's engine before any event of the block.
struct EngineSettings
{
    double tempo = 0.0; // beats per minute of the block
    bool alternate = true, doubleKick = false, fades = true, humanize = false, aftertouch = true;
    std::int32_t pedalCurve = CurveFeed::none; // the pedal curve amount, none while its switch is off
    float doubleKickSpeedMs = -1.0f;
    int hihatController = 4;
    bool invertController = false;
    bool nonRealtime = false;
    int playQuality = 1, bounceQuality = 3;
    int meterWatchers = 0;
};

// Audio thread: the block's playing settings into the engine's note handling, curves (only when the
// block's parameters were taken), qualities and metering. Allocates nothing and takes no lock.
void pushEngineSettings(sampler::Engine& engine, CurveFeed& curves, const EngineSettings& settings,
                        bool parametersTaken) noexcept;

// One host automation slot bound to a mixer control of the loaded kit.
struct AutomationTarget
{
    bool enabled = false;
    bool outputCheckBypassed = false; // pan applies even to a bus routed to a mono output
    mixer::ControlScope scope = mixer::ControlScope::master;
    mixer::ControlKind kind = mixer::ControlKind::volume;
    int index = -1;  // bus, piece or return
    int second = -1; // the return of a send
    juce::NormalisableRange<float> range{0.0f, 1.0f};
};

// The processor's side of automation: the slot table, the parameters' normalised values and the last
// value applied per slot (not a number before the first), the output codes of the buses and the return
// volume and mute copies.
struct AutomationFeed
{
    static constexpr int slots = 32;
    std::span<const AutomationTarget> targets;
    std::span<const float> values;
    std::span<float> lastApplied;
    int stereoOutputs = 1;
    std::span<const std::int32_t> busOutputCodes;
    std::span<const float> returnVolumeDb;
    std::span<const std::uint8_t> returnMuted;
};

// Audio thread: applies the slots that moved since they were last applied to the engine's mix values.
void pushAutomation(sampler::Engine& engine, const AutomationFeed& feed) noexcept;
} // namespace halvek::drums
