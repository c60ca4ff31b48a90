// A kit part as the download thread receives it: its index read, then a kit file assembled from it and read back
// as the sample store and kit file readers read it; and the same bytes as a kit file found beside a download.
#include "FuzzInput.h"
#include "content/PartFormat.h"
#include "content/PartsFile.h"
#include "sampler/KitFile.h"
#include "sampler/SamplesFile.h"

#include <stdexcept>

using namespace halvek;
using namespace halvek::drums::content;

namespace
{
void readAssembled(const std::string& path)
{
    readPartsTable(path);
    try
    {
        PartsFile::open(path);
    }
    catch (const std::runtime_error&)
    {
    }
    try
    {
        const auto store = sampler::SamplesFile::open(path);
        std::vector<std::uint8_t> block;
        for (const auto& entry : store->entries())
            if (entry.blockCount() > 0)
                store->readBlock(entry, 0, block);
    }
    catch (const std::runtime_error&)
    {
    }
    sampler::readKitMember(path, "kit");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto index = parsePart(bytes, error);
    fuzz::report(index ? "read" : error);
    if (index)
    {
        const auto path = (fuzz::scratchFolder() / "Kit.hkit.part").string();
        const std::string id(64, 'a');
        try
        {
            auto file = PartsFile::create(path, "Kit");
            file.appendPart(id, bytes);
            file.writeTables(false, {});
            file.writeTables(true, {id});
            file.close();
            readAssembled(path);
        }
        catch (const std::runtime_error&)
        {
        }
    }
    readAssembled(fuzz::scratchFile("Found.hkit", bytes));
    return 0;
}
