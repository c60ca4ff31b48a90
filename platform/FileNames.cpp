/*
 * Turns file name bytes into framework text and files once they pass the strict UTF-8 check, and
 * lists a folder on that basis. A name that namedChildren cannot use goes to reportSkippedName,
 * which tells the registered listeners. The listeners share one list, and its mutex is held while
 * they are called, so a listener must not add, remove or report from inside its callback.
 */
#include "platform/FileNames.h"

#include "platform/Files.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace halvek::platform
{
namespace
{
// What has been told is kept per listener, so one added later still hears names that the others
// already know.
struct Listener
{
    int id;
    SkippedNameListener hear;
    std::set<std::string> told; // where, a zero byte, then the name's bytes
};

struct Listeners
{
    std::mutex mutex;
    std::vector<Listener> list;
    int nextId = 1;
};

Listeners& listeners()
{
    static Listeners shared;
    return shared;
}
} // namespace

void reportSkippedName(std::string_view where, std::string_view name)
{
    auto& all = listeners();
    const std::lock_guard lock(all.mutex);
    // With no listener nothing is recorded, so the name is told in full if it is skipped again
    // after one is added.
    if (all.list.empty())
        return;
    // The zero byte keeps "/a" with "bc" apart from "/ab" with "c".
    const auto key = std::string(where) + '\0' + std::string(name);
    const auto place = isStrictUtf8(where) ? std::string(where) : "the path of bytes " + hexOf(where);
    const auto line = "skipped a file name it cannot read: " + hexOf(name) + " in " + place;
    for (auto& listener : all.list)
        if (listener.told.insert(key).second)
            listener.hear(line);
}

std::optional<juce::File> fileOfPath(std::string_view utf8Path)
{
    if (utf8Path.empty() || utf8Path.front() != '/')
        return std::nullopt;
    if (auto text = utf8Text(utf8Path))
        return juce::File(*text);
    return std::nullopt;
}

std::optional<juce::File> fileOfArgument(std::string_view utf8Path)
{
    // Refused here because an empty child path would stand for the working folder itself.
    if (utf8Path.empty())
        return std::nullopt;
    if (auto text = utf8Text(utf8Path))
        return juce::File::getCurrentWorkingDirectory().getChildFile(*text);
    return std::nullopt;
}

bool isListableName(const juce::String& name)
{
    return isStrictUtf8(name.toStdString());
}

juce::String shownText(std::string_view bytes)
{
    // Without a zero byte find gives npos, which min brings back to the full size.
    bytes = bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
    if (auto text = utf8Text(bytes))
        return *text;
    return decodeText(bytes);
}

std::vector<juce::File> namedChildren(const juce::File& folder, ChildKinds kinds, Links links)
{
    const auto folderPath = folder.getFullPathName().toStdString();
    auto entries = folderPath.empty() ? std::nullopt : listEntries(folderPath);
    if (! entries)
        return {};
    std::sort(entries->begin(), entries->end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    std::vector<juce::File> children;
    for (const auto& entry : *entries)
    {
        // These filters come before the name check, so an entry the caller did not ask for is not
        // reported as skipped.
        if ((entry.link && links == Links::skip) || (kinds == ChildKinds::files && entry.folder) ||
            (kinds == ChildKinds::folders && ! entry.folder))
            continue;
        // A name with a separator cannot come from a listing; one without would read as another path.
        if (const auto name = utf8Text(entry.name); name && ! name->containsChar('/') && ! name->containsChar('\\'))
            children.push_back(juce::File(folder.getFullPathName() + "/" + *name)); // a leading "~" means nothing here
        else
            reportSkippedName(folderPath, entry.name);
    }
    return children;
}

std::string hexOf(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
    {
        // As a signed char, a byte such as 0xE9 would be negative and index in front of the
        // digits.
        const auto b = (unsigned char)c;
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

int addSkippedNameListener(SkippedNameListener listener)
{
    auto& all = listeners();
    const std::lock_guard lock(all.mutex);
    const int id = all.nextId++;
    all.list.push_back({id, std::move(listener), {}});
    return id;
}

void removeSkippedNameListener(int id)
{
    // Taking the mutex waits for a report that is still calling listeners to finish. An unknown id
    // removes nothing.
    auto& all = listeners();
    const std::lock_guard lock(all.mutex);
    std::erase_if(all.list, [id](const Listener& l) { return l.id == id; });
}
} // namespace halvek::platform
