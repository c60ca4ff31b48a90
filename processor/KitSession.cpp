#include "processor/KitSession.h"

#include "engine/Engine.h"
#include "kithost/KitCacheFiles.h"
#include "kithost/KitList.h"
#include "kithost/KitLoadResults.h"
#include "kithost/KitSurface.h"
#include "kits/KitOptions.h"
#include "kits/SampleFolders.h"
#include "mixer/MixerHost.h"
#include "platform/FileFacts.h"
#include "platform/FileNames.h"
#include "platform/MessageCenter.h"
#include "platform/Utf8.h"
#include "processor/BlockRenderer.h"
#include "processor/DiagLog.h"
#include "sampler/DiskStreamer.h"
#include "state/PluginState.h"

#include <cerrno>
#include <cmath>
#include <optional>
#include <string_view>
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
    return kit.model != nullptr ? platform::shownText(kit.model->name) : juce::String();
}
} // namespace

KitSession::KitSession(Parts parts, Product productHooks, std::function<double()> nowMs)
    : kitHost(parts.kitHost), surface(parts.surface), state(parts.state), mixer(parts.mixer), renderer(parts.renderer),
      messages(parts.messages), diagLog(parts.log), product(std::move(productHooks)), now(std::move(nowMs))
{
    // The session counts as ticking from its start: an offline prepare that comes before the first tick (a bounce
    // right after the host made the instance) waits for the kit instead of giving up on it at once.
    lastTickMs.store(now());
    kitHost.onKitLoaded = [this](const std::string& path, bool ok) { onKitLoaded(platform::shownText(path), ok); };
}

KitSession::~KitSession()
{
    KitReloadQueue::process().remove(*this);
}

void KitSession::log(const std::string& line)
{
    diagPrint(diagLog, "%s", line.c_str());
}

// Kit requests -------------------------------------------------------------------------------------------------

double KitSession::kitRequestRate() const
{
    const double rate = sampleRate.load();
    return rate > 0.0 ? rate : 48000.0;
}

void KitSession::leaveReloadQueue()
{
    KitReloadQueue::process().remove(*this);
    reloadQueued = false;
}

void KitSession::requestKit(const juce::String& path)
{
    requestedPath = path;
    loadingPath = path;
    refreshKitIndex();
    reapplyNoteMap = kitHost.loadedKit() != nullptr && ! surface.drumMaps().isModified();
    leaveReloadQueue();
    kitHost.request(path.toStdString(), kitRequestRate());
}

void KitSession::startLoadingGrace()
{
    graceUntilMs = now() + 1000.0;
    renderer.dropouts.suppressed.store(true);
}

void KitSession::loadKit(const juce::String& kitPath)
{
    leaveReloadQueue();
    // A load while a kit plays: notes that find the new kit still loading are no dropouts for a while.
    if (kitHost.loadedKit() != nullptr)
        startLoadingGrace();
    recordEditStep = false;

    // A text the framework made of bytes that are no name would send the file's path clean-up round for ever; the
    // kit that plays keeps playing.
    if (const auto bytes = std::string_view(kitPath.toRawUTF8()); ! platform::isStrictUtf8(bytes))
    {
        log("kit refused: its path is not a readable name: " + platform::hexOf(bytes));
        messages.report(drums::kitPathNotice());
        return;
    }
    const juce::File file(juce::File::isAbsolutePath(kitPath) ? kitPath : juce::String());
    const auto name = file.getFileNameWithoutExtension();
    if (steps.rememberPreset)
        steps.rememberPreset();
    if (file.existsAsFile() && (! product.canLoadKit || product.canLoadKit(name)))
    {
        if (state.kitPath.get() != kitPath)
            restoreDefaultsOnReturn = false;
        kitMissing = false;
        requestKit(kitPath);
        return;
    }

    if (state.kitPath.get() == kitPath)
    {
        if (! kitMissing)
            markKitMissing();
        return;
    }
    // The choice is recorded all the same; following "kitPath" then finds the kit elsewhere or reports it.
    state.beginEdit("Load kit");
    state.resetTagged(kitTag);
    state.solo.set({});
    state.kitName.set(name);
    state.kitPath.set(kitPath);
    state.endEdit();
}

