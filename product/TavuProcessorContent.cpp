// The product processor's knowledge of installed content: where each factory kit's file is, what content release
// it holds (cached per memo scope and remembered across sessions in "kitContent"), and which updates the store
// offers. Message thread, except contentInfo (see its comment).
#include "product/TavuProcessor.h"

#include "content/KitFiles.h"
#include "platform/FileFacts.h"
#include "platform/TextLines.h"

using halvek::drums::FileFacts;

namespace
{
bool onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

bool isFileOnDisk(const juce::String& path)
{
    if (! juce::File::isAbsolutePath(path))
        return false;
    const auto facts = FileFacts::instance().get(path);
    return facts.exists && ! facts.isFolder;
}
} // namespace

bool TavuProcessor::memoising() const
{
    // The depth belongs to the message thread: other threads never read it.
    return onMessageThread() && memoDepth > 0;
}

// Content ------------------------------------------------------------------------------------------------------

tavu::ContentInfo TavuProcessor::contentInfo(const juce::String& kit)
{
    const bool memo = memoising();
    if (memo && checkedContent.count(kit) > 0)
    {
        const std::lock_guard<std::mutex> hold(contentLock);
        return contentCache[kit];
    }
    if (memo)
        checkedContent.insert(kit);

    // Everything the state store holds is read before the cache's lock and written after it: a host thread
    // that saves the session holds the state's lock while it asks for a content version.
    const auto file = kitFile(kit);
    const auto path = file.getFullPathName();
    const auto facts = path.isEmpty() ? FileFacts::Facts{} : FileFacts::instance().get(path);
    const auto remembered = pluginState().kitContent.get();
    const bool mayRemember = onMessageThread();

    tavu::ContentInfo result;
    bool read = false;
    {
        // Held through the read of "content.json", so two threads never read it for this cache at once.
        const std::lock_guard<std::mutex> hold(contentLock);
        auto& entry = contentCache[kit];
        const juce::int64 size = facts.exists ? facts.size : 0;
        const juce::int64 modified = facts.exists && ! facts.isFolder ? facts.modified : 0;
        if (entry.path != path || entry.size != size || entry.modified != modified)
        {
            entry = {};
            entry.path = path;
            entry.size = size;
            entry.modified = modified;
            const bool isFile = facts.exists && ! facts.isFolder;
            if (isFile && file.hasFileExtension(".json"))
            {
                entry.version = tavu::expectedContentVersion;
                entry.versionText = "source";
            }
            else if (isFile && ! recallContent(remembered, kit, entry))
                read = tavu::readContentDescription(path, entry);
        }
        result = entry;
    }
    if (read && mayRemember)
        rememberContent(kit, result);
    return result;
}

bool TavuProcessor::recallContent(const juce::String& kit, tavu::ContentInfo& record)
{
    return recallContent(pluginState().kitContent.get(), kit, record);
}

bool TavuProcessor::recallContent(const juce::String& remembered, const juce::String& kit, tavu::ContentInfo& record)
{
    const auto lines = tavu::parseContentCache(remembered);
    const auto found = lines.find(kit);
    if (found == lines.end())
        return false;
    const auto& fields = found->second;
    if (! juce::File::isAbsolutePath(fields[1]) || ! juce::File::isAbsolutePath(record.path) ||
        juce::File(fields[1]) != juce::File(record.path) || record.size != fields[2].getLargeIntValue() ||
        record.modified != fields[3].getLargeIntValue())
        return false;
    record.version = fields[4].getIntValue();
    record.label = fields[6];
    record.versionText = tavu::formatContentVersion(record.version, record.label);
    return true;
}

void TavuProcessor::rememberContent(const juce::String& kit, const tavu::ContentInfo& info)
{
    auto& field = pluginState().kitContent;
    auto lines = tavu::parseContentCache(field.get());
    lines[kit] = tavu::contentLine(kit, info);
    const auto text = tavu::contentCacheText(lines);
    if (text != field.get())
        field.set(text);
}

void TavuProcessor::forgetContent()
{
    kitFileMemo.clear();
    checkedContent.clear();
}

// Kit files ----------------------------------------------------------------------------------------------------

juce::File TavuProcessor::kitFile(const juce::String& kit)
{
    if (! memoising())
        return findKitFile(kit);
    if (const auto found = kitFileMemo.find(kit); found != kitFileMemo.end())
        return found->second;
    return kitFileMemo[kit] = findKitFile(kit);
}

juce::File TavuProcessor::findKitFile(const juce::String& kit)
{
    // A name that could reach another file resolves to nothing.
    if (! halvek::drums::content::isUsableKitName(kit))
        return {};
    const auto remembered = tavu::parseKitFiles(pluginState().kitFiles.get());
    const auto found = remembered.find(kit);
    if (found != remembered.end() && isFileOnDisk(found->second))
        return juce::File(found->second);
    for (const auto& folder : {chosenKitFolder(), defaultKitFolder()})
        if (const auto candidate = tavu::kitFileIn(folder, kit); isFileOnDisk(candidate.getFullPathName()))
            return candidate;
    if (found != remembered.end())
        return juce::File(found->second);
    const auto chosen = chosenKitFolder();
    return chosen == juce::File() ? juce::File() : chosen.getChildFile(kit + ".hkit");
}

