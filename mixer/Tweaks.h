#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvek::drums
{
class PluginState;
struct KitModel;
struct KitTrigger;

struct CurveTweak
{
    int amount = 0; // -50 ... 50
    bool on = false;
    bool operator==(const CurveTweak&) const = default;
};

struct StemTweak
{
    float level = 0.0f; // dB, -60 ... 12
    bool invert = false;
    float delay = 0.0f; // ms, 0 ... 10
    bool operator==(const StemTweak&) const = default;
};

// The parsed "tweaks" and "curves" fields.
struct TweaksData
{
    std::map<std::string, float> trims;       // trigger id (older: "@" + slot, "returnSize@" + return index) -> dB
    std::map<std::string, CurveTweak> curves; // piece id, curve group or numbered curve setting
    std::map<std::string, StemTweak> stems;   // piece id "." stem id (older: "@" + piece index "." "oh"/"room")
    std::map<std::string, std::pair<float, float>> stage;
    bool stagePanOff = false;
    bool operator==(const TweaksData&) const = default;
};

enum class TweakKind : std::int32_t
{
    trim = 0,
    curve = 1, // amount
    curveOn = 2,
    stemVolume = 3,
    stemInvert = 4,
    stemDelay = 5
};

// A tweak's control id resolved against a kit: "trigger:<id>.trim", "piece:<id>.curve", "piece:<id>.curveOn",
// "stem:<piece>.<stem>.volume" / ".invert" / ".delay", and the numbered curve settings "setting:curveNN" and
// "setting:curveNNOn" (NN below 20).
struct TweakAddress
{
    TweakKind kind = TweakKind::trim;
    int index = -1;  // trigger (trim) or piece; -1 for the numbered curve settings
    std::string key; // "x_" + N for the numbered curve settings
    int stem = -1;   // stem of the piece for the stem kinds
    bool valid = false;
};

// Without a kit only the numbered curve settings are valid addresses; they still need a kit to be read or written.
TweakAddress parseTweakAddress(const KitModel* kit, std::string_view text);

// The user's playing adjustments that are not mixer settings: trims per trigger, velocity curves, and level,
// polarity and delay per piece microphone. Keeps the two fields parsed and re-reads them on every change; edits are
// written to the fields. Message thread only.
class Tweaks
{
public:
    explicit Tweaks(PluginState& state);

    // After every re-read that replaced the values.
    std::function<void()> onChanged;
    // Set by the mixer host: microphone levels live in the mix.
    std::function<std::optional<float>(const std::string& key)> micLevelGetter;
    std::function<void(const std::string& key, float db, const juce::String& description)> micLevelSetter;

    const TweaksData& data() const { return values; }

    // True when the values were replaced; false when an older text was rewritten (which re-reads again).
    bool reload();
    // Writes the fields that differ from the data, each with the description as its undo step.
    void store(const TweaksData& data, const juce::String& description);

    static juce::String toJson(const TweaksData& data);
    static TweaksData fromJson(const juce::String& text);
    static juce::String curvesToJson(const std::map<std::string, CurveTweak>& curves);
    static std::map<std::string, CurveTweak> curvesFromJson(const juce::String& text);

    static std::string micKey(const KitModel& kit, int piece, int stem);
    // "@" piece index "." bus id for the first stem of a piece on the bus "oh" or "room"; none otherwise.
    static std::optional<std::string> legacyMicKey(const KitModel& kit, int piece, int stem);

    // The piece and the stem exist in the kit.
    static bool hasStem(const KitModel& kit, int piece, int stem);

    float trimFor(const KitTrigger& trigger) const;
    StemTweak micTweak(const KitModel& kit, int piece, int stem) const;
    // As micTweak, with the level taken from the mix once the mixer host is attached.
    StemTweak micTweakWithLevel(const KitModel& kit, int piece, int stem) const;

    // Trim of a trigger, clamped to -12 ... 12 dB; 0 removes it.
    void setTrim(const KitTrigger& trigger, float db);
    void setStem(const KitModel& kit, int piece, int stem, StemTweak tweak, const juce::String& description);

    // Velocity curves: a piece's own entry, else its curve group's; neutral when neither exists.
    CurveTweak curveOfPiece(const KitModel& kit, int piece) const;
    // The curve of a key: a curve group answers with its first piece's curve; other keys with their own entry.
    CurveTweak curveFor(const KitModel& kit, const std::string& key) const;
    // Setting a curve group writes one entry per piece of the group and none for the group itself.
    void setCurve(const KitModel& kit, const std::string& key, CurveTweak curve);
    // Every piece gets the amount and keeps its on switch.
    void setAllCurveAmounts(const KitModel& kit, int amount);

    // Control values by address (the address must be valid for this kit): trims in dB, curve amounts, switches as
    // 1 or 0, microphone levels in dB and delays in ms.
    float value(const KitModel& kit, const TweakAddress& address) const;
    // Rounds as the controls step (trims and levels to 0.1, delays to 0.01, amounts to whole numbers; halves away
    // from zero) and stores through the setters. Moving a curve's amount switches the curve on.
    void setValue(const KitModel& kit, const TweakAddress& address, float value);

    // Takes the microphone levels out of the tweaks for the mix (by microphone key), without an undo step.
    std::map<std::string, float> takeMicLevels(const KitModel& kit);
    // Older reverb return sizes kept as trims: return index -> size.
    std::map<int, float> returnSizes() const;
    void dropReturnSizes();

private:
    PluginState& state;
    TweaksData values;
};

// Folds the per-trigger, per-curve, per-return and per-microphone host parameters of older states into the tweaks
// text, removing those parameters from the tree.
juce::String migrateLegacyTweakParams(juce::ValueTree& params, const juce::String& tweaksText);

} // namespace halvek::drums
