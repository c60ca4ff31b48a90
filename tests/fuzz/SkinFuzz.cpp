// A skin description with two descriptions it may include, read as the editor's skin load reads them: the input up
// to its first zero byte is "skin/skin.json", the part after it "skin/parts.json" and the part after the next
// zero byte "Shared/shared.json" beside the skin's folder, in a kit folder of their own.
#include "FuzzInput.h"
#include "skin/PageImages.h"
#include "skin/SkinLoader.h"

#include <cstddef>
#include <cstdint>

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [description, rest] = fuzz::twoParts(data, size);
    const auto [parts, shared] = fuzz::twoParts(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    static const bool folders = []
    {
        std::filesystem::create_directories(fuzz::scratchFolder() / "Kits" / "Kit" / "skin");
        std::filesystem::create_directories(fuzz::scratchFolder() / "Kits" / "Shared");
        return true;
    }();
    (void)folders;
    const auto kits = juce::File((fuzz::scratchFolder() / "Kits").string());
    const auto path = fuzz::scratchFile("Kits/Kit/skin/skin.json", description);
    fuzz::scratchFile("Kits/Kit/skin/parts.json", parts);
    fuzz::scratchFile("Kits/Shared/shared.json", shared);

    const auto skin = drums::skin::loadSkin(juce::File(path), {kits});
    fuzz::report(skin.errors.empty() ? "read" : skin.errors.front());
    // What the editor asks of a loaded skin before it shows a page.
    for (const auto& page : skin.pages)
        drums::skin::pageImages(skin, page.id);
    return 0;
}
