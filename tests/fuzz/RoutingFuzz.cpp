// A stored routing preset as the routing menu lists, compares and applies it, and the outputs text it carries.
#include "FuzzInput.h"
#include "mixer/MixerOutputs.h"
#include "mixer/RoutingPresets.h"

using namespace halvek::drums;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Written before the calls below, which look in this same folder and ask for the preset by the
    // file's stem, "Mine".
    halvek::fuzz::scratchFile("Mine.routing", halvek::fuzz::text(data, size));
    RoutingPresets presets;
    presets.folder = juce::File(juce::String(halvek::fuzz::scratchFolder().string()));
    presets.currentRouting = [] { return juce::String("master.output=out:1"); };
    // Stays -1 if load() has not called applyRouting by the time of the report.
    int lines = -1;
    presets.applyRouting = [&lines](const juce::String& text)
    {
        for (const auto counts : {mixer::OutputCounts{16, 0}, mixer::OutputCounts{9, 18}})
        {
            const auto codes = mixer::parseOutputsText(counts, text);
            mixer::parseOutputsText(counts, mixer::outputsText(counts, codes));
            // The second pass overwrites the first, so the number reported is the one for {9, 18}.
            lines = (int)codes.size();
        }
    };
    presets.names();
    presets.isCurrent("Mine");
    presets.load("Mine");
    halvek::fuzz::report(std::to_string(lines) + " outputs");
    return 0;
}
