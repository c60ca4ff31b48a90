#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The gate between the names a file system holds, which are bytes, and the framework's text and files. A name or
// path becomes a juce::String or juce::File only after the strict UTF-8 check: the framework's strings write past
// their buffer on an overlong form, and its paths loop for ever over stray bytes. Folders that hold outside names
// are listed here, on bytes, never with the framework's wildcard listing. Any thread.
namespace halvek::platform
{
// The path's bytes as a file; nothing when they are not strict UTF-8 or not an absolute path.
std::optional<juce::File> fileOfPath(std::string_view utf8Path);

// A path given on a command line: strict UTF-8 as fileOfPath asks, and a relative one is taken from the working
// folder.
std::optional<juce::File> fileOfArgument(std::string_view utf8Path);

// Whether text the program holds (a name the user typed or a file chooser gave) can become a file name that the
// listings here read back: strict UTF-8 once written, so no lone surrogate, which the framework's strings hold
// as the clipboard or a host's UTF-16 text gives them and write as three bytes no listing reads.
bool isListableName(const juce::String& name);

// Text that is only shown or compared (a kit's name, a piece id, a message): strict UTF-8 as it is, any other
// bytes read as Windows-1252, so it is always whole; cut at a zero byte.
juce::String shownText(std::string_view bytes);

enum class ChildKinds
{
    files,
    folders,
    both,
};

enum class Links
{
    follow, // a link counts as what it points to
    skip,   // symbolic links are left out
};

// One folder level: the entries whose names are strict UTF-8, hidden ones included, sorted by their bytes. Every
// other entry is skipped and told to each listener once; the rest of the folder still lists. Empty when the folder
// cannot be read.
std::vector<juce::File> namedChildren(const juce::File& folder, ChildKinds kinds, Links links = Links::follow);

// Lower-case hexadecimal of the bytes, two digits each, space-free.
std::string hexOf(std::string_view bytes);

// Hears each name a listing skipped once: "skipped a file name it cannot read: <hex> in <folder>". Called on the
// listing's thread under the gate's lock, so it only hands the line on (a wait-free diagnostics ring) and never
// lists a folder itself.
// Tells the listeners of a name skipped in where (a folder, or a kit file for its members); each hears it once.
void reportSkippedName(std::string_view where, std::string_view name);
using SkippedNameListener = std::function<void(const std::string& line)>;
int addSkippedNameListener(SkippedNameListener listener);
// After it returns the listener is never called again.
void removeSkippedNameListener(int id);
} // namespace halvek::platform
