#pragma once

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

// Reading the command-line arguments of the tools.
namespace halvek::tools
{
// Whether any argument asks for the usage ("--help" or "-h").
inline bool asksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h")
            return true;
    return false;
}

// The number a whole argument spells, when it lies within [lowest, highest].
inline std::optional<double> numberIn(const char* text, double lowest, double highest)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != 0 || ! (value >= lowest && value <= highest))
        return std::nullopt;
    return value;
}

// The demo groove's length and tempo, as "--bars N" (a whole number, 1 to 1000) and "--bpm B" (20 to 400).
struct GrooveArguments
{
    int bars = 4;
    double bpm = 120.0;
};

enum class Taken
{
    no,        // argv[i] is neither option (or it has no value after it)
    yes,       // taken, and i is at its value
    outOfRange // i is at its value, which is out of range
};

inline Taken takeGrooveArgument(int argc, char** argv, int& i, GrooveArguments& groove)
{
    const std::string arg = argv[i];
    if ((arg != "--bars" && arg != "--bpm") || i + 1 >= argc)
        return Taken::no;
    const bool isBars = arg == "--bars";
    const auto value = isBars ? numberIn(argv[++i], 1.0, 1000.0) : numberIn(argv[++i], 20.0, 400.0);
    if (! value || (isBars && *value != std::floor(*value)))
        return Taken::outOfRange;
    if (isBars)
        groove.bars = (int)*value;
    else
        groove.bpm = *value;
    return Taken::yes;
}
} // namespace halvek::tools
