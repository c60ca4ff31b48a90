#pragma once

#include "kithost/KitHost.h"
#include "kithost/KitReloadQueue.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvek
{
class DiagLog;
class MessageCenter;
} // namespace halvek

namespace halvek::drums
{
class BlockRenderer;
class KitSurface;
class PluginState;
struct KitModel;

namespace mixer
{
class MixerHost;
}

// Kit options of the loaded kit that the processor's parts keep for themselves.
struct KitOptionValues
{
    juce::String startPreset;
    std::map<std::string, std::vector<std::string>> fallbacks;
    std::map<std::string, std::string> fallbackTriggers;
    std::map<std::string, int> keyColours;
};

// The drum processor's kit session: the kit requests every kit choice ends in, the follow-up of a finished load
// (settings, mixer, note map, notices), the watch over the kit's file and the poll for a missing kit, the reloads
// new load settings ask for, and the kit's part in prepare and in offline rendering.
// Thread contract: message thread, its tick steps included (the processor's tick runs them in its own order);
// prepare and waitForKitOffline run on the thread the host prepares or switches to offline rendering on, which
// need not be the message thread. Installs itself as the kit host's onKitLoaded: the kit host is not polled
// once the session is gone.
class KitSession : private KitReloadQueue::Client
{
public:
    // The parts the session works with; all outlive it.
    struct Parts
    {
        KitHost& kitHost;
        KitSurface& surface;
        PluginState& state;
        mixer::MixerHost& mixer;
        BlockRenderer& renderer; // its missing-kit flag, stop suppression and learn capture
        MessageCenter& messages;
        DiagLog& log;
    };

    // The product's answers about kits; an empty hook gives the neutral default noted beside it.
    struct Product
    {
        std::function<bool(const juce::String& kitName)> canLoadKit;             // true
        std::function<juce::String(const juce::String& kitName)> factoryKitPath; // none
        std::function<bool()> hasFactoryContent;                                 // false
        std::function<bool()> kitDownloadPending;                                // false
        std::function<bool(const juce::String& kitName)> canDownloadKit;         // false: a store has the kit
        // Where the kit of a name and path is now; empty when nowhere. Default: findKitFile.
        std::function<juce::String(const juce::String& kitName, const juce::String& path)> resolveKitPath;
        juce::String kitManagerName; // named by the load notices
    };

    // What a load asks of the other parts. Each is optional and filled by the part that owns it; all run on the
    // message thread.
    struct Steps
    {
        std::function<void()> rememberPreset;                       // before another kit is requested
        std::function<void(const juce::String& kitName)> chooseMix; // a chosen kit is in: its preset and mix
        std::function<void(const KitModel&)> loadKitChains;         // the kit's default chains
        std::function<void(const KitModel&)> applyKitChains;        // chains for empty channels
        std::function<void()> rebuildChains;
        std::function<void()> applyNoteMap;
        std::function<void()> applyTweaks; // tweaks into the engine, kept return sizes into the reverbs
        std::function<void()> bindAutomation;
        std::function<void(int samples)> setLatency; // the loaded kit's insert latency
    };

    // `nowMs`: milliseconds of the processor's clock.
    KitSession(Parts parts, Product product, std::function<double()> nowMs);
    ~KitSession() override;

    KitSession(const KitSession&) = delete;
    KitSession& operator=(const KitSession&) = delete;

    Steps steps;

    // Kit requests ---------------------------------------------------------------------------------------------
    void loadKit(const juce::String& kitPath);
    // A kit the user picked: the finished load becomes one undo step "Edit kit".
    void loadKitByUser(const juce::String& kitPath);
    // Follows "kitPath" to a kit: loads it, finds it elsewhere, or reports it missing.
    void reconcileKitPath();
    // The product or the content code removed a kit file: the live kit of that file goes silent.
    void kitFileRemoved(const juce::String& path);
    // A finished load of the kit host (its onKitLoaded).
    void onKitLoaded(const juce::String& path, bool ok);
    // Notes that find the next kit still loading are no dropouts for the next second.
    void startLoadingGrace();

    // The kit file of that path when it exists, else the installed kit of that name; empty when neither.
    juce::String findKitFile(const juce::String& kitName, const juce::String& path) const;
    // The installed kit of a name, for a name that comes from outside (a preset file): the product's kit of that
    // name, else the listed kit of that name (the one at `hint` when several are listed); empty when none. `hint`
    // only chooses among listed kits: it is never followed as a path.
    juce::String installedKit(const juce::String& kitName, const juce::String& hint) const;
    bool isKitMissing() const { return kitMissing; }
    // A kit load runs, or the loaded kit still prepares its pieces.
    bool isKitLoading() const;
    bool isKitReady() const;
    // The kit host's status, loading while a reload waits in the process's queue.
    int kitStatus() const;
    // The kit being loaded: empty unless a load runs; then its path, or the session's kit path.
    juce::String loadingKitPath() const;
    // The kit being loaded, else the session's kit path.
    juce::String kitPathInPlay() const;
    // The name of kitPathInPlay's file, for the loading texts.
    juce::String loadingKitName() const;

