// The drum processor's construction, the wiring of its parts to each other and to the state's fields, and its
// teardown. Message thread.
#include "processor/DrumProcessor.h"

#include "engine/SamplePlayer.h"
#include "mixer/EngineMixSink.h"
#include "platform/FileNames.h"
#include "platform/KnownFolders.h"
#include "state/AppConfigFile.h"

#include <cstdlib>

namespace halvek::drums
{
namespace
{
juce::String environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? platform::shownText(value) : juce::String();
}

juce::File productDocuments(const DrumProduct& product)
{
    const auto folder = platform::productFolder(platform::KnownFolder::documents, product.productName.toStdString());
    return folder.empty() ? juce::File() : platform::fileOfPath(folder).value_or(juce::File());
}
} // namespace

std::pair<int, int> DrumProcessor::outputCounts(const DrumProduct& product)
{
    const int stereo = juce::jlimit(1, 64, product.stereoOutputs);
    const int mono = juce::jlimit(0, 64 - stereo, product.monoOutputs);
    return {stereo, mono};
}

DrumProcessor::DrumProcessor(DrumProduct product, std::shared_ptr<HidBus> hidBus,
                             platform::MidiPortWatcher::InputList midiInputs)
    : ProcessorBase(product.productName,
                    drumBusLayout(product.mainOutputWord, outputCounts(product).first, outputCounts(product).second)),
      productCopy(std::move(product)), keyboardBus(hidBus != nullptr ? std::move(hidBus) : hidApiBus()),
      midiInputList(std::move(midiInputs))
{
    parameterStore = std::make_unique<ParameterStore>();
    mainSet = std::make_unique<ParamSet>(this, "PARAMS");
    storeSet = std::make_unique<ParamSet>(parameterStore.get(), "PARAMS");
    kitHost = std::make_unique<KitHost>();
    surface = std::make_unique<KitSurface>(
        *kitHost, [this](int note, int velocity) { queueNoteOn(note, velocity); },
        [this](const juce::String& path) { session->loadKit(path); });
    state = std::make_unique<PluginState>(productCopy.stateTypeName);
    state->setHostThread(&hostThread);
    changes = std::make_unique<StateChanges>(*state, changeCounters(), [this] { return nowMs(); });
    mixer = std::make_unique<mixer::MixerHost>(*state, [this] { return currentMixerKit(); });
    // A new kit plays its first block with the mixer's levels.
    kitHost->onKitReady = [this](const LoadedKit& kit) { mixer->applyLevels(mixer::mixerKitOf(kit)); };
    const auto dataFolder = productCopy.paths.dataFolder;
    messages = std::make_unique<MessageCenter>(dataFolder == juce::File() ? juce::File()
                                                                          : dataFolder.getChildFile("notices.xml"));
    diagLog = std::make_unique<DiagLog>();
    kitHost->log = [log = diagLog.get()](const std::string& line) { diagPrint(*log, "%s", line.c_str()); };
    skippedNames = platform::addSkippedNameListener([log = diagLog.get()](const std::string& line)
                                                    { diagPrint(*log, "%s", line.c_str()); });
    probe = std::make_unique<TickProbe>(*diagLog, [this] { return nowMs(); });

    // Parameters, then their registration with the state.
    layout.layOut(*this, *parameterStore, *mainSet, *storeSet);
    setBypassParameter(layout.bypass);
    state->attachParameters(*mainSet);
    state->attachParameters(*storeSet);
    automation = std::make_unique<AutomationSlots>(layout.automation, &hostThread);
    BlockRenderer::Parameters blockParameters;
    blockParameters.bypass = layout.bypass;
    blockParameters.output = layout.output;
    blockParameters.groovePlay = layout.groovePlay;
    blockParameters.grooveSpeed = layout.grooveSpeed;
    blockParameters.alternate = layout.alternate;
    blockParameters.doubleKick = layout.doubleKick;
    blockParameters.fades = layout.fades;
    blockParameters.humanize = layout.humanize;
    blockParameters.aftertouch = layout.aftertouch;
    blockParameters.pedalCurveOn = layout.hihatCurveOn;
    blockParameters.pedalCurve = layout.hihatCurve;
    blockParameters.doubleKickSpeed = layout.doubleKickSpeed;
    renderer = std::make_unique<BlockRenderer>(kitHost->liveSlot(), blockParameters);
    blockMidi.ensureSize(BlockRenderer::maxEvents * 16);
    hostParameters = std::make_unique<HostParameters>(*this, *mainSet, *storeSet, &hostThread);

    KitSession::Product kitProduct;
    kitProduct.canLoadKit = [this](const juce::String& kitName) { return canLoadKit(kitName); };
    kitProduct.factoryKitPath = [this](const juce::String& kitName) { return factoryKitPath(kitName); };
    kitProduct.hasFactoryContent = [this] { return hasFactoryContent(); };
    kitProduct.kitDownloadPending = [this] { return kitDownloadPending(); };
    kitProduct.canDownloadKit = [this](const juce::String& kitName) { return canDownloadKit(kitName); };
    kitProduct.resolveKitPath = [this](const juce::String& kitName, const juce::String& path)
    { return resolveKitPath(kitName, path); };
    kitProduct.kitManagerName = productCopy.kitManagerName;
    session = std::make_unique<KitSession>(
        KitSession::Parts{*kitHost, *surface, *state, *mixer, *renderer, *messages, *diagLog}, std::move(kitProduct),
        [this] { return nowMs(); });
    session->steps.applyNoteMap = [this] { applyNoteMap(); };
    session->steps.bindAutomation = [this] { resolveAutomation(); };
    session->steps.setLatency = [this](int samples) { setLatencySamples(samples); };
    rows = std::make_unique<NoteRows>(*kitHost, *surface, *state, session->kitOptions());
    grooves =
        std::make_unique<GrooveSession>(GrooveSession::Parts{*state, *kitHost, *surface, *renderer, *layout.groovePlay,
                                                             *messages, *diagLog, productCopy.grooveMapName},
                                        [this] { return rows->mappedRows(); });

    {
        const auto [stereo, mono] = outputCounts(productCopy);
        mixer->setOutputs(productCopy.mainOutputWord, stereo, mono);
        mixer->log = [log = diagLog.get()](const juce::String& line) { diagPrint(*log, "%s", line.toRawUTF8()); };
    }
    outputTargetNames = mixer->outputTargets;

    // Application configuration: the environment's file, else "config.xml" in the maker's folder. Its errors (a
    // file that cannot be written, or one the XML reader refuses) go to the diagnostics log, and a failed write
    // becomes a notice that says why.
    state->onError = [log = diagLog.get()](const juce::String& text) { diagPrint(*log, "%s", text.toRawUTF8()); };
    state->onSaveFailed = [centre = messages.get(), product = productCopy.productName](const juce::String& text)
    {
        centre->report({2, "config-write-failed", "Settings not saved",
                        text + ". " + product +
                            " keeps the change while it runs and saves it with the next change once the file can "
                            "be written."});
    };
    setAppConfigFile(*state, appConfigFile(productCopy.productName), 1);

    // The session starts from the application defaults.
    state->noteMap.set(state->defaultNoteMap.get());
    state->outputs.set(state->defaultOutputs.get());
    state->mapName.set(state->defaultMapName.get());
    state->mapUser.set(state->defaultMapUser.get());
    state->hihatCC.set(state->defaultHihatCC.get());
    state->invertCC.set(state->defaultInvertCC.get());
    if (state->defaultPreload.get() != state->defaultPreload.defaultValue())
    {
        static constexpr int legacyFrames[] = {4096, 16384, 65536, 0};
        state->defaultPreloadFrames.set(legacyFrames[juce::jlimit(0, 3, state->defaultPreload.get())]);
        state->defaultPreload.set(state->defaultPreload.defaultValue());
    }
    state->voiceLimit.set(state->defaultVoiceLimit.get());
    state->playQuality.set(state->defaultPlayQuality.get());
    state->bounceQuality.set(state->defaultBounceQuality.get());
    session->adoptLoadSettings();
    applyQualities();
    hihatController.store(state->hihatCC.get());
    invertController.store(state->invertCC.get());

    // Cache folder: HALVEK_DRUMS_CACHE, else "Cache" beside the configuration; kept only when it can be made.
    auto cache = environment("HALVEK_DRUMS_CACHE");
    if (cache.isEmpty())
    {
        const auto base =
            platform::productFolder(platform::KnownFolder::applicationData, productCopy.productName.toStdString());
        if (! base.empty())
            cache = platform::shownText(base) + "/Cache";
    }
    if (cache.isNotEmpty() && juce::File::isAbsolutePath(cache) && juce::File(cache).createDirectory().wasOk())
    {
        cacheFolderPath = cache;
        kitHost->setCacheFolder(cache.toStdString());
    }
    kitHost->setKeepSpare(state->defaultBothKits.get());

    messages->quiet = [this] { return isNonRealtime(); };
    messages->listener = [log = diagLog.get()](const Notice& notice)
    { diagPrint(*log, "notice sev=%d [%s] %s", notice.kind, notice.id.toRawUTF8(), notice.title.toRawUTF8()); };

    diagPrint(*diagLog, "instance created v%s (%s)", productCopy.versionText.toRawUTF8(),
              getWrapperTypeDescription(wrapperType));

    connectPresets();

    masterRelay = hostParameters->addRelay("master");

    state->automation.onChange = [this](juce::String text)
    {
        automation->setConfigs(parseAutomationText(text));
        resolveAutomation();
    };
    // Automated controls are read and written through the mixer, as the editor's are.
    automation->readControl = [this](const juce::String& target)
    {
        const auto id = mixer::parseControlId(target.toStdString());
        const auto* kit = currentKitModel();
        return id && kit != nullptr ? mixer->value(*id, *kit) : 0.0f;
    };
    automation->writeControl = [this](const juce::String& target, float value)
    {
        if (const auto id = mixer::parseControlId(target.toStdString()))
            mixer->setValue(*id, value, {});
    };
    automation->setConfigs(parseAutomationText(state->automation.get()));
    hostControls.automation = automation.get();
    hostControls.relays = hostParameters.get();
    hostControls.resolveAutomation = [this] { resolveAutomation(); };
    hostControls.controlValue = automation->readControl;
    {
        // The kit page's automation menu reaches the slots through the kit surface.
        auto& hooks = surface->automationHooks;
        hooks.slotOf = [this](const juce::String& address) { return automationSlotFor(address); };
        hooks.slotName = [this](int slot) { return automationSlotName(slot); };
        hooks.assign = [this](const juce::String& address, int slot) { assignAutomation(address, slot); };
        hooks.hostIndexOfParameter = [this](const juce::RangedAudioParameter& parameter)
        { return hostParameters->hostIndexFor(parameter); };
        hooks.gesture = [this](const juce::String& address, bool starting) { controlGesture(address, starting); };
        hooks.hostIndexOfSlot = [this](int slot) { return automationParameterIndex(slot); };
    }
    resolveAutomation();

    rememberedGlobalCurve = layout.curveGlobal->get();
    rememberedPedalCurve = layout.hihatCurve->get();
    layout.curveGlobal->addListener(&globalCurveWatch);
    layout.hihatCurve->addListener(&pedalCurveWatch);

    installFieldHandlers();
    connectKitSurface();
    connectTweaks();
    connectInserts();
    connectRows();

    // Presets tied to kits: the kit host's start records, the preset a kit brings in, the preset remembered per kit.
    presetsOfKits = std::make_unique<KitPresets>(
        KitPresets::Parts{*presets, *state, *kitHost, *surface, *mixer, *session}, [this] { return presetAccess(); },
        productCopy);
    presetsOfKits->kitAvailability = [this](const juce::String& kitName) { return kitAvailability(kitName); };
    kitHost->startFor = [this](const std::string& path) { return presetsOfKits->kitStart(path); };
    session->steps.rememberPreset = [this] { presetsOfKits->rememberKitPreset(); };
    session->steps.chooseMix = [this](const juce::String& kitName) { presetsOfKits->chosenKitLoaded(kitName); };
    // Built on the message thread, no tick can run before the whole object exists, so ticking starts now. Built on
    // a host's thread, a tick on the message thread could meet a product whose own constructor still runs: there
    // whoever built it calls startTicking() once it is whole.
    if (juce::MessageManager::existsAndIsCurrentThread())
        startTicking();
}

