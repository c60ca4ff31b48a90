#pragma once

#include "engine/NoteEvent.h"
#include "fx/Catalogue.h"
#include "kithost/KitList.h"
#include "kithost/MeterTap.h"
#include "kits/DrumMaps.h"
#include "library/GrooveLibrary.h"
#include "mixer/InsertAddress.h"
#include "mixer/InsertChains.h"
#include "mixer/MixerControlIds.h"
#include "mixer/RoutingPresets.h"
#include "mixer/Tweaks.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace juce
{
class RangedAudioParameter;
}

namespace halvek::sampler
{
struct PieceSound;
}

namespace halvek::drums::mixer
{
class MixerHost;
}

namespace halvek
{
class State;
}

namespace halvek::drums
{
class InsertHost;
class KitHostAccess;
class LiveKit;

// One row of the key-assign menu: a trigger of the live kit with the first note the map in effect gives it.
struct AssignTarget
{
    std::string triggerId;
    std::string triggerName;
    int note = -1;
    std::string pieceId; // empty when the trigger has no piece
    std::string articulation;
    // 3 hi-hat controller trigger, 1 choke (or the articulation "ChokeLong"), 2 other "Choke..." articulations,
    // 0 anything else.
    int kind = 0;
};

// One piece of the live kit as the editor lists it.
struct PieceRow
{
    struct Mic
    {
        std::string id;
        std::string name;
        bool stereo = false;
    };
    std::string id;
    std::string name;
    std::vector<Mic> mics;
    std::vector<std::string> micBuses; // bus name of each microphone as the engine routes it; "" for none
    std::string type;                  // "kick", "snare", ... "other"
};

// One trigger of the live kit as the note picker and the skin's repeaters list it.
struct TriggerEntry
{
    std::string id;
    std::string name;
    int note = -1;
    std::string pieceId; // empty when the trigger's piece is not in the kit
    std::string articulation;
    bool flag = false;
};

// One bus or return of the live kit for the skin's repeaters and routing: its name, the label shown and whether it
// is stereo (returns always are).
struct BusEntry
{
    std::string name;
    std::string label;
    bool stereo = false;
};

// One option of a skin menu, or one variant of a piece: the value handed back when chosen, the text shown and its
// tags ("category" of an insert choice, "off" of a row shown disabled, "download" of a variant not installed).
struct VariantInfo
{
    std::string value;
    std::string label;
    std::map<std::string, std::string> tags;
};

// A module that an effects menu offers: its catalogue id, display name and category label.
struct InsertChoice
{
    std::string moduleId;
    std::string name;
    std::string category;
};

// Progress of a batch of piece changes, for the loading overlay.
struct LoadStatus
{
    juce::String label;
    int done = 0;
    int total = 0;
    double megabytes = 0.0; // sample data read since the batch began
};

// The processor's facade for everything the editor, the skin view, the keys strip and the preset code ask of
// the kit side: the live kit's pieces and triggers, the drum maps, and single-piece changes (another variant,
// silence, a user's own sample) made while the kit plays. It owns no kit; it reads the kit host's live kit.
// Thread contract: message thread only; the one variant worker writes only its own job, which the message
// thread reads after the job says it is done and its thread was joined.
class KitSurface
{
public:
    using PlayNote = std::function<void(int note, int velocity)>;
    using LoadKit = std::function<void(const juce::String& path)>;

    // One queued change of a piece. variant -1 silences the piece (and is the variant of every user-sample
    // request); -2 stands for the variant the piece plays when the request is taken.
    struct VariantRequest
    {
        int piece = -1;
        int variant = -1;
        bool isUser = false;
        std::string path; // the user sample; empty removes it
        bool cancelled = false;
    };

