#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <string_view>

namespace halvek::drums::mixer
{

// The plug-in's output buses as the mixer routes to them: `stereo` pairs (the main pair included) and `mono`
// single outputs after them.
struct OutputCounts
{
    int stereo = 16;
    int mono = 0;
};

// Output codes. A bus or return: 0 through the master only, 1 the main pair, 2 ... S the further pairs,
// S + 1 ... S + M the mono outputs. The master: the 0-based pair that carries it, or S for none.

// The code of an output text ("out:3", "out:2.L", "mono:1", "none"); 0 for anything that does not name an
// existing output.
int parseOutput(OutputCounts counts, std::string_view text, bool master);
// The code of one side (0 left, 1 right) of pair `pair` (0-based) used as a mono output, or of the pair itself
// when no mono output carries that side.
int sideToMono(OutputCounts counts, int pair, int side);
// The code that an older session's output number means.
int legacyOutputCode(OutputCounts counts, int legacy);
// The text stored for a code; empty when the code needs no line.
std::string outputText(OutputCounts counts, int code, bool master);

// The "outputs" field: lines of control key "=" output text. Lines without "=", or with it first, and texts that
// name no output are dropped; digits alone are the older numbering.
std::map<std::string, int> parseOutputsText(OutputCounts counts, const juce::String& text);
// The field text of a map of codes, in key order, one line per code that needs one, no trailing line feed.
juce::String outputsText(OutputCounts counts, const std::map<std::string, int>& codes);

// "Main " + the main label for pair 0, "Stereo " + k after it.
juce::String outputChannelName(const juce::String& mainLabel, int pair);
// The master's choices: every pair, then "None".
juce::StringArray outputChannelNames(const juce::String& mainLabel, int stereo);
// The choices of a bus or return: "Master", every pair, then "Mono 1" ... "Mono M".
juce::StringArray outputTargetNames(const juce::String& mainLabel, int stereo, int mono);
// A name for the two adjacent device channels a and a + 1 ("Out 3-4", "Left / Right").
juce::String pairName(const juce::StringArray& names, int a);
// The bus and return choices named after an audio device's output channels.
juce::StringArray deviceOutputNames(const juce::String& mainLabel, OutputCounts counts,
                                    const juce::StringArray& deviceChannels);

} // namespace halvek::drums::mixer