void DrumProcessor::startTicking()
{
    if (! isTimerRunning())
        startTimer(100);
}

bool DrumProcessor::isTicking() const
{
    return isTimerRunning();
}

void DrumProcessor::installFieldHandlers()
{
    state->defaultPreloadFrames.onChange = [this](int) { session->reloadForLoadSettings(); };
    state->voiceLimit.onChange = [this](int) { session->reloadForLoadSettings(); };
    state->playQuality.onChange = [this](int) { applyQualities(); };
    state->bounceQuality.onChange = [this](int) { applyQualities(); };
    state->hihatCC.onChange = [this](int value)
    {
        hihatController.store(value);
        renderer->setWatchedController(value);
    };
    renderer->setWatchedController(state->hihatCC.get());
    state->invertCC.onChange = [this](bool value)
    {
        invertController.store(value);
        renderer->setInvertController(value);
    };
    renderer->setInvertController(state->invertCC.get());
    state->stopOnMiss.onChange = [this](bool on)
    {
        renderer->dropouts.enabled.store(on);
        if (! on)
            clearStops();
    };
    renderer->dropouts.enabled.store(state->stopOnMiss.get());

    // The session's "KIT" section names the kit and its content version; "GROOVE" only stops the groove player.
    const auto writeKit = [this](juce::ValueTree& tree)
    {
        const auto name = state->kitName.get();
        tree.setProperty("name", name, nullptr);
        tree.setProperty("version", contentVersion(name), nullptr);
    };
    state->addSection("KIT", writeKit, [](const juce::ValueTree&) {});
    state->addSection(
        "GROOVE", [](juce::ValueTree&) {}, [this](const juce::ValueTree&) { grooves->setPlay(false); });

    state->tempo.onChange = [this](float tempo) { grooves->followTempo(tempo); };
    grooves->followTempo(state->tempo.get());

    state->kitPath.onChange = [this](juce::String) { session->reconcileKitPath(); };
    state->defaultBothKits.onChange = [this](bool keep)
    {
        kitHost->setKeepSpare(keep);
        if (! keep)
            kitHost->freeSpare();
    };

    // Both the folders and the remembered locations feed the sample search.
    state->sampleFolders.onChange = [this](juce::String) { applySampleFolders(); };
    state->sampleLocations.onChange = [this](juce::String) { applySampleFolders(); };
    applySampleFolders();
}

