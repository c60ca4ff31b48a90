#pragma once

#include "kithost/KitHost.h"
#include "kithost/KitList.h"
#include "kithost/KitSurface.h"
#include "kithost/NoteMapRefresh.h"
#include "library/PresetManager.h"
#include "mixer/AutomationSlots.h"
#include "mixer/HostControls.h"
#include "mixer/InsertHost.h"
#include "mixer/MixerHost.h"
#include "mixer/Tweaks.h"
#include "platform/MessageCenter.h"
#include "platform/MidiPorts.h"
#include "processor/BlockRenderer.h"
#include "processor/DeviceOutputs.h"
#include "processor/DiagLog.h"
#include "processor/DrumProduct.h"
#include "processor/GrooveSession.h"
#include "processor/HostParameterLayout.h"
#include "processor/KeyLights.h"
#include "processor/KitPresets.h"
#include "processor/KitSession.h"
#include "processor/NoteQueues.h"
#include "processor/NoteRows.h"
#include "processor/ProcessorBase.h"
#include "processor/StopState.h"
#include "processor/TickProbe.h"
#include "sampler/SampleLocator.h"
#include "state/HostParameters.h"
#include "state/HostThread.h"
#include "state/ParamSet.h"
#include "state/ParameterStore.h"
#include "state/PluginState.h"
#include "state/StateChanges.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvek::e2e
{
struct MenuEntry; // the menus' test record, in ui/
}

