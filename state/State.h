#pragma once

#include "state/Traits.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace juce
{
class AudioProcessorParameter;
}

namespace halvek
{

class HostThread;
class ParamSet;

namespace detail
{
class ParameterBackend;
}

// Told when many values change at once, so the audio side can fade or switch instead of clicking.
// begin and end run on the thread of the bulk edit.
class BulkEditObserver
{
public:
    virtual ~BulkEditObserver() = default;
    virtual void begin(int kind) = 0;
    virtual void end() = 0;
};

// Kinds of bulk edits; the kit and preset code use further kinds up to 7.
struct BulkKind
{
    static constexpr int sessionRead = 0;
    static constexpr int presetRead = 1;
    static constexpr int slotSwitch = 2;
    static constexpr int snapshotRestore = 4;
    static constexpr int factoryDefaults = 5;
};

enum class FactoryScope : int
{
    Session = 0, // every session field and the parameters that are per slot or in presets
    Preset = 1   // the fields and parameters that belong in presets
};

// The application configuration file behind the APPCONFIG tree. The state calls it with its lock held;
// it may take its own writer's lock inside, never the other way round.
class AppConfigLink
{
public:
    virtual ~AppConfigLink() = default;
    // Before an application value is set: wait for the file's pending write and re-read the file when
    // another writer changed it.
    virtual void beforeWrite() = 0;
    // After an application value was set: hand the APPCONFIG tree to the background writer.
    virtual void save() = 0;
};

// The typed value-tree state of the instrument: session values in GLOBAL and per-slot SLOT_FIELDS trees,
// settings in APPCONFIG, unsaved values in TRANSIENT, parameter values in per-slot PARAMS trees, and the undo
// history. Any thread may call in; every operation takes the recursive state lock. The audio thread never
// calls in: it reads atomic copies.
class State
{
public:
    // One undo or redo entry. Moved, never copied implicitly: copy() makes an explicit deep copy.
    struct Snapshot
    {
        juce::ValueTree global;
        juce::ValueTree slot;
        juce::ValueTree parameters;
        std::vector<juce::ValueTree> allSlots;          // snapshot mode 1 only
        std::vector<juce::ValueTree> allSlotParameters; // snapshot mode 1 only; invalid when never stored
        int32_t activeSlot = -1;
        int32_t initializedSlots = 0;
        juce::String name;

        Snapshot() = default;
        Snapshot(Snapshot&&) = default;
        Snapshot& operator=(Snapshot&&) = default;
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

        Snapshot copy() const;
    };

    struct FieldInfo
    {
        juce::Identifier key;
        Traits traits;
        juce::var defaultValue;
        juce::var factoryDefault;
        int32_t typeCode = 0; // 0 bool, 1 int, 2 float, 4 string
        std::function<void()> refresh;
    };

    struct Section
    {
        juce::Identifier name;
        std::function<void(juce::ValueTree&)> writer;
        std::function<void(const juce::ValueTree&)> reader;
    };

    class GestureRelay;

    State(juce::String name, int schemaVersion, int slotCount, int snapshotMode);
    virtual ~State();

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::function<void()> onAppConfigReloaded;
    std::function<void(const juce::String&)> onError;
    // A write of the application configuration file failed (after onError had the same text): the text says why.
    std::function<void(const juce::String&)> onSaveFailed;
    std::function<void(int slot)> onRestored;
    std::function<void()> onChanged;
    std::function<void(int version, juce::ValueTree&)> migrateSession;
    std::function<void(int version, juce::ValueTree&)> migratePreset;

    const juce::String& name() const { return typeName; }
    int schemaVersion() const { return schema; }
    int snapshotMode() const { return mode; }
    int slotCount() const { return (int)slotFields.size(); }
    int activeSlot() const;
    bool isSlotInitialized(int slot) const;

    // The state lock: recursive; taken before any other lock of the state's neighbours.
    std::recursive_mutex& lock() const { return mutex; }

    // The trees are shared handles; hold the state lock while reading or writing them.
    juce::ValueTree globalTree() const { return global; }
    juce::ValueTree transientTree() const { return transient; }
    juce::ValueTree appConfigTree() const { return appConfig; }
    juce::ValueTree slotFieldTree(int slot) const;
    juce::ValueTree slotParameterTree(int slot) const;
    // The tree a value of these traits lives in (the current slot's for per-slot values).
    juce::ValueTree treeFor(const Traits& traits) const;

    // Fields ---------------------------------------------------------------------------------------------
    // Appends a field record; only Field calls it. Returns the record's index.
    int declare(const juce::Identifier& key, const Traits& traits, const juce::var& defaultValue,
                const juce::var& factoryDefault, int32_t typeCode, std::function<void()> refresh);
    // A field being destroyed stops being refreshed.
    void forgetField(int index);
    std::vector<FieldInfo> fieldInfos() const;