void DrumProcessor::connectKitSurface()
{
    auto& k = *surface;
    k.setProductGroovesFolder(productCopy.groovesFolder, productCopy.preferProductGrooves);
    k.loadingKitPath = [this] { return session->loadingKitPath(); };
    k.removeGrooveLink = [this](const juce::String& file) { grooves->unlinkGrooveFile(juce::File(file)); };
    k.grooveAddsCopies = [this] { return state->grooveAddsCopies.get(); };
    k.setGrooveAddsCopies = [this](bool copies) { state->grooveAddsCopies.set(copies); };
    k.startGroove = [this] { grooves->startGroove(); };
    k.chooseGroove = [this](const juce::String& id) { grooves->chooseGroove(id); };
    k.grooveMidiFile = [this](const std::string& id) { return grooveMidiFile(id); };
    k.hostTempo = [this] { return renderer->tempo.load(); };
    k.hostTempoKnown = [this] { return renderer->hostTempo.load(); };
    k.setTempo = [this](float bpm) { grooves->setTempo(bpm); };
    k.resetCurves = [this] { resetCurves(); };
    // Once an audio device named its outputs, what it can play: a pair needs both of its device channels, a
    // single output its own.
    k.outputEnabled = [this](int bus)
    {
        const auto* published = deviceChannelNames       ? &*deviceChannelNames
                                : outputTargetsPublished ? &outputTargetNames
                                                         : nullptr;
        return outputUsable(bus, outputCounts(productCopy).first, published);
    };
    k.setUserSamples = [this](const juce::String& text) { setUserSamples(text); };
    k.auditionTrigger = [this](int trigger, int velocity)
    {
        auto* kit = kitHost->loadedKit();
        return kit != nullptr && kit->engine != nullptr && kit->engine->audition(trigger, velocity);
    };
    k.linkGroove = [this](const juce::File& item, const juce::String& subfolder)
    { grooves->linkGrooveFile(item, subfolder); };
    k.variantFailed = [this](const juce::String& key, const juce::String& error) { variantFailed(key, error); };
    k.countPlayedNote = [this](int note) { notePlayed(note); };
    // What the audio thread last made of the hi-hat controller, read without waiting for it.
    k.pedalPosition = [this]
    {
        auto* kit = kitHost->loadedKit();
        return kit != nullptr && kit->engine != nullptr ? kit->engine->samplePlayer().noteContext().pedalPosition() : 0;
    };
    k.productVersion = productCopy.versionText;
    // A piece keeps the pitch its engine has while variant work for it waits or runs; once done it gets the
    // mixer's pitch again.
    mixer->pitchHeld = [this](int piece) { return surface->hasWorkFor(piece); };
    k.pieceChanged = [this](int piece) { mixer->variantFinished(piece); };
    k.outputs.read = [this] { return state->outputs.get(); };
    k.outputs.write = [this](const juce::String& text) { setRouting(text); };
    k.outputs.writeDefault = [this](const juce::String& text) { state->defaultOutputs.set(text); };
    k.outputs.text = state->outputs.get();
    // Stored routings read and write the same fields.
    k.routingPresets.currentRouting = k.outputs.read;
    k.routingPresets.applyRouting = k.outputs.write;
    k.routingPresets.makeDefault = k.outputs.writeDefault;
    k.routingPresets.report = [this](const juce::String& title, const juce::String& text) {
        messages->report({1, "routing-save-" + juce::String::toHexString(text.hashCode64()), title, text, 1});
    };
    if (const auto documents = productDocuments(productCopy); documents != juce::File())
        k.routingPresets.folder = documents.getChildFile("Routing");
    k.routingPresets.removeLeftovers();
    k.hostMayDisableOutputs = wrapperType == wrapperType_AudioUnit;
    state->userSamples.onChange = [this](juce::String text) { surface->applyUserSamples(text); };

    // The applied note map reaches the engine's note table, the host's note names and the map notice.
    k.drumMaps().text = [this] { return state->noteMap.get(); };
    noteMaps.currentKit = [this]() -> LiveKit* { return kitHost->liveKit(); };
    noteMaps.mappedRows = [this] { return rows->mappedRows(); };
    noteMaps.noteNames = [this] { return surface->drumMaps().noteNames(); };
    noteMaps.report = [this](const Notice& notice) { messages->report(notice); };
    noteMaps.hostNamesChanged = [this] { tellHostNoteNamesChanged(hostThread); };
    noteMaps.noteNamesChanged = [this] { noteNamesChanged(); };
    state->noteMap.onChange = [this](juce::String) { applyNoteMap(); };
}

