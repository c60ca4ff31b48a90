#pragma once

#include "sampler/PieceFacts.h"
#include "sampler/SampleSource.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvek::drums
{
// The parsed kit description. Pieces, triggers, buses, returns and stems are
// addressed by their position in these lists everywhere, -1 meaning none; ids
// are matched exactly and the first match wins.
//
// Built once on a loader thread, then read-only: it is shared by pointer
// between the loaded kit's engine, mixer and surface and never changed in place.

struct KitBus
{
    std::string id;
    std::string name;
    bool stereo = false;
    float pan = 0.0f; // -1 .. 1
};

struct KitReturn
{
    std::string id;
    std::string name;
    std::string effect; // "reverb_short", "reverb_long", or the name of another effect
    float volumeDb = 0.0f;
};

struct KitEffect
{
    std::string type; // effect module name, carried as text
    bool bypass = false;
    int version = 1;
    std::map<std::string, float> params;
};

struct KitChain
{
    std::string target; // "master", "bus:" + bus id or "return:" + return id
    std::vector<KitEffect> modules;
};

enum class PieceType : std::int32_t
{
    kick = 0,
    snare = 1,
    tom = 2,
    hihat = 3,
    ride = 4,
    cymbal = 5,
    trig = 6,
    user = 7,
    other = 8
};

enum class EqBandType : std::int32_t
{
    bell = 0,
    lowShelf = 1,
    highShelf = 2,
    lowCut = 3,
    highCut = 4,
    notch = 5
};

struct EqBand
{
    EqBandType type = EqBandType::bell;
    float hz = 1000.0f; // 10 .. 22000
    float db = 0.0f;    // -30 .. 30
    float q = 1.0f;     // 0.025 .. 40
    bool on = false;
};

using EqBands = std::array<EqBand, 4>;

// Low cut at 40 Hz, bells at 250 Hz and 2500 Hz, high shelf at 8000 Hz; flat and off.
EqBands defaultEqBands();

struct EqSetting
{
    std::vector<std::string> articulations; // empty for the first setting of a piece
    EqBands bands = defaultEqBands();       // the piece equaliser
    std::map<std::string, EqBands> mics;    // per stem id
};

// One setting with no articulations, the default bands and no microphone bands.
std::vector<EqSetting> defaultEq();

struct KitStem
{
    std::string id;
    std::string name;
    int bus = -1;
    bool stereo = false;
    int far = 0; // fade group: 1 far, 0 close
    float volumeDb = 0.0f;
    bool invert = false;
    float delayMs = 0.0f; // 0 .. 10
    std::string role;     // "oh" and "room" carry meaning; anything else is a close microphone
};

struct StemEnvelope
{
    float sustainDb = 0.0f;
    float releaseMs = -1.0f; // -1: no release time given
};

struct KitRobin
{
    float trimDb = 0.0f;
    std::vector<std::string> files; // one per stem of the piece; "" where the take has no sample
    nlohmann::json generated;       // null for a recorded take
    float pitch = 0.0f;             // cents
    bool skip = false;
};

struct KitLayer
{
    int velocityLow = 1;
    int velocityHigh = 127;
    float pitch = 0.0f; // semitones
    std::vector<KitRobin> robins;
};

struct KitAlteration
{
    std::string id;
    std::vector<KitLayer> layers;
};

struct KitArticulation
{
    std::string id;
    std::string name;
    std::vector<KitAlteration> alterations;
    std::map<std::string, std::string> tags;
};

struct KitVariant
{
    std::string id;
    std::string name;
    std::map<std::string, std::string> tags;
    std::vector<KitArticulation> articulations;
    std::vector<StemEnvelope> envelopes; // one per stem of the piece
};

struct KitPiece
{
    std::string id;
    std::string name;
    std::string qualifiedId; // kit id + "." + piece id when the kit has an id
    PieceType type = PieceType::other;
    std::string velocityCurve;
    float velocityVolume = 0.0f; // 0 .. 1
    float trimDb = 0.0f;
    int defaultVariant = -1;
    std::vector<KitStem> stems;
    std::vector<KitVariant> variants;
    std::vector<EqSetting> eq = defaultEq(); // never empty
};

enum class TriggerKind : std::int32_t
{
    hit = 0,
    flam = 1,
    choke = 2,
    hihatCC = 3,
    strokes = 4
};

struct Stroke
{
    float offsetMs = 0.0f;
    float level = 1.0f;
    int velocityOffset = 0;
    std::string hand;
};

struct TriggerAlteration
{
    std::string first;
    std::vector<std::string> then;
    float windowMs = 250.0f;
    std::string state; // triggers sharing a state name share one alternation state
};

struct TriggerGain
{
    std::string alteration;
    float db = 0.0f;
};

struct DoubleKick
{
    int other = -1; // partner piece
    float windowMs = 0.0f;
};

struct TriggerLayer
{
    int piece = -1;
    std::string articulation;
    std::string alteration;
};

struct Grace
{
    std::string alteration;
    std::string mainAlteration;
    int velocityOffset = 0;
    float delayMs = 0.0f; // main stroke after the grace stroke
};

struct TriggerRange
{
    int low = 0;
    int high = 0;
    int target = -1; // trigger index
};

struct Roll
{
    bool present = false;
    float division = 8.0f;
    float perSecond = 16.0f;
    float weakHandDb = -1.5f;
    float timingJitterMs = 0.0f;
    float levelJitterDb = 0.0f;
    int strengthCC = 1;
};

struct KitTrigger
{
    std::string id;
    std::string name;
    std::string velocityCurve;
    int slot = -1;
    TriggerKind kind = TriggerKind::hit;
    int piece = -1;
    std::string articulation;
    TriggerAlteration alteration;
    std::vector<TriggerGain> gainDb; // in key order
    DoubleKick doubleKick;
    std::vector<TriggerLayer> layers;
    bool recordHistory = true;
    Grace grace;
    std::vector<TriggerRange> ranges;
    std::vector<Stroke> strokes;
    Roll roll;
};

struct KitMapEntry
{
    int trigger = -1;
    std::vector<int> notes; // not range-checked; notes outside 0 .. 127 are skipped where maps are used
};

struct KitMap
{
    std::string name;
    std::vector<KitMapEntry> entries;
};

enum class FadeMode : std::int32_t
{
    history = 0,
    marks = 1,
    none = 2
};

struct KitRule
{
    int piece = -1;
    bool allArticulations = true;
    std::vector<std::string> articulations;
    FadeMode mode = FadeMode::none;
    std::array<float, 2> close{0.0f, 0.0f}; // ms: [0] + [1] * (127 - velocity)
    std::array<float, 2> far{0.0f, 0.0f};
    bool guarded = false;
    bool marked = true;
};

struct KitRuleSet
{
    std::string name;
    std::vector<KitRule> rules;
};

struct KitModel
{
    std::string id;
    std::string name;
    std::string samplesPath; // store file, kit file or folder; relative sample references resolve against it
    sampler::SampleSource sampleSource;
    bool samplesFound = true;
    std::vector<std::string> missingSources; // custom kits: pieces that could not be borrowed
    bool custom = false;
    std::vector<KitBus> buses;
    std::vector<KitPiece> pieces;
    std::vector<KitTrigger> triggers;
    std::vector<KitMap> mappings;
    std::vector<KitRuleSet> ruleSets;
    std::vector<KitReturn> returns;
    std::vector<KitChain> chains;
    // The kit's analysis facts by analysis key; null when it carries none.
    std::shared_ptr<const sampler::FactsMap> natural;
    int velocityMid = 64; // 2 .. 126

    int busIndex(const std::string& busId) const;
    int triggerIndex(const std::string& triggerId) const;
    // 1 overhead, 2 room, 0 close: from the stem's role, or its bus id when the role is empty.
    int stemClass(const KitStem& stem) const;

    // Gives every "reverb_short" or "reverb_long" return without a chain of its own a reverb chain.
    void addReverbChains();
    // Gives every trigger that belongs to a piece that piece's id as its velocity-curve key.
    void bindCurveKeys();

    // Layout fingerprint of a piece variant, compared with the one stored beside analysis facts.
    // The indices must be valid.
    std::uint64_t variantFingerprint(int piece, int variant) const;
    // The stored analysis of a piece variant while it still fits the variant's layout; else null.
    const sampler::PieceFacts* factsFor(int piece, int variant) const;

    // The trigger that plays for a trigger whose piece plays nothing: the kit options' fallback trigger by
    // id, else the matching trigger of the first playing fallback piece, else the trigger itself.
    int resolveTrigger(int trigger, const std::map<std::string, std::vector<std::string>>& fallbacks,
                       const std::function<bool(int piece)>& isPlaying,
                       const std::map<std::string, std::string>& fallbackTriggers) const;
    // The trigger of piece that best stands in for trigger: same kind and the same id suffix after the
    // piece id, else the same articulation, else the first of that kind; a choke falls back to the piece's
    // "ChokeLong" trigger. -1 when none.
    int fallbackTrigger(int trigger, int piece) const;
};

// Index of the first piece with that id, -1 when none.
int indexByName(const KitModel& kit, const std::string& pieceId);

// The variant index to load per piece from a "variants" setting text (lines of piece id "=" variant id).
std::vector<int> chooseVariants(const KitModel& kit, const std::string& variantsText);

// Non-empty sample references of a variant over all its articulations, alterations, layers and takes.
int countSampleFiles(const KitVariant& variant);

// Path of a take's sample reference: "@edits/" + rest lies in the kit's edits folder beside its
// sample store, an absolute reference stays as it is, anything else lies in the sample store.
std::string editsPathFor(const KitModel& kit, const std::string& reference);

// True for "/x", "\x" and "C:..." forms.
bool isAbsolutePath(const std::string& path);
// True when the path has a ".." segment between "/" or "\" separators.
bool climbsOut(const std::string& path);
// The path up to its last "/" or "\", or "." when it has neither.
std::string folderOf(const std::string& path);
} // namespace halvek::drums
