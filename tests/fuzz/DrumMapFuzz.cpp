// A drum map file as the drum maps read it for the kit that plays, in both its forms (the map file and the array
// file of another program), imported as a user map, and the applied map text that a session holds.
#include "FuzzInput.h"
#include "kits/DrumMap.h"
#include "kits/DrumMaps.h"

#include "FuzzKit.h"
#include "kits/FakeKitHost.h"

using namespace halvek;

namespace
{
struct Maps
{
    test::FakeKitHost host;
    drums::DrumMaps maps{host};

    Maps()
    {
        const auto kit = fuzz::fuzzKit();
        host.live = std::make_shared<test::FakeLiveKit>(kit);
        host.live->mapping = 0;
        maps.hihatCC = [] { return 4; };
        maps.userFolder = juce::File(juce::String((fuzz::scratchFolder() / "User Maps").string()));
        maps.report = [](const juce::String&, const juce::String&) {};
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Maps maps;
    const auto bytes = fuzz::text(data, size);
    const auto map = maps.maps.readMapFile(juce::File(juce::String(fuzz::scratchFile("Map.hmap", bytes))));
    fuzz::report(map ? "read" : "not a drum map");
    maps.maps.readMapFile(juce::File(juce::String(fuzz::scratchFile("Map.nka", bytes))));
    // An import saves a user map of a free name: the folder starts empty for every input.
    maps.maps.userFolder.deleteRecursively();
    maps.maps.importMap(juce::String(fuzz::scratchFile("Import.hmap", bytes)));
    maps.maps.importMap(juce::String(fuzz::scratchFile("Import.nka", bytes)));
    if (const auto text = fuzz::checkedText(bytes))
    {
        const auto& kit = maps.host.live->model();
        drums::mapText(drums::DrumMap::fromKit(kit, drums::parseNoteList(kit, 0, *text)));
    }
    return 0;
}
