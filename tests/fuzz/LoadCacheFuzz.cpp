// A kit's load cache file, read as a kit load reads it and asked for what it holds.
#include "FuzzInput.h"
#include "sampler/LoadCache.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::scratchFile("kit.cache", fuzz::text(data, size));
    drums::LoadCache cache(path);
    cache.find("/kits/Kick.wav", 1000, 0);
    cache.holds("/kits/Snare.wav", 2000, 1);
    cache.size();
    return 0;
}
