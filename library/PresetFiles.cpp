// Preset file names with look-alikes for the characters file names cannot carry, and the folder moves and merges
// that never replace what a target holds.
#include "library/PresetFiles.h"

#include "platform/FileNames.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <utility>
#include <vector>

namespace halvek
{
namespace
{
namespace fs = std::filesystem;

// The nine characters file names cannot carry and the look-alikes that stand for them.
constexpr std::pair<juce::juce_wchar, juce::juce_wchar> lookAlikes[] = {
    {'/', 0x2215}, {'\\', 0x29F5}, {':', 0xA789}, {'*', 0x2217}, {'?', 0xFF1F},
    {'"', 0x02BA}, {'<', 0x02C2},  {'>', 0x02C3}, {'|', 0x2223},
};

juce::String mapCharacters(const juce::String& text, bool toLookAlike)
{
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8() + 16);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        for (const auto& [plain, lookAlike] : lookAlikes)
        {
            if (c == (toLookAlike ? plain : lookAlike))
            {
                c = toLookAlike ? lookAlike : plain;
                break;
            }
        }
        out += juce::String::charToString(c);
    }
    return out;
}

fs::path pathOf(const juce::File& file)
{
    return fs::path(file.getFullPathName().toStdString());
}

fs::file_status statusOf(const juce::File& file)
{
    std::error_code ec;
    return fs::symlink_status(pathOf(file), ec);
}

// A child by a name read from a folder listing; unlike getChildFile, a leading "~" means nothing here.
juce::File childOf(const juce::File& folder, const juce::String& name)
{
    return juce::File(folder.getFullPathName() + "/" + name);
}
} // namespace

juce::String safePresetFileName(const juce::String& name)
{
    return mapCharacters(name, true);
}

juce::String presetNameFromFileName(const juce::String& fileName)
{
    return mapCharacters(fileName, false);
}

juce::File olderCopyName(const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    const auto stem = file.getFileNameWithoutExtension() + " (older)";
    const auto extension = file.getFileExtension();
    auto candidate = childOf(folder, stem + extension);
    for (int n = 2; fs::exists(statusOf(candidate)); ++n)
        candidate = childOf(folder, stem + " " + juce::String(n) + extension);
    return candidate;
}

bool moveWithoutReplacing(const juce::File& source, const juce::File& target)
{
    const auto from = source.getFullPathName().toStdString(), to = target.getFullPathName().toStdString();
    if (from.empty() || to.empty())
        return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot refuse by itself: look first.
    if (fs::exists(statusOf(target)))
        return false;
    std::error_code ec;
    fs::rename(from, to, ec);
    return ! ec;
}

void removeFolderWhenEmpty(const juce::File& folder)
{
    std::error_code ec;
    std::vector<fs::path> left;
    for (fs::directory_iterator it(pathOf(folder), ec), end; ! ec && it != end; it.increment(ec))
        left.push_back(it->path());
    if (ec)
        return;
    if (left.size() == 1 && left.front().filename() == ".DS_Store" && fs::remove(left.front(), ec))
        left.clear();
    if (left.empty())
        fs::remove(pathOf(folder), ec);
}

void mergeFolderInto(const juce::File& source, const juce::File& target, const MergeClashRule& onClash)
{
    if (! fs::is_directory(statusOf(target)) && ! target.createDirectory().wasOk())
        return;
    std::error_code ec;
    // Listed on bytes: a name that is not text stays where it is, and the rest still moves.
    for (const auto& from : platform::namedChildren(source, platform::ChildKinds::both))
    {
        const auto child = pathOf(from);
        const auto dest = childOf(target, from.getFileName());
        const auto destStatus = statusOf(dest);
        const bool isFolder = fs::is_directory(fs::symlink_status(child, ec));
        if (! fs::exists(destStatus))
            moveWithoutReplacing(from, dest);
        else if (isFolder && fs::is_directory(destStatus))
            mergeFolderInto(from, dest, onClash);
        else if (! isFolder && ! fs::is_directory(destStatus) && onClash)
            onClash(from, dest);
    }
    removeFolderWhenEmpty(source);
}

void mergeFolderInto(const juce::File& source, const juce::File& target)
{
    mergeFolderInto(source, target,
                    [](const juce::File& from, const juce::File& dest)
                    {
                        if (from.hasIdenticalContentTo(dest))
                        {
                            from.deleteFile();
                            return;
                        }
                        // Both versions stay: the older one under the older-copy name, the newer one under the
                        // plain name.
                        if (from.getLastModificationTime() <= dest.getLastModificationTime())
                            moveWithoutReplacing(from, olderCopyName(dest));
                        else if (moveWithoutReplacing(dest, olderCopyName(dest)))
                            moveWithoutReplacing(from, dest);
                    });
}

} // namespace halvek
