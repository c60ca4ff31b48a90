#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The product's two factory kits, synthesised here: "DorvGrande", the full kit in a large room, and "DorvGroove", a
// smaller, drier kit. Each is one kit file "<name>.hkit" in store form: its samples, its description ("kit"), its
// content description ("content.json": the content version the program expects and a label), its natural analysis
// blob (so that it plays without measuring at load) and its kit page (the members under "skin/").
namespace halvek::fixtures
{
// The label written into each factory kit's content description.
inline constexpr const char* factoryKitLabel = "1.0.0";

struct FactoryKit
{
    std::string name;
    std::string file; // the kit file written
    int pieces = 0;
    int variants = 0;
    int files = 0;    // sample entries
    int analysed = 0; // piece variants the analysis blob holds
    std::uintmax_t bytes = 0;
};

// Writes both kits into the folder (made when missing), each through a temporary file that then replaces the old
// one. Throws std::runtime_error when a kit cannot be written.
std::vector<FactoryKit> writeFactoryKits(const std::string& folder);
} // namespace halvek::fixtures