void KitSession::loadKitByUser(const juce::String& kitPath)
{
    loadKit(kitPath);
    recordEditStep = true;
}

void KitSession::reconcileKitPath()
{
    requestedPath.clear();
    const auto path = state.kitPath.get();
    const auto* live = kitHost.loadedKit();
    if (path.isEmpty() || (live != nullptr && path.toStdString() == live->path))
        return;

    const auto kitName = state.kitName.get();
    const auto factory = product.factoryKitPath ? product.factoryKitPath(kitName) : juce::String();
    if (factory.isNotEmpty() && ! sameFile(factory, path))
    {
        const State::ScopedQuiet quiet(state);
        state.kitPath.set(factory); // runs this again
        return;
    }
    if (juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile())
    {
        kitMissing = false;
        loadingPath = path;
        refreshKitIndex();
        reapplyNoteMap = kitHost.loadedKit() != nullptr && ! surface.drumMaps().isModified();
        leaveReloadQueue();
        kitHost.request(path.toStdString(), kitRequestRate());
        return;
    }
    if (const auto entry = surface.findKit(kitName))
    {
        const State::ScopedQuiet quiet(state);
        state.kitPath.set(entry->path);
        return;
    }
    if (! product.hasFactoryContent || ! product.hasFactoryContent())
        messages.report(drums::kitMissingNotice(kitName.isNotEmpty() ? kitName : nameOfKitFile(path)));
    markKitMissing();
}

void KitSession::markKitMissing()
{
    kitMissing = true;
    restoreDefaultsOnReturn = true;
    renderer.kitMissing.store(true);
    lastMissingPoll = now();
    leaveReloadQueue();
    loadingPath.clear();
    kitHost.clear();
}

void KitSession::kitFileRemoved(const juce::String& path)
{
    const auto* kit = kitHost.loadedKit();
    if (kit == nullptr || kit->path != path.toStdString())
        return;
    kitMissing = true;
    restoreDefaultsOnReturn = true;
    renderer.kitMissing.store(true);
    lastMissingPoll = now();
    kitHost.clear();
    kitHost.poll();
}

juce::String KitSession::findKitFile(const juce::String& kitName, const juce::String& path) const
{
    if (juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile())
        return path;
    // A kit that moved is found by its name among the installed kits.
    if (kitName.isNotEmpty())
        if (const auto entry = surface.findKit(kitName); entry && juce::File(entry->path).existsAsFile())
            return entry->path;
    return {};
}

juce::String KitSession::installedKit(const juce::String& kitName, const juce::String& hint) const
{
    if (kitName.isEmpty() || (product.canLoadKit && ! product.canLoadKit(kitName)))
        return {};
    if (product.factoryKitPath)
        if (const auto factory = product.factoryKitPath(kitName); factory.isNotEmpty())
            return factory;
    if (! surface.kitEntries)
        return {};
    juce::String first;
    for (const auto& entry : surface.kitEntries())
    {
        if (entry.name != kitName || ! juce::File::isAbsolutePath(entry.path) ||
            ! juce::File(entry.path).existsAsFile())
            continue;
        if (sameFile(entry.path, hint))
            return entry.path;
        if (first.isEmpty())
            first = entry.path;
    }
    return first;
}

bool KitSession::isKitLoading() const
{
    return kitHost.status() == KitHost::loading || kitHost.isLoading();
}

bool KitSession::isKitReady() const
{
    return kitHost.status() == KitHost::ready && kitHost.loadedKit() != nullptr;
}

int KitSession::kitStatus() const
{
    return reloadQueued ? KitHost::loading : kitHost.status();
}

juce::String KitSession::loadingKitPath() const
{
    if (kitStatus() != KitHost::loading)
        return {};
    return kitPathInPlay();
}

juce::String KitSession::kitPathInPlay() const
{
    return loadingPath.isNotEmpty() ? loadingPath : state.kitPath.get();
}

juce::String KitSession::loadingKitName() const
{
    return nameOfKitFile(kitPathInPlay());
}

// Load settings --------------------------------------------------------------------------------------------------