    juce::var readProperty(const juce::Identifier& key, const Traits& traits, const juce::var& defaultValue) const;
    void writeProperty(const juce::Identifier& key, const Traits& traits, const juce::var& value);
    void resetTagged(Tag tag);

    // While quiet, no undo step is taken. Callers save the old value and put it back.
    bool isQuiet() const;
    bool setQuiet(bool quiet); // returns the old value

    // Parameters -----------------------------------------------------------------------------------------
    void attachParameters(ParamSet& set);
    // Parameter changes of the state (restores, resets, factory defaults) are announced to the host through it.
    void setHostThread(HostThread* host);
    detail::ParameterBackend* parameterBackend() const { return backend.get(); }
    // The registered traits of a parameter id, or the default parameter traits when it has none.
    Traits parameterTraits(const juce::String& id) const;
    void removeGestureRelays(const juce::String& id);
    int gestureRelayCount() const;

    // Undo history ---------------------------------------------------------------------------------------
    void takeSnapshot(Snapshot& out) const;
    void pushSnapshot(Snapshot&& snapshot, int slot);
    void pushUndo(const juce::String& label);
    void beginEdit(const juce::String& label);
    void endEdit();
    bool isEditOpen() const;
    bool matchesSnapshot(const Snapshot& snapshot) const;
    void clearUndoHistory();
    // Restores a snapshot's values: per-slot parameters go back, the others keep their current values.
    void restoreSnapshot(const Snapshot& snapshot);
    // Moves through the history of the current slot; returns the number of steps taken.
    int undo(int steps = 1);
    int redo(int steps = 1);
    // The number of entries in the undo list of the history in use (see historySlot).
    int undoPosition() const;
    // Moves to a position of the history in use: below undoPosition undoes, above it redoes that many steps;
    // a position outside 0 to undo plus redo entries does nothing.
    void moveToStep(int position);
    int undoCount(int slot) const;
    int redoCount(int slot) const;
    juce::StringArray undoNames(int slot) const; // oldest first
    juce::StringArray redoNames(int slot) const; // oldest first
    // The slot whose lists record the current changes: slot 0 in snapshot mode 1, else the active slot.
    int historySlot() const;

    // Notifications --------------------------------------------------------------------------------------
    // Tells onChanged and the change observers that the undo lists changed.
    void notifyChanged();
    // Refreshes every field in declaration order, then tells the application observers and the general
    // listeners.
    void notifyAppConfigListeners();
    void addChangeObserver(std::function<void()> observer);
    void addAppConfigObserver(std::function<void()> observer);
    void addListener(std::function<void()> listener);
    // Called after a session was read (after its sections) and after a preset was applied.
    void addAfterReadObserver(std::function<void()> observer);

    // Bulk edits -----------------------------------------------------------------------------------------
    void beginBulkEdit(int kind);
    void endBulkEdit();
    int bulkDepth() const;
    int32_t bulkGeneration() const { return bulkGen.load(); }
    // Registers an observer (or null) by atomic exchange and returns the previous one.
    BulkEditObserver* exchangeBulkObserver(BulkEditObserver* observer);

    // Sessions, slots and factory defaults ---------------------------------------------------------------
    void addSection(const juce::Identifier& name, std::function<void(juce::ValueTree&)> writer,
                    std::function<void(const juce::ValueTree&)> reader);
    juce::ValueTree makeSessionTree();
    void writeSession(juce::MemoryBlock& out);
    // False, with nothing changed and one line logged, when the bytes are not exactly one session tree of this
    // state (no more than 128 MB, the tree filling the size). On a thread other than
    // the message thread only the parameters are applied at once and the rest later on the message thread;
    // a parameter the host moves in between keeps the host's value.
    bool readSession(const void* data, int size);
    // Why the last session or preset body was refused (for a session: what about its bytes, or a JSON field's key,
    // ": " and the JSON reader's message); empty after one that was read.
    juce::String lastReadRefusal() const;
    bool applySessionParameters(const void* data, int size);
    int pendingReads() const { return pendingReadCount.load(); }
    void applyFactoryDefaults(FactoryScope scope);
    // A preset body ("<name>_PRESET"): the in-preset fields and the parameters that belong in presets (no extras).
    juce::ValueTree writePreset() const;
    // Applies a body to the active slot as one undoable edit; false, with nothing changed, when it is not this
    // state's. Calls onRestored with the active slot, then the preset observers and the after-read observers.
    bool readPreset(const juce::ValueTree& body);
    void addPresetObserver(std::function<void()> observer);
    // Makes another A/B slot the current one: the live parameters are kept in the old slot's tree and the
    // new slot's stored parameters applied; parameters that are not per slot keep their live values. A slot
    // used for the first time starts as a copy of the slot the user came from. With one shared history the
    // switch is an undo step named "Slot " and the slot's letter. Calls onRestored with the new slot.
    void selectSlot(int slot);
    // Called with (previous slot, new slot) when a slot is set up by a switch to it for the first time.
    void addSlotSwitchListener(std::function<void(int from, int to)> listener);
    // Initialises one slot with a copy of another's fields and parameters.
    void copySlot(int from, int to);

