#include "processor/DrumProcessor.h"

#include "engine/Engine.h"
#include "kithost/KitReloadQueue.h"
#include "kits/SampleFolders.h"
#include "mixer/EngineMixSink.h"
#include "platform/FileFacts.h"
#include "platform/KnownFolders.h"
#include "processor/SettingTexts.h"
#include "state/AppConfigFile.h"

#include <cmath>
#include <cstdlib>

namespace halvek::drums
{

namespace
{
int clampQuality(int value)
{
    return juce::jlimit(1, 3, value);
}

juce::String environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

// The output word and counts clamped as the product may ask for anything.
std::pair<int, int> outputCounts(const DrumProduct& product)
{
    const int stereo = juce::jlimit(1, 64, product.stereoOutputs);
    const int mono = juce::jlimit(0, 64 - stereo, product.monoOutputs);
    return {stereo, mono};
}

} // namespace

DrumProcessor::DrumProcessor(DrumProduct product, std::shared_ptr<HidBus> hidBus)
    : ProcessorBase(product.productName,
                    drumBusLayout(product.mainOutputWord, outputCounts(product).first, outputCounts(product).second)),
      productCopy(std::move(product)), keyboardBus(hidBus != nullptr ? std::move(hidBus) : hidApiBus())
{
    parameterStore = std::make_unique<ParameterStore>();
    mainSet = std::make_unique<ParamSet>(this, "PARAMS");
    storeSet = std::make_unique<ParamSet>(parameterStore.get(), "PARAMS");
    kitHost = std::make_unique<KitHost>();
    surface = std::make_unique<KitSurface>(
        *kitHost, [this](int note, int velocity) { queueNoteOn(note, velocity); },
        [this](const juce::String& path) { session->loadKit(path); });
    state = std::make_unique<PluginState>(productCopy.stateTypeName);
    changes = std::make_unique<StateChanges>(*state, changeCounters(), [this] { return nowMs(); });
    mixer = std::make_unique<mixer::MixerHost>(*state, [this] { return currentMixerKit(); });
    // A new kit plays its first block with the mixer's levels.
    kitHost->onKitReady = [this](const LoadedKit& kit) { mixer->applyLevels(mixer::mixerKitOf(kit)); };
    const auto dataFolder = productCopy.paths.dataFolder;
    messages = std::make_unique<MessageCenter>(dataFolder == juce::File() ? juce::File()
                                                                          : dataFolder.getChildFile("notices.xml"));
    diagLog = std::make_unique<DiagLog>();
    kitHost->log = [log = diagLog.get()](const std::string& line) { diagPrint(*log, "%s", line.c_str()); };
    probe = std::make_unique<TickProbe>(*diagLog);

    // Parameters, then their registration with the state.
    layout.layOut(*this, *parameterStore, *mainSet, *storeSet);
    setBypassParameter(layout.bypass);
    state->attachParameters(*mainSet);
    state->attachParameters(*storeSet);
    automation = std::make_unique<AutomationSlots>(layout.automation);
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
    renderer = std::make_unique<BlockRenderer>(kitHost->liveSlot(), kitHost->inUseSlot(), blockParameters);
    blockMidi.ensureSize(BlockRenderer::maxEvents * 16);
    hostParameters = std::make_unique<HostParameters>(*this, *mainSet, *storeSet);

    KitSession::Product kitProduct;
    kitProduct.canLoadKit = [this](const juce::String& kitName) { return canLoadKit(kitName); };
    kitProduct.factoryKitPath = [this](const juce::String& kitName) { return factoryKitPath(kitName); };
    kitProduct.hasFactoryContent = [this] { return hasFactoryContent(); };
    kitProduct.kitDownloadPending = [this] { return kitDownloadPending(); };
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
    grooves = std::make_unique<GrooveSession>(
        GrooveSession::Parts{*state, *kitHost, *surface, *renderer, *layout.groovePlay, *messages, *diagLog},
        [this] { return rows->mappedRows(); });

    {
        const auto [stereo, mono] = outputCounts(productCopy);
        mixer->setOutputs(productCopy.mainOutputWord, stereo, mono);
        mixer->log = [log = diagLog.get()](const juce::String& line) { diagPrint(*log, "%s", line.toRawUTF8()); };
    }
    outputTargetNames = mixer->outputTargets;

    // Application configuration: the environment's file, else "config.xml" in the maker's folder.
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
            cache = juce::String::fromUTF8(base.c_str()) + "/Cache";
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
    kitHost->startFor = [this](const std::string& path) { return presetsOfKits->kitStart(path); };
    session->steps.rememberPreset = [this] { presetsOfKits->rememberKitPreset(); };
    session->steps.chooseMix = [this](const juce::String& kitName) { presetsOfKits->chosenKitLoaded(kitName); };
    startTimer(100);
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
    diagLog.reset();
    messages.reset();
    presets.reset();
    changes.reset();
    state.reset();
    surface.reset();
    kitHost.reset();
    alive.reset();
}

double DrumProcessor::nowMs() const
{
    return juce::Time::getMillisecondCounterHiRes();
}

void DrumProcessor::log(const juce::String& text)
{
    diagPrint(*diagLog, "%s", text.toRawUTF8());
}

void DrumProcessor::applyQualities()
{
    playQuality.store(clampQuality(state->playQuality.get()));
    bounceQuality.store(clampQuality(state->bounceQuality.get()));
    renderer->setQualities(playQuality.load(), bounceQuality.load());
}

// Kits ------------------------------------------------------------------------------------------------------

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

// Automation --------------------------------------------------------------------------------------------------

void DrumProcessor::resolveAutomation()
{
    const bool namesChanged = automation->resolve(currentKitModel());
    resolvedSwaps = kitHost->swapCount();
    if (masterRelay >= 0)
        hostParameters->bind(masterRelay, "output", {});
    const bool relaysChanged = hostParameters->takeHostInfoChanged();
    if (namesChanged || relaysChanged)
        updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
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

// Ticks ---------------------------------------------------------------------------------------------------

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
    grooves->releaseRetiredGrooves();
    session->reloadChangedSounds();
    // A kit swap binds the automation slots again; the automation pass then brings slots, controls and relays
    // together and keeps the return copies for the audio side.
    if (kitHost->swapCount() != resolvedSwaps)
        ++hostControls.bindingCounter;
    mixer->returnState(hostControls);
    inserts->pollLatency();
    if (hostParameters->takeHostInfoChanged())
        updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));

    grooves->stopWithoutGroove(session->kitStatus() == KitHost::loading);

    session->keepLoadingGrace(start);
    updateLearnCapture();

    publishOutputTargets();
    processorTick();

    if (auto* kit = kitHost->loadedKit(); kit != nullptr && kit->engine != nullptr)
        for (const auto& line : kit->engine->takeLogLines())
            log(juce::String::fromUTF8(line.c_str()));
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

