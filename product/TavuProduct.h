#pragma once

#include "processor/DrumProduct.h"

namespace halvek::drums
{
// The description of Tavu Drums: its names, folders, factory presets and outputs.
DrumProduct tavuProduct();
// The product's kit folder when "TAVU_DRUMS_KITS" names none: "Kits" in the shared content folder.
juce::File defaultKitsFolder();
// The product's groove library when "TAVU_DRUMS_GROOVES" names none: "Grooves" in the shared content folder.
juce::File defaultGroovesFolder();
} // namespace halvek::drums
