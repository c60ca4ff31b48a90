#include "state/AppConfigFile.h"

#include "platform/FileTimes.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/TreeIO.h"
#include "platform/Utf8.h"
#include "platform/XmlGuard.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace halvek
{
namespace
{
using StateLock = std::lock_guard<std::recursive_mutex>;

juce::NamedValueSet propertiesOf(const juce::ValueTree& tree)
{
    juce::NamedValueSet values;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName(i);
        values.set(name, tree.getProperty(name));
    }
    return values;
}
} // namespace

struct AppConfigFile::Changes
{
    struct Change
    {
        juce::var value;
        bool removed = false;
        std::uint64_t number = 0;
    };

    std::mutex lock;
    std::map<juce::String, Change> pending;         // by key
    std::map<juce::String, std::uint64_t> inFlight; // what the running merge carries, by key
    std::uint64_t next = 1;

    void put(const juce::String& key, const juce::var& value, bool removed)
    {
        const std::lock_guard<std::mutex> hold(lock);
        pending[key] = Change{value, removed, next++};
    }

    // The pending changes over the file's tree (or, when the file is missing or unreadable, over this store's
    // whole tree); the writer's thread.
    std::optional<juce::String> merge(const juce::String& current, bool exists, const juce::String& whole)
    {
        juce::ValueTree read;
        if (exists)
            if (const auto xml = platform::readXml(current.toStdString()); xml.xml != nullptr)
                read = juce::ValueTree::fromXml(*xml.xml);
        if (! read.isValid())
            if (const auto xml = platform::readXml(whole.toStdString()); xml.xml != nullptr)
                read = juce::ValueTree::fromXml(*xml.xml);
        // Whatever the root was called, the file is written as "APPCONFIG".
        juce::ValueTree tree("APPCONFIG");
        if (read.isValid())
            tree.copyPropertiesAndChildrenFrom(read, nullptr);
        {
            const std::lock_guard<std::mutex> hold(lock);
            inFlight.clear();
            for (const auto& [key, change] : pending)
            {
                if (change.removed)
                    tree.removeProperty(key, nullptr);
                else
                    tree.setProperty(key, change.value, nullptr);
                inFlight[key] = change.number;
            }
        }
        const auto xml = platform::createXmlClassic(tree);
        if (xml == nullptr)
            return std::nullopt;
        return xml->toString();
    }

    // After the merge's write: what reached the file is no longer pending, unless it changed again meanwhile.
    void written(bool ok)
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (ok)
            for (const auto& [key, number] : inFlight)
                if (const auto found = pending.find(key); found != pending.end() && found->second.number == number)
                    pending.erase(found);
        inFlight.clear();
    }

    std::map<juce::String, Change> snapshot()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return pending;
    }
};

AppConfigFile::AppConfigFile(State& s, const juce::File& f, int pollHz)
    : state(s), file(f), path(f.getFullPathName()), changes(std::make_shared<Changes>())
{
    if (path.isNotEmpty())
        platform::removeStaleTemporaries(file.getParentDirectory().getFullPathName().toStdString());
    reload();
    if (pollHz > 0 && path.isNotEmpty())
    {
        detail::FileWriter::instance().watch(path);
        startTimer(1000 / pollHz);
    }
}

AppConfigFile::~AppConfigFile()
{
    stopTimer();
    if (path.isNotEmpty())
        detail::FileWriter::instance().waitFor(path);
}

juce::int64 AppConfigFile::modificationTime() const
{
    return platform::modificationTimeMs(path.toStdString());
}

void AppConfigFile::reapplyPending()
{
    auto tree = state.appConfigTree();
    for (const auto& [key, change] : changes->snapshot())
    {
        if (change.removed)
            tree.removeProperty(key, nullptr);
        else
            tree.setProperty(key, change.value, nullptr);
    }
}

void AppConfigFile::reload()
{
    const StateLock hold(state.lock());
    if (path.isEmpty())
        return;
    detail::FileWriter::instance().waitFor(path);
    if (! file.existsAsFile())
        return;
    const auto read = platform::readXmlFile(file);
    if (read.xml != nullptr)
    {
        const auto tree = juce::ValueTree::fromXml(*read.xml);
        if (tree.isValid())
        {
            state.appConfigTree().copyPropertiesAndChildrenFrom(tree, nullptr);
            // Changes whose write failed stay this store's values until one succeeds.
            reapplyPending();
        }
    }
    else if (state.onError)
        state.onError(read.error); // the settings stay as they were
    known = propertiesOf(state.appConfigTree());
    // Also after a damaged file: it has been looked at, and the fields are
    // refreshed either way.
    lastLoadedTime = modificationTime();
    state.notifyAppConfigListeners();
}

