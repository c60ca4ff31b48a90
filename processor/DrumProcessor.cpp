// The drum processor's message-thread operations: the tick, state in and out, automation, tweaks and curves, the
// settings the kit surface writes, outputs and stops, MIDI learn, sample locations and the kit list.
#include "processor/DrumProcessor.h"

#include "engine/Engine.h"
#include "engine/SamplePlayer.h"
#include "kithost/EngineFeeds.h"
#include "kithost/KitReloadQueue.h"
#include "kithost/LoadedKit.h"
#include "kits/SampleFolders.h"
#include "platform/FileFacts.h"
#include "platform/FileNames.h"
#include "platform/KnownFolders.h"
#include "processor/LegacyParams.h"
#include "processor/SettingTexts.h"
#include "state/AppConfigFile.h"

#include <cmath>
#include <limits>

namespace halvek::drums
{
namespace
{
int clampQuality(int value)
{
    return juce::jlimit(1, 3, value);
}

const juce::Identifier fieldsType{"FIELDS"};
const juce::Identifier paramsType{"PARAMS"};
const juce::Identifier paramType{"PARAM"};
const juce::Identifier globalType{"GLOBAL"};
const juce::Identifier slotFieldsType{"SLOT_FIELDS"};
const juce::Identifier slotParamsType{"SLOT_PARAMS"};
const juce::Identifier idKey{"id"};
const juce::Identifier valueKey{"value"};
const juce::Identifier tweaksKey{"tweaks"};
const juce::Identifier mixLegacyKey{"mixLegacy"};
const juce::Identifier bypassedKey{"bypassed"};

// Schema 5 is the last whose slots and presets may still carry per-piece parameters; up to schema 5 the bypass
// switch was a session value instead of a parameter.
constexpr int firstTweaksSchema = 5;
constexpr int lastBypassedSchema = 5;

// Folds the legacy tweak and mixer parameters of an older PARAMS tree into the fields beside it.
void moveLegacyParameters(juce::ValueTree& params, juce::ValueTree& fields)
{
    fields.setProperty(tweaksKey, migrateLegacyTweakParams(params, fields.getProperty(tweaksKey).toString()), nullptr);
    const auto legacyMix = extractLegacyParams(params);
    if (legacyMix.isNotEmpty())
        fields.setProperty(mixLegacyKey, legacyMix, nullptr);
}
} // namespace

double DrumProcessor::nowMs() const
{
    return juce::Time::getMillisecondCounterHiRes();
}

void DrumProcessor::log(const juce::String& text)
{
    diagPrint(*diagLog, "%s", text.toRawUTF8());
}

// Product hooks, with neutral defaults -----------------------------------------------------------------------------

juce::String DrumProcessor::resolveKitPath(const juce::String& kitName, const juce::String& path)
{
    return session->findKitFile(kitName, path);
}

int DrumProcessor::contentVersion(const juce::String&)
{
    return -1;
}

int DrumProcessor::kitAvailability(const juce::String&)
{
    return 2;
}

// Ticks ------------------------------------------------------------------------------------------------------------

void DrumProcessor::timerCallback()
{
    const double t0 = nowMs();
    tick();
    // The watchdog keeps the end of this tick and, while it watches (an editor is open), logs a slow tick or a
    // gap since the previous one: once, not again here.
    probe->processorTicked(t0);
}

void DrumProcessor::tick()
{
    const double start = nowMs();
    // On the host's thread (an editor gave the framework the host's run loop) the tick tells the host itself.
    hostThread.flush();
    session->tickStarted(start);
    KitReloadQueue::process().step(start);
    const FileFacts::Scope noBlocking;

    // Dropouts: logged once when the count leaves 0.
    auto& stops = renderer->dropouts;
    const int count = stops.events.load();
    if (count != lastLoggedStops)
    {
        if (count > 0 && lastLoggedStops == 0)
            log(dropoutNotice(count, stops.reason.load(), stops.eventTime.load()));
        lastLoggedStops = count;
    }

    session->openLastKit();

    mergeLearnedLocations();
    kitHost->poll();
    applyLearnedMidi();

    syncCurveParameters();

    surface->loadVariant();
    session->watchKitFile();
    session->tellPiecesShortOfMemory();
    grooves->releaseRetiredGrooves();
    session->reloadChangedSounds();
    // A kit swap binds the automation slots again; the automation pass then brings slots, controls and relays
    // together and keeps the return copies for the audio side.
    if (kitHost->swapCount() != resolvedSwaps)
        ++hostControls.bindingCounter;
    mixer->returnState(hostControls);
    inserts->pollLatency();
    if (hostParameters->takeHostInfoChanged())
        hostThread.displayChanged(ChangeDetails().withParameterInfoChanged(true));

    grooves->stopWithoutGroove(session->kitStatus() == KitHost::loading);

    session->keepLoadingGrace(start);
    updateLearnCapture();
    // The engine measures its meters only while a kit page watches one.
    renderer->meterWatchers.store(surface->meterTapCount.load(std::memory_order_relaxed), std::memory_order_relaxed);

    publishOutputTargets();
    processorTick();

    if (auto* kit = kitHost->loadedKit(); kit != nullptr && kit->engine != nullptr)
        for (const auto& line : kit->engine->takeLogLines())
            log(platform::shownText(line));
}

bool DrumProcessor::waitUntilReady(double timeoutSeconds)
{
    const double deadline = nowMs() + timeoutSeconds * 1000.0;
    tick();
    while (session->kitStatus() == KitHost::loading)
    {
        if (nowMs() > deadline)
            return false;
        juce::Thread::sleep(5);
        tick();
    }
    return true;
}

// State in and out -------------------------------------------------------------------------------------------------

// The host's thread: what the ticks could not tell the host from the framework's thread is told here.
void DrumProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    hostThread.hostCalled();
    hostThread.flush();
    state->writeSession(destData);
}

void DrumProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    hostThread.hostCalled();
    hostThread.flush();
    if (! state->readSession(data, sizeInBytes))
        log("session refused, the current one kept: " + state->lastReadRefusal());
    grooves->setPlay(false);
}

const PresetsByKit& DrumProcessor::presetsByKit()
{
    if (! presetIndexResult)
        presetIndexResult = presetIndex.valid() ? presetIndex.get() : PresetsByKit{};
    return *presetIndexResult;
}

void DrumProcessor::migratePreset(int storedVersion, juce::ValueTree& body)
{
    if (storedVersion >= firstTweaksSchema)
        return;
    auto fields = body.getOrCreateChildWithName(fieldsType, nullptr);
    auto params = body.getChildWithName(paramsType);
    if (params.isValid())
        moveLegacyParameters(params, fields);
}

void DrumProcessor::migrateSession(int storedVersion, juce::ValueTree& sessionTree)
{
    std::vector<juce::ValueTree> fieldTrees, paramTrees;
    for (const auto& child : sessionTree)
    {
        if (child.getType() == slotFieldsType)
            fieldTrees.push_back(child);
        else if (child.getType() == slotParamsType)
            paramTrees.push_back(child.getChild(0));
    }

    if (storedVersion <= lastBypassedSchema)
    {
        const bool bypassed = sessionTree.getChildWithName(globalType).getProperty(bypassedKey, false);
        for (auto& params : paramTrees)
        {
            if (! params.isValid())
                continue;
            auto entry = params.getChildWithProperty(idKey, "bypass");
            if (! entry.isValid())
            {
                entry = juce::ValueTree(paramType);
                entry.setProperty(idKey, "bypass", nullptr);
                params.appendChild(entry, nullptr);
            }
            entry.setProperty(valueKey, bypassed ? 1.0 : 0.0, nullptr);
        }
    }

    if (storedVersion < firstTweaksSchema)
        for (size_t k = 0; k < fieldTrees.size() && k < paramTrees.size(); ++k)
            if (paramTrees[k].isValid())
                moveLegacyParameters(paramTrees[k], fieldTrees[k]);
}

// Automation -------------------------------------------------------------------------------------------------------

