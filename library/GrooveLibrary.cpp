#include "library/GrooveLibrary.h"

#include <algorithm>
#include <map>

namespace halvek::drums
{
namespace
{
constexpr juce::int64 maxGrooveBytes = 1048576;

bool isMidi(const juce::File& f)
{
    return f.getFileExtension().equalsIgnoreCase(".mid");
}
} // namespace

std::vector<GrooveEntry> listGrooveFolder(const std::string& folderText)
{
    std::vector<GrooveEntry> entries;
    if (folderText.empty())
        return entries;
    const juce::File folder(juce::String::fromUTF8(folderText.c_str()));
    if (! folder.isDirectory())
        return entries;
    for (const auto& item : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles,
                                                              juce::File::FollowSymlinks::noCycles))
    {
        const auto& file = item.getFile();
        if (! isMidi(file) || item.getFileSize() > maxGrooveBytes)
            continue;
        entries.push_back({file.getRelativePathFrom(folder).replaceCharacter('\\', '/').toStdString(),
                           item.getFileSize() == 0});
    }
    std::sort(entries.begin(), entries.end(),
              [](const GrooveEntry& a, const GrooveEntry& b)
              {
                  return juce::String::fromUTF8(a.id.c_str())
                             .compareNatural(juce::String::fromUTF8(b.id.c_str()), false) < 0;
              });
    return entries;
}

std::vector<NamedGrooveLink> nameGrooveLinks(const juce::File& userFolder, const std::vector<GrooveFolderLink>& links)
{
    std::map<std::string, std::set<juce::String>> taken;
    std::vector<NamedGrooveLink> named;
    for (const auto& link : links)
    {
        auto [it, fresh] = taken.try_emplace(link.folder);
        if (fresh && userFolder != juce::File())
        {
            const auto dir = link.folder.empty() ? userFolder
                                                 : userFolder.getChildFile(juce::String::fromUTF8(link.folder.c_str()));
            for (const auto& child : dir.findChildFiles(juce::File::findFilesAndDirectories, false))
                it->second.insert(child.getFileName().toLowerCase());
        }
        const bool mid = isMidi(link.file);
        const auto base = mid ? link.file.getFileNameWithoutExtension() : link.file.getFileName();
        const auto ext = mid ? link.file.getFileExtension() : juce::String();
        auto candidate = base + ext;
        for (int n = 2; it->second.count(candidate.toLowerCase()) != 0; ++n)
            candidate = base + " (" + juce::String(n) + ")" + ext;
        it->second.insert(candidate.toLowerCase());
        named.push_back({(link.folder.empty() ? std::string() : link.folder + "/") + candidate.toStdString(), link.file});
    }
    return named;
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
        if (link.file.isDirectory())
        {
            for (const auto& entry : listGrooveFolder(link.file.getFullPathName().toStdString()))
                list.entries.push_back({id + "/" + entry.id, false});
        }
        else if (link.file.existsAsFile())
            list.entries.push_back({id, false});
        else
        {
            list.missing.insert(id);
            list.entries.push_back({isMidi(link.file) ? id : id + "/", false});
        }
    }
    return list;
}
} // namespace halvek::drums
