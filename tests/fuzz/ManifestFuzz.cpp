// A store manifest as the download queue fetches it: the kits it offers, their part addresses, and the newer
// program its "newer" entry announces.
#include "FuzzInput.h"
#include "content/KitDownloads.h"
#include "content/StoreManifest.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = drums::content::manifestText(data, size);
    const auto kits = drums::content::parseStoreManifest(text, juce::URL("https://store.example/kits/manifest.json"));
    for (const auto& kit : kits)
        for (const auto& part : kit.parts)
            kit.partAddress(part).toString(false);
    const auto update = tavu::KitDownloads::readAppUpdate(text, 1);
    fuzz::report(kits.empty() && ! update ? "no kits and no update"
                                          : std::to_string(kits.size()) + " kits" + (update ? " and an update" : ""));
    return 0;
}
