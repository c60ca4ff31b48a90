/*
 * Translates output routes between integer codes, the text kept in the outputs field and the names
 * shown for them. For a bus or return, 0 is Master, 1 up to the pair count are the stereo pairs,
 * and the mono outputs follow; the master counts its pairs from 0 and uses the pair count itself
 * for none. Codes shift with the output counts while the text does not, so text is what gets saved
 * and it is parsed again for new counts. The functions share no state.
 */
#include "mixer/MixerOutputs.h"

#include "mixer/LegacyMix.h"

#include <charconv>

namespace halvek::drums::mixer
{
namespace
{
// This key selects the master's code layout, so it must match the name under which the master's
// output is stored.
constexpr std::string_view masterKey = "master.output";

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The decimal number at the start of the text, 0 when there is none; a number too large for an int names no
// output and reads as 0 too.
int leadingNumber(std::string_view text)
{
    int value = 0;
    // Parsing stops at the first character that does not fit, so "12abc" gives 12. A minus sign is
    // accepted, which is why parseOutput also tests the lower bound.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() ? value : 0;
}

bool digitsOnly(std::string_view text)
{
    // Empty text passes as well, and leadingNumber then reads it as 0.
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

juce::String stripDigitsThenBlanks(const juce::String& text)
{
    // Digits go first, then the blanks before them: "Out 12" becomes "Out".
    int end = text.length();
    while (end > 0 && juce::CharacterFunctions::isDigit(text[end - 1]))
        --end;
    while (end > 0 && juce::CharacterFunctions::isWhitespace(text[end - 1]))
        --end;
    return text.substring(0, end);
}
} // namespace

int sideToMono(OutputCounts counts, int pair, int side)
{
    // The main pair has no mono counterparts and keeps its code, as do all pairs when there are no
    // mono outputs.
    if (pair <= 0 || counts.mono == 0)
        return pair + 1;
    // Pairs count from 0 and side is 0 or 1. With 4 pairs and 6 mono outputs, the right side of
    // pair 1 gives 1 and so code 6, the second mono output. If the mono output does not exist, the
    // whole pair is used.
    const int m = 2 * (pair - 1) + side;
    return m >= counts.mono ? pair + 1 : counts.stereo + m + 1;
}

int parseOutput(OutputCounts counts, std::string_view text, bool master)
{
    if (master && text == "none")
        return counts.stereo;
    if (! master && startsWith(text, "mono:"))
    {
        const int n = leadingNumber(text.substr(5));
        // A mono output that the present counts lack falls back to Master.
        if (n - 1 < 0 || n - 1 >= counts.mono)
            return 0;
        return counts.stereo + n;
    }
    if (startsWith(text, "out:"))
    {
        const auto rest = text.substr(4);
        const auto dot = rest.find('.');
        const int n = leadingNumber(rest.substr(0, dot));
        if (n - 1 < 0 || n - 1 >= counts.stereo)
            return 0;
        if (master)
            return n - 1;
        if (dot == std::string_view::npos)
            return n;
        // Any suffix but "R" counts as left. With 4 pairs and 6 mono outputs, "out:3.R" becomes
        // pair 2, side 1, and so code 8.
        return sideToMono(counts, n - 1, rest.substr(dot + 1) == "R" ? 1 : 0);
    }
    return 0;
}

int legacyOutputCode(OutputCounts counts, int legacy)
{
    return mapLegacyOutput(LegacyOutputCounts{counts.stereo, counts.mono}, legacy);
}

std::string outputText(OutputCounts counts, int code, bool master)
{
    // Code 0 has no text, so outputsText leaves it out and a missing line reads as 0 again.
    if (code <= 0)
        return {};
    if (master)
        return code < counts.stereo ? "out:" + std::to_string(code + 1) : "none";
    if (code > counts.stereo)
        return "mono:" + std::to_string(code - counts.stereo);
    return "out:" + std::to_string(code);
}

std::map<std::string, int> parseOutputsText(OutputCounts counts, const juce::String& text)
{
    std::map<std::string, int> codes;
    for (const auto& line : juce::StringArray::fromLines(text))
    {
        const int eq = line.indexOfChar('=');
        // Skips lines without an equals sign and those with nothing before it.
        if (eq <= 0)
            continue;
        const auto key = line.substring(0, eq).toStdString();
        const auto value = line.substring(eq + 1).trim().toStdString();
        const bool master = key == masterKey;
        int code = 0;
        // A bare number is an older code and is mapped to the present layout; for the master it is
        // ignored.
        if (digitsOnly(value))
            code = master ? 0 : legacyOutputCode(counts, leadingNumber(value));
        else
            code = parseOutput(counts, value, master);
        // Of repeated keys the last nonzero code wins; a later line that reads as 0 does not
        // remove an earlier one.
        if (code != 0)
            codes[key] = code;
    }
    return codes;
}

juce::String outputsText(OutputCounts counts, const std::map<std::string, int>& codes)
{
    juce::StringArray lines;
    for (const auto& [key, code] : codes)
    {
        const auto text = outputText(counts, code, key == masterKey);
        if (! text.empty())
            lines.add(juce::String(key + "=" + text));
    }
    return lines.joinIntoString("\n");
}

juce::String outputChannelName(const juce::String& mainLabel, int pair)
{
    return pair == 0 ? "Main " + mainLabel : "Stereo " + juce::String(pair);
}

juce::StringArray outputChannelNames(const juce::String& mainLabel, int stereo)
{
    juce::StringArray names;
    for (int k = 0; k < stereo; ++k)
        names.add(outputChannelName(mainLabel, k));
    // Its index equals the pair count, the code parseOutput gives for "none".
    names.add("None");
    return names;
}

juce::StringArray outputTargetNames(const juce::String& mainLabel, int stereo, int mono)
{
    // The order is the code layout for buses and returns, so inserting or moving a name would
    // change what a chosen entry means.
    juce::StringArray names{"Master"};
    for (int k = 0; k < stereo; ++k)
        names.add(outputChannelName(mainLabel, k));
    for (int j = 1; j <= mono; ++j)
        names.add("Mono " + juce::String(j));
    return names;
}

juce::String pairName(const juce::StringArray& names, int a)
{
    if (a < 0 || a >= names.size())
        return {};
    if (a + 1 >= names.size())
        return names[a];
    const auto& s = names[a];
    const auto& t = names[a + 1];
    const auto strippedS = stripDigitsThenBlanks(s);
    const auto strippedT = stripDigitsThenBlanks(t);
    // Names that differ just in their trailing number are shortened: "Out 1" and "Out 2" give "Out
    // 1-2", while "Left" and "Right" give "Left / Right".
    if (strippedS == strippedT && strippedS != s)
        return s + "-" + t.substring(strippedT.length()).trim();
    return s + " / " + t;
}

juce::StringArray deviceOutputNames(const juce::String& mainLabel, OutputCounts counts,
                                    const juce::StringArray& deviceChannels)
{
    juce::StringArray names{"Master", outputChannelName(mainLabel, 0)};
    // Pair 1 takes device channels 0 and 1, pair 2 takes 2 and 3. Mono names below start at
    // channel 0 too, matching sideToMono, where the left of pair 1 is the first mono output.
    for (int j = 1; j < counts.stereo; ++j)
        names.add(deviceChannels.size() >= 2 * j ? pairName(deviceChannels, 2 * j - 2)
                                                 : outputChannelName(mainLabel, j));
    for (int j = 0; j < counts.mono; ++j)
        names.add(j < deviceChannels.size() ? deviceChannels[j] : "Mono " + juce::String(j + 1));
    return names;
}

} // namespace halvek::drums::mixer