void DrumProcessor::resolveAutomation()
{
    const bool namesChanged = automation->resolve(currentKitModel());
    resolvedSwaps = kitHost->swapCount();
    if (masterRelay >= 0)
        hostParameters->bind(masterRelay, "output", {});
    const bool relaysChanged = hostParameters->takeHostInfoChanged();
    if (namesChanged || relaysChanged)
        hostThread.displayChanged(ChangeDetails().withParameterInfoChanged(true));
}

int DrumProcessor::hostParameterIndexOf(const juce::RangedAudioParameter& parameter) const
{
    return hostParameters->hostIndexFor(parameter);
}

void DrumProcessor::editorTickSync()
{
    syncCurveParameters();
    mixer->returnState(hostControls);
}

bool DrumProcessor::assignAutomation(const juce::String& target, int slot)
{
    const auto text = automation->assign(currentKitModel(), target, slot);
    if (! text)
        return false;
    state->automation.set(*text, "Automation");
    return true;
}

int DrumProcessor::automationParameterIndex(int slot) const
{
    if (slot < 0 || slot >= HostParameterLayout::automationSlots)
        return -1;
    return layout.automation[(size_t)slot]->getParameterIndex();
}

// Tweaks and velocity curves ---------------------------------------------------------------------------------------

void DrumProcessor::applyTweaks()
{
    auto* kit = kitHost->loadedKit();
    if (kit == nullptr || kit->model == nullptr || kit->engine == nullptr || tweaks == nullptr)
        return;
    const auto& model = *kit->model;
    auto& engine = *kit->engine;

    auto& context = engine.samplePlayer().noteContext();
    for (int t = 0; t < (int)model.triggers.size() && t < context.triggerCount(); ++t)
        context.setTriggerGain(t, tweaks->trimFor(model.triggers[(size_t)t]));

    for (int p = 0; p < (int)model.pieces.size(); ++p)
    {
        const auto curve = tweaks->curveOfPiece(model, p);
        kit->curves.want(p, curve.on ? curve.amount : CurveFeed::none);
    }

    // Single stores straight into the mix state: the audio thread takes them at its next read.
    auto& mix = engine.mixState();
    for (int p = 0; p < (int)model.pieces.size() && p < (int)mix.pieces.size(); ++p)
    {
        const auto& piece = mix.pieces[(size_t)p];
        const auto& stems = model.pieces[(size_t)p].stems;
        for (int j = 0; j < (int)stems.size() && j < piece.micCount; ++j)
        {
            const auto t = tweaks->micTweakWithLevel(model, p, j);
            auto& mic = mix.mics[(size_t)(piece.firstMic + j)];
            mic.levelDb.store(t.level <= -60.0f ? -std::numeric_limits<float>::infinity() : t.level,
                              std::memory_order_relaxed);
            mic.polarity.store(stems[(size_t)j].invert != t.invert, std::memory_order_relaxed);
            mic.delayMs.store(std::clamp(t.delay + stems[(size_t)j].delayMs, 0.0f, 10.0f), std::memory_order_relaxed);
        }
    }
}

void DrumProcessor::syncCurveParameters()
{
    // Only gestures count: host automation of these parameters leaves the piece curves alone.
    const float global = layout.curveGlobal->get();
    if (globalCurveWatch.take() && global != rememberedGlobalCurve)
        if (auto* kit = kitHost->loadedKit(); kit != nullptr && kit->model != nullptr && tweaks != nullptr)
            tweaks->setAllCurveAmounts(*kit->model, (int)std::nearbyint(global));
    rememberedGlobalCurve = global;

    const float pedal = layout.hihatCurve->get();
    if (pedalCurveWatch.take() && pedal != rememberedPedalCurve && layout.hihatCurveOn->get() < 0.5f)
    {
        layout.hihatCurveOn->beginChangeGesture();
        layout.hihatCurveOn->setValueNotifyingHost(1.0f);
        layout.hihatCurveOn->endChangeGesture();
    }
    rememberedPedalCurve = pedal;
}

