// A preset file as the preset manager loads it: the preset reader, then the plug-in state's reading of its body,
// and the mixer's texts it holds as the mixer reads them.
#include "FuzzInput.h"
#include "library/PresetSpec.h"
#include "mixer/InsertChains.h"
#include "mixer/MixSetup.h"
#include "mixer/Tweaks.h"
#include "state/PluginState.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PresetSpec spec;
    spec.productFolder = "Tavu Drums";
    spec.presetTag = "TAVU_DRUMS";
    spec.presetExtension = ".tdpreset";
    const auto read = spec.parsePreset(reinterpret_cast<const char*>(data), size);
    if (read.status != 0)
    {
        fuzz::report(read.error.isNotEmpty() ? read.error.toStdString() : "status " + std::to_string(read.status));
        return 0;
    }
    drums::PluginState state("TAVU_DRUMS");
    if (! state.readPreset(read.body))
    {
        fuzz::report(state.lastReadRefusal().toStdString());
        return 0;
    }
    fuzz::report("read");
    drums::parseMixSetup(state.mix.get());
    drums::chainFromJson(state.inserts.get());
    drums::Tweaks::fromJson(state.tweaks.get());
    return 0;
}
