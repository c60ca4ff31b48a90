#pragma once

#include <optional>
#include <string>

namespace halvek::drums
{
// How the kit readers reach a description or one of its members on disk. Any thread.

// The whole content at path; empty with error set ("cannot open", "cannot read") on failure.
std::optional<std::string> readKitBytes(const std::string& path, std::string& error);

// True when path names a kit file, whose member "kit" then holds the description.
bool isKitFile(const std::string& path);
} // namespace halvek::drums