juce::File TavuProcessor::chosenKitFolder()
{
    const auto folder = pluginState().downloadFolder.get();
    if (folder.isNotEmpty() && juce::File::isAbsolutePath(folder))
        return juce::File(folder);
    return defaultKitFolder();
}

void TavuProcessor::rememberKitFile(const juce::String& kit, const juce::String& path)
{
    forgetContent();
    auto& field = pluginState().kitFiles;
    auto files = tavu::parseKitFiles(field.get());
    if (path.isEmpty())
        files.erase(kit);
    else
        files[kit] = path;
    const auto text = tavu::kitFilesText(files);
    if (text != field.get())
        field.set(text);
}

void TavuProcessor::scanInstalledKits()
{
    // Factory kits installed into a kit folder of the settings are remembered by their files.
    for (const auto& line : juce::StringArray::fromLines(pluginState().kitFolders.get()))
    {
        const auto folder = line.trim();
        if (! juce::File::isAbsolutePath(folder))
            continue;
        for (const auto* kit : factoryKits)
        {
            const auto remembered = tavu::parseKitFiles(pluginState().kitFiles.get());
            if (const auto found = remembered.find(kit); found != remembered.end() && isFileOnDisk(found->second))
                continue;
            const auto candidate = tavu::kitFileIn(juce::File(folder), kit);
            if (candidate.hasFileExtension(".hkit") && isFileOnDisk(candidate.getFullPathName()))
                rememberKitFile(kit, candidate.getFullPathName());
        }
    }
}

juce::String TavuProcessor::focusKit()
{
    if (pendingKitName.isNotEmpty())
        return pendingKitName;
    const auto name = pluginState().kitName.get();
    if (isFactoryKit(name))
        return name;
    const auto last = pluginState().lastKit.get();
    if (juce::File::isAbsolutePath(last))
        if (const auto stem = juce::File(last).getFileNameWithoutExtension(); isFactoryKit(stem))
            return stem;
    return {};
}

void TavuProcessor::noticeContentState(const juce::String& kit)
{
    if (kit.isEmpty() || kit == noticedKit)
        return;
    noticedKit = kit;
    const int version = contentInfo(kit).version;
    if (version >= 0 && version < tavu::expectedContentVersion)
        messageCenter().report({1, "content-outdated-" + kit, kit + " has an update",
                                "Update it in Manage Kits, in the menu at the top right.", 1});
    else if (version > tavu::expectedContentVersion)
        messageCenter().report({1, "content-newer-" + kit, kit + " needs a newer Tavu Drums",
                                "Update Tavu Drums so " + kit + " sounds the way it should.", 1});
}

// Updates ------------------------------------------------------------------------------------------------------

std::optional<tavu::AppUpdate> TavuProcessor::appUpdate() const
{
    if (downloads == nullptr || downloads->state() != 2)
        return std::nullopt;
    return downloads->appUpdate();
}

bool TavuProcessor::hasUnseenAppUpdate()
{
    const auto update = appUpdate();
    return update &&
           ! halvek::detail::nonEmptyLines(pluginState().updatesMenuSeen.get()).contains(appUpdateWord + update->label);
}

juce::StringArray TavuProcessor::outdatedKits()
{
    using State = tavu::KitDownloads::Download::State;
    juce::StringArray result;
    for (const auto* kit : factoryKits)
    {
        const auto info = contentInfo(kit);
        if (info.version < 0)
            continue;
        const auto entry = downloads->manifestEntry(kit);
        if (! entry || ! tavu::contentOutdated(info.version, info.label, *entry))
            continue;
        const auto progress = downloads->progressOf(kit).state;
        if (progress == State::Downloading || progress == State::Installing || downloads->isQueuedIdle(kit))
            continue;
        result.add(kit);
    }
    return result;
}

juce::StringArray TavuProcessor::unseenKitUpdates()
{
    const auto seen = halvek::detail::nonEmptyLines(pluginState().updatesMenuSeen.get());
    juce::StringArray result;
    for (const auto& kit : outdatedKits())
        if (const auto entry = downloads->manifestEntry(kit); entry && ! seen.contains(kit + " " + entry->label))
            result.add(kit);
    return result;
}

void TavuProcessor::markUpdatesSeen()
{
    auto& field = pluginState().updatesMenuSeen;
    auto lines = halvek::detail::nonEmptyLines(field.get());
    const int before = lines.size();
    for (const auto& kit : outdatedKits())
        if (const auto entry = downloads->manifestEntry(kit))
            lines.addIfNotAlreadyThere(kit + " " + entry->label);
    if (const auto update = appUpdate())
        lines.addIfNotAlreadyThere(appUpdateWord + update->label);
    if (lines.size() != before)
        field.set(lines.joinIntoString("\n"));
}