void DrumProcessor::applyReturnSizes(const std::map<int, float>& sizes)
{
    auto* kit = kitHost->loadedKit();
    if (sizes.empty() || kit == nullptr || kit->model == nullptr || tweaks == nullptr || inserts == nullptr)
        return;
    // A change of form from older sessions, not an edit of the user's.
    const State::ScopedQuiet quiet(*state);
    const bool old = std::exchange(hostControls.internalChange, true);
    const auto& returns = kit->model->returns;
    auto chains = inserts->chains();
    bool changed = false;
    for (const auto& [index, size] : sizes)
    {
        if (index < 0 || index >= (int)returns.size())
            continue;
        const auto chain = chains.find("return:" + returns[(size_t)index].id);
        if (chain == chains.end())
            continue;
        for (auto& insert : chain->second)
            if (insert.type == "reverb")
            {
                insert.params["size"] = size;
                changed = true;
                break;
            }
    }
    if (changed)
        inserts->storeChain(chains, "Insert parameter");
    hostControls.internalChange = old;
    tweaks->dropReturnSizes();
}

void DrumProcessor::resetCurves()
{
    const auto reset = [](juce::AudioProcessorParameter* parameter, float normalised)
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(normalised);
        parameter->endChangeGesture();
    };
    reset(layout.hihatCurve, static_cast<juce::AudioProcessorParameter*>(layout.hihatCurve)->getDefaultValue());
    reset(layout.hihatCurveOn, 0.0f);
    reset(layout.curveGlobal, static_cast<juce::AudioProcessorParameter*>(layout.curveGlobal)->getDefaultValue());
    // The pedal gesture above is the reset's own, not a user's move: the next tick must not take it as one and
    // switch the pedal curve straight back on. The global gesture stays, so the tick resets every piece's curve.
    pedalCurveWatch.take();
    rememberedPedalCurve = layout.hihatCurve->get();
}

// Settings the kit surface writes ----------------------------------------------------------------------------------

void DrumProcessor::chooseNoteMap(const juce::String& mapText, const juce::String& name, bool isUserMap)
{
    state->mapName.set(name);
    state->mapUser.set(isUserMap);
    state->noteMap.set(mapText);
    state->defaultMapName.set(name);
    state->defaultMapUser.set(isUserMap);
    state->defaultNoteMap.set(mapText);
}

void DrumProcessor::keepMapChoice()
{
    // Written now rather than by the background writer a moment later: a crash right after a map save would
    // otherwise start the next session with the previous map while the file holds the new one.
    if (auto* config = dynamic_cast<AppConfigFile*>(state->appConfigLink()))
        config->flush();
    if (onMapChoiceKept)
        onMapChoiceKept();
}

void DrumProcessor::setHihatController(int controller)
{
    state->hihatCC.set(controller);
    state->defaultHihatCC.set(controller);
}

void DrumProcessor::setControllerInversion(bool inverted)
{
    state->invertCC.set(inverted);
    state->defaultInvertCC.set(inverted);
}

void DrumProcessor::setRouting(const juce::String& text)
{
    if (! routingGuard.load())
        state->outputs.set(text, "Routing preset");
}

void DrumProcessor::applyQualities()
{
    playQuality.store(clampQuality(state->playQuality.get()));
    bounceQuality.store(clampQuality(state->bounceQuality.get()));
    renderer->setQualities(playQuality.load(), bounceQuality.load());
}

// Outputs, stops and notices ---------------------------------------------------------------------------------------

mixer::MixerKit DrumProcessor::currentMixerKit() const
{
    auto* kit = kitHost->loadedKit();
    if (kit == nullptr || kit->model == nullptr || kit->engine == nullptr)
        return {};
    return mixer::mixerKitOf(*kit);
}

void DrumProcessor::deviceOutputsChanged(const juce::StringArray& channelNames)
{
    if (deviceChannelNames == channelNames)
        return;
    deviceChannelNames = channelNames;
    mixer->outputTargets = mixer::deviceOutputNames(productCopy.mainOutputWord, mixer->outputCounts(), channelNames);
    outputTargetNames = mixer->outputTargets;
    surface->deviceOutputs = true;
}

