// A saved session as a host hands it back: the plug-in state reads it, and the mixer's texts it holds are read as
// the mixer reads them.
#include "FuzzInput.h"
#include "mixer/InsertChains.h"
#include "mixer/KitSetups.h"
#include "mixer/MixSetup.h"
#include "mixer/Tweaks.h"
#include "state/PluginState.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    drums::PluginState state("TAVU_DRUMS");
    if (! state.readSession(data, (int)std::min<std::size_t>(size, INT32_MAX)))
    {
        fuzz::report(state.lastReadRefusal().toStdString());
        return 0;
    }
    fuzz::report("read");
    drums::parseMixSetup(state.mix.get());
    drums::chainFromJson(state.inserts.get());
    drums::readKitSetups(state.otherMixes.get());
    drums::Tweaks::fromJson(state.tweaks.get());
    drums::Tweaks::curvesFromJson(state.curves.get());
    drums::AssetStore assets;
    drums::readEmbeddedAssets(assets, state.embeddedAssets.get());
    return 0;
}
