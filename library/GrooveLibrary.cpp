/*
 * Builds the list of grooves from a groove folder or kit file, the user's folder and the user's
 * links. A scan first gives the links names that clash neither with files in the user folder nor
 * with each other, then gathers the entries, putting a common prefix before the user's and the
 * linked ones. Folders and kit files go through one listing function, which returns ids relative
 * to its root in natural order. The remaining functions turn such a relative id back into a path
 * and test whether a path names a disk file or a kit file member.
 */
#include "library/GrooveLibrary.h"

#include "library/PresetLibrary.h"
#include "platform/FileNames.h"
#include "sampler/KitFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string_view>

namespace halvek::drums
{
namespace
{
bool isMidi(const juce::File& f)
{
    return f.getFileExtension().equalsIgnoreCase(".mid");
}

bool endsWithMid(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // tolower is undefined for negative values other than EOF, which bytes above 127 can be where
    // char is signed, hence the cast.
    for (auto& c : tail)
        c = (char)std::tolower((unsigned char)c);
    return tail == ".mid";
}

// The ".mid" members below prefix + "/" of a kit file's index; the directory reader has already checked that every
// member lies inside the file, so a member is empty only when it holds no bytes.
void listKitFileMembers(const std::string& kitFile, const std::string& prefix, std::vector<GrooveEntry>& entries)
{
    // The slash keeps the prefix "Grooves" from matching "Grooves2/a.mid". The id drops it as
    // well: "Grooves/Rock/a.mid" is listed as "Rock/a.mid".
    const auto start = prefix + "/";
    for (const auto& member : sampler::readKitFileIndex(kitFile))
        if (member.name.size() > start.size() && member.name.compare(0, start.size(), start) == 0 &&
            endsWithMid(member.name))
            entries.push_back({member.name.substr(start.size()), member.size == 0});
}

// Every ".mid" file of a folder and its subfolders up to the size limit, with its path relative to the root. A
// folder reached again through a link is passed over, and the walk ends at the preset scan's depth and count
// limits, so a crafted folder of links can neither loop nor run on.
struct FolderWalk
{
    const juce::File& root;
    std::vector<GrooveEntry>& entries;
    std::set<std::string> seen; // real paths of the folders walked
    int files = 0;

    // Links are resolved to the real path first, so two routes to one folder count as the same
    // visit. A folder whose path cannot be resolved is treated as visited and skipped.
    bool firstVisit(const juce::File& folder)
    {
        std::error_code error;
        const auto real = std::filesystem::canonical(folder.getFullPathName().toStdString(), error);
        return ! error && seen.insert(real.string()).second;
    }

    void walk(const juce::File& folder, int depth)
    {
        if (depth > PresetLibrary::maxFolderDepth || ! firstVisit(folder))
            return;
        for (const auto& file : platform::namedChildren(folder, platform::ChildKinds::files))
        {
            // Files passed over here do not count towards the file limit.
            if (! isMidi(file) || file.getSize() > (juce::int64)maxGrooveBytes)
                continue;
            // Going over the limit leaves the counter above the maximum, and the test before each
            // subfolder reads that to stop the walk at every level above.
            if (++files > PresetLibrary::maxPresets)
                return;
            entries.push_back(
                {file.getRelativePathFrom(root).replaceCharacter('\\', '/').toStdString(), file.getSize() == 0});
        }
        for (const auto& sub : platform::namedChildren(folder, platform::ChildKinds::folders))
            if (files <= PresetLibrary::maxPresets)
                walk(sub, depth + 1);
    }
};

void listFolderFiles(const juce::File& folder, std::vector<GrooveEntry>& entries)
{
    FolderWalk{folder, entries, {}, 0}.walk(folder, 0);
}
} // namespace

std::vector<GrooveEntry> listGrooveFolder(const std::string& folderText)
{
    std::vector<GrooveEntry> entries;
    if (folderText.empty())
        return entries;
    const auto folder = platform::fileOfPath(folderText);
    std::string kitFile, prefix;
    if (! folder)
        return entries;
    // A real folder wins; the text is split into a kit file and a member prefix only when it names
    // no folder.
    if (folder->isDirectory())
        listFolderFiles(*folder, entries);
    else if (sampler::splitKitPath(folderText, kitFile, prefix))
        listKitFileMembers(kitFile, prefix, entries);
    // Each name becomes text once, not at every comparison: a kit file of a million grooves sorted in seconds
    // instead of making text forty million times.
    std::vector<std::pair<juce::String, std::size_t>> order;
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        order.emplace_back(platform::shownText(entries[i].id), i);
    // The natural order ignores case and compares digits as numbers, so "Groove 2" comes before
    // "Groove 10".
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first.compareNatural(b.first, false) < 0; });
    std::vector<GrooveEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& [text, i] : order)
        sorted.push_back(std::move(entries[i]));
    return sorted;
}