    // Application configuration --------------------------------------------------------------------------
    void setAppConfigLink(std::unique_ptr<AppConfigLink> link);
    AppConfigLink* appConfigLink() const { return appLink.get(); }

    // Brackets a bulk edit for the lifetime of the object.
    class ScopedBulkEdit
    {
    public:
        ScopedBulkEdit(State& s, int kind) : state(s) { state.beginBulkEdit(kind); }
        ~ScopedBulkEdit() { state.endBulkEdit(); }
        ScopedBulkEdit(const ScopedBulkEdit&) = delete;
        ScopedBulkEdit& operator=(const ScopedBulkEdit&) = delete;

    private:
        State& state;
    };

    // Sets the quiet flag for the lifetime of the object and then puts the old value back.
    class ScopedQuiet
    {
    public:
        explicit ScopedQuiet(State& s) : state(s), old(s.setQuiet(true)) {}
        ~ScopedQuiet() { state.setQuiet(old); }
        ScopedQuiet(const ScopedQuiet&) = delete;
        ScopedQuiet& operator=(const ScopedQuiet&) = delete;

    private:
        State& state;
        bool old;
    };

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    void watchParameters(const std::vector<juce::AudioProcessorParameter*>& params);
    void applySnapshotValues(const Snapshot& snapshot);
    // Makes a slot the current one (see selectSlot); keepLiveParameters first stores the live parameter values
    // in the old slot's tree. Called with the state lock held.
    void switchSlot(int slot, bool keepLiveParameters);
    // Writes the live values of the parameters that are not per slot into a parameters tree, so that they keep
    // their values across slot switches and undo steps.
    void carryUnslottedParameters(juce::ValueTree& params) const;
    bool sameFieldTree(const juce::ValueTree& a, const juce::ValueTree& b) const;
    // The session tree in the bytes, or an invalid tree (with the refusal noted) when they are none of this state
    // or a JSON field of it does not read.
    juce::ValueTree checkedSession(const void* data, int size);
    // The first field of values (a tree of field properties) with JSON text that the JSON reader refuses: its key,
    // ": " and the reader's message. Empty when every one reads.
    juce::String refusedJsonField(const juce::ValueTree& values) const;
    // Applies a checked session tree (a migration may change it). earlier: the parameter values an earlier step
    // of the same read left (see ParameterBackend::fromTree).
    bool applySessionNow(juce::ValueTree root,
                         const std::vector<std::pair<const juce::AudioProcessorParameter*, float>>& earlier = {});
    void applySessionParameters(const juce::ValueTree& root);
    // Every registered parameter with its current normalised value.
    std::vector<std::pair<const juce::AudioProcessorParameter*, float>> parameterValues() const;
    void endPendingRead();
    int restoreSteps(std::vector<Snapshot>& from, std::vector<Snapshot>& to, int steps);
    std::vector<Snapshot>& undoList(int slot) { return undoLists[(size_t)slot]; }
    std::vector<Snapshot>& redoList(int slot) { return redoLists[(size_t)slot]; }

    juce::String typeName;
    int schema = 0;
    int mode = 0;
    int active = 0;

    juce::ValueTree global{"GLOBAL"};
    juce::ValueTree transient{"TRANSIENT"};
    juce::ValueTree appConfig{"APPCONFIG"};
    std::vector<juce::ValueTree> slotFields;
    std::vector<juce::ValueTree> slotParams;
    std::map<juce::String, Traits> paramTraits;
    uint32_t initialized = 1;
    std::vector<Section> sections;
    std::vector<std::function<void()>> generalListeners, changeObservers, afterReadObservers, appObservers,
        presetObservers;
    std::vector<std::function<void(int, int)>> slotSwitchListeners;

    std::vector<FieldInfo> fields;
    std::map<juce::Identifier, juce::var> fieldDefaults; // key to default, for comparing trees
    std::unique_ptr<detail::ParameterBackend> backend;
    HostThread* hostThread = nullptr;
    std::vector<std::unique_ptr<GestureRelay>> relays;
    std::vector<std::vector<Snapshot>> undoLists, redoLists;
    Snapshot pendingEdit;
    bool inEdit = false;
    bool quiet = false;
    int depth = 0;
    bool bulkObserverTold = false;
    std::atomic<int32_t> bulkGen{0};
    mutable std::recursive_mutex mutex;
    std::atomic<BulkEditObserver*> bulkObserver{nullptr};
    std::atomic<int32_t> pendingReadCount{0};
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    juce::String readRefusal; // guarded by mutex
    std::unique_ptr<AppConfigLink> appLink;
};

} // namespace halvek
