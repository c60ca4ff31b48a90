#pragma once

#include "library/PresetSpec.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <vector>

namespace halvek
{

// A preset's identity; its text form is "factory:" or "user:" followed by the path. An empty path names nothing.
struct PresetId
{
    static constexpr int factory = 0;
    static constexpr int user = 1;

    int kind = user;
    juce::String path;

    // "factory:..." and "user:..."; any other text gives a user id with an empty path.
    static PresetId parse(const juce::String& text);
    juce::String toString() const;
    bool isEmpty() const { return path.isEmpty(); }
    bool operator==(const PresetId&) const = default;
};

// One listed preset.
struct PresetInfo
{
    int kind = PresetId::user;
    juce::String path;   // factory: group/sub-folder/title; user: relative path below "User Presets", no extension
    juce::String name;   // the title, or the file name mapped back from its safe form
    juce::String folder; // factory: group/sub-folder; user: the relative folder (empty at the root)
    juce::File file;     // user presets only

    PresetId id() const { return {kind, path}; }
};

// The name a user gave, from a file name that holds look-alike characters in place of the nine that file names
// cannot carry (the other direction is PresetManager::safeFileName).
juce::String presetNameFromFileName(const juce::String& fileName);
// The folder a preset is shown under in menus: a user preset's folder, a factory preset's folder without its group.
juce::String presetMenuFolder(const PresetInfo& info);
// The stored name when the entry has one, else the last path component.
juce::String presetDisplayName(const PresetInfo& info);
// A factory title is a kit's start preset when it equals it or ends with " - " and the start preset.
bool titleMatchesStartPreset(const juce::String& title, const juce::String& startPreset);
// A free name beside a file for its older copy: "name (older).ext", then "name (older) 2.ext" and so on.
juce::File olderCopyName(const juce::File& file);
// Renames a file or folder only when nothing of the target's name exists; false, with nothing changed, otherwise.
bool moveWithoutReplacing(const juce::File& source, const juce::File& target);
// Deletes a folder that is empty or holds nothing but a ".DS_Store" file.
void removeFolderWhenEmpty(const juce::File& folder);
// What a merge does with a file of the source whose name the target already holds as a file (or link).
using MergeClashRule = std::function<void(const juce::File& from, const juce::File& existing)>;
// Moves everything from source into target: what the target lacks is moved over whole, folders both hold are
// merged, and a file both hold goes to the rule (an empty rule leaves it in source). Source is removed when it
// ends up empty.
void mergeFolderInto(const juce::File& source, const juce::File& target, const MergeClashRule& onClash);
// The same, keeping both versions of a file that differs (the older under olderCopyName).
void mergeFolderInto(const juce::File& source, const juce::File& target);

// The factory presets and the user preset folder. Factory groups are added during construction and read-only
// afterwards; listing reads the file system on the calling thread and caches nothing. Thread contract: any thread
// lists; the warning handler is set and called on the message thread only.
class PresetLibrary
{
public:
    struct FactoryEntry
    {
        juce::String subFolder; // the kit folder the preset belongs to
        juce::String title;
        const char* text = nullptr; // the preset file's bytes; owned by the product description
        int size = 0;
    };

    struct FactoryGroup
    {
        juce::String name;
        std::vector<FactoryEntry> entries;
    };

    explicit PresetLibrary(const PresetSpec& spec);
    ~PresetLibrary();

    PresetLibrary(const PresetLibrary&) = delete;
    PresetLibrary& operator=(const PresetLibrary&) = delete;

    using WarningHandler = std::function<void(const juce::String&)>;
    // Told when a scan limit was hit: too deep a folder, or too many presets. Called on the message thread only: a
    // scan on another thread (the kit loader's) hands its warning over, and the handler in place when it arrives
    // gets it. Once the handler is replaced or cleared, the old one is never called again.
    void setWarningHandler(WarningHandler handler);
    // Gives a warning to the handler: at once on the message thread (and where no message loop exists at all),
    // otherwise posted to the message thread. A warning that arrives after the library is gone is dropped.
    void warn(const juce::String& text) const;

    // A factory preset's path: the group, the entry's sub-folder when it has one, and its title.
    static juce::String factoryPath(const juce::String& group, const FactoryEntry& entry);

    void addFactoryGroup(const juce::String& name, std::vector<FactoryEntry> entries);
    const std::vector<FactoryGroup>& factoryGroups() const { return groups; }
    // Every factory entry, then the user presets depth-first (files of a folder before its sub-folders).
    std::vector<PresetInfo> list() const;
    // The user presets alone, in list order.
    std::vector<PresetInfo> listUser() const;
    // The factory entry of a factory preset's path; null when none.
    const FactoryEntry* findFactory(const PresetInfo& info) const;

    // Scan limits.
    static constexpr int maxFolderDepth = 8;
    static constexpr int maxPresets = 10000;

private:
    // root: the user preset folder, found once per listing.
    void scanFolder(std::vector<PresetInfo>& out, const juce::File& root, const juce::String& relative, int depth,
                    int& count) const;

    struct WarningRelay;

    const PresetSpec& spec;
    std::vector<FactoryGroup> groups;
    std::shared_ptr<WarningRelay> warnings; // outlives the library while a posted warning holds it
};

} // namespace halvek
