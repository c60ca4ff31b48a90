/*
 * Turns two line-based settings texts into a sample locator and a kit list into a name index, with
 * one splitter that keeps empty lines for both texts and loops that drop the lines they cannot
 * use.
 */
#include "kits/SampleFolders.h"

#include "platform/FileNames.h"

#include <juce_core/juce_core.h>

namespace halvek::drums
{
namespace
{
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    for (const char c : text)
    {
        // A "\r\n" pair counts as two line ends and so yields an extra empty line, which both
        // loops below skip.
        if (c == '\n' || c == '\r')
        {
            out.push_back(std::move(line));
            // A moved-from string has unspecified content, so it is cleared before the next line
            // is collected.
            line.clear();
        }
        else
        {
            line += c;
        }
    }
    out.push_back(std::move(line));
    return out;
}
} // namespace

sampler::SampleLocator sampleLocatorFrom(const std::string& sampleFolders, const std::string& sampleLocations,
                                         const std::vector<std::string>& kitFolders,
                                         std::function<void(const std::string& key, const std::string& path)> onLocated)
{
    sampler::SampleLocator locator;
    for (const auto& line : lines(sampleFolders))
        if (const auto trimmed = platform::shownText(line).trim(); trimmed.isNotEmpty())
            locator.folders.push_back(trimmed.toStdString());
    locator.folders.insert(locator.folders.end(), kitFolders.begin(), kitFolders.end());

    for (const auto& line : lines(sampleLocations))
    {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0)
            continue;
        // The first tab alone splits the line: later tabs stay in the path, which is not trimmed.
        locator.locations[line.substr(0, tab)] = line.substr(tab + 1);
    }
    locator.onLocated = std::move(onLocated);
    return locator;
}

std::map<std::string, std::string> kitIndexFrom(const std::vector<KitListEntry>& entries)
{
    std::map<std::string, std::string> index;
    for (const auto& entry : entries)
        if (! entry.custom)
            index.emplace(entry.name, entry.path);
    return index;
}
} // namespace halvek::drums