// Notes, learning and learned locations -------------------------------------------------------------------

mixer::MixerKit DrumProcessor::currentMixerKit() const
{
    auto* kit = kitHost->loadedKit();
    if (kit == nullptr || kit->model == nullptr || kit->engine == nullptr)
        return {};
    return mixer::mixerKitOf(*kit);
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
    k.hostTempo = [this] { return renderer->tempo.load(); };
    k.hostTempoKnown = [this] { return renderer->hostTempo.load(); };
    k.setTempo = [this](float bpm) { grooves->setTempo(bpm); };
    k.resetCurves = [this] { resetCurves(); };
    k.outputEnabled = [this](int bus) {
        return outputUsable(bus, outputCounts(productCopy).first,
                            outputTargetsPublished ? &outputTargetNames : nullptr);
    };
    k.setUserSamples = [this](const juce::String& text) { setUserSamples(text); };
    k.variantFailed = [this](const juce::String& key, const juce::String& error) { variantFailed(key, error); };
    k.countPlayedNote = [this](int note) { notePlayed(note); };
    // A piece keeps the pitch its engine has while variant work for it waits or runs; once done it gets the
    // mixer's pitch again.
    mixer->pitchHeld = [this](int piece) { return surface->hasWorkFor(piece); };
    k.pieceChanged = [this](int piece) { mixer->variantFinished(piece); };
    k.outputs.read = [this] { return state->outputs.get(); };
    k.outputs.write = [this](const juce::String& text) { setRouting(text); };
    k.outputs.writeDefault = [this](const juce::String& text) { state->defaultOutputs.set(text); };
    k.outputs.text = state->outputs.get();
    state->userSamples.onChange = [this](juce::String text) { surface->applyUserSamples(text); };

    // The applied note map reaches the engine's note table, the host's note names and the map notice.
    k.drumMaps().text = [this] { return state->noteMap.get(); };
    noteMaps.currentKit = [this]() -> LiveKit* { return kitHost->liveKit(); };
    noteMaps.mappedRows = [this] { return rows->mappedRows(); };
    noteMaps.noteNames = [this] { return surface->drumMaps().noteNames(); };
    noteMaps.report = [this](const Notice& notice) { messages->report(notice); };
    noteMaps.hostNamesChanged = [this] { tellHostNoteNamesChanged(*this); };
    noteMaps.noteNamesChanged = [this] { noteNamesChanged(); };
    state->noteMap.onChange = [this](juce::String) { applyNoteMap(); };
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

void DrumProcessor::addLearnedLocation(const juce::String& store, const juce::String& folder)
{
    const std::lock_guard<std::mutex> hold(learned.mutex);
    learned.locations.emplace_back(store, folder);
}

void DrumProcessor::variantFailed(const juce::String& key, const juce::String& error)
{
    diagPrint(*diagLog, "variant failed: %s: %s", key.toRawUTF8(), error.toRawUTF8());
    messages->report({1, "variant-load-" + key, "Couldn't load this " + key + " sound",
                      "Try another sound, or download the kit again.", 0});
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

void DrumProcessor::chooseNoteMap(const juce::String& mapText, const juce::String& name, bool isUserMap)
{
    state->mapName.set(name);
    state->mapUser.set(isUserMap);
    state->noteMap.set(mapText);
    state->defaultMapName.set(name);
    state->defaultMapUser.set(isUserMap);
    state->defaultNoteMap.set(mapText);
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
                addLearnedLocation(juce::String::fromUTF8(key.c_str()), juce::String::fromUTF8(path.c_str()));
        });
    locator = next;
    kitHost->setSampleSettings(std::move(next));
}

