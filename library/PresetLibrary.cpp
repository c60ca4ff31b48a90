// Preset identities and the listing of factory and user presets.
#include "library/PresetLibrary.h"

#include "library/PresetFiles.h"
#include "platform/FileNames.h"
#include "platform/Files.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace halvek
{
namespace
{
const juce::String factoryPrefix = "factory:";
const juce::String userPrefix = "user:";

// A child by a name read from a folder listing; unlike getChildFile, a leading "~" means nothing here.
juce::File childOf(const juce::File& folder, const juce::String& name)
{
    return juce::File(folder.getFullPathName() + "/" + name);
}

std::vector<juce::File> sortedChildren(const juce::File& folder, platform::ChildKinds kinds,
                                       const juce::String& suffix = {})
{
    auto children = platform::namedChildren(folder, kinds);
    std::erase_if(children, [&suffix](const juce::File& child) { return ! child.getFileName().endsWith(suffix); });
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
    for (const auto& file : sortedChildren(folder, platform::ChildKinds::files, spec.presetExtension))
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
    for (const auto& sub : sortedChildren(folder, platform::ChildKinds::folders))
        scanFolder(out, root, relative.isEmpty() ? sub.getFileName() : relative + "/" + sub.getFileName(), depth + 1,
                   count);
}

} // namespace halvek