KitLoadSettings KitSession::kitLoadSettings() const
{
    KitLoadSettings settings;
    settings.preloadFrames = 0;
    if (const int frames = state.defaultPreloadFrames.get(); frames > 0)
    {
        // The nearest by ratio; a tie keeps the smaller.
        static constexpr std::uint32_t choices[] = {16384, 32768, 65536};
        double best = 1e300;
        for (const auto choice : choices)
        {
            const double distance = std::abs(std::log2((double)frames / choice));
            if (distance < best)
            {
                best = distance;
                settings.preloadFrames = choice;
            }
        }
    }
    static constexpr std::uint32_t voices[] = {64, 128, 256};
    settings.voices = voices[juce::jlimit(0, 2, state.voiceLimit.get())];
    return settings;
}

void KitSession::adoptLoadSettings()
{
    storedLoadSettings = kitLoadSettings();
    kitHost.setLoadSettings(storedLoadSettings);
}

void KitSession::reloadForLoadSettings()
{
    const auto settings = kitLoadSettings();
    if (settings == storedLoadSettings)
        return;
    storedLoadSettings = settings;
    // The next load uses them, whether or not a kit is there to reload now.
    kitHost.setLoadSettings(settings);
    const auto path = kitPathInPlay();
    if (path.isNotEmpty())
    {
        // The loaded kit no longer fits: it goes, and the kit comes back through the process's reload queue.
        kitHost.freeSpare();
        reloadQueued = true;
        KitReloadQueue::process().enqueue(*this, path, now());
    }
}

// Load results -------------------------------------------------------------------------------------------------

void KitSession::onKitLoaded(const juce::String& path, bool ok)
{
    if (loadingPath == path)
        loadingPath.clear();

    // A note learn armed for the old kit would assign a note of the new one.
    auto& maps = surface.drumMaps();
    maps.learnTarget = {};
    maps.learning.store(false);
    renderer.setCapture(maps.learning.load());

    const bool mine = requestedPath.isNotEmpty() && requestedPath == path;
    bool lastKitOpen = false, editStep = false;
    if (mine)
    {
        lastKitOpen = std::exchange(openedWithLastKit, false);
        editStep = std::exchange(recordEditStep, false);
        requestedPath.clear();
    }
    const auto bindAutomation = [this]
    {
        if (steps.bindAutomation)
            steps.bindAutomation();
    };

    if (! ok)
    {
        failedKitLoad();
        bindAutomation();
        return;
    }

    auto* kit = kitHost.loadedKit();
    renderer.kitMissing.store(false);
    applyKitOptions(path);
    if (kit != nullptr && kit->engine != nullptr && steps.setLatency)
        steps.setLatency(kit->engine->ownedGraph().totalLatency);

    // A load the settings do not name: follow the settings instead, unless this session's own later request is
    // still on its way (following the settings now would drop that request, or forget that it is ours).
    if (! mine && state.kitPath.get() != path)
    {
        if (requestedPath.isEmpty())
            reconcileKitPath();
        bindAutomation();
        return;
    }

    const auto applyKitChains = [this, kit]
    {
        if (kit != nullptr && kit->model != nullptr && steps.applyKitChains)
            steps.applyKitChains(*kit->model);
        if (steps.rebuildChains)
            steps.rebuildChains();
    };
    const auto applyVariantsAndSamples = [this]
    {
        surface.applyVariants(state.variants.get());
        surface.applyUserSamples(state.userSamples.get());
    };

    if (mine && editStep)
    {
        // The user's pick: one "Edit kit" step that keeps the session's mix.
        state.beginEdit("Edit kit");
        if (kit != nullptr)
            state.kitName.set(modelName(*kit));
        state.kitPath.set(path);
        state.endEdit();
        state.lastKit.set(path);
        applyVariantsAndSamples();
        applyKitChains();
    }
    else if (mine && state.kitPath.get() != path)
    {
        // A chosen kit: one "Load kit" step with the kit's defaults, then its preset and mix; no steps for the last
        // kit opened at start.
        std::optional<State::ScopedQuiet> quiet;
        if (lastKitOpen)
            quiet.emplace(state);
        recordKitLoad(path);
        state.lastKit.set(path);
        if (kit != nullptr && steps.chooseMix)
            steps.chooseMix(modelName(*kit));
    }
    else if (std::exchange(restoreDefaultsOnReturn, false) && state.mix.get().isEmpty())
    {
        // The kit came back after it was missing and the session holds no mix: its defaults, without a step.
        {
            const State::ScopedQuiet quiet(state);
            resetKitSettings();
            if (kit != nullptr && kit->model != nullptr && steps.loadKitChains)
                steps.loadKitChains(*kit->model);
        }
        if (kit != nullptr && steps.chooseMix)
            steps.chooseMix(modelName(*kit));
    }
    else
    {
        applyVariantsAndSamples();
        applyKitChains();
    }

    // The mixer, the note table and the names follow the kit.
    mixer.migrateLegacy();
    if (const auto* loaded = kitHost.loadedKit(); loaded != nullptr)
        mixer.applyLevels(loaded->model != nullptr && loaded->engine != nullptr ? mixer::mixerKitOf(*loaded)
                                                                                : mixer::MixerKit{});
    if (steps.applyNoteMap)
        steps.applyNoteMap();

    // A session that used the previous kit's own map gets the new kit's own map.
    if (std::exchange(reapplyNoteMap, false))
    {
        if (maps.isModified() && state.mapName.get() == maps.currentName())
            if (const auto map = maps.currentMap())
                maps.apply(*map, maps.currentName(), maps.currentKind());
    }

    if (steps.applyTweaks)
        steps.applyTweaks();

    if (kit != nullptr)
        reportKitLoaded(
            *kit, path.toStdString(), messages, [this](const std::string& line) { log(line); }, product.kitManagerName);
    bindAutomation();
}

