#pragma once

#include "library/PresetSpec.h"
#include "support/TempDir.h"

namespace halvek::test
{
// The product's preset format ("TAVU_DRUMS" presets in ".tdpreset" files) with its folders below root.
inline PresetSpec presetSpecAt(const TempDir& root)
{
    PresetSpec spec;
    spec.productFolder = "Tavu Drums";
    spec.presetTag = "TAVU_DRUMS";
    spec.presetExtension = ".tdpreset";
    spec.rootOverride = juce::String(root.path().string());
    return spec;
}
} // namespace halvek::test
