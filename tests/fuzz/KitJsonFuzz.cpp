// A kit description with the user's edits beside it, read as a kit load reads it: the input up to its first zero
// byte is the description, the rest its edits file. Custom kits are read through their own reader.
#include "FuzzInput.h"
#include "kits/CustomKit.h"
#include "kits/KitDocument.h"
#include "kits/KitOptions.h"
#include "kits/KitReader.h"

#include <exception>

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [description, edits] = fuzz::twoParts(data, size);
    const auto path = fuzz::scratchFile("Kit.json", description);
    fuzz::scratchFile("Kit.json.edits.json", edits);
    // Sample stores are never searched for: the locator finds none.
    const drums::LocateSamples nowhere = [](const sampler::SampleSource&, const std::string&) { return std::string(); };
    try
    {
        drums::readKit(path, nowhere);
        fuzz::report("read");
    }
    catch (const std::exception& e)
    {
        fuzz::report(e.what());
    }
    try
    {
        drums::readCustomKit(
            path, [](const std::string&, const std::string&) { return std::string(); }, nowhere);
    }
    catch (const std::exception&)
    {
    }
    drums::readKitOptions(path);
    return 0;
}
