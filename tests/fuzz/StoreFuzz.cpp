// A sample store as the sample pool reads it: opened, every block decoded, each sample's head loaded with its tail
// trimmed, and the whole sample decoded as piece preparation and natural analysis do.
#include "FuzzInput.h"
#include "sampler/BlockDecoder.h"
#include "sampler/SampleData.h"
#include "sampler/SamplePool.h"
#include "sampler/SamplesFile.h"

#include <exception>
#include <vector>

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::scratchFile("Kit.hsamples", fuzz::text(data, size));
    std::shared_ptr<const sampler::SamplesFile> store;
    try
    {
        store = sampler::SamplesFile::open(path);
    }
    catch (const std::exception& e)
    {
        fuzz::report(e.what());
        return 0;
    }
    auto& decoder = sampler::BlockDecoder::forLoading();
    for (const auto& entry : store->entries())
    {
        std::vector<std::vector<float>> out((std::size_t)entry.channels,
                                            std::vector<float>((std::size_t)entry.blockFrames));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        for (int b = 0; b < entry.blockCount(); ++b)
            if (! decoder.decodeBlock(*store, entry, b, pointers.data()))
                break;
    }

    // A fresh pool each time, so that nothing of one input's store is kept for the next.
    sampler::SamplePool pool({1, 90.0f, 8192});
    for (const auto& entry : store->entries())
    {
        try
        {
            const auto sample = pool.getOrNote(path + "/" + entry.name);
            if (sample != nullptr)
                sampler::decodeToFloat(*sample, sample->frames);
            fuzz::report(entry.name + ": read");
        }
        catch (const std::exception& e)
        {
            fuzz::report(e.what());
        }
    }
    return 0;
}