    // One piece sound being prepared on its own worker thread.
    struct Job
    {
        int generation = -1;
        int piece = -1;
        int variant = -1;
        bool isUser = false;
        std::string userPath;
        juce::String label;
        std::vector<std::string> missing; // sample references the prepared sound holds no data for
        int units = 0;                    // sample files to read
        std::int64_t startFiles = 0;
        double startMegabytes = 0.0;
        std::thread thread;
        std::atomic<bool> done{false}; // set by the worker as its last act
        std::unique_ptr<sampler::PieceSound> result;
        std::vector<float> overview;
        std::exception_ptr error;

        Job();
        ~Job();
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
    };

    // Per piece of the live kit: the user sample asked for and the one installed, with its overview.
    struct UserSampleState
    {
        int generation = -1;
        std::vector<std::string> requested;
        std::vector<std::string> applied;
        std::vector<std::vector<float>> overview;
        std::vector<double> sampleRate;
        std::vector<int> frames;
    };

    KitSurface(KitHostAccess& host, PlayNote playNote, LoadKit loadKit);
    // Waits for a running variant worker.
    ~KitSurface();

    KitSurface(const KitSurface&) = delete;
    KitSurface& operator=(const KitSurface&) = delete;

    // ---- Processor hooks; an empty hook does nothing and reads as empty.
    std::function<juce::String()> loadingKitPath;
    std::function<void(const juce::String& folder)> removeGrooveLink;
    std::function<bool()> grooveAddsCopies;
    std::function<void(bool)> setGrooveAddsCopies;
    std::function<void()> reloadGrooveLinks;
    std::function<void()> startGroove;
    std::function<float()> hostTempo;
    std::function<bool()> hostTempoKnown;
    std::function<void(float)> setTempo;
    std::function<double(const juce::String&)> grooveInfo;
    // The groove of an id written as a MIDI file to drag into the host; none when nothing could be written.
    std::function<juce::File(const std::string& id)> grooveMidiFile;
    std::function<std::vector<KitEntry>()> kitEntries;
    std::function<void()> resetCurves;
    std::function<bool(int bus)> outputEnabled;
    std::function<void(const juce::String&)> setUserSamples;
    std::function<void(int piece)> pieceChanged;
    std::function<void()> variantsChanged;
    std::function<void(const juce::String& key, const juce::String& message)> variantFailed;
    std::function<juce::String(const juce::String&)> refreshVariants;
    std::function<int(int trigger)> resolveTrigger;
    std::function<void(int note)> countPlayedNote;

    // A hint that a highlighted popup-menu row left for the editor's footer, and whether it still holds (unset:
    // it does not).
    juce::String menuHint;
    std::function<bool()> menuHintValid;

    // A short text the header shows with the kit's name; the product puts the kit's content version there.
    juce::String kitLabel;
    // Short recordings of a piece's variants, offered by the product; empty hooks mean no previews.
    struct PreviewHooks
    {
        std::function<bool(const juce::String& piece, const juce::String& variant)> has;
        std::function<void(const juce::String& piece, const juce::String& variant)> play;
        std::function<bool()> playing;
        // "Playing " and the variant's label while a menu row's preview plays.
        juce::String status;
    };
    PreviewHooks previewHooks;
    // Id lists of the product, kept for the skin view: the groups that may share one output, the routing order of
    // the multi-out presets, and the targets counted as stereo when the kit lacks them.
    std::vector<std::vector<std::string>> linkedIds;
    std::vector<std::string> channelIds;
    std::vector<std::string> sparseIds;

