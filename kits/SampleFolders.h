#pragma once

#include "sampler/SampleLocator.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvek::drums
{
// Turning the processor's sample folder settings into the search record every
// kit load copies, and its kit list into the index custom kits find their
// source kits in. Plain functions; the processor calls them on the message thread.

// "sampleFolders" (one folder a line, trimmed, blank lines dropped) followed by
// the kit folders; "sampleLocations" (key, tab, path a line; a line without a
// tab or with the tab first is skipped, a later key wins); onLocated as given.
sampler::SampleLocator
sampleLocatorFrom(const std::string& sampleFolders, const std::string& sampleLocations,
                  const std::vector<std::string>& kitFolders,
                  std::function<void(const std::string& key, const std::string& path)> onLocated);

struct KitListEntry
{
    std::string name;
    std::string path;
    bool custom = false;
};

// Kit name -> description path of every kit that is not custom; the first of a name wins.
std::map<std::string, std::string> kitIndexFrom(const std::vector<KitListEntry>& entries);
} // namespace halvek::drums