void DrumProcessor::publishOutputTargets()
{
    outputTargetNames = mixer->outputTargets;
    outputTargetsPublished = true;
    // The block renderer routes by the mixer's output codes.
    for (int b = 0; b < mixer::MixerHost::maxRoutedBuses; ++b)
        renderer->setBusOutput(b, mixer->busOutputs[(size_t)b].load());
    for (int r = 0; r < mixer::MixerHost::maxRoutedReturns; ++r)
        renderer->setReturnOutput(r, mixer->returnOutputs[(size_t)r].load());
    renderer->setMasterOutput(mixer->masterOutput.load());
}

void DrumProcessor::clearStops()
{
    auto& stops = renderer->dropouts;
    stops.stopRequested.store(false);
    stops.events.store(0);
    stops.reason.store(0);
    stops.eventTime.store(-1.0);
}

void DrumProcessor::variantFailed(const juce::String& key, const juce::String& error)
{
    diagPrint(*diagLog, "variant failed: %s: %s", key.toRawUTF8(), error.toRawUTF8());
    messages->report({1, "variant-load-" + key, "Couldn't load this " + key + " sound",
                      "Try another sound, or download the kit again.", 0});
}

bool DrumProcessor::takeArrivedAssets()
{
    const auto text = state->embeddedAssets.get();
    // The same text shares its characters with the one kept, so most calls stop at the first comparison.
    if (text.getCharPointer() == assets.fieldText.getCharPointer() || text == assets.fieldText)
        return false;
    assets.fieldText = text;
    const auto* kit = kitHost->loadedKit();
    const double rate = kit != nullptr && kit->engine != nullptr && kit->engine->sampleRate() > 0.0
                            ? kit->engine->sampleRate()
                            : (getSampleRate() > 0.0 ? getSampleRate() : 48000.0);
    const auto damaged = readEmbeddedAssets(assets, text, rate);
    assets.rewriteDue = assets.rewriteDue || ! damaged.empty();
    for (const auto& name : damaged)
    {
        diagPrint(*diagLog, "embedded asset refused as damaged: %s", name.toRawUTF8());
        messages->report({1, "asset-damaged-" + name, "Couldn't use an impulse response",
                          "\"" + name + "\" is damaged, so its reverb plays nothing. Load a working file into it.", 1});
    }
    return true;
}

void DrumProcessor::syncEmbeddedAssets()
{
    // A session or preset read refreshes its fields in turn, and one refreshed before "embeddedAssets" (the older
    // "inserts", which moves into the mix as it arrives) brings this sync round before the field's own callback:
    // the assets the read brought are taken first, or the write below would drop them, and the chains are built
    // again for them, as the field's callback, which that write silences, would have done.
    const bool arrived = ! assets.syncing && takeArrivedAssets();
    auto keys = referencedAssetKeys(*state);
    std::erase_if(keys, [this](const std::string& key) { return assets.assets.count(key) == 0; });
    if (keys != assets.lastWrittenKeys || assets.rewriteDue)
    {
        assets.rewriteDue = false;
        assets.lastWrittenKeys = keys;
        const juce::ScopedValueSetter<bool> syncing(assets.syncing, true);
        const auto text = writeEmbeddedAssets(assets, keys);
        state->embeddedAssets.set(text, {});
        assets.fieldText = text;
    }
    if (arrived)
        inserts->rebuild();
}

juce::String DrumProcessor::noteName(int note) const
{
    return note < 0 || note > 127 ? juce::String() : noteMaps.noteName(note);
}

juce::File DrumProcessor::grooveMidiFile(const std::string& id)
{
    // Never the shared temporary folder: another user could read the file or plant a link in its place.
    const auto temporary = platform::privateTemporaryFolder();
    const auto name = platform::legalFolderName((productCopy.productName + " MIDI").toStdString());
    if (temporary.empty() || name.empty())
        return {};
    const int speed = layout.grooveSpeed->getIndex();
    return grooves->grooveMidiFile(id, speed, platform::fileOfPath((temporary + "/" + name)).value_or(juce::File()));
}

std::array<int, 128> DrumProcessor::noteKinds() const
{
    return drums::noteKinds(surface->assignTargets(), rows->mappedRows());
}