void AppConfigFile::beforeWrite()
{
    const StateLock hold(state.lock());
    if (path.isEmpty())
        return;
    detail::FileWriter::instance().waitFor(path);
    const auto time = modificationTime();
    if (time != 0 && time != lastLoadedTime && time != status->time.load())
        reload();
}

void AppConfigFile::collectChanges()
{
    const auto now = propertiesOf(state.appConfigTree());
    for (int i = 0; i < now.size(); ++i)
    {
        const auto key = now.getName(i);
        const auto* before = known.getVarPointer(key);
        if (before == nullptr || ! before->equalsWithSameType(now.getValueAt(i)))
            changes->put(key.toString(), now.getValueAt(i), false);
    }
    for (int i = 0; i < known.size(); ++i)
        if (! now.contains(known.getName(i)))
            changes->put(known.getName(i).toString(), {}, true);
    known = now;
}

void AppConfigFile::save()
{
    const StateLock hold(state.lock());
    if (path.isEmpty())
        return;
    takeWriteError();
    const auto xml = platform::createXmlClassic(state.appConfigTree());
    if (xml == nullptr)
    {
        const auto error = detail::FileWriter::writeFailedText(path, EACCES);
        if (state.onError)
            state.onError(error);
        if (state.onSaveFailed)
            state.onSaveFailed(error);
        return;
    }
    collectChanges();
    // Written over the file as it is then, under the lock between processes: the whole tree only stands in for
    // a file that is missing or unreadable.
    detail::FileWriter::instance().queueMerge(
        path,
        [pending = changes, whole = xml->toString()](const juce::String& current, bool exists)
        { return pending->merge(current, exists, whole); },
        status, [pending = changes](bool ok) { pending->written(ok); });
}

void AppConfigFile::takeWriteError()
{
    const auto error = status->takeError();
    if (error.isEmpty())
        return;
    if (state.onError)
        state.onError(error);
    if (state.onSaveFailed)
        state.onSaveFailed(error);
}

void AppConfigFile::flush()
{
    if (path.isEmpty())
        return;
    detail::FileWriter::instance().waitFor(path);
    takeWriteError();
}

void AppConfigFile::poll()
{
    takeWriteError();
    const auto time = detail::FileWriter::instance().watch(path);
    {
        const StateLock hold(state.lock());
        // A merge of this store's change found another process's change in the file: take it over.
        const bool merged = status->changedOutside.exchange(false);
        if (! merged && (time == 0 || time == lastLoadedTime || time == status->time.load()))
            return;
        reload();
    }
    if (state.onAppConfigReloaded)
        state.onAppConfigReloaded();
}

void setAppConfigFile(State& state, const juce::File& file, int pollHz)
{
    // The old link goes first, so that its pending write is finished before
    // the new one reads.
    state.setAppConfigLink(nullptr);
    if (file.getFullPathName().isNotEmpty())
        state.setAppConfigLink(std::make_unique<AppConfigFile>(state, file, pollHz));
}

namespace drums
{
juce::File defaultAppConfigFile(const juce::String& productName)
{
    const auto base = platform::knownFolder(platform::KnownFolder::applicationData);
    if (base.empty())
        return {};
    const juce::File current(
        juce::String(platform::productFolder(platform::KnownFolder::applicationData, productName.toStdString())) +
        "/config.xml");
    const auto maker = juce::File(juce::String(base)).getChildFile("Halvek");
    const auto earlier = maker.getChildFile(productName).getChildFile("config.xml");

    // The earlier spelling is only trusted inside the maker's folder.
    if (productName.isNotEmpty() && earlier != current && earlier.isAChildOf(maker) && earlier.existsAsFile() &&
        (! current.exists() || earlier.getLastModificationTime() > current.getLastModificationTime()))
    {
        juce::MemoryBlock bytes;
        // Copied through the checked writer: a copy cut short by a full disk leaves no half file to be read.
        if (earlier.loadFileAsData(bytes) &&
            detail::FileWriter::writeBytes(current,
                                           std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()))
                .isEmpty())
            earlier.deleteFile();
    }
    return current;
}

juce::File appConfigFile(const juce::String& productName)
{
    const char* chosen = std::getenv("HALVEK_DRUMS_APP_CONFIG");
    if (const auto path = platform::utf8Text(chosen != nullptr ? chosen : ""); path && path->isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile(*path);
    return defaultAppConfigFile(productName);
}
} // namespace drums
} // namespace halvek
