/*
 * Reads and rewrites settings kept as lines of text. Each function splits its text with linesOf,
 * takes a line apart at its first separator, and either returns the parsed entries or joins lines
 * into a new text. Nothing is kept between calls, so the caller has to store a returned text
 * itself.
 */
#include "processor/SettingTexts.h"

namespace halvek::drums
{
namespace
{
juce::StringArray linesOf(const juce::String& text)
{
    // No quote characters are given, so a quotation mark in a name or path does not hide a line
    // break.
    return juce::StringArray::fromTokens(text, "\n", "");
}
} // namespace

std::map<juce::String, juce::String> parseVariants(const juce::String& text)
{
    std::map<juce::String, juce::String> out;
    for (const auto& line : linesOf(text))
    {
        const int eq = line.indexOfChar('=');
        if (eq < 0)
            continue;
        auto variant = line.substring(eq + 1);
        // An empty variant does not undo an earlier choice: "Kick=A" followed by "Kick=" still
        // gives A.
        if (variant.isEmpty())
            continue;
        out[line.substring(0, eq)] = variant;
    }
    return out;
}

bool sameVariants(const juce::String& a, const juce::String& b)
{
    // Compares the parsed maps, so line order and skipped lines make no difference.
    return parseVariants(a) == parseVariants(b);
}

std::vector<GrooveLink> parseGrooveLinks(const juce::String& text)
{
    std::vector<GrooveLink> out;
    for (const auto& line : linesOf(text))
    {
        if (line.trim().isEmpty())
            continue;
        const int tab = line.indexOfChar('\t');
        if (tab < 0)
            out.push_back({line.trim(), {}});
        else
            out.push_back({line.substring(0, tab).trim(), line.substring(tab + 1).trim()});
    }
    return out;
}

juce::String linkGrooveFile(const juce::String& text, const juce::File& file, const juce::String& name, bool unlinkOnly)
{
    juce::StringArray kept;
    for (const auto& line : linesOf(text))
    {
        if (line.trim().isEmpty())
            continue;
        const int tab = line.indexOfChar('\t');
        // Relative paths never match and their lines are kept; the check comes first because
        // juce::File expects an absolute path.
        const auto path = (tab < 0 ? line : line.substring(0, tab)).trim();
        // Paths are compared as the file system compares them.
        if (juce::File::isAbsolutePath(path) && juce::File(path) == file)
            continue;
        kept.add(line);
    }
    // The old line is already gone, so linking a file again moves it to the end under its new
    // name.
    if (! unlinkOnly)
        kept.add(name.isEmpty() ? file.getFullPathName() : file.getFullPathName() + "\t" + name);
    return kept.joinIntoString("\n");
}

juce::String mergeSampleLocations(const juce::String& text,
                                  const std::vector<std::pair<juce::String, juce::String>>& learned)
{
    std::map<juce::String, juce::String> locations;
    for (const auto& line : linesOf(text))
    {
        const int tab = line.indexOfChar('\t');
        if (tab <= 0)
            continue;
        locations[line.substring(0, tab)] = line.substring(tab + 1);
    }
    // Comes after the stored lines, so a learned folder replaces the stored one for the same
    // store.
    for (const auto& [store, folder] : learned)
        locations[store] = folder;

    juce::StringArray lines;
    for (const auto& [store, folder] : locations)
        lines.add(store + "\t" + folder);
    return lines.joinIntoString("\n");
}
} // namespace halvek::drums
