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
    bool empty = false; // a 0-byte file in the kit or product groove folder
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

inline constexpr const char* userGroovesPrefix = "User Grooves/";

// Every ".mid" file of a folder and its subfolders up to 1048576 bytes, ids relative to it with "/",
// in natural order without regard to case.
std::vector<GrooveEntry> listGrooveFolder(const std::string& folder);
// Names the links so that no real entry and no earlier link of the same folder shares a name.
std::vector<NamedGrooveLink> nameGrooveLinks(const juce::File& userFolder, const std::vector<GrooveFolderLink>& links);
GrooveList scanGrooveLibrary(const std::string& grooveFolder, const juce::File& userFolder,
                             const std::vector<GrooveFolderLink>& links);
} // namespace halvek::drums