void DrumProcessor::connectTweaks()
{
    tweaks = std::make_unique<Tweaks>(*state);
    tweaks->onChanged = [this] { applyTweaks(); };
    // Microphone levels live in the mix from now on, so every applied mix brings the microphones up to date too.
    mixer->attach(nullptr, *tweaks);
    mixer->mixApplied = [this] { applyTweaks(); };

    // A finished kit load: the tweaks into its engine, then the kept return sizes into its reverbs.
    session->steps.applyTweaks = [this]
    {
        applyTweaks();
        applyReturnSizes(tweaks->returnSizes());
    };

    surface->mixerHost = mixer.get();
    surface->tweaks = tweaks.get();
    surface->editState = state.get();
    surface->automationTargetName = [this](const juce::String& id)
    {
        auto* kit = kitHost->loadedKit();
        return controlDisplayName(kit != nullptr ? kit->model.get() : nullptr, id,
                                  [this](const std::string& chain, int index)
                                  { return surface->insertType(chain, index); });
    };
    applyTweaks();
}

void DrumProcessor::connectInserts()
{
    inserts = std::make_unique<InsertHost>(*state, [this] { return insertKitOf(kitHost->loadedKit()); });
    inserts->assetStore = &assets;
    // The chains live in the mix from now on; the "inserts" field is only read by the mixer's migration.
    inserts->chainSource = [this] { return mixer->insertsText(); };
    inserts->chainSink = [this](const juce::String& text, const juce::String& description)
    { mixer->storeInserts(text, description); };
    inserts->onRebuilt = [this]
    {
        if (auto* kit = kitHost->loadedKit(); kit != nullptr && kit->engine != nullptr)
            setLatencySamples(kit->engine->ownedGraph().totalLatency);
        syncEmbeddedAssets();
    };
    // The tweaks attach their microphone levels on their own.
    mixer->attach([this] { inserts->reload(); }, nullptr);
    surface->setInsertHost(inserts.get());
    session->steps.loadKitChains = [this](const KitModel& kit) { inserts->loadKitChains(kit); };
    session->steps.applyKitChains = [this](const KitModel& kit) { inserts->applyKitChains(kit); };
    // A preset whose mix names no chain for a return or channel gets the kit's there, as at the next start.
    presets->afterLoad = [this]
    {
        if (const auto* kit = kitHost->loadedKit(); kit != nullptr && kit->model != nullptr)
            inserts->applyKitChains(*kit->model);
    };
    session->steps.rebuildChains = [this] { inserts->rebuild(); };

    // Assets that arrive with a preset or a session reach the modules that wait for them.
    state->embeddedAssets.onChange = [this](const juce::String&)
    {
        if (assets.syncing)
            return;
        takeArrivedAssets();
        inserts->rebuild();
        // Without a kit nothing is rebuilt, and damaged entries stay in the field until a sync writes them out.
        if (assets.rewriteDue)
            syncEmbeddedAssets();
    };
    takeArrivedAssets();
    state->addChangeObserver([this] { syncEmbeddedAssets(); });
    inserts->reload();
}

