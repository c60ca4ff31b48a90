#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace halvek::drums
{

// One mix flavour ("Mixed" or "Natural"): the per-flavour control values, the microphone levels and the
// insert chains. Plain value record; copied freely on the message thread.
struct MixVariant
{
    std::map<std::string, float> values; // canonical control id -> value
    std::map<std::string, float> mics;   // piece id "." stem id -> level in dB
    juce::var inserts;                   // insert chains as parsed JSON; void when there are none

    // No values, no microphone levels and void inserts.
    bool empty() const { return values.empty() && mics.empty() && inserts.isVoid(); }
};

// The whole mix of one kit: the flavour the mixer plays, the one kept beside it and the values both share
// (pitch, phase and link controls).
struct MixSetup
{
    MixVariant mixed;
    MixVariant natural;
    std::map<std::string, float> setup; // canonical control id -> value
};

MixVariant readMixVariant(const juce::var& v);
juce::var writeMixVariant(const MixVariant& variant);
MixSetup readMixSetup(const juce::var& v);
juce::var writeMixSetup(const MixSetup& setup);

// An empty text, or one that is not JSON, gives an empty setup.
MixSetup parseMixSetup(const juce::String& json);
// The setup as one line of JSON, numbers with at most 15 decimal places.
juce::String mixSetupText(const MixSetup& setup);

// For a control kept per flavour: snaps the value (switches to 0 or 1 at 0.5, others rounded to the step and
// clamped to the range) and stores it under the canonical id. False, with nothing stored, for any other control
// or an id that does not parse.
bool storeMixValue(MixVariant& variant, const std::string& controlId, float value);

} // namespace halvek::drums
