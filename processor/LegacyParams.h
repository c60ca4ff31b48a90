#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace halvek
{

// Whether an id is one of the mixer controls that older versions published as parameters (bus3Vol, piece2Send1Pre,
// return1Mute, master).
bool isLegacyParameterId(const juce::String& id);

// Takes the legacy mixer entries out of an older "PARAMS" tree and returns them as a one-line JSON object of ids
// and stored values; an empty text when the tree has none.
juce::String extractLegacyParams(juce::ValueTree& params);

} // namespace halvek