    // The user's stored routings, set up by the processor over its "outputs" and "defaultOutputs" fields.
    RoutingPresets routingPresets;
    // The host may switch output buses off (only the Audio Unit format does); multi-out presets then check them.
    bool hostMayDisableOutputs = false;
    // The standalone program's audio device named the outputs: the master offers only the pairs in use.
    bool deviceOutputs = false;
    // Stereo and mono outputs of the mixer's output table; 16 and 0 while it has none.
    std::pair<int, int> outputCounts() const;
    // Variants of a piece of the live kit in kit order (id, label, tags); one not installed is tagged "download"
    // unless every variant is installed. Empty without a live kit or such a piece.
    std::vector<VariantInfo> variants(const std::string& pieceId) const;
    // Set by the processor once a kit has loaded: whether every variant is installed, else the installed ids per
    // piece (a piece without a list counts as complete).
    bool allVariantsInstalled = true;
    std::map<std::string, std::set<std::string>> installedVariants;
    // Fetches the rest of the kit; a download row of a variant menu calls it. Unset: nothing.
    std::function<void()> downloadVariants;

    // The routing as the skin view reads and writes it: the "outputs" text, its read, its write under the
    // undo step "Routing preset", and the write of "defaultOutputs". Filled by the processor.
    struct Outputs
    {
        juce::String text;
        std::function<juce::String()> read;
        std::function<void(const juce::String&)> write;
        std::function<void(const juce::String&)> writeDefault;
    };
    Outputs outputs;

    // Starts a worker thread; replaceable so that a refused start can be shown.
    std::function<std::thread(std::function<void()>)> launch;

    // ---- Grooves
    using GrooveLink = GrooveFolderLink;

    // The groove list scanned off the message thread: one scan at a time, its result kept for the key it was
    // asked for. Jobs hold it by shared pointer, so a scan may outlive the kit surface.
    // Thread contract: ask and take on the message thread; the scan job on the background pool; the mutex
    // guards everything.
    class GrooveScan : public std::enable_shared_from_this<GrooveScan>
    {
    public:
        // Starts a scan unless one runs or the same one was asked for less than a second ago.
        void ask(const std::string& folder, int kitGeneration, std::int64_t stamp, const juce::File& userFolder,
                 std::vector<GrooveLink> links);
        // The finished scan for exactly this key, once.
        std::optional<GrooveList> take(const std::string& folder, int kitGeneration, std::int64_t stamp);
        // Where the scan runs; the process's background pool unless replaced.
        std::function<void(std::function<void()>)> post;
        // Milliseconds; tests replace it.
        std::function<double()> nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
        bool isBusy() const;

    private:
        struct Key
        {
            std::string folder;
            int kitGeneration = 0;
            std::int64_t stamp = 0;
            bool operator==(const Key&) const = default;
        };
        mutable std::mutex mutex;
        bool busy = false;
        std::optional<Key> lastRequest;
        double lastRequestMs = 0.0;
        std::optional<std::pair<Key, GrooveList>> result;
    };
    const std::shared_ptr<GrooveScan> grooveScan = std::make_shared<GrooveScan>();

    // The folder of the user's own grooves; ids under "User Grooves/" name files in it.
    juce::File userGroovesFolder;
    // The product's own groove folder, used by kits without grooves of their own; with the preference set it
    // wins over every kit's grooves while it exists. Set once by the drum processor's constructor.
    juce::File productGroovesFolder;
    bool preferProductGrooves = false;
    void setProductGroovesFolder(juce::File folder, bool prefer);
    // Files and folders linked into "User Grooves", from the "grooveLinks" setting.
    std::vector<GrooveLink> grooveLinks;
    // Replaces the links; the list is scanned again only when they differ.
    void setGrooveLinks(std::vector<GrooveLink> links);
    // The grooves to offer: scanned at once where the thread may block, else asked of the background scan
    // (the previous list answers meanwhile).
    const std::vector<GrooveEntry>& grooves();
    const GrooveList& grooveLibrary() const { return grooveList; }
    // Whether the listed groove of that id is an empty file.
    bool isEmptyGroove(const std::string& id) const;
    // The loaded groove as the groove loader left it: its id, its name, and whether it plays from the copy saved
    // with the session because its file is gone.
    std::string currentGroove, grooveName;
    bool grooveMissing = false;
    // Grows whenever the list of grooves to show may have changed.
    int grooveListGeneration = 0;
    // Grows whenever the list grooves() answers is replaced or extended, also by a scan that finishes later.
    int grooveListRevision() const { return listRevision; }
    // Loads the groove of a library path, as the user's choice; unset: nothing.
    std::function<void(const juce::String& id)> chooseGroove;
    // Where the last groove browser was left; the next one built starts there.
    std::optional<GrooveBrowserState> grooveBrowserState;
    // Grows when the processor switched groove play off because no groove is loaded; the groove controls follow.
    int grooveChangeCounter = 0;
    // The groove folder of the live kit: the preferred product folder, a kit file's "grooves" members, the
    // "grooves" folder beside a description, else the product folder; empty without a live kit or any folder.
    std::string grooveFolder() const;
    // The full path of a groove id; empty when it names no file or would lead outside its folder.
    std::string groovePath(const std::string& id) const;

