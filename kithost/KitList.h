#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace halvek::drums
{
// One kit of the kit list.
struct KitEntry
{
    juce::String name;       // from the kit's header
    juce::String path;       // full path of the kit file or description file
    juce::String folderName; // file name of the kit folder it was found in (also for its subfolders)
    bool duplicate = false;  // an earlier entry of the list has the same name
    bool custom = false;     // a "halvek-custom-kit" description

    // The name; a duplicate adds " (" + folder name + ")".
    juce::String menuLabel() const;
};

// What the kit list needs of a kit file: its name and whether it is a custom kit. An empty name means
// "not a kit description".
struct KitHeader
{
    juce::int64 modified = 0; // ms since 1970
    juce::String name;
    bool custom = false;
};

// Parsed headers of kit files by full path, shared by every processor of the process and read again only
// when a file's time changes. Message thread only, so it has no lock.
struct KitHeaderCache
{
    std::map<juce::String, KitHeader> records;
    int reads = 0; // real reads of a header, for telling cached answers from fresh ones
};

KitHeaderCache& kitHeaderCache();

// The header of a kit description file or kit file, from the cache while the file's time is unchanged.
KitHeader readKitHeader(const juce::File& file);

// The kits of the processor's kit folders: every ".json" and ".hkit" file with a "halvek-kit" or
// "halvek-custom-kit" description, directly in a folder or in one of its direct subfolders (but not
// hidden ones, "..._skin" ones or "grooves"). Rescans only when a folder's stamps change.
// Thread contract: message thread only.
class KitList
{
public:
    // Replaces the folders (in priority order) and rescans.
    void setFolders(std::vector<juce::File> folderList);
    void rescan();
    // Per folder its modification time (ms), or -1 when it is no directory, each followed by the times of
    // its direct subfolders.
    static std::vector<juce::int64> stampsOf(const std::vector<juce::File>& folderList);
    // The entries, rescanned first when the folders changed.
    const std::vector<KitEntry>& entries();

    const std::vector<juce::File>& folders() const { return folderList; }
    const std::vector<juce::File>& missing() const { return missingList; }

private:
    std::vector<juce::File> folderList;
    std::vector<juce::File> missingList;
    std::vector<KitEntry> entryList;
    std::vector<juce::int64> stamps;
};

// The kit folder list: the library folder (the product's default kit folder when it is empty), then each
// trimmed, non-empty line of the "kitFolders" text that is not in the list yet.
std::vector<juce::File> kitFolderList(const juce::String& libraryFolder, const juce::File& defaultKitFolder,
                                      const juce::String& kitFoldersText);

// The title of a kit path: the menu label of its list entry; else a ".hkit" file's name without extension;
// else the name of the folder that holds the description.
juce::String kitTitle(const std::vector<KitEntry>& entries, const juce::String& kitPath);
} // namespace halvek::drums
