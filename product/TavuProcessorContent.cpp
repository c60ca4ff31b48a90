// The product processor's knowledge of installed content: where each factory kit's file is and what content
// release it holds (cached per memo scope and remembered across sessions in "kitContent"). Message thread, except
// contentInfo (see its comment).
#include "product/TavuProcessor.h"

#include "content/InstalledKits.h"
#include "platform/FileFacts.h"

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
        installed.rememberContent(kit, result);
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
