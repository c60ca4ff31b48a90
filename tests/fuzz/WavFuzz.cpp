// A WAV sample file as the sample pool reads it: its header for the load cache, the whole file, and its head
// loaded with the tail trimmed and the whole sample decoded again from the file.
#include "FuzzInput.h"
#include "sampler/BlockDecoder.h"
#include "sampler/SampleData.h"
#include "sampler/SamplePool.h"
#include "sampler/WavReader.h"

#include <exception>

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::scratchFile("Kick.wav", fuzz::text(data, size));
    sampler::wavHeaderInfo(path);
    std::string error;
    fuzz::report(sampler::readWav(path, &error) ? "read" : error);
    sampler::SamplePool pool({1, 90.0f, 8192});
    try
    {
        if (const auto sample = pool.getOrNote(path))
            sampler::decodeToFloat(*sample, sample->frames);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
