// tavu-demo-kit: writes the synthesised demo kit (and a demo groove) into a folder.
//   tavu-demo-kit <parent folder> [<groove.mid>]
#include "tools/DemoKitWriter.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: tavu-demo-kit <parent folder> [<groove.mid>]\n");
        return 2;
    }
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