    // Load settings --------------------------------------------------------------------------------------------
    // What the next kit load is built with, from "defaultPreloadFrames" and "voiceLimit": preload frames (16384,
    // 32768 or 65536, or 0 for whole samples) and voices (64, 128 or 256).
    KitLoadSettings kitLoadSettings() const;
    // The settings as they are now become the kit host's, without a reload (at construction).
    void adoptLoadSettings();
    // The settings changed: the kit host gets them, and a kit that no longer fits comes back through the process's
    // reload queue.
    void reloadForLoadSettings();
    // Drops this session's entry in the process's reload queue.
    void leaveReloadQueue();

    // Kit options, the kit index ----------------------------------------------------------------------------------
    const KitOptionValues& kitOptions() const { return optionValues; }
    void applyKitOptions(const juce::String& kitPath);
    // The kit index custom kits borrow from, and the cache files of kits that are gone.
    void refreshKitIndex();
    void pruneCacheFiles(const std::vector<std::string>& keep);

    // Prepare and offline rendering (the host's thread) ------------------------------------------------------------
    // The kit is built for one rate: reloaded at a new one, and waited for when rendering offline.
    void prepare(double sampleRate, bool offline);
    // The switch to offline rendering waits for a loading kit, and first for a session the host restored from
    // another thread to reach the kit.
    void waitForKitOffline();

    // Tick steps, in the order the processor's tick runs them --------------------------------------------------------
    // The start of a tick; the offline wait off the message thread gives up without ticks.
    void tickStarted(double nowMs);
    // First tick only: a session without a kit opens the last kit, without an undo step.
    void openLastKit();
    // At most every 2000 ms the playing kit's file, samples and streams are looked at: a kit whose file is gone
    // goes silent, and the user hears of a folder gone or no longer readable, of samples gone and of streams that
    // failed on damaged bytes; at most every 1000 ms a missing kit is looked for.
    void watchKitFile();
    // Pieces of the playing kit that ran out of memory reading their sounds after it was ready: named in a notice
    // and the log, once per piece.
    void tellPiecesShortOfMemory();
    // Every 20th tick: pieces whose sample files changed on disk are prepared again.
    void reloadChangedSounds();
    // The loading grace lasts while a kit loads and a second after.
    void keepLoadingGrace(double nowMs);

private:
    // Starts the load of an existing kit file (the common end of every loadable request).
    void requestKit(const juce::String& path);
    double kitRequestRate() const;
    void markKitMissing();
    // What is wrong with the playing kit's files: from the file facts, and from the streams that failed since the
    // last look. Each is told once while it lasts (a failed stream once per kit).
    enum Trouble : unsigned
    {
        none = 0,
        unreadable = 1,
        gone = 2,
        samplesGone = 4,
        damaged = 8
    };
    Trouble factsTrouble(const LoadedKit& kit) const;
    Trouble streamTrouble(const LoadedKit& kit);
    void tellTrouble(Trouble trouble, const LoadedKit& kit);
    void failedKitLoad();
    void recordKitLoad(const juce::String& path);
    void resetKitSettings();
    void waitForKit(bool announce);
    void waitForRestore();
    void log(const std::string& line);
    bool reloadBusy() const override { return isKitLoading(); }
    void startReload(const juce::String& kitPath) override { loadKit(kitPath); }

    KitHost& kitHost;
    KitSurface& surface;
    PluginState& state;
    mixer::MixerHost& mixer;
    BlockRenderer& renderer;
    MessageCenter& messages;
    DiagLog& diagLog;
    Product product;
    std::function<double()> now;

    KitOptionValues optionValues;
    KitLoadSettings storedLoadSettings;
    std::atomic<double> sampleRate{0.0}; // 0 until prepared
    std::atomic<double> lastTickMs{0.0}; // start of the last tick
    juce::String requestedPath;          // the last request of this session, until its load arrives
    juce::String loadingPath;            // the kit being loaded
    bool reloadQueued = false;           // a reload waits in the process's queue
    // The kit file is gone; polled for. Written on the message thread, read by prepare on the host's thread.
    std::atomic<bool> kitMissing{false};
    bool restoreDefaultsOnReturn = false; // a returning kit gets its defaults when the session has no mix
    bool openedWithLastKit = false;       // the first tick loaded the last kit: no undo step
    bool recordEditStep = false;          // the finished load becomes "Edit kit"
    bool reapplyNoteMap = false;          // the session used the previous kit's own map
    bool firstTick = true;
    int tickCount = 0;
    double lastFileCheck = 0.0, lastMissingPoll = 0.0;
    double graceUntilMs = 0.0;
    std::uint64_t watchedEngine = 0;       // the engine whose troubles and stream failures are counted, by its serial
    unsigned factsTold = 0;                // Trouble bits told that the file facts still show
    unsigned streamsTold = 0;              // Trouble bits told of the watched engine's streams
    std::int32_t streamFailuresSeen = 0;   // of the watched engine's streamer
    std::uint64_t shortOfMemoryEngine = 0; // the engine whose pieces short of memory were told, by its serial
    std::size_t shortOfMemoryTold = 0;     // how many of them
};
} // namespace halvek::drums
