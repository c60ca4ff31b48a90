#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <string>

namespace halvek::drums
{
struct KitModel;
}

namespace halvek::drums::mixer
{

// Mixer values taken from a legacy mix object, keyed by control id.
struct LegacyMixValues
{
    std::map<std::string, float> converted; // values that older sessions stored normalised, in their own units now
    std::map<std::string, float> raw;       // values stored as they were
};

// The mixer's two output counts: the outputs that legacy numbers 1 to 15 address, and those 16 and up address.
struct LegacyOutputCounts
{
    int first = 0;
    int second = 0;
};

// Converts a legacy mix object (JSON text of legacy ids and stored values) against a loaded kit: values into
// `values`, soloed channel ids into `solo`, output assignments into `outputs`. Ids whose channel, return or
// control the kit lacks are dropped.
void applyLegacyMix(const KitModel& kit, const juce::String& legacy, LegacyOutputCounts counts, LegacyMixValues& values,
                    std::set<std::string>& solo, std::map<std::string, int>& outputs);

// Maps a legacy output number to a current one; 0 is the main output.
int mapLegacyOutput(LegacyOutputCounts counts, int n);

} // namespace halvek::drums::mixer