void DrumProcessor::connectPresets()
{
    state->migratePreset = [this](int version, juce::ValueTree& body) { migratePreset(version, body); };
    state->migrateSession = [this](int version, juce::ValueTree& tree) { migrateSession(version, tree); };

    // The manager registers the "PRESETS" session section, so it comes before the processor's own sections.
    presets = std::make_unique<PresetManager>(*state, productCopy.spec);

    // The entries point into the product copy, which outlives the manager.
    std::vector<PresetLibrary::FactoryEntry> entries;
    entries.reserve(productCopy.factoryPresets.size());
    for (const auto& preset : productCopy.factoryPresets)
        entries.push_back({preset.kitName, preset.title, preset.text.data(), (int)preset.text.size()});
    presets->presetLibrary().addFactoryGroup("Factory", std::move(entries));

    // Saved presets name their kit and its content version.
    PresetExtra kit;
    kit.name = "KIT";
    kit.writer = [this](juce::ValueTree& tree)
    {
        const auto name = state->kitName.get();
        tree.setProperty("name", name, nullptr);
        tree.setProperty("version", contentVersion(name), nullptr);
    };
    presets->addExtra(std::move(kit));

    // The index task works on its own copies: the library index data is copied deeply, so no tree is shared
    // with the message thread.
    auto factory = presets->presetLibrary().factoryGroups();
    auto user = presets->scanUserPresets();
    for (auto& preset : user)
        preset.data = preset.data.createCopy();
    presetIndex = std::async(std::launch::async, [factory = std::move(factory), user = std::move(user)]
                             { return indexPresetsByKit(factory, user); });

    if (wrapperType != wrapperType_AAX)
        presets->applyStartupPreset();
}

