// A kit file: its directory, every member read back, and the kit description member as the kit readers ask for it.
#include "FuzzInput.h"
#include "sampler/KitFile.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::scratchFile("Kit.hkit", fuzz::text(data, size));
    if (! sampler::isKitFile(path))
    {
        fuzz::report("not a kit file");
        return 0;
    }
    for (const auto& member : sampler::readKitFileIndex(path))
    {
        std::string error;
        sampler::readKitMember(path, member.name, &error);
    }
    std::string error;
    fuzz::report(sampler::readFile(path, &error) ? "read" : error);
    sampler::readFile(path + "/grooves/demo.mid", &error);
    return 0;
}
