#pragma once

#include <cstdlib>
#include <optional>

// Reading the command-line arguments of the tools.
namespace halvek::tools
{
// The number a whole argument spells, when it lies within [lowest, highest].
inline std::optional<double> numberIn(const char* text, double lowest, double highest)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != 0 || ! (value >= lowest && value <= highest))
        return std::nullopt;
    return value;
}
} // namespace halvek::tools