void KitSession::failedKitLoad()
{
    reportKitFailed(
        kitHost, messages, [this](const std::string& line) { log(line); }, product.kitManagerName);

    // The settings name the kit that still plays.
    const auto* kit = kitHost.loadedKit();
    if (kit == nullptr)
        return;
    const auto path = platform::shownText(kit->path);
    const auto name = modelName(*kit);
    if (state.kitPath.get() != path || state.kitName.get() != name)
    {
        const State::ScopedQuiet quiet(state);
        state.kitName.set(name);
        state.kitPath.set(path);
    }
}

void KitSession::recordKitLoad(const juce::String& path)
{
    state.beginEdit("Load kit");
    resetKitSettings();
    if (const auto* kit = kitHost.loadedKit())
    {
        if (kit->model != nullptr && steps.loadKitChains)
            steps.loadKitChains(*kit->model);
        state.kitName.set(modelName(*kit));
    }
    state.kitPath.set(path, "Load kit");
    state.endEdit();
}

void KitSession::resetKitSettings()
{
    if (kitHost.loadedKit() == nullptr)
        return;
    state.resetTagged(kitTag);
    state.solo.set({});
}

void KitSession::applyKitOptions(const juce::String& kitPath)
{
    const auto* kit = kitHost.loadedKit();
    const juce::var options =
        kit != nullptr && kit->path == kitPath.toStdString() ? kit->options : readKitOptions(kitPath.toStdString());

    KitOptionValues values;
    values.startPreset = options["startPreset"].toString();

    std::map<std::string, float> readOffsets;
    if (const auto* returns = options["returns"].getArray())
        for (const auto& element : *returns)
            if (element.hasProperty("readOffsetDb"))
                readOffsets[element["id"].toString().toStdString()] = (float)(double)element["readOffsetDb"];
    surface.setReturnReadOffsets(std::move(readOffsets));
    mixer.applyKitOptions(options);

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
    optionValues = std::move(values);
}

// The kit index --------------------------------------------------------------------------------------------------

void KitSession::refreshKitIndex()
{
    // Without a kit list nothing tells which caches are still wanted: they all stay.
    if (! surface.kitEntries)
        return;
    std::vector<KitListEntry> entries;
    std::vector<std::string> keep;
    for (const auto& entry : surface.kitEntries())
    {
        entries.push_back({entry.name.toStdString(), entry.path.toStdString(), entry.custom});
        keep.push_back(entry.path.toStdString());
    }
    kitHost.setKitIndex(kitIndexFrom(entries));
    // The kit asked for (its load may be about to read its cache), the session's and the last one stay too.
    keep.push_back(state.lastKit.get().toStdString());
    keep.push_back(state.kitPath.get().toStdString());
    keep.push_back(loadingPath.toStdString());
    if (const auto* kit = kitHost.loadedKit())
        keep.push_back(kit->path);
    pruneCacheFiles(keep);
}

