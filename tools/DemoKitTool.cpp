// tavu-demo-kit: writes the synthesised demo kit (and a demo groove) into a folder.
//   tavu-demo-kit <parent folder> [<groove.mid>]
#include "tools/DemoKitWriter.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace
{
int usage(std::FILE* to, int status)
{
    std::fputs("usage: tavu-demo-kit <parent folder> [<groove.mid>]\n"
               "  writes the synthesised demo kit into the folder and, when named, its demo groove\n",
               to);
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return usage(stdout, 0);
        // No option is known: a folder named like one is a mistake, not a folder to write into.
        if (argv[i][0] == '-')
        {
            std::fprintf(stderr, "tavu-demo-kit: unknown option %s\n", argv[i]);
            return usage(stderr, 2);
        }
    }
    if (argc < 2 || argc > 3)
        return usage(stderr, 2);
    try
    {
        const auto kit = halvek::fixtures::writeDemoKit(argv[1]);
        std::printf("%s: %d pieces, %d microphones each, %d sample files\n", kit.description.c_str(), kit.pieces,
                    kit.microphones, kit.files);
        if (argc > 2)
        {
            const auto notes = halvek::fixtures::writeDemoGroove(argv[2]);
            std::printf("%s: %zu notes\n", argv[2], notes.size());
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "tavu-demo-kit: %s\n", e.what());
        return 1;
    }
    return 0;
}
