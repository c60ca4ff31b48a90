// Insert chains and the embedded assets they refer to, as the insert host reads them from a session or preset:
// the input up to its first zero byte is the chains, the rest the embedded assets.
#include "FuzzInput.h"
#include "mixer/InsertChains.h"
#include "platform/JsonGuard.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [chainsBytes, assetsBytes] = fuzz::twoParts(data, size);
    const auto chains = fuzz::checkedText(chainsBytes);
    const auto assets = fuzz::checkedText(assetsBytes);
    if (! chains || ! assets)
        return 0;
    // The chains read as nothing when the JSON reader refuses them; its message says why.
    juce::var ignored;
    const auto read = platform::readJson(*chains, ignored);
    fuzz::report(read.wasOk() ? "read" : read.getErrorMessage().toStdString());
    drums::chainToJson(drums::chainFromJson(*chains));
    drums::assetKeysOfChains(*chains);
    drums::AssetStore store;
    drums::readEmbeddedAssets(store, *assets);
    for (const auto& [key, record] : store.assets)
        store.decoded(key, 48000.0);
    return 0;
}