void KitSession::pruneCacheFiles(const std::vector<std::string>& keep)
{
    const auto folder = kitHost.cacheFolder();
    if (! folder.empty())
        drums::pruneCacheFiles(folder, keep);
}

// Prepare and offline rendering ------------------------------------------------------------------------------------

void KitSession::prepare(double rate, bool offline)
{
    sampleRate.store(rate);
    kitHost.reloadAtRate(state.kitPath.get().toStdString(), kitMissing, rate);
    if (offline)
    {
        waitForRestore();
        waitForKit(false);
    }
}

void KitSession::waitForKitOffline()
{
    waitForRestore();
    if (isKitLoading())
        waitForKit(true);
}

// A session the host restored from a thread of its own reaches the kit on the message thread only: until a tick has
// started after it, the kit it names may not be loading yet, and an offline render would start without any kit. Off
// the message thread only: on it, the rest of the restore waits in the queue behind this call.
void KitSession::waitForRestore()
{
    if (juce::MessageManager::existsAndIsCurrentThread() || state.pendingReads() == 0)
        return;
    const auto ticked = [this] { return lastTickMs.load(); };
    if (! kitHost.waitOffMessageThread(ticked, [this] { return state.pendingReads() > 0; }))
        return;
    const double applied = now();
    kitHost.waitOffMessageThread(ticked, [this, applied] { return lastTickMs.load() <= applied; });
}

void KitSession::waitForKit(bool announce)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (announce)
            diagPrint(diagLog, "offline: waiting for the kit to load");
        kitHost.waitUntilLoaded();
        return;
    }
    // Off the message thread only the tick swaps a finished kit in: wait while it runs, never past its silence.
    kitHost.waitOffMessageThread([this] { return lastTickMs.load(); });
}

// Tick steps -------------------------------------------------------------------------------------------------------

void KitSession::tickStarted(double nowMs)
{
    lastTickMs.store(nowMs);
}

void KitSession::openLastKit()
{
    if (! std::exchange(firstTick, false))
        return;
    const auto last = state.lastKit.get();
    if (state.kitPath.get().isEmpty() && requestedPath.isEmpty() && kitStatus() == KitHost::noKit &&
        juce::File::isAbsolutePath(last) && juce::File(last).existsAsFile())
    {
        openedWithLastKit = true;
        surface.loadKit(last);
    }
}

void KitSession::watchKitFile()
{
    const double time = now();
    if (! kitMissing && time - lastFileCheck >= 2000.0)
    {
        lastFileCheck = time;
        if (const auto* kit = kitHost.loadedKit())
        {
            if (kit->engine != nullptr && kit->engine->serial() != watchedEngine)
            {
                watchedEngine = kit->engine->serial();
                factsTold = streamsTold = 0;
                streamFailuresSeen = 0;
            }
            const auto facts = factsTrouble(*kit);
            const auto streams = streamTrouble(*kit);
            // A trouble the facts no longer show is told again when it comes back.
            factsTold &= facts;
            for (const auto trouble : {facts, streams})
                if (trouble != none && ((factsTold | streamsTold) & trouble) == 0)
                    tellTrouble(trouble, *kit);
            factsTold |= facts;
            streamsTold |= streams;
            // Without its file the kit cannot be loaded again at another rate or setting: it goes, and is looked
            // for. A kit that only may not be read plays on with what it holds.
            if (facts == gone)
                markKitMissing();
        }
    }
    if (kitMissing && time - lastMissingPoll >= 1000.0)
    {
        lastMissingPoll = time;
        const auto kitName = state.kitName.get(), path = state.kitPath.get();
        const auto found = product.resolveKitPath ? product.resolveKitPath(kitName, path) : findKitFile(kitName, path);
        if (found.isEmpty())
            return;
        FileFacts::instance().read(found);
        kitMissing = false;
        if (found != state.kitPath.get())
        {
            const State::ScopedQuiet quiet(state);
            state.kitPath.set(found); // its observer follows the path
        }
        else
        {
            reconcileKitPath();
        }
    }
}

