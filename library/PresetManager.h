#pragma once

#include "library/PresetFiles.h"
#include "library/PresetLibrary.h"
#include "library/PresetSpec.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace halvek
{

class State;

// What a slot was loaded from.
struct SlotPreset
{
    static constexpr int none = 0, user = 1, factory = 2, orphan = 3, byDefault = 4; // origins

    int kind = PresetId::user;
    juce::String path; // empty for none and for the default
    juce::String name; // title, user file name mapped back, or "Default"
    int origin = none;
    juce::ValueTree reference; // a preset body taken right after the preset was applied or saved
    juce::Array<juce::var> extrasValues;

    PresetId id() const { return {kind, path}; }
};

// Something an owner stores in every preset beside the fields and parameters: a child element of the body.
struct PresetExtra
{
    juce::Identifier name;
    std::function<void(juce::ValueTree&)> writer;       // fills the child in a saved preset
    std::function<void(const juce::ValueTree&)> reader; // given the child after a preset was applied; may be empty
    std::function<juce::var()> value;                   // for the modified check; may be empty
};

// A scanned user preset with what the menus and the kit index need of it.
struct CollectedPreset
{
    PresetInfo info;
    juce::String displayName;
    juce::ValueTree data; // the library index's entry for it; invalid when the index has none
};

// Per kit name: (preset name, preset id text), factory presets first.
using PresetsByKit = std::map<juce::String, std::vector<std::pair<juce::String, juce::String>>>;

// The drum processor's owner of presets: the library, loading into the active slot, the slot records and their
// "PRESETS" session section, and the start-up default. Message thread; load takes the state lock.
class PresetManager
{
public:
    PresetManager(State& state, PresetSpec spec);

    // Called after every load attempt and after the slot records were read from a session.
    std::function<void()> onChanged;
    // Called once a preset is applied, before it becomes the slot's reference: the owner fills in what the preset
    // leaves to the kit (the kit's chains where it names none).
    std::function<void()> afterLoad;
    // Given the FIELDS of a preset read for a load (the kept fields already taken out) before they are applied:
    // the owner replaces or removes the values it must not take as they stand.
    std::function<void(juce::ValueTree& fields)> adjustFields;

    const PresetSpec& presetSpec() const { return spec; }
    // The state whose active slot the presets are loaded into.
    State& presetState() const { return state; }
    PresetLibrary& presetLibrary() { return library; }
    const PresetLibrary& presetLibrary() const { return library; }

    void addExtra(PresetExtra extra);
    // The registered extras' writers fill their children of a body (the preset bar's save).
    void writeExtras(juce::ValueTree& body) const;

    // 0 loaded; else the read status (1 missing, 2 too large, 3 not a preset, 4 another product's). The kept
    // fields stay as they are whatever the preset holds for them.
    int load(const PresetId& id, const juce::Array<juce::Identifier>& keptFields = {});
    bool hasFailed(const juce::String& idText) const { return failed.contains(idText); }
    // Why the last load that failed did: the preset's path or name, ": " and the reader's message.
    const juce::String& lastLoadError() const { return loadError; }
    const SlotPreset& slotPreset(int slot) const { return slots[(size_t)slot]; }
    SlotPreset& slotPreset(int slot) { return slots[(size_t)slot]; }
    int slotCount() const { return (int)slots.size(); }
    void markDefault();
    // At construction: loads the library index's "default" preset, else resets to the factory values as one edit.
    bool applyStartupPreset();
    juce::Array<juce::var> extrasValues() const;
    // A user preset whose file is gone may have been renamed to its safe form since; follows it.
    void relocateRenamed(SlotPreset& record) const;
    static juce::String safeFileName(const juce::String& name) { return safePresetFileName(name); }

    // Preset actions on the active slot's record. Those that can fail return the message for the user, empty on
    // success; records change only after success.
    // Whether the slot's values differ from the preset as applied or saved (fields, parameters and extras).
    bool isModified() const;
    // A user preset that changed and whose file is there, or one whose file is gone.
    bool canSave() const;
    juce::String saveCurrent();
    juce::String saveAs(const juce::String& name, const juce::String& folder);
    // Renames the current user preset's file; every slot holding it follows.
    juce::String renameCurrent(const juce::String& newName);
    // Deletes the current user preset's file; the sound stays and the slot holds no preset.
    juce::String deleteCurrent();
    // Loads the current preset again, else applies its reference; false when neither worked.
    bool revertToSaved();
    // Copies a preset file into the user preset root under a free name and loads the copy. A file that does not
    // read as a preset (XML only) is never copied.
    juce::String importFile(const juce::File& file);
    // A current user preset whose file went becomes orphan, and back when the file returns; true when it changed.
    bool checkOrphan();
    // The body a save writes: the state's preset body with a child per extra.
    juce::ValueTree presetData() const;
    // Other slots holding the same user preset take the record's reference.
    void shareReference(const SlotPreset& record);
    // The file of a user record with a path; none otherwise.
    juce::File recordFile(const SlotPreset& record) const;

    // The user presets, each with its display name and the library index's data for it.
    std::vector<CollectedPreset> scanUserPresets();

    // "library.xml" of the data folder, read again when its time or size changed. The program never writes it.
    // A file the XML reader refuses gives an empty index and its message in libraryIndexError.
    void reloadLibraryIndex();
    const juce::String& libraryIndexError() const { return libraryError; }
    const juce::ValueTree& libraryIndex() const { return libraryTree; }
    // The library index's entry whose "id" is the preset id text; invalid when none.
    juce::ValueTree libraryEntry(const PresetId& id) const;

private:
    // Writes the slot's preset data to the file; on success the active record becomes the user preset that
    // `saved` names (kind, path, name) with a fresh reference, shared with other slots holding it.
    juce::String writeActive(const juce::File& file, const SlotPreset& saved);
    void writeSection(juce::ValueTree& section) const;
    void readSection(const juce::ValueTree& section);

    State& state;
    PresetSpec spec;
    PresetLibrary library;
    std::vector<SlotPreset> slots;
    std::vector<PresetExtra> extras;
    juce::StringArray failed;
    juce::String loadError;
    juce::ValueTree libraryTree{"HALVEK_LIBRARY"};
    int64_t libraryTime = -1, librarySize = -1;
    juce::String libraryError;
};

// The sentence for the user for a failed load's status: 1 "The preset file no longer exists.", 2 too large,
// 4 another product's, any other "The file is not a valid preset."; empty for 0.
juce::String presetLoadMessage(int status);

// The preset index by kit: factory presets (kit = the entry's sub-folder) then the collected user presets (kit =
// the "kit" of its library data when it has one, else the first component of its menu folder; presets at the root
// belong to no kit and are left out). Any thread.
PresetsByKit indexPresetsByKit(const std::vector<PresetLibrary::FactoryGroup>& factory,
                               const std::vector<CollectedPreset>& user);

} // namespace halvek

namespace halvek::drums
{

// How a product lets presets and kits meet: which presets may load for a kit, and how the menus show them.
struct PresetAccess
{
    std::function<bool(const PresetInfo&)> canLoad; // set and false: refused for kit-linked loading
    std::function<bool(const PresetInfo&)> visible; // set and false: neither shown nor loaded
    juce::String kitFolder;                         // sub-folder below a kit folder that holds its presets
    bool shortFactoryNames = false;
    std::function<juce::String(const juce::String& kitName)> userFolderLabel;
    bool kitDefaults = false;

    // The kit folder name, then "/" and kitFolder when that is not empty.
    juce::String kitTarget(const juce::String& kitFolderName) const;
};

// The kit name with the nine characters file names cannot carry replaced by "_".
juce::String kitFolderName(const juce::String& kitName);

// Per kit name: (preset name, variants text) of its factory presets, in the embedded order.
using FactoryVariants = std::map<juce::String, std::vector<std::pair<juce::String, std::string>>>;

} // namespace halvek::drums
