/*
 * Holds the mixer's settings in parsed form and turns them into engine levels and output codes for
 * the kit that plays. A setter copies the parsed member, changes the copy and writes it as text to
 * a field of the plugin state; the field's hook parses that text back and calls applyLevels. The
 * return offsets are the exception: they live in memory alone and are applied directly. Output
 * codes depend on the output counts, so setOutputs reads them again. migrateLegacy folds older
 * fields into the mix, and returnState does the per-tick exchange with the host.
 */
#include "mixer/MixerHost.h"

#include "kits/KitModel.h"
#include "mixer/AutomationSlots.h"
#include "mixer/HostControls.h"
#include "mixer/KitSetups.h"
#include "mixer/LegacyMix.h"
#include "mixer/Tweaks.h"
#include "platform/JsonGuard.h"
#include "state/HostParameters.h"
#include "state/PluginState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvek::drums
{

MixVariant naturalFromMixed(const MixVariant& mixed)
{
    MixVariant natural;
    natural.values = mixed.values;
    natural.mics = mixed.mics;
    auto* chains = mixed.inserts.getDynamicObject();
    // Without an insert object there is nothing to filter; the values and microphone levels copied
    // above are the whole result.
    if (chains == nullptr)
        return natural;

    auto* result = new juce::DynamicObject();
    // The var takes shared ownership of the new object, so the raw pointer stays valid for the
    // loop below.
    natural.inserts = juce::var(result);
    for (const auto& chain : chains->getProperties())
    {
        const auto key = chain.name.toString();
        juce::Array<juce::var> kept;
        if (const auto* inserts = chain.value.getArray())
        {
            for (const auto& insert : *inserts)
            {
                const auto type = insert["type"].toString();
                if (key.startsWith("return:"))
                {
                    // Clones keep the two flavours apart: a later edit of one insert must not show
                    // up in the other.
                    kept.add(insert.clone());
                }
                else if (key == "master" && type == "bus_comp")
                {
                    kept.add(insert.clone());
                }
                else if (key == "master" && (type == "master_eq" || type == "tape"))
                {
                    auto copy = insert.clone();
                    // The bypass is set on the clone, so the played flavour keeps its EQ and tape
                    // as they were.
                    if (auto* object = copy.getDynamicObject())
                        object->setProperty("bypass", true);
                    kept.add(copy);
                }
            }
        }
        // A chain whose inserts were all left out is still written, as an empty array, so both
        // flavours have the same chain names.
        result->setProperty(chain.name, juce::var(kept));
    }
    return natural;
}

} // namespace halvek::drums

