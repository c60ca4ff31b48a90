#pragma once

#include "sampler/SampleSource.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvek::sampler
{
// Finds the sample store (or folder of loose samples) a kit description asks
// for when it is not where the description says: at a location remembered
// from an earlier search, else by walking the user's sample folders. A copy is
// handed to each kit load; resolve runs on the loading thread.
struct SampleLocator
{
    std::vector<std::string> folders;             // search roots, in order
    std::map<std::string, std::string> locations; // source key -> path found earlier
    std::function<void(const std::string& key, const std::string& path)> onLocated;
    std::function<std::string(const SampleSource&, const std::vector<std::string>& candidates)> choose;

    static constexpr int maxDepth = 3;      // folder levels below a root
    static constexpr int maxVisits = 20000; // folders per search, over all roots

    // The expected path when it fits, else the remembered one, else the one
    // the folder search finds (the first in byte order when several do, unless
    // choose picks). "" when nothing fits.
    std::string resolve(const SampleSource& source, const std::string& expected) const;

    // The key a found path is remembered under: from the id, or from the
    // probes and name of a folder source.
    static std::string sourceKey(const SampleSource& source);

    // One visit of the folder walk: counts the visit, collects what matches
    // and descends while depth < maxDepth and visits remain.
    static void searchFolder(const SampleSource& source, const std::string& folder, int depth, int& visits,
                             std::vector<std::string>& results, int visitLimit = maxVisits);
};
} // namespace halvek::sampler