    // ---- Queries
    DrumMaps& drumMaps() { return maps; }
    std::vector<PieceRow> pieces() const;
    std::vector<AssignTarget> assignTargets() const;
    // The triggers the live kit's default map gives a note, by name; empty without a kit or maps.
    std::vector<TriggerEntry> triggers() const;
    std::vector<BusEntry> buses() const;
    std::vector<BusEntry> returns() const;
    // Ends a MIDI learn in progress: no target, and the audio thread's learn switch off.
    void cancelLearn();

    // ---- The kit page's kit
    // The skin.json of a kit path, or empty. On the message thread the disk lookup runs on the background pool and
    // a later call answers; on other threads it runs at once. Answers are kept per kit path and its file facts.
    static std::string skinPathFor(const std::string& kitPath);
    // The kit being loaded, or empty when none is or it is the live kit.
    std::string pendingKitPath() const;
    // The pending kit, else the live kit's path, else empty.
    std::string shownKitPath() const;
    // A kit is live and no other one is pending.
    bool isKitLive() const;
    // A kit is live and another one is pending.
    bool isSwitchingKit() const;
    juce::String loadedKitName() const;
    std::optional<KitEntry> findKit(const juce::String& name) const;
    std::optional<LoadStatus> loadStatus();
    // The id of the variant a piece plays now; empty without a live kit, such a piece or a variant.
    std::string currentVariantId(const std::string& pieceId);
    // The id of the variant a piece shows: the newest request still waiting for it, else the one loading for it
    // (for the live kit, not failed), else the one it plays; empty without a live kit or such a piece.
    std::string currentVariant(const std::string& pieceId);
    // Whether the variant a piece has chosen (else shows) is not installed, while the kit offers downloads and not
    // all of it is installed; false for no variant and for a piece the installed list does not know.
    bool variantMissing(const std::string& pieceId);
    // Whether the engine still reads samples of the piece's sound in the background. A piece found complete is not
    // walked again until the kit is swapped.
    bool pieceLoading(const std::string& pieceId);
    // The index of a piece of kind "user" in the live kit; -1 for any other id or without a live kit.
    int userPieceIndex(const std::string& pieceId) const;
    // The sample rate of a user piece's sample; 0 when it has none.
    double userSampleRate(const std::string& pieceId);
    // Set by the processor: the live kit offers its variants for download (the installed lists then count).
    bool offersVariantDownloads = false;
    // The "variants" text of the choices made by id for the live kit: "piece=variant" lines in piece-id order.
    juce::String variantsText();
    // A "variants" text in canonical form: one "piece=variant" line per piece of the live kit, in kit order,
    // naming the choice made for it, the text's own choice when it names what the piece plays, else what the
    // piece plays. Empty without a live kit.
    juce::String normalisedVariants(const juce::String& text);
    const UserSampleState& userSamples();
    // The content revision: grows whenever a variant or user-sample load finishes and when a user sample is cleared.
    int soundChanges() const { return changes; }
    // A new level meter of a named engine point, bound at once and again after every kit swap.
    std::unique_ptr<MeterTap> meter(std::string name);
    // The number of live meter taps; the engine settings push reads it as the number of meter watchers.
    std::atomic<int> meterTapCount{0};
    // Grows with every swap of the live kit.
    int kitGeneration() const;
    // The ids of the pieces whose triggers also play the piece (its own triggers' pieces included); empty without a
    // live kit.
    std::set<std::string> piecesPlayingWith(const std::string& pieceId) const;