void DrumProcessor::connectRows()
{
    auto& k = *surface;
    auto& maps = k.drumMaps();

    // The product's id lists for the skin view and the map triggers filled from the kit's own mapping.
    k.linkedIds = productCopy.linkedIds;
    k.channelIds = productCopy.channelIds;
    k.sparseIds = productCopy.sparseIds;
    maps.fillList = productCopy.mapFillList;

    // The drum maps read and write the session's map fields; a chosen map becomes the default for new sessions.
    maps.setMap = [this](const juce::String& text, const juce::String& name, bool isUser)
    { chooseNoteMap(text, name, isUser); };
    maps.setHihatCC = [this](int controller) { setHihatController(controller); };
    maps.mapFileChanged = [this] { keepMapChoice(); };
    maps.mapName = [this] { return state->mapName.get(); };
    maps.mapUser = [this] { return state->mapUser.get(); };
    maps.hihatCC = [this] { return state->hihatCC.get(); };
    maps.invertCC = [this] { return state->invertCC.get(); };
    maps.setInvertCC = [this](bool inverted) { setControllerInversion(inverted); };
    maps.report = [this](const juce::String& title, const juce::String& text)
    { messages->report(DrumMaps::mapNotice(title, text)); };
    if (const auto documents = productDocuments(productCopy); documents != juce::File())
        maps.userFolder = documents.getChildFile("MIDI Maps");
    // A map an interrupted rename of an older version hid is back before the session looks for it.
    maps.recoverUserFolder();

    // Which trigger really plays, and what follows a changed variant choice.
    k.resolveTrigger = [this](int trigger) { return rows->resolveTrigger(trigger); };
    k.variantsChanged = [this] { rows->variantsChanged(); };
    k.refreshVariants = [this](const juce::String& text) { return rows->refreshVariants(text); };
    state->variants.onChange = [this](juce::String text) { rows->variantsFieldChanged(text); };

    // Key lights follow the applied map; the keyboard's buttons play and stop the groove.
    noteMaps.playedNotes = [this] { return rows->playedNotes(); };
    noteMaps.sendKeyColours = [this] { lights->sendKeyColours(); };
    lights = std::make_unique<KeyLights>(keyboardBus, *kitHost, *surface, *state, session->kitOptions(),
                                         [this] { return rows->mappedRows(); });
    lights->keyboard().onPlayPressed = [this] { grooves->setPlay(true); };
    lights->keyboard().onStopPressed = [this] { grooves->setPlay(false); };
    state->keyLights.onChange = [this](bool on) { lights->keyLightsChanged(on); };
    // A keyboard plugged in gets its lights again a moment later.
    midiDevices = std::make_unique<platform::MidiPortWatcher>(midiInputList, [this] { lights->midiDevicesChanged(); });

    // Grooves follow the "groove" field and the map in effect.
    k.userGroovesFolder = productCopy.userGroovesFolder;
    noteMaps.reloadGroove = [this] { grooves->loadGroove(); };
    k.reloadGrooveLinks = [this] { grooves->applyGrooveLinks(); };
    state->grooveLinks.onChange = [this](juce::String) { grooves->applyGrooveLinks(); };
    grooves->applyGrooveLinks();
    state->groove.onChange = [this](juce::String) { grooves->loadGroove(); };

    // The kit list follows the library folder and the kit folders.
    k.kitEntries = [this] { return kitList.entries(); };
    state->libraryFolder.onChange = [this](juce::String) { updateKitFolders(); };
    state->kitFolders.onChange = [this](juce::String) { updateKitFolders(); };
    // Only the list here: the sample search has these folders already, and every kit request first brings the kit
    // index and the cache files up to date.
    kitList.setFolders(
        drums::kitFolderList(state->libraryFolder.get(), productCopy.kitsFolder, state->kitFolders.get()));
}

