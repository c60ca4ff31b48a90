#pragma once

#include "mixer/MixSetup.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace halvek::drums
{

// What the user left behind in every kit: its mix and the preset it last had, so that returning to a kit brings
// both back. Kept as JSON text in the `otherMixes` field; plain value record, message thread.
struct KitSetups
{
    bool liveNatural = false;                    // the "Natural" flavour is the one in use
    std::map<std::string, MixSetup> kits;        // kit name -> its mix
    std::map<std::string, juce::String> presets; // kit name -> preset id
};

// Never fails: text that is not JSON reads as empty setups, and entries of the wrong type are skipped.
KitSetups readKitSetups(const juce::String& json);
// One line of JSON, numbers with at most 15 decimal places.
juce::String writeKitSetups(const KitSetups& setups);

} // namespace halvek::drums