std::vector<NamedGrooveLink> nameGrooveLinks(const juce::File& userFolder, const std::vector<GrooveFolderLink>& links)
{
    std::map<std::string, std::set<juce::String>> taken;
    std::vector<NamedGrooveLink> named;
    for (const auto& link : links)
    {
        auto [it, fresh] = taken.try_emplace(link.folder);
        // The folder on disk is read once, for the first link into it. Without a user folder the
        // links only avoid each other's names.
        if (fresh && userFolder != juce::File())
        {
            const auto dir =
                link.folder.empty() ? userFolder : userFolder.getChildFile(platform::shownText(link.folder));
            for (const auto& child : platform::namedChildren(dir, platform::ChildKinds::both))
                it->second.insert(child.getFileName().toLowerCase());
        }
        // The number goes before a ".mid" extension but after any other name: "Beat.mid" becomes
        // "Beat (2).mid", while a folder "Rock.v2" becomes "Rock.v2 (2)".
        const bool mid = isMidi(link.file);
        const auto base = mid ? link.file.getFileNameWithoutExtension() : link.file.getFileName();
        const auto ext = mid ? link.file.getFileExtension() : juce::String();
        auto candidate = base + ext;
        for (int n = 2; it->second.count(candidate.toLowerCase()) != 0; ++n)
            candidate = base + " (" + juce::String(n) + ")" + ext;
        // Taken names are kept in lower case, so names that differ only in case clash. Recording
        // the new one here makes the next link of the same name move on to the following number.
        it->second.insert(candidate.toLowerCase());
        named.push_back(
            {(link.folder.empty() ? std::string() : link.folder + "/") + candidate.toStdString(), link.file});
    }
    return named;
}

std::string grooveChildPath(const std::string& folder, const std::string& relative)
{
    // The relative path must stay below the folder, so a leading slash, a backslash, a drive such
    // as "C:" and an embedded null character are refused with an empty result.
    if (folder.empty() || relative.empty() || relative.front() == '/' || relative.find('\\') != std::string::npos ||
        relative.find('\0') != std::string::npos || (relative.size() >= 2 && relative[1] == ':'))
        return {};
    // The loop also runs with start equal to the size, so a trailing slash is seen as an empty
    // last part: "Rock/" yields "Rock" and then "", and is refused, as is "a//b".
    for (std::size_t start = 0; start <= relative.size();)
    {
        const auto end = std::min(relative.find('/', start), relative.size());
        const auto part = std::string_view(relative).substr(start, end - start);
        if (part.empty() || part == "..")
            return {};
        start = end + 1;
    }
    auto path = folder;
    if (path.back() != '/')
        path += '/';
    return path + relative;
}

GrooveList scanGrooveLibrary(const std::string& grooveFolder, const juce::File& userFolder,
                             const std::vector<GrooveFolderLink>& links)
{
    GrooveList list;
    list.links = nameGrooveLinks(userFolder, links);
    list.entries = listGrooveFolder(grooveFolder);
    const std::string prefix = userGroovesPrefix;
    if (userFolder.isDirectory())
        for (const auto& entry : listGrooveFolder(userFolder.getFullPathName().toStdString()))
            list.entries.push_back({prefix + entry.id, false});
    for (const auto& link : list.links)
    {
        const auto id = prefix + link.name;
        // A linked folder is listed through its grooves, each under the link's id; one that holds
        // no grooves adds no entry.
        if (link.file.isDirectory())
        {
            for (const auto& entry : listGrooveFolder(link.file.getFullPathName().toStdString()))
                list.entries.push_back({id + "/" + entry.id, false});
        }
        else if (link.file.existsAsFile())
            list.entries.push_back({id, false});
        else
        {
            // A link whose target is gone stays in the list. The disk can no longer tell a file
            // from a folder, so the extension decides, and anything but ".mid" gets a trailing
            // slash. The missing set holds the id without that slash.
            list.missing.insert(id);
            list.entries.push_back({isMidi(link.file) ? id : id + "/", false});
        }
    }
    return list;
}
} // namespace halvek::drums

namespace halvek::detail
{
bool fileOrKitMemberExists(const std::string& path)
{
    if (path.empty())
        return false;
    // A folder does not count as a file here, so such a path goes on to the kit file test.
    if (const auto file = platform::fileOfPath(path); file && file->existsAsFile())
        return true;
    std::string kitFile, member;
    return sampler::splitKitPath(path, kitFile, member) &&
           sampler::KitFile::findMember(sampler::readKitFileIndex(kitFile), member) != nullptr;
}
} // namespace halvek::detail
