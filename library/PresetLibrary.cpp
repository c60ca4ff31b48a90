// Preset identities, safe file names, the folder merge and the listing of factory and user presets.
#include "library/PresetLibrary.h"

#include "library/PresetManager.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <utility>

namespace halvek
{
namespace
{
namespace fs = std::filesystem;

const juce::String factoryPrefix = "factory:";
const juce::String userPrefix = "user:";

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

std::vector<juce::File> sortedChildren(const juce::File& folder, int kinds, const juce::String& pattern)
{
    const auto found = folder.findChildFiles(kinds, false, pattern, juce::File::FollowSymlinks::no);
    std::vector<juce::File> children(found.begin(), found.end());
    std::sort(children.begin(), children.end(),
              [](const juce::File& a, const juce::File& b)
              { return a.getFileName().compareNatural(b.getFileName(), false) < 0; });
    return children;
}

juce::String factoryFolder(const juce::String& group, const PresetLibrary::FactoryEntry& entry)
{
    return entry.subFolder.isEmpty() ? group : group + "/" + entry.subFolder;
}
} // namespace

PresetId PresetId::parse(const juce::String& text)
{
    if (text.startsWith(factoryPrefix))
        return {factory, text.fromFirstOccurrenceOf(":", false, false)};
    if (text.startsWith(userPrefix))
        return {user, text.fromFirstOccurrenceOf(":", false, false)};
    return {user, {}};
}

juce::String PresetId::toString() const
{
    return (kind == factory ? factoryPrefix : userPrefix) + path;
}

juce::String PresetManager::safeFileName(const juce::String& name)
{
    return mapCharacters(name, true);
}

juce::String presetNameFromFileName(const juce::String& fileName)
{
    return mapCharacters(fileName, false);
}

juce::String presetMenuFolder(const PresetInfo& info)
{
    if (info.kind != PresetId::factory)
        return info.folder;
    return info.folder.containsChar('/') ? info.folder.fromFirstOccurrenceOf("/", false, false) : juce::String();
}

juce::String presetDisplayName(const PresetInfo& info)
{
    return info.name.isNotEmpty() ? info.name : info.path.fromLastOccurrenceOf("/", false, false);
}

bool titleMatchesStartPreset(const juce::String& title, const juce::String& startPreset)
{
    return startPreset.isNotEmpty() && (title == startPreset || title.endsWith(" - " + startPreset));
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
    std::vector<fs::path> children;
    for (fs::directory_iterator it(pathOf(source), ec), end; ! ec && it != end; it.increment(ec))
        children.push_back(it->path());
    for (const auto& child : children)
    {
        const juce::File from(juce::String::fromUTF8(child.c_str()));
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

// The warning handler, shared with warnings still on their way to the message thread.
struct PresetLibrary::WarningRelay
{
    std::mutex mutex; // guards handler
    WarningHandler handler;

    void deliver(const juce::String& text)
    {
        WarningHandler current;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            current = handler;
        }
        if (current)
            current(text);
    }
};

PresetLibrary::PresetLibrary(const PresetSpec& presetSpec)
    : spec(presetSpec), warnings(std::make_shared<WarningRelay>())
{
}

PresetLibrary::~PresetLibrary() = default;

void PresetLibrary::setWarningHandler(WarningHandler handler)
{
    const std::lock_guard<std::mutex> lock(warnings->mutex);
    warnings->handler = std::move(handler);
}

void PresetLibrary::warn(const juce::String& text) const
{
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
    {
        warnings->deliver(text);
        return;
    }
    juce::MessageManager::callAsync(
        [relay = std::weak_ptr<WarningRelay>(warnings), text]
        {
            if (const auto alive = relay.lock())
                alive->deliver(text);
        });
}

juce::String PresetLibrary::factoryPath(const juce::String& group, const FactoryEntry& entry)
{
    return factoryFolder(group, entry) + "/" + entry.title;
}

void PresetLibrary::addFactoryGroup(const juce::String& name, std::vector<FactoryEntry> entries)
{
    groups.push_back({name, std::move(entries)});
}

std::vector<PresetInfo> PresetLibrary::list() const
{
    std::vector<PresetInfo> out;
    for (const auto& group : groups)
    {
        for (const auto& entry : group.entries)
        {
            PresetInfo info;
            info.kind = PresetId::factory;
            info.folder = factoryFolder(group.name, entry);
            info.path = info.folder + "/" + entry.title;
            info.name = entry.title;
            out.push_back(std::move(info));
        }
    }
    int count = 0;
    scanFolder(out, spec.userPresetRoot(), {}, 0, count);
    return out;
}

std::vector<PresetInfo> PresetLibrary::listUser() const
{
    std::vector<PresetInfo> out;
    int count = 0;
    scanFolder(out, spec.userPresetRoot(), {}, 0, count);
    return out;
}

const PresetLibrary::FactoryEntry* PresetLibrary::findFactory(const PresetInfo& info) const
{
    if (info.kind != PresetId::factory)
        return nullptr;
    for (const auto& group : groups)
        for (const auto& entry : group.entries)
            if (factoryPath(group.name, entry) == info.path)
                return &entry;
    return nullptr;
}

void PresetLibrary::scanFolder(std::vector<PresetInfo>& out, const juce::File& root, const juce::String& relative,
                               int depth, int& count) const
{
    if (depth > maxFolderDepth)
    {
        warn("preset folder deeper than " + juce::String(maxFolderDepth) + " levels; skipped");
        return;
    }
    if (root == juce::File())
        return;
    const auto folder = relative.isEmpty() ? root : childOf(root, relative);
    // What a save cut short by a crash left behind goes (never a file a save of another process still writes).
    platform::removeStaleTemporaries(folder.getFullPathName().toStdString());
    for (const auto& file : sortedChildren(folder, juce::File::findFiles, "*" + spec.presetExtension))
    {
        if (++count > maxPresets)
        {
            warn("more than " + juce::String(maxPresets) + " presets; list truncated");
            return;
        }
        const auto stem = file.getFileNameWithoutExtension();
        PresetInfo info;
        info.kind = PresetId::user;
        info.path = relative.isEmpty() ? stem : relative + "/" + stem;
        info.name = presetNameFromFileName(stem);
        info.folder = relative;
        info.file = file;
        out.push_back(std::move(info));
    }
    for (const auto& sub : sortedChildren(folder, juce::File::findDirectories, "*"))
        scanFolder(out, root, relative.isEmpty() ? sub.getFileName() : relative + "/" + sub.getFileName(), depth + 1,
                   count);
}

} // namespace halvek
