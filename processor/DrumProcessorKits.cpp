// The drum processor's side of kit loading: the kit requests every kit choice ends in, the follow-up of a finished
// load (state, mixer, note map, notices), the sample search and kit index handed to the kit host, and the kit's
// part in prepare and in offline rendering. Everything here runs on the message thread unless said otherwise.

#include "processor/DrumProcessor.h"

#include "engine/Engine.h"
#include "kithost/KitCacheFiles.h"
#include "kithost/KitList.h"
#include "kithost/KitLoadResults.h"
#include "kits/KitOptions.h"
#include "kits/SampleFolders.h"
#include "platform/FileFacts.h"

#include <optional>
#include <utility>

namespace halvek::drums
{

namespace
{
bool sameFile(const juce::String& a, const juce::String& b)
{
    if (! juce::File::isAbsolutePath(a) || ! juce::File::isAbsolutePath(b))
        return a == b;
    return juce::File(a) == juce::File(b);
}

juce::String nameOfKitFile(const juce::String& path)
{
    return juce::File::isAbsolutePath(path) ? juce::File(path).getFileNameWithoutExtension() : path;
}

juce::String modelName(const LoadedKit& kit)
{
    return kit.model != nullptr ? juce::String::fromUTF8(kit.model->name.c_str()) : juce::String();
}
} // namespace

// Kit requests -------------------------------------------------------------------------------------------------

double DrumProcessor::kitRequestRate() const
{
    const double rate = sampleRate.load();
    return rate > 0.0 ? rate : 48000.0;
}

void DrumProcessor::requestKit(const juce::String& path)
{
    refreshKitIndex();
    requestedPath = path;
    loadingPath = path;
    reapplyNoteMap = kitHost->loadedKit() != nullptr && ! surface->drumMaps().isModified();
    reloadQueued = false;
    KitReloadQueue::process().remove(*this);
    kitHost->request(path.toStdString(), kitRequestRate());
}

void DrumProcessor::loadKit(const juce::String& kitPath)
{
    KitReloadQueue::process().remove(*this);
    reloadQueued = false;
    // A load while a kit plays: notes that find the new kit still loading are no dropouts for a while.
    if (kitHost->loadedKit() != nullptr)
    {
        graceUntilMs = nowMs() + 1000.0;
        renderer->dropouts.suppressed.store(true);
    }
    recordEditStep = false;
    pendingSetup.clear();

    const juce::File file(juce::File::isAbsolutePath(kitPath) ? kitPath : juce::String());
    const auto name = file.getFileNameWithoutExtension();
    rememberKitPreset();
    if (file.existsAsFile() && canLoadKit(name))
    {
        if (state->kitPath.get() != kitPath)
            restoreDefaultsOnReturn = false;
        kitMissing = false;
        requestKit(kitPath);
        return;
    }

    if (state->kitPath.get() == kitPath)
    {
        if (! kitMissing)
            markKitMissing();
        return;
    }
    // The choice is recorded all the same; following "kitPath" then finds the kit elsewhere or reports it.
    state->beginEdit("Load kit");
    if (kitLoadSteps.noteKitChange)
        kitLoadSteps.noteKitChange();
    state->resetTagged(kitTag);
    state->solo.set({});
    state->kitName.set(name);
    state->kitPath.set(kitPath);
    state->endEdit();
}

void DrumProcessor::loadKitByUser(const juce::String& kitPath)
{
    loadKit(kitPath);
    recordEditStep = true;
}

void DrumProcessor::reconcileKitPath()
{
    requestedPath.clear();
    const auto path = state->kitPath.get();
    const auto* live = kitHost->loadedKit();
    if (path.isEmpty() || (live != nullptr && path.toStdString() == live->path))
        return;

    const auto kitName = state->kitName.get();
    const auto factory = factoryKitPath(kitName);
    if (factory.isNotEmpty() && ! sameFile(factory, path))
    {
        const State::ScopedQuiet quiet(*state);
        state->kitPath.set(factory); // runs this again
        return;
    }
    if (juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile())
    {
        kitMissing = false;
        refreshKitIndex();
        reapplyNoteMap = kitHost->loadedKit() != nullptr && ! surface->drumMaps().isModified();
        KitReloadQueue::process().remove(*this);
        reloadQueued = false;
        loadingPath = path;
        kitHost->request(path.toStdString(), kitRequestRate());
        return;
    }
    if (const auto entry = surface->findKit(kitName))
    {
        const State::ScopedQuiet quiet(*state);
        state->kitPath.set(entry->path);
        return;
    }
    if (! hasFactoryContent())
        messages->report(drums::kitMissingNotice(kitName.isNotEmpty() ? kitName : nameOfKitFile(path)));
    markKitMissing();
}

void DrumProcessor::markKitMissing()
{
    kitMissing = true;
    restoreDefaultsOnReturn = true;
    renderer->kitMissing.store(true);
    lastMissingPoll = nowMs();
    KitReloadQueue::process().remove(*this);
    reloadQueued = false;
    loadingPath.clear();
    kitHost->clear();
}

void DrumProcessor::watchKitFile()
{
    const double now = nowMs();
    if (! kitMissing && now - lastFileCheck >= 2000.0)
    {
        lastFileCheck = now;
        if (const auto* kit = kitHost->loadedKit())
        {
            const auto facts = FileFacts::instance().get(juce::String::fromUTF8(kit->path.c_str()));
            if (! facts.exists || facts.isFolder)
                markKitMissing();
        }
    }
    if (kitMissing && now - lastMissingPoll >= 1000.0)
    {
        lastMissingPoll = now;
        const auto found = resolveKitPath(state->kitName.get(), state->kitPath.get());
        if (found.isEmpty())
            return;
        FileFacts::instance().read(found);
        kitMissing = false;
        if (found != state->kitPath.get())
        {
            const State::ScopedQuiet quiet(*state);
            state->kitPath.set(found); // its observer follows the path
        }
        else
        {
            reconcileKitPath();
        }
    }
}

void DrumProcessor::reloadChangedSounds()
{
    if (++tickCount % 20 != 0 || kitDownloadPending())
        return;
    if (auto* kit = kitHost->loadedKit(); kit != nullptr && kit->engine != nullptr)
        kit->engine->reloadChangedSounds(400);
}

void DrumProcessor::kitFileRemoved(const juce::String& path)
{
    const auto* kit = kitHost->loadedKit();
    if (kit == nullptr || kit->path != path.toStdString())
        return;
    kitMissing = true;
    restoreDefaultsOnReturn = true;
    renderer->kitMissing.store(true);
    lastMissingPoll = nowMs();
    kitHost->clear();
    kitHost->poll();
}

// Load results -------------------------------------------------------------------------------------------------

void DrumProcessor::onKitLoaded(const juce::String& path, bool ok)
{
    if (loadingPath == path)
        loadingPath.clear();

    // A note learn armed for the old kit would assign a note of the new one.
    surface->drumMaps().learnTarget = {};
    surface->drumMaps().learning.store(false);
    updateLearnCapture();

    const bool mine = requestedPath.isNotEmpty() && requestedPath == path;
    bool lastKitOpen = false, editStep = false;
    juce::String setup;
    if (mine)
    {
        lastKitOpen = std::exchange(openedWithLastKit, false);
        editStep = std::exchange(recordEditStep, false);
        setup = std::exchange(pendingSetup, {});
        requestedPath.clear();
    }

    if (! ok)
    {
        failedKitLoad();
        resolveAutomation();
        return;
    }

    auto* kit = kitHost->loadedKit();
    renderer->kitMissing.store(false);
    applyKitOptions(path);
    if (kit != nullptr && kit->engine != nullptr)
        setLatencySamples(kit->engine->ownedGraph().totalLatency);

    // A load the settings do not name: follow the settings instead, unless this processor's own later request
    // is still on its way (following the settings now would drop that request, or forget that it is ours).
    if (! mine && state->kitPath.get() != path)
    {
        if (requestedPath.isEmpty())
            reconcileKitPath();
        resolveAutomation();
        return;
    }

    const auto applyKitChains = [this, kit]
    {
        if (kit != nullptr && kit->model != nullptr && kitLoadSteps.applyKitChains)
            kitLoadSteps.applyKitChains(*kit->model);
        if (kitLoadSteps.rebuildChains)
            kitLoadSteps.rebuildChains();
    };
    const auto applyVariantsAndSamples = [this]
    {
        surface->applyVariants(state->variants.get());
        surface->applyUserSamples(state->userSamples.get());
    };

    if (mine && editStep)
    {
        // The user's pick: one "Edit kit" step that keeps the session's mix.
        state->beginEdit("Edit kit");
        if (kitLoadSteps.kitEdit)
            kitLoadSteps.kitEdit();
        if (kit != nullptr)
            state->kitName.set(modelName(*kit));
        state->kitPath.set(path);
        state->endEdit();
        state->lastKit.set(path);
        applyVariantsAndSamples();
        applyKitChains();
    }
    else if (mine && state->kitPath.get() != path)
    {
        // A chosen kit: one "Load kit" step with the kit's defaults, then its preset and mix; no steps for the last
        // kit opened at start.
        std::optional<State::ScopedQuiet> quiet;
        if (lastKitOpen)
            quiet.emplace(*state);
        recordKitLoad(path);
        state->lastKit.set(path);
        if (kit != nullptr && kitLoadSteps.chooseMix)
            kitLoadSteps.chooseMix(modelName(*kit), setup);
    }
    else if (std::exchange(restoreDefaultsOnReturn, false) && state->mix.get().isEmpty())
    {
        // The kit came back after it was missing and the session holds no mix: its defaults, without a step.
        {
            const State::ScopedQuiet quiet(*state);
            resetKitSettings();
            if (kit != nullptr && kit->model != nullptr && kitLoadSteps.loadKitChains)
                kitLoadSteps.loadKitChains(*kit->model);
        }
        if (kit != nullptr && kitLoadSteps.chooseMix)
            kitLoadSteps.chooseMix(modelName(*kit), {});
    }
    else
    {
        applyVariantsAndSamples();
        applyKitChains();
    }

    // The mixer, the note table and the names follow the kit.
    mixer->migrateLegacy();
    if (kitHost->loadedKit() != nullptr)
        mixer->applyLevels(currentMixerKit());
    applyNoteMap();

    // A session that used the previous kit's own map gets the new kit's own map.
    if (std::exchange(reapplyNoteMap, false))
    {
        auto& maps = surface->drumMaps();
        if (maps.isModified() && state->mapName.get() == maps.currentName())
            if (const auto map = maps.currentMap())
                maps.apply(*map, maps.currentName(), maps.currentKind());
    }

    if (kitLoadSteps.applyTweaks)
        kitLoadSteps.applyTweaks();

    if (kit != nullptr)
        reportKitLoaded(
            *kit, path.toStdString(), *messages,
            [this](const std::string& line) { diagPrint(*diagLog, "%s", line.c_str()); }, productCopy.kitManagerName);
    resolveAutomation();
}

void DrumProcessor::failedKitLoad()
{
    reportKitFailed(
        *kitHost, *messages, [this](const std::string& line) { diagPrint(*diagLog, "%s", line.c_str()); },
        productCopy.kitManagerName);

    // The settings name the kit that still plays.
    const auto* kit = kitHost->loadedKit();
    if (kit == nullptr)
        return;
    const auto path = juce::String::fromUTF8(kit->path.c_str());
    const auto name = modelName(*kit);
    if (state->kitPath.get() != path || state->kitName.get() != name)
    {
        const State::ScopedQuiet quiet(*state);
        state->kitName.set(name);
        state->kitPath.set(path);
    }
}

void DrumProcessor::recordKitLoad(const juce::String& path)
{
    state->beginEdit("Load kit");
    if (kitLoadSteps.noteKitChange)
        kitLoadSteps.noteKitChange();
    resetKitSettings();
    if (const auto* kit = kitHost->loadedKit())
    {
        if (kit->model != nullptr && kitLoadSteps.loadKitChains)
            kitLoadSteps.loadKitChains(*kit->model);
        state->kitName.set(modelName(*kit));
    }
    state->kitPath.set(path, "Load kit");
    state->endEdit();
}

void DrumProcessor::resetKitSettings()
{
    if (kitHost->loadedKit() == nullptr)
        return;
    state->resetTagged(kitTag);
    state->solo.set({});
}

void DrumProcessor::applyKitOptions(const juce::String& kitPath)
{
    const auto* kit = kitHost->loadedKit();
    const juce::var options =
        kit != nullptr && kit->path == kitPath.toStdString() ? kit->options : readKitOptions(kitPath.toStdString());

    KitOptionValues values;
    values.startPreset = options["startPreset"].toString();

    std::map<std::string, float> readOffsets;
    if (const auto* returns = options["returns"].getArray())
        for (const auto& element : *returns)
            if (element.hasProperty("readOffsetDb"))
                readOffsets[element["id"].toString().toStdString()] = (float)(double)element["readOffsetDb"];
    surface->setReturnReadOffsets(std::move(readOffsets));
    mixer->applyKitOptions(options);

    if (auto* fallbacks = options["fallbacks"].getDynamicObject())
        for (const auto& property : fallbacks->getProperties())
            if (const auto* list = property.value.getArray())
                for (const auto& item : *list)
                    values.fallbacks[property.name.toString().toStdString()].push_back(item.toString().toStdString());
    if (auto* triggers = options["fallbackTriggers"].getDynamicObject())
        for (const auto& property : triggers->getProperties())
            values.fallbackTriggers[property.name.toString().toStdString()] = property.value.toString().toStdString();
    if (auto* colours = options["keyColours"].getDynamicObject())
        for (const auto& property : colours->getProperties())
            if (const int index = keyColourIndex(property.value.toString().toStdString()); index >= 0)
                values.keyColours[property.name.toString().toStdString()] = index;
    kitOptionValues = std::move(values);
}

// Sample folders and the kit index -----------------------------------------------------------------------------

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

void DrumProcessor::refreshKitIndex()
{
    // Without a kit list nothing tells which caches are still wanted: they all stay.
    if (! surface->kitEntries)
        return;
    std::vector<KitListEntry> entries;
    std::vector<std::string> keep;
    for (const auto& entry : surface->kitEntries())
    {
        entries.push_back({entry.name.toStdString(), entry.path.toStdString(), entry.custom});
        keep.push_back(entry.path.toStdString());
    }
    kitHost->setKitIndex(kitIndexFrom(entries));
    keep.push_back(state->lastKit.get().toStdString());
    if (const auto* kit = kitHost->loadedKit())
        keep.push_back(kit->path);
    pruneCacheFiles(keep);
}

void DrumProcessor::pruneCacheFiles(const std::vector<std::string>& keep)
{
    const auto folder = kitHost->cacheFolder();
    if (! folder.empty())
        drums::pruneCacheFiles(folder, keep);
}

// Prepare and offline rendering --------------------------------------------------------------------------------

void DrumProcessor::prepareKit(double rate)
{
    // A kit is built for one rate.
    kitHost->reloadAtRate(state->kitPath.get().toStdString(), kitMissing, rate);
    if (isNonRealtime())
        waitForKit(false);
}

void DrumProcessor::waitForKitOffline()
{
    if (kitHost->status() == KitHost::loading || kitHost->isLoading())
        waitForKit(true);
}

void DrumProcessor::waitForKit(bool announce)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (announce)
            diagPrint(*diagLog, "offline: waiting for the kit to load");
        kitHost->waitUntilLoaded();
        return;
    }
    // Off the message thread only the tick swaps a finished kit in: wait while it runs, never past its silence.
    kitHost->waitOffMessageThread([this] { return lastTickMs.load(); });
}
} // namespace halvek::drums
