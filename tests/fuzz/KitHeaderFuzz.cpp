// The header of a kit description file or kit file as the kit list reads it for the kit menu.
#include "FuzzInput.h"
#include "kithost/KitList.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = fuzz::text(data, size);
    drums::kitHeaderCache().records.clear();
    const auto header = drums::readKitHeader(juce::File(juce::String(fuzz::scratchFile("Kit.json", bytes))));
    fuzz::report(header.name.isEmpty() ? "not a kit" : "kit " + header.name.toStdString());
    drums::readKitHeader(juce::File(juce::String(fuzz::scratchFile("Kit.hkit", bytes))));
    return 0;
}