// MIDI learn, sample locations and the kit list --------------------------------------------------------------------

void DrumProcessor::applyLearnedMidi()
{
    auto& maps = surface->drumMaps();
    BlockEvent event;
    while (renderer->playedNotes.pop(event))
    {
        const int status = event.status & 0xf0;
        bool taken = false;
        if (status == 0x90)
            taken = maps.learnNote(event.data1);
        else if (status == 0xB0)
            taken = maps.learnController(event.data1);
        if (taken)
            maps.learning.store(false);
    }
}

void DrumProcessor::updateLearnCapture()
{
    renderer->setCapture(surface->drumMaps().learning.load());
}

void DrumProcessor::addLearnedLocation(const juce::String& store, const juce::String& folder)
{
    const std::lock_guard<std::mutex> hold(learned.mutex);
    learned.locations.emplace_back(store, folder);
}

void DrumProcessor::mergeLearnedLocations()
{
    std::vector<std::pair<juce::String, juce::String>> taken;
    {
        const std::lock_guard<std::mutex> hold(learned.mutex);
        taken.swap(learned.locations);
    }
    if (! taken.empty())
        state->sampleLocations.set(mergeSampleLocations(state->sampleLocations.get(), taken));
}

void DrumProcessor::applySampleFolders()
{
    std::vector<std::string> kitFolders;
    for (const auto& folder :
         kitFolderList(state->libraryFolder.get(), productCopy.kitsFolder, state->kitFolders.get()))
        kitFolders.push_back(folder.getFullPathName().toStdString());
    // Found on a loading thread; the tick merges it into "sampleLocations". A load that outlives the processor
    // finds the token expired.
    auto next = sampleLocatorFrom(
        state->sampleFolders.get().toStdString(), state->sampleLocations.get().toStdString(), kitFolders,
        [this, token = std::weak_ptr<bool>(alive)](const std::string& key, const std::string& path)
        {
            if (! token.expired())
                addLearnedLocation(platform::shownText(key), platform::shownText(path));
        });
    locator = next;
    kitHost->setSampleSettings(std::move(next));
}

void DrumProcessor::updateKitFolders()
{
    kitList.setFolders(
        drums::kitFolderList(state->libraryFolder.get(), productCopy.kitsFolder, state->kitFolders.get()));
    // Custom kits borrow from the kits of the new list; the sample search covers its folders.
    session->refreshKitIndex();
    applySampleFolders();
}

juce::String DrumProcessor::currentKitTitle()
{
    const auto key = session->kitPathInPlay();
    if (titleCache && titleCache->first == key)
        return titleCache->second;
    titleCache = std::make_pair(key, kitTitle(kitList.entries(), key));
    return titleCache->second;
}

std::uint64_t DrumProcessor::sampleMemoryBytes() const
{
    const auto bytesOf = [](const LoadedKit* kit)
    { return kit != nullptr && kit->pool != nullptr ? kit->pool->memoryBytes() : std::uint64_t{0}; };
    const auto* playing = kitHost->loadedKit();
    const auto* spare = kitHost->spareKit();
    auto bytes = bytesOf(playing);
    if (spare != nullptr && (playing == nullptr || spare->pool != playing->pool))
        bytes += bytesOf(spare);
    return bytes;
}

bool DrumProcessor::locateSamples(const juce::String& path)
{
    const auto report = kitHost->lastReport();
    if (report.displayName.empty() || ! report.source.matches(path.toStdString()))
        return false;
    addLearnedLocation(platform::shownText(report.sourceKey), path);
    tick();
    session->loadKit(platform::shownText(report.kitPath));
    return true;
}

void DrumProcessor::keepRecentSkins(std::shared_ptr<const void> entry)
{
    std::erase(recentSkinEntries, entry);
    recentSkinEntries.push_back(std::move(entry));
    while (recentSkinEntries.size() > 2)
        recentSkinEntries.erase(recentSkinEntries.begin());
}

juce::AudioProcessorEditor* DrumProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}
} // namespace halvek::drums
