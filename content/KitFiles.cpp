/*
 * Finds a kit's file in a folder, turns a map of kit names and paths into text and back, and
 * orders dotted labels. The functions keep no state of their own, but kitFileIn relies on the
 * shared FileFacts for whether the packed file exists. parseKitFiles reads the line format that
 * kitFilesText writes. compareContentLabels splits both labels and lets labelPart turn each part
 * into a number, stopping at the first difference.
 */
#include "content/KitFiles.h"

#include "content/StoreManifest.h"
#include "platform/FileFacts.h"

#include <limits>

namespace tavu
{
namespace
{
// The whole number a label part begins with; 0 without digits. Saturates instead of overflowing.
juce::int64 labelPart(const juce::String& part)
{
    auto p = part.getCharPointer();
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    juce::int64 value = 0;
    // Below this limit, value * 10 + 9 still fits. Once a number reaches it, the next digit sets
    // the value to max / 10, where it stays, so two very long numbers can compare as equal.
    constexpr auto limit = std::numeric_limits<juce::int64>::max() / 10 - 9;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value < limit ? value * 10 + (*p - '0') : std::numeric_limits<juce::int64>::max() / 10;
    return negative ? -value : value;
}
} // namespace

juce::File kitFileIn(const juce::File& folder, const juce::String& kit)
{
    if (folder == juce::File() || ! halvek::drums::content::isUsableKitName(kit))
        return {};
    const auto packed = folder.getChildFile(kit + ".hkit");
    const auto facts = halvek::drums::FileFacts::instance().get(packed.getFullPathName());
    if (facts.exists && ! facts.isFolder)
        return packed;
    return folder.getChildFile(kit).getChildFile(kit + ".json");
}

std::map<juce::String, juce::String> parseKitFiles(const juce::String& text)
{
    std::map<juce::String, juce::String> files;
    for (const auto& line : juce::StringArray::fromLines(text))
    {
        const int eq = line.indexOfChar('=');
        if (eq < 0)
            continue;
        const auto name = line.substring(0, eq).trim();
        const auto path = line.substring(eq + 1).trim();
        if (name.isEmpty() || ! juce::File::isAbsolutePath(path))
            continue;
        files[name] = path;
    }
    return files;
}

juce::String kitFilesText(const std::map<juce::String, juce::String>& files)
{
    juce::StringArray lines;
    for (const auto& [name, path] : files)
        lines.add(name + "=" + path);
    return lines.joinIntoString("\n");
}

int compareContentLabels(const juce::String& a, const juce::String& b)
{
    juce::StringArray left, right;
    left.addTokens(a, ".", "");
    right.addTokens(b, ".", "");
    for (int i = 0; i < juce::jmax(left.size(), right.size()); ++i)
    {
        // StringArray returns an empty string for an index past its end, which labelPart reads as
        // 0; this is how "1.2" equals "1.2.0".
        const auto x = labelPart(left[i]), y = labelPart(right[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
} // namespace tavu