juce::String DrumProcessor::noteName(int note) const
{
    return note < 0 || note > 127 ? juce::String() : noteMaps.noteName(note);
}

// Audio -----------------------------------------------------------------------------------------------------

void DrumProcessor::prepareToPlay(double rate, int maximumBlockSize)
{
    ProcessorBase::prepareToPlay(rate, maximumBlockSize);
    const auto [stereo, mono] = outputCounts(productCopy);
    renderer->prepare(rate, juce::jmax(1, maximumBlockSize), juce::jmax(1, getTotalNumOutputChannels()), stereo, mono,
                      getLatencySamples(), state->tempo.get());
    session->prepare(rate, isNonRealtime());
}

void DrumProcessor::setNonRealtime(bool offline) noexcept
{
    const bool wasOffline = isNonRealtime();
    ProcessorBase::setNonRealtime(offline);
    if (offline && ! wasOffline)
        session->waitForKitOffline();
}

halvek::fx::ProcessContext DrumProcessor::blockChanges()
{
    const auto& d = directive();
    fx::ProcessContext event;
    if (d.mode == resetNow)
        event.change = fx::ProcessContext::jump;
    else if (d.mode == fadeOver)
    {
        event.change = fx::ProcessContext::fade;
        event.fadeSamples = d.fadeSamples;
    }
    event.hold = d.held;
    event.fadeSerial = d.softChange;
    event.prepareSerial = hardChangeSeen();
    return event;
}

bool DrumProcessor::changesStillCurrent(const halvek::fx::ProcessContext& event)
{
    auto& counters = changeCounters();
    return counters.busy.load() == 0 && counters.softChanges.load() == event.fadeSerial &&
           counters.hardChanges.load() == event.prepareSerial;
}

int DrumProcessor::outputBusStart(int j, int channels)
{
    const auto* bus = getBus(false, j);
    if (bus == nullptr || ! bus->isEnabled() || bus->getNumberOfChannels() != channels)
        return -1;
    return bus->getChannelIndexInProcessBlockBuffer(0);
}

void DrumProcessor::render(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Queued notes join the host's events at the start of the block; the buffer was sized in prepare, so adding
    // them never allocates.
    blockMidi.clear();
    MidiEventRecord queued;
    int added = 0;
    while (notes.ui().pop(queued))
    {
        if (added++ >= BlockRenderer::maxEvents)
            continue;
        const juce::uint8 bytes[3] = {queued.status, queued.data1, queued.data2};
        blockMidi.addEvent(bytes, 3, 0);
    }
    for (const auto metadata : midi)
    {
        if (metadata.numBytes > 3)
            continue; // only short messages play; long ones could outgrow the buffer
        if (added++ >= BlockRenderer::maxEvents)
            break;
        blockMidi.addEvent(metadata.data, metadata.numBytes, metadata.samplePosition);
    }

    blockAccepted = false;
    blockTaken = false;
    renderer->render(buffer, blockMidi, *this);
    // The renderer ran the change handshake and left the change pending: the base must not acknowledge it.
    if (blockTaken && ! blockAccepted)
        settleChangesInRenderer();
}

// State -----------------------------------------------------------------------------------------------------

void DrumProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    state->writeSession(destData);
}

void DrumProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    state->readSession(data, sizeInBytes);
    grooves->setPlay(false);
}

juce::AudioProcessorEditor* DrumProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}
} // namespace halvek::drums
