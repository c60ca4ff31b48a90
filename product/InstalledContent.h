#pragma once

#include "content/StoreManifest.h"

#include <juce_core/juce_core.h>

#include <array>
#include <map>

// What an installed kit file holds: its "content.json" member, and the remembered form of it in the "kitContent"
// setting. Values and pure functions; any thread.
namespace tavu
{
// The content of one kit file.
struct ContentInfo
{
    juce::String path;        // the kit file
    juce::int64 size = 0;     // bytes; 0 when the file does not exist
    juce::int64 modified = 0; // milliseconds since 1970; 0 when the file does not exist or is a folder
    int version = -1;         // the content version; -1 when unknown
    juce::String versionText;
    juce::String label; // the release label of "content.json"; may be empty
};

// The content version every kit must have at least, and the one a kit's source description counts as.
inline constexpr int expectedContentVersion = 24;

// "v" + the label when there is one; else "v" + the version, or empty for a negative version.
juce::String formatContentVersion(int version, const juce::String& label);

// The "kitContent" text: one line per kit of seven tab-separated fields (name, path, size, modification time,
// version, a flag, label). Lines of any other shape are ignored; a later line of a name wins.
using ContentLine = std::array<juce::String, 7>;
std::map<juce::String, ContentLine> parseContentCache(const juce::String& text);
// The line of one record, as rememberContent writes it.
ContentLine contentLine(const juce::String& kit, const ContentInfo& info);
// The text of the lines in name order, joined by "\n".
juce::String contentCacheText(const std::map<juce::String, ContentLine>& lines);

// Reads "content.json" of a kit file: its "version" (-1 when missing) and "label" (empty when missing). False,
// with the record untouched, when the member cannot be read or is no JSON object.
bool readContentDescription(const juce::String& kitFile, ContentInfo& info);

// Whether installed content is older than the store's entry: below the expected version always; else, at the
// entry's own version, when the installed label is below the entry's.
bool contentOutdated(int installedVersion, const juce::String& installedLabel,
                     const halvek::drums::content::StoreKit& entry);
} // namespace tavu
