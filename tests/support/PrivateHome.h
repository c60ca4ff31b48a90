#pragma once

#include <filesystem>
#include <optional>

namespace halvek::test
{
// Makes a fresh private folder under the system's temporary folder (named after `prefix`) and points HOME, the XDG
// folders and TMPDIR into it, clearing the product's own environment overrides, so a test run writes nothing
// outside it. The folder, or nothing when it cannot be made. Uses the standard library only: programs that carry a
// framework copy of their own compile it in directly.
std::optional<std::filesystem::path> makePrivateHome(const char* prefix);
} // namespace halvek::test