KitSession::Trouble KitSession::factsTrouble(const LoadedKit& kit) const
{
    auto& cache = FileFacts::instance();
    const auto kitPath = platform::shownText(kit.path);
    const auto kitFacts = cache.get(kitPath);
    // The sample store, or the folder the samples are looked for in, when it is not the kit file itself.
    auto samplesFacts = kitFacts;
    // A kit whose samples were never found was told so at its load.
    if (kit.model != nullptr && kit.model->samplesFound && ! kit.model->samplesPath.empty() &&
        kit.model->samplesPath != kit.path)
        if (const auto samples = platform::shownText(kit.model->samplesPath); juce::File::isAbsolutePath(samples))
            samplesFacts = cache.get(samples);
    if (kitFacts.refused || samplesFacts.refused)
        return unreadable;
    if (! kitFacts.exists || kitFacts.isFolder)
        return gone;
    if (! samplesFacts.exists)
        return samplesGone;
    return none;
}

KitSession::Trouble KitSession::streamTrouble(const LoadedKit& kit)
{
    const auto* streamer = kit.engine != nullptr ? kit.engine->diskStreamer() : nullptr;
    if (streamer == nullptr)
        return none;
    const auto failures = streamer->failures();
    if (failures == std::exchange(streamFailuresSeen, failures))
        return none;
    switch (streamer->lastFailureError())
    {
    case EACCES:
    case EPERM:
        return unreadable;
    case ENOENT:
    case ENOTDIR:
        return samplesGone;
    default:
        return damaged;
    }
}

void KitSession::tellTrouble(Trouble trouble, const LoadedKit& kit)
{
    const auto kitName = kit.model != nullptr && ! kit.model->name.empty()
                             ? platform::shownText(kit.model->name)
                             : nameOfKitFile(platform::shownText(kit.path));
    const auto folder = platform::fileOfPath(kit.path).value_or(juce::File()).getParentDirectory().getFullPathName();
    // Downloading mends a kit that is gone or damaged only where a store has it; never one that may not be read.
    const auto sessionKit = state.kitName.get().isNotEmpty() ? state.kitName.get() : kitName;
    const auto manager =
        product.canDownloadKit && product.canDownloadKit(sessionKit) ? product.kitManagerName : juce::String();
    switch (trouble)
    {
    case unreadable:
        log("kit folder unreadable: " + folder.toStdString());
        messages.report(drums::kitUnreadableNotice(kitName, folder));
        break;
    case gone:
    case samplesGone:
        log(std::string(trouble == gone ? "kit gone: " : "kit samples gone: ") + kit.path);
        messages.report(drums::kitGoneNotice(kitName, folder, trouble == samplesGone, manager));
        break;
    case damaged:
        log("kit samples damaged: " + kit.path);
        messages.report(drums::kitDamagedNotice(kitName, manager));
        break;
    case none:
        break;
    }
}

void KitSession::tellPiecesShortOfMemory()
{
    const auto* kit = kitHost.loadedKit();
    if (kit == nullptr || kit->engine == nullptr)
        return;
    if (kit->engine->serial() != shortOfMemoryEngine)
    {
        shortOfMemoryEngine = kit->engine->serial();
        shortOfMemoryTold = 0;
    }
    const auto pieces = kit->engine->piecesShortOfMemory();
    if (pieces.size() <= shortOfMemoryTold)
        return;
    shortOfMemoryTold = pieces.size();
    std::string names;
    for (const auto& piece : pieces)
        names += (names.empty() ? "" : ", ") + piece;
    log("kit incomplete, not enough memory for: " + names);
    messages.report(drums::kitShortOfMemoryNotice(platform::shownText(names)));
}

void KitSession::reloadChangedSounds()
{
    if (++tickCount % 20 != 0 || (product.kitDownloadPending && product.kitDownloadPending()))
        return;
    if (auto* kit = kitHost.loadedKit(); kit != nullptr && kit->engine != nullptr)
        kit->engine->reloadChangedSounds(400);
}

void KitSession::keepLoadingGrace(double nowMs)
{
    auto& stops = renderer.dropouts;
    if (stops.suppressed.load() && (kitStatus() == KitHost::loading || kitHost.isLoading()))
        graceUntilMs = nowMs + 1000.0;
    stops.suppressed.store(nowMs < graceUntilMs);
}
} // namespace halvek::drums