namespace halvek::drums
{
// The instrument's audio processor: one per plug-in instance or standalone program. It owns every long-lived part
// of the instrument and wires them together: the state store and the parameters, the kit host and kit surface with
// the kit session, the note rows, the kit presets, the groove session and the key lights, the mixer, inserts and
// tweaks, the notices centre, the diagnostics log and the tick watchdog. It renders, reads and writes the host's
// state, and ticks ten times a second on the message thread.
// Thread contract: construction, destruction, the tick and every part's tick step on the message thread; render
// and processBlock on the audio thread, which reads only atomics, the lock-free queues and the current automation
// bank; prepareToPlay, setNonRealtime and the state calls on whichever thread the host makes them from.
// The message thread is the framework's: the host's own thread once an editor gave the framework the host's run
// loop, else (on Linux, until then) a thread of the framework's own. So ticks and host calls may run at the same
// time on two threads. The state lock orders the state between them; the kit session keeps what prepare reads in
// atomics; and whatever a tick or a restore would announce to the host goes through hostThread, which tells the host
// only on the host's thread (at once in a tick that runs there, else from the host's next state or setup call).
class DrumProcessor : public ProcessorBase,
                      public DeviceOutputListener,
                      private juce::Timer,
                      private BlockRenderer::Host
{
public:
    // Watches a parameter's change gestures from any thread; the tick consumes the flags. Moves without a gesture
    // (host automation) are not seen.
    class GestureWatch : public juce::AudioProcessorParameter::Listener
    {
    public:
        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override
        {
            inProgress.store(starting);
            if (! starting)
                ended.store(true);
        }
        // A gesture is in progress or has ended since the last call; clears the ended mark either way.
        bool take()
        {
            const bool endedSince = ended.exchange(false);
            return endedSince || inProgress.load();
        }

    private:
        std::atomic<bool> inProgress{false};
        std::atomic<bool> ended{false};
    };

    // Sample locations that kit loading learned (sample store name, folder); any thread adds, the tick takes.
    struct Learned
    {
        std::mutex mutex;
        std::vector<std::pair<juce::String, juce::String>> locations;
    };

    // The keyboard lights reach the machine's HID devices through this bus, and follow the MIDI inputs of this
    // list (the system's when empty); tests hand in others.
    explicit DrumProcessor(DrumProduct product, std::shared_ptr<HidBus> hidBus = nullptr,
                           platform::MidiPortWatcher::InputList midiInputs = {});
    ~DrumProcessor() override;

    // The tick (every 100 ms on the message thread) starts by itself when the processor is built on the message
    // thread. A processor built on any other thread ticks only once its builder, holding the finished object,
    // calls startTicking(); calling it again changes nothing.
    void startTicking();
    bool isTicking() const;

    // juce::AudioProcessor ------------------------------------------------------------------------------------
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void setNonRealtime(bool isNonRealtime) noexcept override;
    void render(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool waitUntilReady(double timeoutSeconds) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    // Hooks of the product layer, with neutral defaults --------------------------------------------------------
    virtual int contentVersion(const juce::String& kitName);
    // Gives a header the drum editor built for itself (a juce::Component that is a DrumHeader) the program's
    // settings menu, which lives in a layer above this one; the drum layer has none to give.
    virtual void attachSettings(juce::Component&) {}
    // How much of a kit is there to play: 2, everything. Asked for every kit request's start record (on the thread
    // that requests the kit).
    virtual int kitAvailability(const juce::String& kitName);
    // A product's own value under a number of its own; the drum layer keeps none and ignores it.
    virtual void setProductValue(int, const juce::var&) {}
    virtual void noteNamesChanged() {}
    virtual void processorTick() {}
    virtual bool kitDownloadPending() { return false; }
    // Where the kit of a name and path is now: the path when its file exists, else the installed kit of the name.
    virtual juce::String resolveKitPath(const juce::String& kitName, const juce::String& path);
    virtual juce::String factoryKitPath(const juce::String&) { return {}; }
    virtual bool hasFactoryContent() { return false; }
    virtual bool canLoadKit(const juce::String&) { return true; }
    // Whether a store has the kit of this name to download again (named by the notices of a kit gone or damaged).
    virtual bool canDownloadKit(const juce::String&) { return false; }
    // Which presets may load for a kit and how the preset menus show them.
    virtual PresetAccess presetAccess() { return {}; }
    // Whether the header's settings menu holds something the user has not seen (its badge).
    virtual bool hasUnseenNews() { return false; }
    // The product's rows at the end of the header's settings menu, with what a test driver sees of them.
    virtual void addMenuItems(juce::PopupMenu&, std::vector<halvek::e2e::MenuEntry>&) {}

    // The message-thread tick (the timer runs it ten times a second): it runs the parts' tick steps in its order.
    void tick();
    // The editor tick's share, run first on every editor tick: the curve parameters' gestures, then the host
    // controls read back into the mixer's return copies, the automation slots and the host relays.
    void editorTickSync();

    // The parts with a job of their own ------------------------------------------------------------------------
    // Kit requests, load results, the missing kit and the load settings.
    KitSession& kitSession() { return *session; }
    const KitSession& kitSession() const { return *session; }
    // Presets tied to kits: the kit's start preset, presets of other kits, the preset remembered per kit.
    KitPresets& kitPresets() { return *presetsOfKits; }
    // The groove, its session copy and links, the groove-play switch and the tempo.
    GrooveSession& grooveSession() { return *grooves; }
    // The groove of an id written as a MIDI file for dragging into the host, at the "Groove Speed" setting, into
    // the product's folder inside the user's private temporary folder; none when nothing could be written.
    juce::File grooveMidiFile(const std::string& id);
    // The applied map's rows on the live kit, the triggers that really play, and the variant choice.
    NoteRows& noteRows() { return *rows; }
    // The key lights of a Komplete Kontrol keyboard.
    KeyLights& keyLights() { return *lights; }
    // Watches the MIDI inputs: when the list changes (a keyboard plugged in or out) the key lights are sent again.
    platform::MidiPortWatcher& midiInputWatcher() { return *midiDevices; }

    // Notes ----------------------------------------------------------------------------------------------------
    // Notes and controllers from the editor and the keys strip to the audio thread; dropped when the queue is full.
    bool queueNoteOn(int note, int velocity) { return notes.queueNoteOn(note, velocity); }
    bool queueNoteOff(int note) { return notes.queueNoteOff(note); }
    bool queueController(int controller, int value) { return notes.queueController(controller, value); }
    // A note was played (counted modulo 128); the keys strip reads the counts.
    void notePlayed(int note) { renderer->noteCounts[(size_t)(((note % 128) + 128) % 128)].fetch_add(1); }
    int32_t playedCount(int note) const { return renderer->noteCounts[(size_t)(((note % 128) + 128) % 128)].load(); }
    // The name of a MIDI note in the current map; empty when none.
    juce::String noteName(int note) const;
    // For every note of the applied map, the key-assign kind of the trigger it plays; 0 for notes that play nothing.
    std::array<int, 128> noteKinds() const;
    // Pushes the applied note map to the engine, the note names and the map notice.
    void applyNoteMap() { noteMaps.refresh(); }

    // Automation ---------------------------------------------------------------------------------------------
    void resolveAutomation();
    // Assigns a target to a slot (-1 only unassigns) as one undo step "Automation"; false when refused.
    bool assignAutomation(const juce::String& target, int slot);
    juce::String automationSlotName(int slot) const { return automation->slotName(slot); }
    int automationSlotFor(const juce::String& target) const { return automation->slotFor(target); }
    int automationParameterIndex(int slot) const;
    // The host index of the host parameter that stands for a parameter; -1 when none does.
    int hostParameterIndexOf(const juce::RangedAudioParameter& parameter) const;
    void controlGesture(const juce::String& target, bool dragging) { automation->controlGesture(target, dragging); }
    // While set, blocks apply no automation slot to the engine and every slot's value is applied again once it is
    // cleared. Nothing in the program sets it; any thread may.
    std::atomic<bool> automationSuspended{false};

    // Tweaks and velocity curves -------------------------------------------------------------------------------
    Tweaks& tweakSettings() { return *tweaks; }
    // Trims, curve choices and microphone level, polarity and delay into the current kit's engine.
    void applyTweaks();
    // The tick's step for the curve host parameters: a gesture on "Global Curve" sets every piece's amount, one on
    // the pedal curve switches the pedal curve on.
    void syncCurveParameters();
    // Older return sizes kept among the trims go to the size of each return's first reverb insert.
    void applyReturnSizes(const std::map<int, float>& sizes);
    // The hi-hat pedal curve and the global curve back to their defaults, the pedal curve switched off.
    void resetCurves();

    // What the kit surface writes and reports ------------------------------------------------------------------
    // The note map the user chose, remembered as the default for new sessions too.
    void chooseNoteMap(const juce::String& mapText, const juce::String& name, bool isUserMap);
    // A user map's file changed and the map in effect follows it: the defaults for new sessions reach the
    // configuration file before this returns, and onMapChoiceKept is called.
    void keepMapChoice();
    // Called on the message thread by keepMapChoice: a host that keeps the session itself (the standalone program)
    // writes it now, so that a crash cannot leave the session naming an older map than the map files hold.
    std::function<void()> onMapChoiceKept;
    void setHihatController(int controller);
    void setControllerInversion(bool inverted);
    // The routing text, one undo step "Routing preset"; nothing while the mixer applies its own routing.
    void setRouting(const juce::String& text);
    void setUserSamples(const juce::String& text) { state->userSamples.set(text, "User sample"); }
    std::atomic<bool> routingGuard{false};
    // A piece variant could not be loaded: logged and reported.
    void variantFailed(const juce::String& key, const juce::String& error);

    // Sample locations and the kit list -------------------------------------------------------------------------
    // Learned sample locations from kit loading (any thread).
    void addLearnedLocation(const juce::String& store, const juce::String& folder);
    // The sample folders and remembered locations that kit loading searches, from "sampleFolders" and
    // "sampleLocations"; rebuilt whenever either changes.
    void applySampleFolders();
    const sampler::SampleLocator& sampleLocator() const { return locator; }
    // The user chose where the missing samples of the last kit are; false when they are not there.
    bool locateSamples(const juce::String& path);
    void updateKitFolders();
    KitList& installedKits() { return kitList; }
    juce::String currentKitTitle();
    // The bytes the sample pools of the kit that plays and of the other kit held ready hold; a pool both share
    // counts once. Message thread.
    std::uint64_t sampleMemoryBytes() const;

    // Presets --------------------------------------------------------------------------------------------------
    PresetManager& presetManager() { return *presets; }
    // The presets by kit that the background index task built at construction (waits for it the first time).
    const PresetsByKit& presetsByKit();
    // Older preset bodies and sessions: legacy per-piece parameters move into "tweaks" and "mixLegacy"; older
    // sessions also get the bypass switch as a parameter.
    void migratePreset(int storedVersion, juce::ValueTree& body);
    void migrateSession(int storedVersion, juce::ValueTree& session);

    // Parts, for the editor and the product layer --------------------------------------------------------------
    PluginState& pluginState() { return *state; }
    MessageCenter& messageCenter() { return *messages; }
    DiagLog& diagnostics() { return *diagLog; }
    TickProbe& tickProbe() { return *probe; }
    const HostParameterLayout& parameters() const { return layout; }
    ParamSet& mainParameterSet() { return *mainSet; }
    ParamSet& storeParameterSet() { return *storeSet; }
    AutomationSlots& automationSlots() { return *automation; }
    // The stop record the render path fills: count, reason, position and the stopped flag.
    BlockRenderer::DropoutWatch& stopState() { return renderer->dropouts; }
    // The user asked to play again (or switched stops off).
    void clearStops();
    BlockRenderer& blockRenderer() { return *renderer; }
    mixer::MixerHost& mixerHost() { return *mixer; }
    InsertHost& insertHost() { return *inserts; }
    AssetStore& assetStore() { return assets; }
    // Rewrites the "embeddedAssets" field with the stored assets the insert chains refer to, when that set changed.
    void syncEmbeddedAssets();
    // Merges the assets of an "embeddedAssets" text the store has not seen into it, and tells the user of any that
    // are damaged; true when the text was new.
    bool takeArrivedAssets();
    // "Master" and the output names, for the routing menus; published by every tick.
    const juce::StringArray& outputTargets() const { return outputTargetNames; }
    // The standalone program's audio device: the bus and return choices take the names of its channels, and the
    // routing menus offer only the pairs and single outputs it has (the master only its main pair).
    void deviceOutputsChanged(const juce::StringArray& channelNames) override;
    const DrumProduct& product() const { return productCopy; }
    const juce::String& cacheFolder() const { return cacheFolderPath; }
    int playQualityMirror() const { return playQuality.load(); }
    int bounceQualityMirror() const { return bounceQuality.load(); }
    int hihatControllerMirror() const { return hihatController.load(); }
    bool invertControllerMirror() const { return invertController.load(); }
    KitHost& kits() { return *kitHost; }
    KitSurface& kitSurface() { return *surface; }
    const KitSurface& kitSurface() const { return *surface; }
    int instanceNumber() const { return probe->getInstance(); }

    // The kit page's skins: the two most recently requested skin-cache entries stay alive between editor openings
    // (held without naming their type, which the skin layer owns), and the last UI text the editor wrote to
    // "skinVars", to tell its own writes from texts that came from a project, a preset or an undo step.
    void keepRecentSkins(std::shared_ptr<const void> entry);
    const std::vector<std::shared_ptr<const void>>& recentSkins() const { return recentSkinEntries; }
    juce::String lastUiText;

protected:
    // Milliseconds on the high-resolution counter; tests replace it.
    double nowMs() const override;

private:
    // The product's stereo and mono output counts clamped to what a host can take, as the product may ask for
    // anything: stereo 1 to 64, mono 0 to 64 less the stereo count.
    static std::pair<int, int> outputCounts(const DrumProduct& product);
    void timerCallback() override;
    void installFieldHandlers();
    void applyQualities();
    void applyLearnedMidi();
    void mergeLearnedLocations();
    void updateLearnCapture();
    // What the mixer and the automation see of the kit that plays: nothing until a kit is loaded.
    mixer::MixerKit currentMixerKit() const;
    const KitModel* currentKitModel() const { return currentMixerKit().model; }
    void publishOutputTargets();
    void connectKitSurface();
    void connectInserts();
    void connectRows();
    void connectTweaks();
    // Construction's preset steps: factory group, extras and sections, the index task and the start-up preset.
    void connectPresets();

    // The block renderer's view of the processor base (audio thread).
    fx::ProcessContext blockChanges() override;
    bool changesStillCurrent(const fx::ProcessContext& event) override;
    void acceptChanges(const fx::ProcessContext&) override { blockAccepted = true; }
    void changesTaken() override { blockTaken = true; }
    bool gapDetected() override { return ProcessorBase::gapDetected(); }
    bool nonRealtime() override { return isNonRealtime(); }
    int latencySamples() override { return getLatencySamples(); }
    juce::AudioPlayHead* playHead() override { return getPlayHead(); }
    int outputBusStart(int bus, int channels) override;
    void pushRelays() noexcept override;
    void pushAutomation(LoadedKit& kit) noexcept override;
    double nowSeconds() override { return juce::Time::getMillisecondCounterHiRes() * 0.001; }
    void log(const juce::String& text);

    // The destructor takes the parts down in its own order (see there); what is left goes backwards from here.
    HostThread hostThread{*this}; // before every part that announces changes to the host, after all of them
    std::unique_ptr<ParameterStore> parameterStore;
    std::unique_ptr<ParamSet> mainSet, storeSet;
    std::vector<std::shared_ptr<const void>> recentSkinEntries;
    juce::StringArray outputTargetNames;
    bool outputTargetsPublished = false;
    std::optional<juce::StringArray> deviceChannelNames; // none until an audio device named its outputs
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::future<PresetsByKit> presetIndex; // the background preset index task
    std::optional<PresetsByKit> presetIndexResult;
    DrumProduct productCopy;
    Learned learned;
    std::unique_ptr<KitHost> kitHost;
    KitList kitList;
    std::unique_ptr<KitSurface> surface;
    NoteMapRefresh noteMaps;
    int resolvedSwaps = -1; // the kit host's swap count the automation was resolved for
    int32_t lastLoggedStops = 0;
    std::atomic<int> playQuality{1}, bounceQuality{3};
    std::unique_ptr<PluginState> state;
    std::unique_ptr<StateChanges> changes;
    std::unique_ptr<mixer::MixerHost> mixer;
    std::unique_ptr<Tweaks> tweaks;
    AssetStore assets;
    std::unique_ptr<InsertHost> inserts;
    std::shared_ptr<HidBus> keyboardBus;
    std::unique_ptr<KeyLights> lights;
    platform::MidiPortWatcher::InputList midiInputList;
    std::unique_ptr<platform::MidiPortWatcher> midiDevices;
    std::unique_ptr<PresetManager> presets;
    std::unique_ptr<MessageCenter> messages;
    std::unique_ptr<DiagLog> diagLog;
    int skippedNames = 0; // the listener that logs names the folder listings skip
    std::unique_ptr<TickProbe> probe;
    HostParameterLayout layout;
    float rememberedGlobalCurve = 0.0f, rememberedPedalCurve = 0.0f;
    std::unique_ptr<AutomationSlots> automation;
    std::unique_ptr<HostParameters> hostParameters;
    int masterRelay = -1;
    HostControls hostControls; // what the mixer's tick pass drives
    GestureWatch globalCurveWatch, pedalCurveWatch;
    std::atomic<int> hihatController{4};
    std::atomic<bool> invertController{false};
    NoteQueues notes;
    std::unique_ptr<BlockRenderer> renderer;
    std::unique_ptr<KitSession> session; // outlives the kit host, which it no longer hears from by then
    std::unique_ptr<NoteRows> rows;
    std::unique_ptr<GrooveSession> grooves; // outlives the block renderer, which may still play a groove until then
    juce::MidiBuffer blockMidi;             // host events and queued notes of one block; sized in prepare
    bool blockAccepted = false, blockTaken = false;
    juce::String cacheFolderPath;
    sampler::SampleLocator locator;
    std::optional<std::pair<juce::String, juce::String>> titleCache; // kit path and its title
    std::unique_ptr<KitPresets> presetsOfKits; // the kit host asks it for start records until the host is gone
};
} // namespace halvek::drums