    // ---- Played hits
    // One hit the engine played, as the kit page sees it: the event (its name views cleared, since the engine
    // they point into may go) with the piece's id and the articulation's id in the piece's current variant.
    struct Hit
    {
        sampler::NoteEvent event;
        std::string piece;
        std::string articulation; // empty when unknown
    };
    static constexpr std::size_t maxHits = 512;
    // Moves the hits the live engine played into the hit queue, which keeps the newest `maxHits`.
    void poll();
    const std::deque<Hit>& hits() const { return hitQueue; }
    // How many hits left the front of the queue unread: the absolute index of its first hit.
    std::int64_t droppedHits() const { return hitsDropped; }
    // The absolute index of the next hit the kit page takes; one page consumes hits.
    std::int64_t hitConsumer = 0;

    void playNote(int note, int velocity) const;
    void loadKit(const juce::String& path) const;
    // dB added to a return's volume where it is shown as text (the loaded kit's options); replaced as a whole.
    void setReturnReadOffsets(std::map<std::string, float> offsets) { readOffsets = std::move(offsets); }
    const std::map<std::string, float>& returnReadOffsets() const { return readOffsets; }

    // ---- Control values by id: mixer controls, insert parameters and tweaks. Ids of no known form read as 0 and
    // write nothing; out-of-range values are clamped.
    mixer::MixerHost* mixerHost = nullptr;
    Tweaks* tweaks = nullptr;
    // The name of a control as an automation target; the undo step of a mixer value set by id.
    std::function<juce::String(const juce::String& id)> automationTargetName;
    // What the kit page's automation menu asks of the processor; any hook may be unset (without `assign` there is
    // no menu).
    struct AutomationHooks
    {
        std::function<int(const juce::String& address)> slotOf;            // the lowest slot bound to it; -1 for none
        std::function<juce::String(int slot)> slotName;                    // empty for a free slot
        std::function<void(const juce::String& address, int slot)> assign; // one undo step; slot -1 only unbinds
        std::function<int(const juce::RangedAudioParameter& parameter)> hostIndexOfParameter; // -1 for none
        std::function<void(const juce::String& address, bool starting)> gesture;
        std::function<int(int slot)> hostIndexOfSlot;
    };
    AutomationHooks automationHooks;
    float controlValue(const juce::String& id);
    void setControlValue(const juce::String& id, float value);
    TweakAddress tweakAddress(const juce::String& id) const;
    // A mixer id that names something of the live kit (master links need no kit).
    std::optional<mixer::ControlId> mixerControl(const juce::String& id) const;
    // The text a mixer control shows for a value.
    juce::String mixValueText(const mixer::ControlId& control, float value) const;

