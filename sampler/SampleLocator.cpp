/*
 * Turns a kit's sample source into a path that matches it, trying the cheap answers before a
 * bounded walk of the folders. A source with an id is looked for among store files, one without an
 * id among the folders themselves. A fresh find is reported through onLocated; locations itself is
 * not changed here.
 */
#include "sampler/SampleLocator.h"

#include "platform/FileHelpers.h"

#include <algorithm>

namespace halvek::sampler
{
namespace
{
bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
} // namespace

std::string SampleLocator::sourceKey(const SampleSource& source)
{
    if (! source.id.empty())
        return "id:" + source.id;
    std::string key = "probes:" + source.name;
    for (const auto& p : source.probes)
        key += "|" + p;
    return key;
}

void SampleLocator::searchFolder(const SampleSource& source, const std::string& folder, int depth, int& visits,
                                 std::vector<std::string>& results, int visitLimit)
{
    // The counter is shared by the whole search, so a large first root can leave nothing for later
    // ones.
    if (++visits > visitLimit)
        return;
    if (source.id.empty() && source.matches(folder))
        results.push_back(folder);

    std::vector<std::string> subfolders, files;
    detail::listFolder(folder, subfolders, files);
    if (! source.id.empty())
        for (const auto& name : files)
            if (endsWith(name, ".hsamples") || endsWith(name, ".hkit"))
            {
                const auto path = folder + "/" + name;
                if (source.matches(path))
                    results.push_back(path);
            }

    if (depth < maxDepth)
        for (const auto& name : subfolders)
            searchFolder(source, folder + "/" + name, depth + 1, visits, results, visitLimit);
}

std::string SampleLocator::resolve(const SampleSource& source, const std::string& expected) const
{
    if (source.matches(expected))
        return expected;

    const auto key = sourceKey(source);
    // A remembered path is tested again, since what it points to may have changed.
    if (const auto it = locations.find(key); it != locations.end() && source.matches(it->second))
        return it->second;

    if (source.id.empty() && source.probes.empty())
        return {};

    std::vector<std::string> candidates;
    int visits = 0;
    for (const auto& root : folders)
        searchFolder(source, root, 0, visits, candidates);
    // Overlapping roots can list one path twice; without the removal a single find would look like
    // a choice.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    // With no candidates at all, choose is still called, with an empty list.
    std::string pick;
    if (candidates.size() == 1)
        pick = candidates[0];
    else if (choose)
        pick = choose(source, candidates);
    else if (! candidates.empty())
        pick = candidates[0];

    if (! pick.empty() && onLocated)
        onLocated(key, pick);
    return pick;
}
} // namespace halvek::sampler
