#pragma once

#include <juce_core/juce_core.h>

#include <set>
#include <string>
#include <vector>

// The grooves a user can pick: the kit's (or the product's) groove folder, the user's own groove folder shown as
// "User Grooves", and files or folders linked into it. Free of object state; any thread.
namespace halvek::drums
{
// A linked file or folder, shown in a folder inside "User Grooves" (empty for its top level).
struct GrooveFolderLink
{
    juce::File file;
    std::string folder;
    bool operator==(const GrooveFolderLink&) const = default;
};

struct GrooveEntry
{
    std::string id;
    bool empty = false; // a 0-byte file or member in the kit or product groove folder
};

struct NamedGrooveLink
{
    std::string name; // unique below "User Grooves"
    juce::File file;
};

struct GrooveList
{
    std::vector<GrooveEntry> entries;
    std::vector<NamedGrooveLink> links;
    std::set<std::string> missing; // ids of links whose file or folder is gone
};

// Where a groove browser was left, so that the next one built starts there: the library it showed, the name
// selected and the first row shown in each of its columns, its first scrolled column, and the tree folders the user
// opened and the roots the user closed.
struct GrooveBrowserState
{
    std::string libraryKey;
    std::vector<std::string> selected;
    std::vector<int> firstRows;
    int firstColumn = 0;
    std::set<std::string> opened, closed;
    bool operator==(const GrooveBrowserState&) const = default;
};

inline constexpr const char* userGroovesPrefix = "User Grooves/";
// Larger groove files are left out of folder listings and never copied into a session.
inline constexpr std::size_t maxGrooveBytes = 1048576;

// The grooves of one folder in natural order without regard to case: every ".mid" file of a folder and its
// subfolders up to 1048576 bytes, ids relative to it with "/" (links are followed, each real folder once, at most
// PresetLibrary::maxFolderDepth levels down and PresetLibrary::maxPresets files in all); or, for a member folder of a
// kit file
// (".../Rock.hkit/grooves"), every ".mid" member below it, whatever its size.
std::vector<GrooveEntry> listGrooveFolder(const std::string& folder);
// Names the links so that no real entry and no earlier link of the same folder shares a name.
std::vector<NamedGrooveLink> nameGrooveLinks(const juce::File& userFolder, const std::vector<GrooveFolderLink>& links);
// The path of a groove below a folder: folder + "/" + relative, where relative is a "/"-separated path that stays
// inside the folder. Empty for a path that could leave it or name it: an empty or absolute one, a drive letter,
// a backslash, a ".." or empty component, or a NUL byte.
std::string grooveChildPath(const std::string& folder, const std::string& relative);
GrooveList scanGrooveLibrary(const std::string& grooveFolder, const juce::File& userFolder,
                             const std::vector<GrooveFolderLink>& links);
} // namespace halvek::drums

namespace halvek::detail
{
// True for an existing file, and for a path naming a member that a kit file's index holds
// (".../Rock.hkit/grooves/Beat 1.mid"). Any thread.
bool fileOrKitMemberExists(const std::string& path);
} // namespace halvek::detail
