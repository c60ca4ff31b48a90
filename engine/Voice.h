#pragma once

#include "sampler/SampleReader.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace halvek::sampler
{
struct PieceSound;

// The linear gain of a level in dB; exactly 1 at 0 dB.
inline float gainOfDb(float db) noexcept
{
    return db == 0.0f ? 1.0f : static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
}

// The envelope and level of one microphone file of a voice. Times in ms.
struct MicSettings
{
    static constexpr float forever = 10000.0f; // a hold or decay this long never ends

    float attack = 0.0f;
    float hold = forever;
    float decay = forever;
    float floor = 0.0f; // level reached after the decay, not scaled by `level`
    float release = 100.0f;
    float level = 1.0f; // linear
    bool envelopeOn = true;
    bool releaseOnNoteOff = false;

    // The gain at `time` samples after the hit.
    float envelopeAt(std::int64_t time, double sampleRate) const noexcept;
    // As envelopeAt for a note let go `releasedAt` samples after the hit (negative: still held), `atRelease` being
    // the envelope's gain there: from then on a fall to silence over `release` ms.
    float gainAt(std::int64_t time, double releasedAt, float atRelease, double sampleRate) const noexcept
    {
        if (releasedAt < 0.0 || releasedAt > static_cast<double>(time))
            return envelopeAt(time, sampleRate);
        if (! (release > 0.0f))
            return 0.0f;
        const double x = (static_cast<double>(time) - releasedAt) / sampleRate * 1000.0 / release;
        if (! (x < 1.0))
            return 0.0f;
        const double tail = 1.0 - std::exp(-2.66);
        return static_cast<float>(atRelease * (std::exp(-2.66 * x) - std::exp(-2.66)) / tail);
    }
    // Full level, no release on note-off, and an envelope that is off or neither rises nor ends: the sound plays as
    // recorded.
    bool plain() const noexcept
    {
        return level == 1.0f && ! releaseOnNoteOff &&
               (! envelopeOn || (attack <= 0.0f && (hold >= forever || decay >= forever)));
    }
};

// A linear fade of one fade group of a voice (the close or the far microphones).
struct VoiceFade
{
    int steps = -1; // steps left; -1 = no fade running
    float gain = 1.0f;
    float step = 0.0f;

    // Starts a fade over `length` samples unless a shorter one is running already.
    void shortenTo(int length) noexcept;
    bool finished() const noexcept { return steps == 0 && gain == 0.0f; }
    // Fills n gains and moves the fade on by n samples.
    void fill(float* gains, int n) noexcept;
};

// One sounding hit of a sample piece: up to six microphone files read in step.
// Pooled by the engine; audio thread only.
struct Voice
{
    static constexpr int maxFiles = 6;

    Voice* nextFree = nullptr;
    PieceSound* sound = nullptr; // holds one use of the sound
    int piece = -1;
    int fileCount = 0;
    float gain = 1.0f;
    bool marked = false;
    bool companion = false;
    bool released = false; // stolen, choked or released as a whole
    int maskCount = 0;
    int damper = -1;
    int articulation = -1;
    std::int64_t position = 0; // samples rendered since the start
    int tag = -1;              // MIDI note of the hit
    std::int64_t releasePosition = -1;
    std::array<bool, maxFiles> fileActive{};
    std::array<int, maxFiles> channels{};
    std::array<int, maxFiles> delayLeft{};
    std::array<int, maxFiles> bus{};
    std::array<int, maxFiles> streamSlot{}; // disk-stream slot index or -1
    std::array<SampleReader, maxFiles> readers{};
    std::array<MicSettings, maxFiles> mics{};
    std::array<std::array<float, 64>, maxFiles> filterStates{}; // 8 sections x 2 channels x (x1, x2, y1, y2)
    std::int64_t eqSlotBase = 0;
    VoiceFade closeFade, farFade;

    void reset() noexcept;
};
} // namespace halvek::sampler
