#pragma once

#include <string>
#include <vector>

namespace halvek::sampler
{
// Where a kit description says its samples come from, and the test that tells
// whether a path on disk is that store.
struct SampleSource
{
    // The store's 16-byte id as 32 lower-case hex digits; empty when the kit names none.
    std::string id;
    // Display name; the kit's name when the description gives none.
    std::string name;
    // Relative paths that must all exist inside a folder of loose samples.
    std::vector<std::string> probes;

    // With an id: the path is a sample store of version 1 or 2 carrying that id.
    // Without an id but with probes: the path is a folder holding every probe.
    // With neither: the path exists. An empty path never matches.
    bool matches(const std::string& path) const;
};
} // namespace halvek::sampler
