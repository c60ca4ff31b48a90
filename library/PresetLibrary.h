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

// The folder a preset is shown under in menus: a user preset's folder, a factory preset's folder without its group.
juce::String presetMenuFolder(const PresetInfo& info);
// The stored name when the entry has one, else the last path component.
juce::String presetDisplayName(const PresetInfo& info);
// A factory title is a kit's start preset when it equals it or ends with " - " and the start preset.
bool titleMatchesStartPreset(const juce::String& title, const juce::String& startPreset);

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
