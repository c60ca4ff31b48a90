#pragma once

#include "processor/DrumProduct.h"

namespace halvek
{
// The folder of a product's content that every user of the machine shares (kits, grooves, the installed manual):
// "Halvek/<name>" in the user-data folder, as this system has no folder common to all users. None when no such
// folder is known.
juce::File sharedDataFolder(const juce::String& name);
} // namespace halvek

namespace halvek::drums
{
// The description of Tavu Drums: its names, folders, factory presets and outputs.
DrumProduct tavuProduct();
// The product's kit folder when "TAVU_DRUMS_KITS" names none: "Kits" in the shared content folder.
juce::File defaultKitsFolder();
// The product's groove library when "TAVU_DRUMS_GROOVES" names none: "Grooves" in the shared content folder.
juce::File defaultGroovesFolder();
} // namespace halvek::drums