DrumProcessor::~DrumProcessor()
{
    // The index task holds only its own copies; its result is not needed any more.
    if (presetIndex.valid())
        presetIndex.wait();
    session->leaveReloadQueue();
    stopTimer();
    layout.curveGlobal->removeListener(&globalCurveWatch);
    layout.hihatCurve->removeListener(&pedalCurveWatch);

    // The watchdog stops before the log it writes to; the change observer leaves the state before the state goes.
    surface->automationHooks = {};
    hostParameters.reset();
    automation.reset();
    renderer.reset();
    midiDevices.reset();
    lights.reset();
    surface->tweaks = nullptr;
    surface->mixerHost = nullptr;
    surface->pieceChanged = nullptr;
    tweaks.reset();
    mixer.reset();
    inserts.reset();
    probe.reset();
    // Kits released from now on log nowhere: the release queue is idle when the callback goes.
    kitHost->releaseQueue().waitDrained();
    kitHost->log = nullptr;
    {
        const std::lock_guard<std::recursive_mutex> lock(state->lock());
        state->onError = nullptr;
        state->onSaveFailed = nullptr;
    }
    platform::removeSkippedNameListener(skippedNames);
    diagLog.reset();
    messages.reset();
    presets.reset();
    changes.reset();
    state.reset();
    surface.reset();
    kitHost.reset();
    alive.reset();
}
} // namespace halvek::drums