    // ---- What the kit page shows of a control addressed by text (mixer controls, tweak settings, insert
    // parameters); a "return:<id>.size" alias is resolved first. Unknown addresses give no description, the range
    // 0 .. 1 and empty texts.
    std::optional<fx::ParamInfo> parameterInfo(std::string_view address) const;
    fx::ParamInfo mixParameterInfo(const mixer::ControlId& control) const;
    // The range a slider or knob spreads the control over.
    juce::NormalisableRange<double> controlRange(std::string_view address) const;
    // The short text of the control's current value, without units ("-3.3", "L25", "1.0k").
    juce::String valueText(std::string_view address);
    // The text with units ("-3.3 dB", "1000 Hz").
    juce::String valueTextWithUnit(std::string_view address);
    juce::String insertValueText(std::string_view address) const;
    juce::String insertValueTextWithUnit(std::string_view address) const;
    // What is added to an insert value before it is shown: the FET compressor's input and output read 0 at their
    // defaults.
    float insertDisplayOffset(std::string_view address) const;
    // An insert address, a tweak setting or a mixer control of the live kit.
    bool isControl(std::string_view address) const;
    // Bracket a drag: every value written in between is one undo step, named after the control's automation target
    // for a mixer control, "Edit" for a tweak and "Insert parameter" for an insert. An end without its begin does
    // nothing.
    void beginGesture(std::string_view address);
    void endGesture(std::string_view address);
    // The host parameter id of a "setting:" binding ("setting:humanize" gives "humanize"); empty for anything else.
    static juce::String settingParameter(std::string_view binding);
    // The state whose undo steps the gestures open; none: gestures only reach the automation hook.
    State* editState = nullptr;

    // ---- Piece changes
    // Completes a finished job and starts the next request. Called at every tick.
    void loadVariant();
    void applyVariants(const juce::String& text);
    bool pickVariant(const std::string& pieceId, const std::string& variantId);
    void applyUserSamples(const juce::String& text);
    void requestUserSample(int piece, const std::string& path);
    // The kit host's swap callback: drops the work for the old kit and tells the pieces that had work.
    void kitSwapped();
    // Takes the current job out of its slot without waiting: a running one is joined on the release thread.
    void finishJob();
    // Replaces the current job; a replaced job that still has a thread is joined first.
    void setVariantJob(std::unique_ptr<Job> job);

    // ---- Insert chains, through the processor's insert host (without one: empty, 0, no change)
    void setInsertHost(InsertHost* inserter) { insertHost = inserter; }
    InsertHost* inserts() const { return insertHost; }
    std::vector<Insert> insertChain(const std::string& chainKey) const;
    // The module id of an insert; empty when there is no such insert.
    std::string insertType(const std::string& chainKey, int index) const;
    // Controls address insert values as "insert:" chain "." index "." key.
    InsertParameterInfo insertParameter(const std::string& controlId) const;
    float insertValue(const std::string& controlId) const;
    void setInsertValue(const std::string& controlId, float value);
    // "return:" id ".size" names the size of the first reverb in that return's chain; other ids come back as they are.
    std::string resolveControlAlias(const std::string& controlId) const;
    // The gain reduction an insert's effect reads now, from "reduction:" chain "." index: its "gr" meter, the
    // first meter of a type the catalogue lacks; 0 for no such insert, effect or meter, or without a live kit.
    float gainReduction(const std::string& address) const;
    // Insert menu operations of the skin view.
    bool addInsert(const std::string& chainKey, int position, const std::string& type,
                   const std::map<std::string, float>& params = {});
    bool setInsertAsset(const std::string& chainKey, int index, const std::string& slot, const std::string& assetKey);
    // An effects menu's choice: a module at a position, the gap before it filled with "empty" (one step "Add
    // insert"), or replacing what is there; an empty module clears the position, and clearing the last one drops
    // the "empty" entries that end the chain. False when nothing changed.
    bool setInsert(const std::string& chainKey, int position, const std::string& moduleId,
                   const std::map<std::string, float>& params = {});
    // The modules an effects menu offers, by category (EQ, Dynamics, Colour, Amp, Space, Utility) in catalogue order.
    static std::vector<InsertChoice> insertChoices();

