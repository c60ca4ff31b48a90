#pragma once

#include "kits/DrumMap.h"
#include "platform/Notice.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvek::drums
{
class KitHostAccess;
class LiveKit;

// The drum (note) maps of the live kit: the kit's own mappings, the user's map files, the map in effect and
// note assignments. It keeps nothing persistent: the applied map text, the chosen map and the hi-hat
// settings live in state fields that the processor connects to the hooks below, and every change of the
// applied text reaches the engine through that field's observer.
// Thread contract: message thread only, except the learn switch, which the audio thread reads.
class DrumMaps
{
public:
    explicit DrumMaps(const KitHostAccess& host);

    // ---- Hooks filled by the processor; an empty hook does nothing and reads as empty.
    std::function<juce::String()> text; // the applied map text ("noteMap")
    // Triggers whose empty entries are filled from the chosen kit mapping.
    std::vector<std::string> fillList;
    std::function<void(const juce::String& text, const juce::String& name, bool isUser)> setMap;
    std::function<void(int)> setHihatCC;
    std::function<juce::String()> mapName;
    std::function<bool()> mapUser;
    std::function<int()> hihatCC;
    std::function<bool()> invertCC;
    std::function<void(bool)> setInvertCC;
    // Raises a map notice (see mapNotice).
    std::function<void(const juce::String& title, const juce::String& text)> report;
    // Decides whether and when a switch of the map runs (after a confirmation, say); unset, it runs at once.
    // Hears that a user map's file was written, renamed or moved away and the map in effect follows it: the choice
    // is to be kept at once, so that a crash right after cannot start the next session with the previous map.
    std::function<void()> mapFileChanged;
    std::function<void(std::function<void()> action)> guard;

    // Set by the learn actions; while set, the render block passes note-ons and controllers to the learn queue.
    std::atomic<bool> learning{false};
    // The user map folder; maps are its N + ".hmap" files.
    juce::File userFolder;

    // What the next learned message is for: a note slot of a trigger, or the hi-hat controller.
    struct LearnTarget
    {
        juce::String triggerId; // empty when no note is being learned
        int slot = 0;
        bool controller = false;
    };
    LearnTarget learnTarget;

    // ---- Names and maps
    juce::String currentName();
    // True when the map in effect is a user map file that exists.
    bool currentKind();
    juce::String defaultMapName() const;
    // The kit's mapping names, "Tavu Drums" first, then the others in kit order.
    std::vector<juce::String> kitMapNames() const;
    std::optional<DrumMap> kitMap(const juce::String& name) const;
    // The user map file of a name: a legal file name inside the user folder, never outside it. An older
    // ".tavumap" file of that name moves to ".hmap" when no ".hmap" file exists. Empty without a folder.
    juce::File fileFor(const juce::String& name) const;
    // Names of the user map files, byte-sorted; older ".tavumap" files are moved to ".hmap" first.
    std::vector<juce::String> userMapFiles() const;
    // The map in effect as a whole map; a user file is re-read only when it, its time or the kit changes.
    std::optional<DrumMap> currentMap();
    // The assignment in effect, one row per trigger of the live kit.
    std::vector<MapRow> pieceNotes() const;
    std::array<int, 2> noteForPiece(const juce::String& triggerId) const;
    static juce::String mapDisplayName(const juce::String& name);

    // ---- Changes
    // Gives a trigger's slot (0 or 1) a note, taking the note from every other slot; negative or above 127
    // clears the slot. One write of the applied map.
    void assignNote(const juce::String& triggerId, int slot, int note);
    void select(const juce::String& name);
    // Hands a map switch to the guard when there is one, else runs it now.
    void whenAllowed(std::function<void()> action);
    void apply(const DrumMap& map, const juce::String& name, bool isUser);
    void notifyChanged(const std::vector<MapRow>& rows, const juce::String& name, bool isUser);
    // Whether the assignment in effect differs from the chosen map (also its hi-hat settings). The answer is kept
    // until the map, its settings, the kit or the user file's facts change, or a map file is saved: asked at every
    // tick, it reads no file.
    bool isModified();
    // The processor's drain of its learn queue: the first note or controller that arrives while a target is
    // set is assigned; true when it was taken.
    bool learnNote(int note);
    bool learnController(int controller);

    // ---- Files
    std::optional<DrumMap> readMapFile(const juce::File& file) const;
    std::optional<DrumMap> importNka(const juce::File& file) const;
    // Writes the assignment in effect as a "halvek-drum-map" file under a name; false when it failed.
    bool saveMapFile(const juce::File& file, const juce::String& name) const;

    // ---- User maps (message thread): a user map exists exactly as long as its file in the user folder.
    // Writes the map in effect back to the file of the current user map; false for a kit map or a failed write.
    bool saveCurrent();
    // Writes the map in effect as the user map of a name (trimmed) and makes it current; a user map whose name
    // differs only in letter case is replaced. False, changing nothing, when the write fails.
    bool saveUserMap(const juce::String& name);
    // Gives the current user map's file the name (trimmed): the file takes the new name, the session names it,
    // and only then does the old name go, so a kill at any point leaves the map under one name or both and the
    // session on one of them. False, keeping the old file, for a kit map, a failed step (told through the report
    // hook, with the reason) or a name whose file is another map's.
    bool renameCurrent(const juce::String& newName);
    // Moves the current user map's file to the trash and selects the kit's default map; a failure reaches the
    // report hook with its reason.
    bool deleteCurrent();
    // Clears what an interrupted save left in the user folder and brings back the map an older version's rename
    // left in its own file (".renaming.hmap"), under the name saved in it or a free name made from it. Run when
    // the folder is set and at every listing.
    void recoverUserFolder() const;
    // The problem with a proposed map name, or an empty text. keepCurrent accepts the current name in any case.
    juce::String validateName(const juce::String& proposed, bool keepCurrent);
    // Whether a name equals one of the kit's map names, ignoring letter case.
    bool isKitMapName(const juce::String& name) const;
    // Reads a map file (a drum map or an array file) and saves it as a new user map under a free name made
    // from its own; failures and skipped entries reach the report hook. True when the new map was saved.
    bool importMap(const juce::String& path);

    // The applied text with the fill-list triggers that it leaves empty filled from the chosen kit mapping.
    juce::String effectiveText() const;
    // {note, trigger name} of the assignment in effect, sorted by note; the first trigger of a note names it.
    std::vector<std::pair<int, juce::String>> noteNames() const;

    // The notice a map message becomes: severity 1, once per processor, id "map-" + a hash of title and text.
    static Notice mapNotice(const juce::String& title, const juce::String& text);

private:
    // The file through which older versions renamed a map, in the user folder; only ever recovered now.
    static constexpr const char* renamingFileName = ".renaming.hmap";

    const LiveKit* kit() const;
    // validateName against a list of user map names read once.
    juce::String nameProblem(const juce::String& proposed, bool keepCurrent,
                             const std::vector<juce::String>& userNames);

    // The user map file of a name without touching the disk; empty as for fileFor.
    juce::File mapFileOf(const juce::String& name) const;
    // What isModified's answer depends on.
    juce::String modifiedKey() const;

    const KitHostAccess& host;
    // Cleared by a save: a file rewritten within the same millisecond keeps its time.
    mutable juce::String cacheKey;
    std::optional<DrumMap> cachedMap;
    mutable std::optional<std::pair<juce::String, bool>> modifiedAnswer;
};
} // namespace halvek::drums
