#pragma once

#include "engine/HitNames.h"
#include "engine/VoiceDamper.h"
#include "kits/KitModel.h"
#include "sampler/PieceSound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace halvek::sampler
{
// "ChokeLong", "ChokeShort" and "Choke": the articulations that grab a ride or cymbal.
bool isChokeArticulation(std::string_view name) noexcept;

// What the stop logic reads of an articulation's name, as bits of PieceSound::Articulation::traits.
enum ArticulationTrait : std::uint8_t
{
    closesHat = 1,         // a closed or foot hi-hat hit ("Closed" or "Foot" in the name)
    choked = 2,            // rings until a closed hi-hat hit ("Open" in the name, or "FootCircus")
    chokeArticulation = 4, // isChokeArticulation
    crashed = 8            // "Crashed"
};
std::uint8_t articulationTraits(std::string_view name) noexcept;

// Starts a linear fade of n samples on a voice's close or far fade: a shorter
// fade replaces a longer or absent one, a longer one never extends it.
template <class Fade> void startFade(Fade& fade, int n) noexcept
{
    if (fade.stepsLeft < 0 || fade.stepsLeft > n)
    {
        fade.stepsLeft = n;
        fade.step = fade.gain / static_cast<float>(n);
    }
}

// The two engine tables the stop logic works on: the active voices in start
// order, and per piece its last history voice (null when none).
template <class V> struct VoiceTables
{
    std::span<V* const> active;
    std::span<V*> lastHistory;
};

// How new hits stop what still rings: the kit's fade rules for drums, chokes
// and re-hit damping for hi-hats, rides and cymbals, and the culling of ride
// and cymbal voices that later hits cover. It only sets fades, release flags
// and damper state on existing voices; the voice renderer makes the sound.
//
// The voice type V is the engine's sample voice; the members used are piece,
// released, companion, marked, gain, articulation, damper, maskCount,
// position, sound (a PieceSound), fileCount, channels (per file) and the
// closeFade and farFade, whose shortenTo(n) starts a fade of n samples unless
// a shorter one runs already.
//
// Built with the engine on its loader thread, then audio thread only. Keeps
// pointers into the kit, which the engine keeps alive.
class Chokes
{
public:
    enum class ChokeType
    {
        all = 0,
        open = 1,                    // a closed or foot hi-hat hit
        allButChokeArticulations = 2 // a choke articulation on a ride or cymbal
    };

    static constexpr int damperCount = 64;
    static constexpr int maskLimit = 3;
    static constexpr double maskReleaseSeconds = 0.15;
    static constexpr double chokeFadeSeconds = 0.03;

    Chokes(const drums::KitModel& kit, double sampleRate);

    Chokes(const Chokes&) = delete;
    Chokes& operator=(const Chokes&) = delete;

    // The "fades" switch: guarded rules act only while it is on.
    void setFades(bool on) noexcept { fades = on; }
    bool fadesOn() const noexcept { return fades; }

    double sampleRate() const noexcept { return rate; }
    drums::PieceType pieceType(int piece) const noexcept;
    bool isMetal(int piece) const noexcept;

    // The piece's rule for an articulation name: a rule naming it, else the
    // last rule for all articulations; "choke" and "grab" need a rule naming them.
    const drums::KitRule* findRule(int piece, std::string_view name) const noexcept;
    // The fade rules of every piece, in kit order: the rules of the "classic" sets.
    static std::vector<std::vector<const drums::KitRule*>> pieceRules(const drums::KitModel& kit);
    // findRule's choice as a place in one piece's rules, -1 for none.
    static int ruleIndex(std::span<const drums::KitRule* const> rules, std::string_view name) noexcept;
    // Audio thread: a piece's rule at a place that ruleIndex gave, null for -1.
    const drums::KitRule* rule(int piece, int index) const noexcept;

    template <class V> static void fadeVoice(V& voice, int closeSamples, int farSamples) noexcept
    {
        voice.closeFade.shortenTo(closeSamples);
        voice.farFade.shortenTo(farSamples);
    }

    // Fades earlier voices of the piece as the rule asks for a hit at velocity.
    template <class V>
    void applyRule(const drums::KitRule& rule, int piece, int velocity, VoiceTables<V> voices) noexcept;

    // Ends or chokes the ringing voices of a piece.
    template <class V> void choke(int piece, ChokeType type, VoiceTables<V> voices) noexcept;

    // Lowers the band gains of the piece's ringing voices by how much the new
    // hit (its robin's four band levels and its energy, the hit gain squared)
    // covers them; a hi-hat voice covered maskLimit times is released.
    template <class V>
    void dampRinging(int piece, const std::array<float, 4>& bands, float energy, VoiceTables<V> voices) noexcept;

    // Gives a new metal voice a damper set up from its robin, once its files are
    // set up; without a free damper the voice keeps index -1.
    template <class V> void attachDamper(V& voice, const PieceSound::Robin& robin) noexcept;
    // Returns a freed voice's damper (an index of -1 is ignored).
    void releaseDamper(int index) noexcept;

    // The voice's energy per band after its gain and band gains.
    template <class V> std::array<float, 4> bandEnergies(const V& voice) const noexcept;

    // Releases ride and cymbal voices that later hits of the piece cover in
    // every band that matters; called before every render segment.
    template <class V> void cullMaskedVoices(VoiceTables<V> voices) noexcept;

    VoiceDamper& damper(int index) noexcept { return (*dampers)[static_cast<std::size_t>(index)]; }
    const VoiceDamper& damper(int index) const noexcept { return (*dampers)[static_cast<std::size_t>(index)]; }
    const VoiceDamper::Shared& damperShared() const noexcept { return shared; }
    int freeDampers() const noexcept { return freeTop; }

    // Samples of the quick fade that ends a voice without a damper (30 ms).
    int chokeFadeSamples() const noexcept { return chokeFade; }
    int maskReleaseSamples() const noexcept { return maskRelease; }

private:
    // The number of the voice's articulation id among the hit names (the empty name's without an articulation).
    template <class V> static std::int32_t articulationName(const V& voice) noexcept;
    template <class V> static std::uint8_t traitsOf(const V& voice) noexcept;
    template <class V> static bool ringing(const V& voice) noexcept
    {
        return voice.piece >= 0 && ! voice.released && ! voice.companion;
    }
    template <class V> static void forget(V& voice, std::span<V*> lastHistory) noexcept;
    // Band energies of a damper before the voice gain: measured once choked, else estimated.
    std::array<float, 4> damperEnergies(const VoiceDamper& d) const noexcept;

    double rate;
    bool fades = true;
    int chokeFade;
    int maskRelease;
    std::vector<std::vector<const drums::KitRule*>> rules; // per piece, in kit order
    std::vector<drums::PieceType> types;
    std::vector<std::vector<VoiceDamper::Kind>> stemKinds; // per piece and stem
    VoiceDamper::Shared shared;
    std::unique_ptr<std::array<VoiceDamper, damperCount>> dampers;
    std::array<int, damperCount> freeStack{};
    int freeTop = 0;
};

template <class V> std::int32_t Chokes::articulationName(const V& voice) noexcept
{
    if (voice.sound == nullptr || voice.articulation < 0 ||
        static_cast<std::size_t>(voice.articulation) >= voice.sound->articulations.size())
        return HitNames::empty;
    return voice.sound->articulations[static_cast<std::size_t>(voice.articulation)].nameId;
}

template <class V> std::uint8_t Chokes::traitsOf(const V& voice) noexcept
{
    if (voice.sound == nullptr || voice.articulation < 0 ||
        static_cast<std::size_t>(voice.articulation) >= voice.sound->articulations.size())
        return 0;
    return voice.sound->articulations[static_cast<std::size_t>(voice.articulation)].traits;
}

template <class V> void Chokes::forget(V& voice, std::span<V*> lastHistory) noexcept
{
    if (voice.piece >= 0 && static_cast<std::size_t>(voice.piece) < lastHistory.size() &&
        lastHistory[static_cast<std::size_t>(voice.piece)] == &voice)
        lastHistory[static_cast<std::size_t>(voice.piece)] = nullptr;
}

template <class V>
void Chokes::applyRule(const drums::KitRule& rule, int piece, int velocity, VoiceTables<V> voices) noexcept
{
    if (rule.mode == drums::FadeMode::none || (rule.guarded && ! fades))
        return;
    const auto samples = [&](const std::array<float, 2>& pair)
    {
        const double ms = (127.0 - velocity) * static_cast<double>(pair[1]) + static_cast<double>(pair[0]);
        return static_cast<int>(std::max<long>(1, std::lround(ms * 0.001 * rate)));
    };
    const int closeSamples = samples(rule.close);
    const int farSamples = samples(rule.far);

    if (rule.mode == drums::FadeMode::history)
    {
        if (piece >= 0 && static_cast<std::size_t>(piece) < voices.lastHistory.size())
            if (V* last = voices.lastHistory[static_cast<std::size_t>(piece)])
                fadeVoice(*last, closeSamples, farSamples);
        return;
    }
    for (V* voice : voices.active)
        if (voice->piece == piece && voice->marked)
            fadeVoice(*voice, closeSamples, farSamples);
}

template <class V> void Chokes::choke(int piece, ChokeType type, VoiceTables<V> voices) noexcept
{
    for (V* voice : voices.active)
    {
        if (voice->piece != piece || ! ringing(*voice))
            continue;
        const std::uint8_t traits = traitsOf(*voice);
        if (type == ChokeType::open && (traits & choked) == 0)
            continue;
        if (type == ChokeType::allButChokeArticulations && (traits & chokeArticulation) != 0)
            continue;
        if (voice->damper < 0)
            fadeVoice(*voice, chokeFade, chokeFade);
        else
            damper(voice->damper).choke(voice->gain);
    }
}

template <class V>
void Chokes::dampRinging(int piece, const std::array<float, 4>& bands, float energy, VoiceTables<V> voices) noexcept
{
    const bool hihat = pieceType(piece) == drums::PieceType::hihat;
    const float depth = pieceType(piece) == drums::PieceType::ride ? 0.3f : 1.5f;
    for (V* voice : voices.active)
    {
        if (voice->piece != piece || ! ringing(*voice) || voice->damper < 0)
            continue;
        VoiceDamper& d = damper(voice->damper);
        if (d.choked)
            continue;
        const float channels = static_cast<float>(std::max(1, d.channelCount));
        const float power = voice->gain * voice->gain;
        std::array<float, 4> factor{}, held{};
        for (std::size_t b = 0; b < 4; ++b)
        {
            float sum = 0.0f;
            for (int c = 0; c < d.channelCount; ++c)
                sum += d.estimate(c, static_cast<int>(b));
            const float ringingEnergy = sum / channels * power;
            const float cover = energy * bands[b] + 1e-20f;
            const float e = ringingEnergy / cover;
            // Hi-hats are damped more the more the ringing voice stands out of the new hit.
            factor[b] = std::pow(10.0f, -depth * (hihat ? e : 1.0f) / (e + 1.0f) / 20.0f);
            held[b] = d.bandGain[b] * d.bandGain[b] * ringingEnergy;
        }
        d.rampBandGains(factor, shared.rampBlocks);

        if (! hihat || maskLimit <= 0)
            continue;
        float largest = 0.0f;
        for (float p : held)
            largest = std::max(largest, p);
        float covered = 0.0f;
        for (std::size_t b = 0; b < 4; ++b)
            if (held[b] >= 0.001f * largest)
                covered = std::max(covered, held[b] / (energy * bands[b] + 1e-20f));
        if (covered > 2.0f)
            continue;
        if (++voice->maskCount == maskLimit)
        {
            voice->released = true;
            forget(*voice, voices.lastHistory);
            fadeVoice(*voice, maskRelease, maskRelease);
        }
    }
}

template <class V> void Chokes::attachDamper(V& voice, const PieceSound::Robin& robin) noexcept
{
    voice.damper = -1;
    if (freeTop == 0)
        return;
    const int index = freeStack[static_cast<std::size_t>(--freeTop)];
    voice.damper = index;

    std::array<VoiceDamper::Kind, VoiceDamper::maxChannels> kinds{};
    int count = 0;
    const auto piece = static_cast<std::size_t>(voice.piece);
    for (int f = 0; f < voice.fileCount; ++f)
    {
        VoiceDamper::Kind kind = VoiceDamper::close;
        if (piece < stemKinds.size() && static_cast<std::size_t>(f) < stemKinds[piece].size())
            kind = stemKinds[piece][static_cast<std::size_t>(f)];
        for (int c = 0; c < voice.channels[static_cast<std::size_t>(f)] && count < VoiceDamper::maxChannels; ++c)
            kinds[static_cast<std::size_t>(count++)] = kind;
    }
    const ChokeParameters& parameters =
        pieceType(voice.piece) == drums::PieceType::hihat ? shared.hihat : shared.others;
    damper(index).attach(std::span<const VoiceDamper::Kind>(kinds.data(), static_cast<std::size_t>(count)),
                         robin.bandMean, robin.bands, parameters);
}

template <class V> std::array<float, 4> Chokes::bandEnergies(const V& voice) const noexcept
{
    std::array<float, 4> energies{};
    if (voice.damper < 0)
        return energies;
    const VoiceDamper& d = damper(voice.damper);
    const auto sums = damperEnergies(d);
    for (std::size_t b = 0; b < 4; ++b)
        energies[b] = voice.gain * sums[b] * voice.gain * d.bandGain[b] * d.bandGain[b];
    return energies;
}

template <class V> void Chokes::cullMaskedVoices(VoiceTables<V> voices) noexcept
{
    const int limit = std::max(1, static_cast<int>(std::lround(rate)));
    for (V* voice : voices.active)
    {
        if (! ringing(*voice) || voice->damper < 0 || damper(voice->damper).choked)
            continue;
        const drums::PieceType type = pieceType(voice->piece);
        if (type != drums::PieceType::ride && type != drums::PieceType::cymbal)
            continue;
        const bool ride = type == drums::PieceType::ride;

        const std::array<float, 4> own = bandEnergies(*voice);
        std::array<float, 4> later{};
        bool counted = false;
        for (V* other : voices.active)
        {
            if (other == voice || other->piece != voice->piece || ! ringing(*other) || other->damper < 0 ||
                other->position >= voice->position)
                continue;
            if (ride)
            {
                // Voices of one sound compare articulation numbers; a sound replaced while it rings, the numbers
                // of their names.
                const bool same = other->sound == voice->sound ? other->articulation == voice->articulation
                                                               : articulationName(*other) == articulationName(*voice);
                if (! same && (traitsOf(*other) & crashed) == 0)
                    continue;
            }
            const auto theirs = bandEnergies(*other);
            for (std::size_t b = 0; b < 4; ++b)
                later[b] += theirs[b];
            counted = true;
        }
        if (! counted)
            continue;

        // Later hits must stand 6 dB (ride) or 3 dB (cymbal) above the voice in every band that matters.
        const float margin = ride ? 0.25118864f : 0.50118723f;
        const float threshold = 0.001f * std::max(std::max(own[0], own[1]), std::max(own[2], own[3]));
        bool masked = true;
        for (std::size_t b = 0; b < 4; ++b)
            if (own[b] >= threshold && own[b] > margin * later[b])
                masked = false;
        if (! masked)
            continue;
        voice->released = true;
        forget(*voice, voices.lastHistory);
        fadeVoice(*voice, limit, limit);
    }
}
} // namespace halvek::sampler