    // ---- Embedded assets, user samples and auditions (the kit page's element actions)
    // Reads an audio file into the insert host's asset store and binds it to an insert's asset slot. False, with
    // nothing stored and no undo step, without a host or store, for anything but a regular file of at most the
    // embedded-asset limit, for a file that cannot be read or is not audio, and when the slot refuses it.
    bool loadAsset(const std::string& node, int position, const std::string& assetKey, const juce::File& file);
    // The stored file name of the asset bound to an insert's slot; empty when none is bound or known.
    juce::String assetName(const std::string& node, int position, const std::string& assetKey) const;
    // Sets (empty path: removes) the user sample of a piece of kind "user" of the live kit by its id. The path it
    // already plays is loaded again; another changes that piece's line of the user-sample text.
    void setUserSample(const std::string& pieceId, const std::string& path);
    // The "userSamples" text for the live kit with one piece's path replaced.
    juce::String userSampleText(const std::string& pieceId, const std::string& path);
    // Queues a trigger of the live kit, found by name (else by id), to play at the velocity (clamped to 1..127).
    // False without a kit, for an unknown trigger, and when the engine refuses it (its queue of 32 is full).
    bool audition(const std::string& trigger, int velocity);
    // The engine's audition queue: a trigger index and a velocity; false when it took nothing. Set by the processor.
    std::function<bool(int trigger, int velocity)> auditionTrigger;
    // The id of the live kit's trigger with that name, else with that id; empty when it has none.
    std::string triggerIdOf(const std::string& nameOrId) const;

    // The hi-hat pedal position the engine last read (0..127); unset reads 0. The product's version text.
    std::function<int()> pedalPosition;
    juce::String productVersion;

    // ---- Adding user grooves
    // Links a file or folder into "User Grooves" below a subfolder (empty: its top level). Set by the processor.
    std::function<void(const juce::File& item, const juce::String& subfolder)> linkGroove;
    // Copies MIDI files and folders of them into the user grooves folder (or its subfolder) on the background pool,
    // each under the first free name; onDone gets what was made, on the message thread.
    void copyGrooves(std::vector<juce::File> items, std::function<void(std::vector<juce::File>)> onDone,
                     const std::string& subfolder);
    // Where copy jobs run; the process's background pool unless replaced.
    std::function<void(std::function<void()>)> postCopy;

    bool hasJob() const { return job != nullptr; }
    // Whether a job runs or a request waits for the piece (the processor's piece refresh waits for it).
    bool hasWorkFor(int piece) const;
    std::size_t queued() const { return requests.size(); }

private:
    std::vector<int>& currentVariants();
    std::map<std::string, std::string>& chosenVariants();
    void removeRequestsFor(int piece);
    void clearUserSound(LiveKit& live, int piece);
    void completeJob();
    bool startJob(LiveKit& live, const VariantRequest& request);
    int requestUnits(const VariantRequest& request);

    KitHostAccess& host;
    std::unique_ptr<Job> job;
    std::deque<std::unique_ptr<VariantRequest>> requests;
    int batchJobs = 0;
    int batchUnits = 0;
    double batchStart = 0.0; // megabytes read when the batch's first job started

    std::vector<int> variantsNow;
    std::map<std::string, float> readOffsets;
    int variantsGeneration = -1;
    std::map<std::string, std::string> chosen;
    std::string chosenFor;
    UserSampleState userState;
    int changes = 0;
    // Pieces whose installed sound was found complete, for the kit generation they were found in.
    std::set<int> completePieces;
    int completeGeneration = -1;
    std::set<MeterTap*> meterTaps;
    std::deque<Hit> hitQueue;
    std::int64_t hitsDropped = 0;
    GrooveList grooveList;
    std::string grooveListFolder;
    int grooveListKitGeneration = -1;
    std::int64_t grooveListStamp = 0;
    int listRevision = 0;

    InsertHost* insertHost = nullptr;
    // Gestures begun and not yet ended: the address and whether it opened an edit, and whether it told the
    // automation hook.
    struct OpenGesture
    {
        std::string address;
        bool edit = false;
        bool hook = false;
    };
    std::vector<OpenGesture> openGestures;

    PlayNote onPlayNote;
    LoadKit onLoadKit;
    DrumMaps maps;
};
} // namespace halvek::drums
