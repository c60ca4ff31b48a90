#pragma once

#include "mixer/MixSetup.h"
#include "mixer/MixStateSink.h"
#include "mixer/MixerControlIds.h"
#include "mixer/MixerOutputs.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvek::drums
{
class PluginState;
class Tweaks;
struct HostControls;
struct KitModel;

// The flavour kept beside the played one, derived from it: its values and microphone levels, the return chains,
// and of the master chain only its bus compressor and its (bypassed) master EQ and tape.
MixVariant naturalFromMixed(const MixVariant& mixed);
} // namespace halvek::drums

namespace halvek::drums::mixer
{

// What the mixer needs of the kit that plays now.
struct MixerKit
{
    const KitModel* model = nullptr; // null: no kit
    std::shared_ptr<MixStateSink> mixState;
    // The bus of each microphone channel of a piece, in channel order; negative for none.
    std::function<std::vector<int>(int piece)> micBuses;

    explicit operator bool() const { return model != nullptr; }
};

// The message-thread owner of the mixer's settings: the fields "mix", "solo" and "outputs" in parsed form, applied
// to the engine of the kit that plays whenever they change. Every write goes through a field, and the field's
// change hook brings the parsed copy and the engine up to date, so a change from the editor, the host, undo or a
// preset takes the same road. Message thread only; the audio thread reads only the output code tables.
class MixerHost
{
public:
    static constexpr int maxRoutedBuses = 64;
    static constexpr int maxRoutedReturns = 4;

    MixerHost(PluginState& state, std::function<MixerKit()> currentKit);
    ~MixerHost();

    MixerHost(const MixerHost&) = delete;
    MixerHost& operator=(const MixerHost&) = delete;

    // Names offered for routing a bus or return ("Master", the pairs, the mono outputs) and for the master (the
    // pairs, "None"); the entry index is the output code.
    juce::StringArray outputTargets;
    juce::StringArray masterOutputs;
    // Runs after a change of the mix has been applied.
    std::function<void()> mixApplied;
    // True while a piece must keep the pitch its engine has (a variant of it is being prepared).
    std::function<bool(int piece)> pitchHeld;
    // Receives the mixer's diagnostics lines.
    std::function<void(const juce::String&)> log;

    // The processor's output buses: `stereo` pairs (clamped to 1 ... 64) and `mono` outputs (0 ... 64 - pairs);
    // fills both name lists and re-reads the outputs field.
    void setOutputs(const juce::String& mainLabel, int stereo, int mono);
    OutputCounts outputCounts() const { return counts; }

    // Wires the insert host and the tweaks: the chains are reloaded after every change of the mix, the tweaks give
    // up their microphone levels to the legacy migration, and the "inserts" field's hook runs the migration. An empty
    // function keeps the one an earlier attach gave.
    void attach(std::function<void()> reloadInserts,
                std::function<std::map<std::string, float>(const KitModel&)> takeMicLevels);

    // As above, with the tweaks: their microphone levels are read from and written to the mix from now on.
    void attach(std::function<void()> reloadInserts, Tweaks& tweaks);

    // Field hooks; each re-reads its field.
    void onMixChanged();
    void onSoloChanged();
    void onOutputsChanged();

    float value(const ControlId& id, const KitModel& kit) const;
    float kitDefault(const ControlId& id, const KitModel& kit) const;
    // Writes every mixer number of the kit's engine and the output code tables from the current values.
    void applyLevels(const MixerKit& kit);
    // Snaps the value to the control and writes the field it lives in, with `description` as the undo step.
    void setValue(const ControlId& id, float x, const juce::String& description);
    // Extra level of a return in dB from the kit options; exactly 0 removes it.
    void setReturnLevelOffset(const std::string& returnId, float db);
    // The kit options' "returns": each element's "levelOffsetDb" (0 when absent) for its "id".
    void applyKitOptions(const juce::var& options);
    // The pitch control of a piece in semitones, rounded to hundredths (halves away from zero).
    float piecePitch(const KitModel& kit, int piece) const;
    // A variant job of the piece has ended: its pitch reaches the engine again.
    void variantFinished(int piece);

    static std::string targetName(const ControlId& id) { return formatControlId(id); }
    juce::String outputsText(const std::map<std::string, int>& codes) const;

    // The insert chains of the played flavour as one line of JSON; empty when there are none.
    juce::String insertsText() const;
    // Stores insert chains into the played flavour of the mix.
    void storeInserts(const juce::String& json, const juce::String& description);
    std::optional<float> micLevel(const std::string& key) const;
    // A level of exactly 0 dB removes the key.
    void setMicLevel(const std::string& key, float db, const juce::String& description);

    // Once per tick: rebinds the automation slots when needed, refreshes the return copies, pushes control values
    // that changed inside the instrument to the host, takes values the host changed, and mirrors parameter pairs.
    void returnState(HostControls& host);

    // Moves the mixer of older sessions (old parameter values, insert chains outside the mix, microphone levels
    // in the tweaks) into the mix, once; derives a missing natural flavour. Nothing without a kit.
    void migrateLegacy();

    // Keeps the current mix for the kit in the `otherMixes` field, with the preset it had (an empty id forgets the
    // kit's preset but keeps its mix); no undo step. Nothing for an empty kit name.
    void rememberKitSetup(const juce::String& kitName, const juce::String& presetId);

    const MixSetup& mix() const { return current; }
    const std::set<std::string>& soloedBuses() const { return soloed; }
    // Replaces the soloed buses (the field "solo"), as one change.
    void setSoloedBuses(const std::set<std::string>& buses);
    // Whether a plain solo click adds the bus to the soloed ones instead of replacing them (the field "soloLatch").
    bool soloLatched() const;
    const std::map<std::string, int>& outputCodes() const { return outputs; }
    const std::map<std::string, float>& returnOffsets() const { return offsets; }

    // Output codes per kit bus, per kit return and of the master; written here, read by the processor's output
    // map once per audio block.
    std::array<std::atomic<int>, maxRoutedBuses> busOutputs{};
    std::array<std::atomic<int>, maxRoutedReturns> returnOutputs{};
    std::atomic<int> masterOutput{0};

private:
    void applyToCurrentKit();
    void writeMix(const MixSetup& mix, const juce::String& description);
    void storeMigration(const MixSetup& mix, const std::set<std::string>& solo,
                        const std::map<std::string, int>& codes);
    // Older mixer parameter values into the mix's values, soloed buses and output codes.
    void mapLegacyParameters(const KitModel& kit, const juce::var& legacy, MixSetup& into, std::set<std::string>& solo,
                             std::map<std::string, int>& codes) const;

    PluginState& state;
    std::function<MixerKit()> kitNow;
    std::function<void()> reloadChains;
    std::function<std::map<std::string, float>(const KitModel&)> takeTweakMicLevels;
    MixSetup current;
    std::set<std::string> soloed;
    std::map<std::string, int> outputs;
    std::map<std::string, float> offsets;
    OutputCounts counts;
};

} // namespace halvek::drums::mixer