namespace halvek::drums::mixer
{
namespace
{
constexpr float silence = -std::numeric_limits<float>::infinity();

float floored(float db)
{
    // The bottom of the fader means off: -60 dB and below becomes minus infinity, while -59.9 dB
    // passes unchanged.
    return db <= -60.0f ? silence : db;
}

// Brings a value to one the control can hold before it is stored. Switches become exactly 0 or 1,
// with 0.5 counting as on; other kinds go to a legal value of their range.
float snapped(ControlKind kind, float x)
{
    const auto spec = controlSpec(kind);
    if (spec.isSwitch)
        return x >= 0.5f ? 1.0f : 0.0f;
    return spec.range.snapToLegalValue(x);
}

ControlId control(ControlScope scope, const std::string& name, ControlKind kind, const std::string& target = {})
{
    return ControlId{scope, name, kind, target};
}

// Returns a pointer into the kit, so it must not outlive the model; null when no bus has the id.
const KitBus* findBus(const KitModel& kit, const std::string& id)
{
    for (const auto& bus : kit.buses)
        if (bus.id == id)
            return &bus;
    return nullptr;
}

const KitReturn* findReturn(const KitModel& kit, const std::string& id)
{
    for (const auto& r : kit.returns)
        if (r.id == id)
            return &r;
    return nullptr;
}

// Writes one id per line, the form onSoloChanged reads back. The set is sorted, so equal sets give
// equal text whatever the order of the clicks.
juce::String joinedLines(const std::set<std::string>& members)
{
    juce::StringArray lines;
    for (const auto& m : members)
        lines.add(juce::String(m));
    return lines.joinIntoString("\n");
}
} // namespace

MixerHost::MixerHost(PluginState& s, std::function<MixerKit()> currentKit) : state(s), kitNow(std::move(currentKit))
{
    // Code 0 is the Master target, so the audio thread reads a valid route before a kit has been
    // applied.
    for (auto& code : busOutputs)
        code.store(0);
    for (auto& code : returnOutputs)
        code.store(0);
    state.mix.onChange = [this](const juce::String&) { onMixChanged(); };
    state.solo.onChange = [this](const juce::String&) { onSoloChanged(); };
    state.outputs.onChange = [this](const juce::String&) { onOutputsChanged(); };
    state.mixLegacy.onChange = [this](const juce::String&) { migrateLegacy(); };
    // The hooks run on changes, so the text already in the fields is parsed here once. The reload
    // and applied callbacks are still empty at this point, which is why onMixChanged tests them.
    onMixChanged();
    onSoloChanged();
    onOutputsChanged();
}

MixerHost::~MixerHost() = default;

void MixerHost::setOutputs(const juce::String& mainLabel, int stereo, int mono)
{
    counts.stereo = std::clamp(stereo, 1, 64);
    // The pairs are clamped first and the mono outputs get what is left of 64: 60 pairs and 10
    // mono outputs become 60 and 4.
    counts.mono = std::clamp(mono, 0, 64 - counts.stereo);
    outputTargets = outputTargetNames(mainLabel, counts.stereo, counts.mono);
    masterOutputs = outputChannelNames(mainLabel, counts.stereo);
    // Mono codes start after the pairs, so the same text gives other codes under new counts:
    // "mono:1" is 3 with two pairs and 5 with four.
    onOutputsChanged();
}

void MixerHost::attach(std::function<void()> reloadInserts,
                       std::function<std::map<std::string, float>(const KitModel&)> takeMicLevels)
{
    // The insert host and the tweaks attach separately; neither undoes what the other gave.
    if (reloadInserts)
        reloadChains = std::move(reloadInserts);
    if (takeMicLevels)
        takeTweakMicLevels = std::move(takeMicLevels);
    state.inserts.onChange = [this](const juce::String&) { migrateLegacy(); };
    // Brings the chains in line with the mix parsed before the insert host was attached; later
    // reloads come from onMixChanged.
    if (reloadChains)
        reloadChains();
}

void MixerHost::attach(std::function<void()> reloadInserts, Tweaks& tweaks)
{
    // These functions hold this object by address and the one passed on below holds the tweaks, so
    // each must live as long as the other may call it.
    tweaks.micLevelGetter = [this](const std::string& key) { return micLevel(key); };
    tweaks.micLevelSetter = [this](const std::string& key, float db, const juce::String& description)
    { setMicLevel(key, db, description); };
    attach(std::move(reloadInserts), [&tweaks](const KitModel& kit) { return tweaks.takeMicLevels(kit); });
}

void MixerHost::applyToCurrentKit()
{
    // Without a kit the parsed members are still up to date; they reach an engine at the next
    // applyLevels with a kit.
    if (! kitNow)
        return;
    if (const auto kit = kitNow())
        applyLevels(kit);
}

// The order matters: the text is parsed first because everything after it works from the parsed
// mix, and mixApplied comes last so that its receiver finds the levels set and the chains
// reloaded.
void MixerHost::onMixChanged()
{
    current = parseMixSetup(state.mix.get());
    applyToCurrentKit();
    if (reloadChains)
        reloadChains();
    if (mixApplied)
        mixApplied();
}

void MixerHost::onSoloChanged()
{
    // The set is rebuilt from the text, not merged, so a bus missing from the field loses its
    // solo. Blank lines are skipped and repeated ids collapse.
    soloed.clear();
    for (const auto& line : juce::StringArray::fromLines(state.solo.get()))
    {
        const auto id = line.trim();
        if (id.isNotEmpty())
            soloed.insert(id.toStdString());
    }
    applyToCurrentKit();
}

void MixerHost::onOutputsChanged()
{
    outputs = parseOutputsText(counts, state.outputs.get());
    applyToCurrentKit();
}

// Looks a control up where setValue stores it: solos by bare name in their set, outputs in the
// code map, the rest in one of the two maps of the mix. The storage choice must stay the same in
// both methods.
float MixerHost::value(const ControlId& id, const KitModel& kit) const
{
    if (id.kind == ControlKind::solo)
        return soloed.count(id.name) != 0 ? 1.0f : 0.0f;
    const auto key = targetName(id);
    if (id.kind == ControlKind::output)
    {
        const auto it = outputs.find(key);
        // A missing code is normal, since parseOutputsText drops zeros; it reads as the first
        // entry of the name list.
        return it != outputs.end() ? (float)it->second : 0.0f;
    }
    const auto spec = controlSpec(id.kind);
    if (! spec.perSetup)
    {
        const auto it = current.setup.find(key);
        return it != current.setup.end() ? it->second : spec.defaultValue;
    }
    const auto it = current.mixed.values.find(key);
    // The fallback here is the kit's own default, not just the control's, so an untouched control
    // follows the kit.
    return it != current.mixed.values.end() ? it->second : kitDefault(id, kit);
}

float MixerHost::kitDefault(const ControlId& id, const KitModel& kit) const
{
    // The control's pan runs opposite to the kit's: a kit pan of 0.3 gives a default of -0.3, and
    // applyLevels negates it again, so the engine receives 0.3.
    if (id.scope == ControlScope::bus && id.kind == ControlKind::pan)
        if (const auto* bus = findBus(kit, id.name))
            return -bus->pan;
    if (id.scope == ControlScope::returnChannel && id.kind == ControlKind::volume)
        if (const auto* r = findReturn(kit, id.name))
            return r->volumeDb;
    return controlSpec(id.kind).defaultValue;
}

float MixerHost::piecePitch(const KitModel& kit, int piece) const
{
    if (piece < 0 || piece >= (int)kit.pieces.size())
        return 0.0f;
    const auto pitch = value(control(ControlScope::piece, kit.pieces[(size_t)piece].id, ControlKind::pitch), kit);
    // Works in double so the rounding happens on hundredths: 2.346 becomes 234.6, then 235, then
    // 2.35.
    return (float)(std::round((double)pitch * 100.0) / 100.0);
}

// Reads each number through value() and hands it to the kit's engine state, then fills the output
// code tables. It can be repeated freely: the solo count, the one running total, changes only when
// a bus really switches.
void MixerHost::applyLevels(const MixerKit& kit)
{
    if (! kit)
        return;
    const auto& model = *kit.model;
    const int buses = (int)model.buses.size();
    const int returns = (int)model.returns.size();

    // A kit may come without engine state; the output tables below are still written then.
    if (auto* sink = kit.mixState.get())
    {
        // Everything up to endWrite belongs to one write, so an early return inside this block
        // would leave it open.
        sink->beginWrite();
        sink->setMasterLevel(floored(value(control(ControlScope::master, {}, ControlKind::volume), model)));

        // The engine state may have fewer slots than the kit has buses or returns; the smaller
        // number keeps the indices valid.
        const int sinkBuses = std::min(buses, sink->busCount());
        const int sinkReturns = std::min(returns, sink->returnCount());
        for (int i = 0; i < sinkBuses; ++i)
        {
            const auto& bus = model.buses[(size_t)i];
            auto v = [&](ControlKind kind, const std::string& target = {})
            { return value(control(ControlScope::bus, bus.id, kind, target), model); };
            sink->setBusLevel(i, floored(v(ControlKind::volume)));
            // Codes above the pair count are mono outputs: with 4 pairs, code 5 is the first. A
            // mono bus sent there is centred, as a single channel has no sides to pan between.
            const bool toMono = ! bus.stereo && (int)v(ControlKind::output) > counts.stereo;
            sink->setBusPan(i, toMono ? 0.0f : -v(ControlKind::pan));
            sink->setBusWidth(i, std::clamp(v(ControlKind::width), 0.0f, 1.0f));
            sink->setBusMute(i, v(ControlKind::mute) > 0.5f);
            const bool solo = v(ControlKind::solo) > 0.5f;
            // The exchange returns the previous state, so the count moves on a change alone.
            // Applying a soloed bus twice adds 1 the first time and nothing the second.
            if (sink->exchangeBusSolo(i, solo) != solo)
                sink->addSoloedBuses(solo ? 1 : -1);
            for (int j = 0; j < sinkReturns; ++j)
            {
                const auto& target = model.returns[(size_t)j].id;
                sink->setBusSend(i, j, floored(v(ControlKind::send, target)), v(ControlKind::sendPre, target) > 0.5f);
            }
        }

        for (int j = 0; j < sinkReturns; ++j)
        {
            const auto& id = model.returns[(size_t)j].id;
            if (value(control(ControlScope::returnChannel, id, ControlKind::mute), model) > 0.5f)
            {
                // The mute of a return is carried out as a silent level, which also leaves its
                // offset out.
                sink->setReturnLevel(j, silence);
                continue;
            }
            const auto offset = offsets.find(id);
            // The offset is added after the floor, so a fader at the bottom stays silent: -60 dB
            // with an offset of +6 gives minus infinity, not -54.
            sink->setReturnLevel(j,
                                 floored(value(control(ControlScope::returnChannel, id, ControlKind::volume), model)) +
                                     (offset != offsets.end() ? offset->second : 0.0f));
        }

        const int pieces = std::min((int)model.pieces.size(), sink->pieceCount());
        for (int g = 0; g < pieces; ++g)
        {
            const auto& piece = model.pieces[(size_t)g];
            auto v = [&](ControlKind kind, const std::string& target = {})
            { return value(control(ControlScope::piece, piece.id, kind, target), model); };
            sink->setPieceLevel(g, floored(v(ControlKind::volume)));
            // A held piece keeps its present pitch; variantFinished sends the new one when the
            // hold is over.
            if (! (pitchHeld && pitchHeld(g)))
                sink->setPiecePitch(g, piecePitch(model, g));
            sink->setPieceMute(g, v(ControlKind::mute) > 0.5f);
            sink->setPiecePhase(g, v(ControlKind::phase) > 0.5f);

            const int mics = sink->micCount(g);
            for (int k = 0; k < (int)piece.stems.size() && k < mics; ++k)
            {
                // Microphone levels are keyed by piece id, a dot and stem id. A missing key plays
                // at 0 dB, which is why setMicLevel can erase zeros.
                const auto level = current.mixed.mics.find(piece.id + "." + piece.stems[(size_t)k].id);
                sink->setMicLevel(g, k, level != current.mixed.mics.end() ? floored(level->second) : 0.0f);
            }
            for (int j = 0; j < sinkReturns; ++j)
                sink->setPieceSend(g, j, floored(v(ControlKind::send, model.returns[(size_t)j].id)));

            // The envelope is a setting of the bus but works per microphone, so each microphone
            // receives a copy of the values of the bus it feeds.
            const auto micBuses = kit.micBuses ? kit.micBuses(g) : std::vector<int>{};
            for (int k = 0; k < (int)micBuses.size() && k < mics; ++k)
            {
                const int f = micBuses[(size_t)k];
                // A microphone without a valid bus is skipped and keeps the envelope it had.
                if (f < 0 || f >= buses)
                    continue;
                const auto& bus = model.buses[(size_t)f].id;
                auto b = [&](ControlKind kind) { return value(control(ControlScope::bus, bus, kind), model); };
                // The top of the hold and decay ranges is pulled to one value: 9990 ms and above
                // becomes 10000, 9989 stays.
                auto capped = [](float ms) { return ms >= 9990.0f ? 10000.0f : ms; };
                MicEnvelope envelope;
                envelope.attackMs = b(ControlKind::attack);
                envelope.holdMs = capped(b(ControlKind::hold));
                envelope.decayMs = capped(b(ControlKind::decay));
                envelope.enabled = b(ControlKind::env) > 0.5f;
                sink->setMicEnvelope(g, k, envelope);
            }
        }
        sink->endWrite();
    }

    // The whole table is written, so slots beyond the kit's buses return to 0 and keep no route
    // from a larger kit. Relaxed stores suffice as each code stands alone; a reader may see new
    // and old codes side by side during the update.
    for (int i = 0; i < maxRoutedBuses; ++i)
        busOutputs[(size_t)i].store(
            i < buses ? (int)value(control(ControlScope::bus, model.buses[(size_t)i].id, ControlKind::output), model)
                      : 0,
            std::memory_order_relaxed);
    for (int j = 0; j < maxRoutedReturns; ++j)
        returnOutputs[(size_t)j].store(
            j < returns
                ? (int)value(control(ControlScope::returnChannel, model.returns[(size_t)j].id, ControlKind::output),
                             model)
                : 0,
            std::memory_order_relaxed);
    masterOutput.store((int)value(control(ControlScope::master, {}, ControlKind::output), model),
                       std::memory_order_relaxed);
}

// Leaves the parsed mix alone; onMixChanged replaces it from the text that is stored here.
void MixerHost::writeMix(const MixSetup& mix, const juce::String& description)
{
    state.mix.set(mixSetupText(mix), description);
}

void MixerHost::setValue(const ControlId& id, float x, const juce::String& description)
{
    if (id.kind == ControlKind::solo)
    {
        // The change is made on a copy because the hook rebuilds the member from the text. The
        // description is not used for solos, nor for outputs below.
        auto copy = soloed;
        if (x >= 0.5f)
            copy.insert(id.name);
        else
            copy.erase(id.name);
        state.solo.set(joinedLines(copy), {});
        return;
    }
    if (id.kind == ControlKind::output)
    {
        auto copy = outputs;
        const int n = id.scope == ControlScope::master ? masterOutputs.size() : outputTargets.size();
        // The last index of the name list is the highest code. With 2 pairs and 1 mono output a
        // bus has 4 names, so a request for 7 is stored as 3. An empty list, as before setOutputs,
        // allows just 0.
        const int upper = n < 2 ? 0 : n - 1;
        const auto rounded = std::nearbyint((double)x); // halves to even
        copy[targetName(id)] = (int)std::clamp(rounded, 0.0, (double)upper);
        state.outputs.set(outputsText(copy), {});
        return;
    }
    auto copy = current;
    const auto spec = controlSpec(id.kind);
    // The same test as in value(); a control written to the other map would not be found again.
    if (spec.perSetup)
        copy.mixed.values[targetName(id)] = snapped(id.kind, x);
    else
        copy.setup[targetName(id)] = snapped(id.kind, x);
    writeMix(copy, description);
}

void MixerHost::setReturnLevelOffset(const std::string& returnId, float db)
{
    if (db != 0.0f)
        offsets[returnId] = db;
    else
        offsets.erase(returnId);
    // Offsets have no field and thus no hook, so the engine has to be updated from here.
    applyToCurrentKit();
}

void MixerHost::applyKitOptions(const juce::var& options)
{
    const auto* returns = options["returns"].getArray();
    if (returns == nullptr)
        return;
    for (const auto& element : *returns)
    {
        // An entry without an offset counts as 0 and so erases an earlier one. Returns that are
        // not listed keep theirs.
        const auto offset = element["levelOffsetDb"];
        setReturnLevelOffset(element["id"].toString().toStdString(), offset.isVoid() ? 0.0f : (float)(double)offset);
    }
}

void MixerHost::variantFinished(int piece)
{
    // The hold must already be released when this is called; while pitchHeld still reports the
    // piece, nothing is sent.
    if ((pitchHeld && pitchHeld(piece)) || ! kitNow)
        return;
    const auto kit = kitNow();
    // The index is checked against both the kit and its engine state, whose sizes may differ.
    if (! kit || kit.mixState == nullptr || piece < 0 || piece >= (int)kit.model->pieces.size() ||
        piece >= kit.mixState->pieceCount())
        return;
    kit.mixState->setPiecePitch(piece, piecePitch(*kit.model, piece));
}

juce::String MixerHost::outputsText(const std::map<std::string, int>& codes) const
{
    return mixer::outputsText(counts, codes);
}

juce::String MixerHost::insertsText() const
{
    if (current.mixed.inserts.isVoid())
        return {};
    return juce::JSON::toString(current.mixed.inserts, true, 15);
}

void MixerHost::storeInserts(const juce::String& json, const juce::String& description)
{
    auto copy = current;
    // Replaces all chains at once, without merging; the reload follows from the mix hook.
    copy.mixed.inserts = platform::readJson(json);
    writeMix(copy, description);
}

std::optional<float> MixerHost::micLevel(const std::string& key) const
{
    const auto it = current.mixed.mics.find(key);
    // An empty result means that no level is stored, which applyLevels plays as 0 dB.
    if (it == current.mixed.mics.end())
        return std::nullopt;
    return it->second;
}

void MixerHost::setMicLevel(const std::string& key, float db, const juce::String& description)
{
    auto copy = current;
    if (db == 0.0f)
        copy.mixed.mics.erase(key);
    else
        copy.mixed.mics[key] = db;
    // The level is stored as given, without snapping; the floor at -60 dB is applied later, on the
    // way to the engine.
    writeMix(copy, description);
}

void MixerHost::mapLegacyParameters(const KitModel& kit, const juce::var& legacy, MixSetup& into,
                                    std::set<std::string>& solo, std::map<std::string, int>& codes) const
{
    LegacyMixValues values;
    applyLegacyMix(kit, juce::JSON::toString(legacy, true, 15), LegacyOutputCounts{counts.stereo, counts.mono}, values,
                   solo, codes);
    // The raw values come second, so they win where both maps hold the same key. Keys that do not
    // parse as a control are passed over.
    for (const auto* source : {&values.converted, &values.raw})
    {
        for (const auto& [key, v] : *source)
        {
            const auto id = parseControlId(key);
            if (! id)
                continue;
            if (controlSpec(id->kind).perSetup)
                into.mixed.values[key] = snapped(id->kind, v);
            else
                into.setup[key] = snapped(id->kind, v);
        }
    }
}

// Gathers the three older sources, lays them over copies of the current settings and stores the
// result in one go. The steps build on each other: parameters, then chains, then microphone
// levels, then the natural flavour.
void MixerHost::migrateLegacy()
{
    const auto kit = kitNow ? kitNow() : MixerKit{};
    // This check comes before the tweaks are asked, because they give their levels away; without a
    // kit those would be lost.
    if (! kit)
        return;
    const auto legacy = state.mixLegacy.get();
    const auto chains = state.inserts.get();
    const auto mics = takeTweakMicLevels ? takeTweakMicLevels(*kit.model) : std::map<std::string, float>{};
    if (legacy.isEmpty() && chains.isEmpty() && mics.empty())
        return;

    auto m = current;
    auto o = soloed;
    auto u = outputs;
    const bool naturalWasEmpty = m.natural.empty();

    if (legacy.isNotEmpty())
    {
        juce::var parsed;
        // The text must hold a JSON object; a valid array or number is treated like damaged text.
        if (platform::readJson(legacy, parsed).wasOk() && parsed.getDynamicObject() != nullptr)
        {
            MixSetup h;
            mapLegacyParameters(*kit.model, parsed, h, o, u);
            // Values and setup are replaced as a whole, while the chains, microphone levels and
            // natural flavour of the current mix stay.
            m.mixed.values = std::move(h.mixed.values);
            m.setup = std::move(h.setup);
        }
        else if (log)
        {
            // The field is cleared all the same, so a damaged text is not read again at every kit load.
            log("mixer: unreadable legacy mix dropped, current mix kept");
        }
    }
    if (chains.isNotEmpty())
        m.mixed.inserts = platform::readJson(chains);
    for (const auto& [key, level] : mics)
        m.mixed.mics[key] = level;
    // Derived after the merges above, so it includes the migrated chains and levels. An existing
    // natural flavour is left alone.
    if (naturalWasEmpty)
        m.natural = naturalFromMixed(m.mixed);
    storeMigration(m, o, u);
}

void MixerHost::rememberKitSetup(const juce::String& kitName, const juce::String& presetId)
{
    if (kitName.isEmpty())
        return;
    auto setups = readKitSetups(state.otherMixes.get());
    const auto key = kitName.toStdString();
    // Stores the mix as it stands, so this has to run before another kit's mix is read in. The
    // other kits' entries go back unchanged.
    setups.kits[key] = current;
    if (presetId.isNotEmpty())
        setups.presets[key] = presetId;
    else
        setups.presets.erase(key);
    state.otherMixes.set(writeKitSetups(setups), {});
}

void MixerHost::setSoloedBuses(const std::set<std::string>& buses)
{
    state.solo.set(joinedLines(buses), {});
}

bool MixerHost::soloLatched() const
{
    return state.soloLatch.get();
}

void MixerHost::storeMigration(const MixSetup& mix, const std::set<std::string>& solo,
                               const std::map<std::string, int>& codes)
{
    // The guard lasts to the end of the function and so covers all five writes.
    State::ScopedQuiet quiet(state);
    // Emptying the old fields is what keeps the next migrateLegacy from moving the same data
    // again.
    state.mixLegacy.set({}, {});
    state.inserts.set({}, {});
    state.solo.set(joinedLines(solo), {});
    state.outputs.set(outputsText(codes), {});
    writeMix(mix, {});
}

void pushRelays(HostControls& host) noexcept
{
    if (host.relays != nullptr)
        host.relays->pushToTargets();
}

void MixerHost::returnState(HostControls& host)
{
    if (host.bindingCounter != host.boundCounter)
    {
        // The counter is noted before the call, so a further change made while resolving is picked
        // up at the next tick.
        host.boundCounter = host.bindingCounter;
        if (host.resolveAutomation)
            host.resolveAutomation();
    }

    const auto kit = kitNow ? kitNow() : MixerKit{};
    if (kit && host.controlValue)
    {
        const int returns = std::min((int)kit.model->returns.size(), HostControls::returnCopies);
        for (int i = 0; i < returns; ++i)
        {
            const auto prefix = "return:" + juce::String(kit.model->returns[(size_t)i].id);
            // Read by control name through the host, after the slots were resolved above, and
            // limited to the copies the host has room for.
            host.returnMute[(size_t)i].store(host.controlValue(prefix + ".mute") > 0.5f);
            host.returnVolume[(size_t)i].store(host.controlValue(prefix + ".volume"));
        }
    }

    if (host.automation != nullptr)
    {
        // Values the host moved are stored as the processor's own changes; pushes to the host store nothing.
        const bool old = std::exchange(host.internalChange, true);
        host.automation->pass();
        // Restores the earlier value instead of clearing the flag, so a caller that had already
        // set it keeps it.
        host.internalChange = old;
    }
    if (host.relays != nullptr)
        host.relays->syncOnMessageThread();
}

} // namespace halvek::drums::mixer
