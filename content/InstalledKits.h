#pragma once

#include "content/ContentHost.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace tavu
{
// "kitFiles": one line per kit, the name, "=" and an absolute path. Lines without "=" or with a relative path
// are ignored; name and path are trimmed; a later line of a name wins.
std::map<juce::String, juce::String> parseKitFiles(const juce::String& text);
// The writing form: name, "=" and path per entry in name order, joined by line feeds.
juce::String kitFilesText(const std::map<juce::String, juce::String>& files);

// The kit's file in a folder: the name with ".hkit" when that file exists, else the kit's source form (the
// folder named after the kit, holding the name with ".json"), whether or not it exists. None for a kit name
// that could leave the folder, and for no folder.
juce::File kitFileIn(const juce::File& folder, const juce::String& kit);

// "kitContent": one line per kit of seven tab-separated fields (name, path, size, modification time, version,
// a flag written "0", label). Lines with any other count are ignored; a later line of a name wins.
std::map<juce::String, juce::StringArray> parseContentCache(const juce::String& text);
juce::String contentCacheText(const std::map<juce::String, juce::StringArray>& lines);

// A path on a drive letter ("X:" and more) whose root folder is not there, as the exists test tells.
bool driveMissing(const juce::String& path, const std::function<bool(const juce::String& folder)>& folderExists);
// The same with the file facts as the exists test.
bool driveMissing(const juce::String& path);

// The product's record of its installed factory kits: the kit files it remembers, the content it read from them,
// the factory kit it presents, and the notices about a kit's content version. The product processor owns one and
// answers its ContentHost questions.
// Thread contract: message thread only.
class InstalledKits
{
public:
    explicit InstalledKits(ContentHost& host);

    // Forgets the memoised answers and stores the kit's file in "kitFiles"; an empty path removes the kit.
    void rememberKitFile(const juce::String& kit, const juce::String& path);
    // Takes a file named exactly like a factory kit with ".hkit" as that kit's file and chooses the focus kit.
    bool adoptKitFile(const juce::File& file);
    // Moves the factory kits found in the folders an older version left in "kitFolders" into "kitFiles", then
    // empties it, once; kit folders the user added (marked by "kitFoldersScanned") are left alone.
    void scanInstalledKits();
    // Stores what the kit's "content.json" said, keyed by kit name, in "kitContent".
    void rememberContent(const juce::String& kit, const ContentInfo& info);
    // The chosen download folder; the default kit folder is stored as empty.
    void setKitFolder(const juce::File& folder);
    // The factory kit the product presents: the chosen kit, else the one named by "kitName", else the one whose
    // file "lastKit" names; empty when none, and while "kitName" names another kit that plays.
    juce::String focusKit() const;
    // Tells the user once per kit change when the kit's content is older or newer than this program expects.
    void noticeContentState(const juce::String& kit);

private:
    bool isFile(const juce::File& file) const;

    ContentHost& host;
    juce::String noticedKit;
};
} // namespace tavu

namespace halvek::drums
{
// The kit's file remembered in "kitFiles" when that file is missing (or is a folder); empty when the file is
// there or none is remembered. Tells a kit that was installed and cannot be found from one never installed.
juce::String settingsMapLookup(PluginState& state, const juce::String& kit);
} // namespace halvek::drums
