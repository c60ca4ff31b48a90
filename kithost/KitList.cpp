/*
 * Collects the kits found in the kit folders and their direct subfolders into one ordered list for
 * menus and titles. Asking for the entries compares fresh folder stamps with those of the last
 * scan and scans again on a difference, so callers need no rescan of their own. Headers come from
 * a cache shared by the whole process, so a repeated scan parses only files whose time has
 * changed. Neither the list nor the cache has a lock, which ties both to the message thread.
 */
#include "kithost/KitList.h"

#include "kits/KitDocument.h"
#include "platform/FileNames.h"
#include "platform/JsonGuard.h"
#include "sampler/KitFile.h"

#include <algorithm>

namespace halvek::drums
{
namespace
{
bool searched(const juce::File& folder)
{
    const auto name = folder.getFileName();
    return ! name.startsWith(".") && ! name.endsWith("_skin") && name != "grooves";
}

void collect(const juce::File& folder, const juce::String& folderName, std::vector<KitEntry>& out)
{
    for (const auto& file : platform::namedChildren(folder, platform::ChildKinds::files))
    {
        if (const auto name = file.getFileName(); ! name.endsWith(".json") && ! name.endsWith(".hkit"))
            continue;
        const auto header = readKitHeader(file);
        // The duplicate flag goes in as false; rescan sets it after sorting, because it depends on
        // the final order.
        if (header.name.isNotEmpty())
            out.push_back({header.name, file.getFullPathName(), folderName, false, header.custom});
    }
}
} // namespace

juce::String KitEntry::menuLabel() const
{
    return duplicate ? name + " (" + folderName + ")" : name;
}

KitHeaderCache& kitHeaderCache()
{
    static KitHeaderCache cache;
    return cache;
}

KitHeader readKitHeader(const juce::File& file)
{
    auto& cache = kitHeaderCache();
    const auto key = file.getFullPathName();
    // Read before the text: if the file is rewritten in between, the record keeps the older time
    // and the next call reads the file again.
    const auto modified = file.getLastModificationTime().toMilliseconds();
    if (const auto found = cache.records.find(key); found != cache.records.end() && found->second.modified == modified)
        return found->second;

    ++cache.reads;
    KitHeader header{modified, {}, false};
    const auto text = sampler::readFileText(key);
    juce::var parsed;
    if (platform::readJson(text, parsed).wasOk())
    {
        const auto format = parsed.getProperty("format", {}).toString();
        if (format == "halvek-kit" || format == "halvek-custom-kit")
        {
            header.name = parsed.getProperty("name", {}).toString();
            if (header.name.isEmpty())
                header.name = file.getFileNameWithoutExtension();
            header.custom = format == "halvek-custom-kit";
        }
    }
    // Files that are no kit are stored too, with an empty name, so unrelated JSON is not parsed
    // again until its time changes.
    cache.records[key] = header;
    return header;
}

void KitList::setFolders(std::vector<juce::File> list)
{
    folderList = std::move(list);
    rescan();
}

void KitList::rescan()
{
    entryList.clear();
    missingList.clear();
    // Counts across all folders, so the earlier folder keeps the plain name. With "Rock" in
    // folders A and B, the entry from A shows "Rock" and the one from B "Rock (B)".
    std::map<juce::String, int> counts;
    for (const auto& folder : folderList)
    {
        if (! folder.isDirectory())
        {
            missingList.push_back(folder);
            continue;
        }
        std::vector<KitEntry> found;
        const auto folderName = folder.getFileName();
        collect(folder, folderName, found);
        for (const auto& sub : platform::namedChildren(folder, platform::ChildKinds::folders))
            if (searched(sub))
                collect(sub, folderName, found);
        // Names compare by their UTF-8 bytes, so "Zed" comes before "alpha". The stable sort
        // leaves equal names in the order found, the folder's own files ahead of those in its
        // subfolders.
        std::stable_sort(found.begin(), found.end(),
                         [](const KitEntry& a, const KitEntry& b)
                         { return a.name.toStdString() < b.name.toStdString(); });
        for (auto& entry : found)
        {
            entry.duplicate = counts[entry.name]++ > 0;
            entryList.push_back(std::move(entry));
        }
    }
    stamps = stampsOf(folderList);
}

std::vector<juce::int64> KitList::stampsOf(const std::vector<juce::File>& list)
{
    std::vector<juce::int64> out;
    for (const auto& folder : list)
    {
        if (! folder.isDirectory())
        {
            // The -1 makes a missing folder part of the comparison: once it appears, a time takes
            // its place and entries scans again.
            out.push_back(-1);
            continue;
        }
        out.push_back(folder.getLastModificationTime().toMilliseconds());
        for (const auto& sub : platform::namedChildren(folder, platform::ChildKinds::folders))
            out.push_back(sub.getLastModificationTime().toMilliseconds());
    }
    return out;
}

// The reference is to the member that rescan clears and refills, so references to single entries
// end with the next scan.
const std::vector<KitEntry>& KitList::entries()
{
    if (stampsOf(folderList) != stamps)
        rescan();
    return entryList;
}

std::vector<juce::File> kitFolderList(const juce::String& libraryFolder, const juce::File& defaultKitFolder,
                                      const juce::String& kitFoldersText)
{
    std::vector<juce::File> list;
    const auto first = libraryFolder.isNotEmpty() ? juce::File(libraryFolder) : defaultKitFolder;
    list.push_back(first);
    juce::StringArray lines;
    lines.addLines(kitFoldersText);
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        // Only absolute folders name a place; a relative line would depend on the working folder.
        if (trimmed.isEmpty() || ! juce::File::isAbsolutePath(trimmed))
            continue;
        const juce::File folder(trimmed);
        if (std::find(list.begin(), list.end(), folder) == list.end())
            list.push_back(folder);
    }
    return list;
}

juce::String kitTitle(const std::vector<KitEntry>& entries, const juce::String& kitPath)
{
    for (const auto& entry : entries)
        if (entry.path == kitPath)
            return entry.menuLabel();
    // Outside the list the path alone gives the title: "/kits/Brush.hkit" and
    // "/kits/Brush/kit.json" both become "Brush".
    if (kitPath.endsWithIgnoreCase(".hkit"))
        return juce::File::createFileWithoutCheckingPath(kitPath).getFileNameWithoutExtension();
    return juce::File::createFileWithoutCheckingPath(kitPath).getParentDirectory().getFileName();
}
} // namespace halvek::drums
