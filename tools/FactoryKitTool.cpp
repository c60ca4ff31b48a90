// tavu-factory-kits: writes the product's two factory kits, "DorvGrande.hkit" and "DorvGroove.hkit", into a kit
// folder (and, when named, the demo groove).
//   tavu-factory-kits <kit folder> [<groove.mid>] [--bars N] [--bpm B]
#include "tools/DemoKitWriter.h"
#include "tools/FactoryKits.h"
#include "tools/ToolArguments.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace
{
// Returns the status it is given, so callers can print and leave in one statement: help goes to
// stdout with 0, a mistake to stderr with 2.
int usage(std::FILE* to, int status)
{
    std::fputs("usage: tavu-factory-kits <kit folder> [<groove.mid>] [--bars N] [--bpm B]\n"
               "  writes the factory kits DorvGrande.hkit and DorvGroove.hkit into the kit folder (the program\n"
               "  looks for them in $XDG_DATA_HOME/Halvek/Tavu Drums/Kits, or in $TAVU_DRUMS_KITS) and, when\n"
               "  named, the demo groove\n"
               "  --bars N    bars of the groove, 1 to 1000 (4)\n"
               "  --bpm B     tempo of the groove, 20 to 400 (120)\n",
               to);
    return status;
}
} // namespace

// Reads the whole command line before writing anything, so a bad argument leaves the disk
// untouched. Exits with 0 on success, 1 when writing fails and 2 on wrong usage.
int main(int argc, char** argv)
{
    if (halvek::tools::asksForHelp(argc, argv))
        return usage(stdout, 0);

    std::vector<std::string> paths;
    halvek::tools::GrooveArguments groove;
    for (int i = 1; i < argc; ++i)
    {
        // Kept before the option is taken, because the range message prints this as the option and
        // argv[i] as its value.
        const std::string arg = argv[i];
        if (const auto taken = halvek::tools::takeGrooveArgument(argc, argv, i, groove);
            taken != halvek::tools::Taken::no)
        {
            if (taken == halvek::tools::Taken::outOfRange)
            {
                std::fprintf(stderr, "tavu-factory-kits: %s %s is out of range\n", arg.c_str(), argv[i]);
                return usage(stderr, 2);
            }
        }
        // A folder named like an option is a mistake, not a folder to write into.
        else if (arg.empty() || arg[0] == '-')
        {
            std::fprintf(stderr, "tavu-factory-kits: unknown option %s\n", arg.c_str());
            return usage(stderr, 2);
        }
        else
            paths.push_back(arg);
    }
    if (paths.empty() || paths.size() > 2)
        return usage(stderr, 2);
    // Kits come first, so if the groove fails they are already on disk although the status is 1.
    try
    {
        // The returned list lives until the loop ends. Sizes are printed in decimal megabytes, 1e6
        // bytes each.
        for (const auto& kit : halvek::fixtures::writeFactoryKits(paths[0]))
            std::printf("%s: %d pieces, %d variants, %d sample files, %d variants analysed, %.1f MB\n",
                        kit.file.c_str(), kit.pieces, kit.variants, kit.files, kit.analysed, (double)kit.bytes / 1e6);
        // Without a second path, the groove's bars and tempo are accepted but have no effect.
        if (paths.size() > 1)
        {
            const auto notes = halvek::fixtures::writeDemoGroove(paths[1], groove.bars, groove.bpm);
            std::printf("%s: %zu notes, %d bars\n", paths[1].c_str(), notes.size(), groove.bars);
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "tavu-factory-kits: %s\n", e.what());
        return 1;
    }
    return 0;
}
