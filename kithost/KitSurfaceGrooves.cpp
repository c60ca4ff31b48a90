// The kit surface's grooves: the folder of the loaded kit, the paths of groove ids, and the groove list with its
// background scan.
#include "kithost/KitSurface.h"

#include "kits/KitHostAccess.h"
#include "kits/LiveKit.h"
#include "platform/BackgroundPool.h"
#include "platform/FileFacts.h"
#include "platform/FileNames.h"

#include <algorithm>

namespace halvek::drums
{
void KitSurface::setProductGroovesFolder(juce::File folder, bool prefer)
{
    productGroovesFolder = std::move(folder);
    preferProductGrooves = prefer;
}

std::string KitSurface::grooveFolder() const
{
    const auto* live = host.liveKit();
    if (live == nullptr || live->path().empty())
        return {};
    const auto isFolder = [](const juce::File& folder)
    { return folder != juce::File() && FileFacts::instance().get(folder.getFullPathName()).isFolder; };
    const auto product = productGroovesFolder.getFullPathName().toStdString();
    if (preferProductGrooves && isFolder(productGroovesFolder))
        return product;
    const auto kit = platform::fileOfPath(live->path()).value_or(juce::File());
    // A kit file keeps its grooves as members under "grooves/"; a description has the folder beside it.
    if (kit.hasFileExtension("hkit"))
        return (kit.getFullPathName() + "/grooves").toStdString();
    const auto beside = kit.getParentDirectory().getChildFile("grooves");
    if (isFolder(beside))
        return beside.getFullPathName().toStdString();
    return isFolder(productGroovesFolder) ? product : std::string();
}

std::string KitSurface::groovePath(const std::string& id) const
{
    // Ids come from sessions and presets too: each resolves only to a path inside its own folder.
    const std::string prefix = userGroovesPrefix;
    if (id.rfind(prefix, 0) == 0 && ! grooveLinks.empty())
        for (const auto& link : nameGrooveLinks(userGroovesFolder, grooveLinks))
        {
            const auto named = prefix + link.name;
            if (id == named)
                return link.file.getFullPathName().toStdString();
            if (id.rfind(named + "/", 0) == 0)
                return grooveChildPath(link.file.getFullPathName().toStdString(), id.substr(named.size() + 1));
        }
    if (id.rfind(prefix, 0) == 0 && userGroovesFolder != juce::File())
        return grooveChildPath(userGroovesFolder.getFullPathName().toStdString(), id.substr(prefix.size()));
    return grooveChildPath(grooveFolder(), id);
}

void KitSurface::setGrooveLinks(std::vector<GrooveLink> links)
{
    if (links == grooveLinks)
        return;
    grooveLinks = std::move(links);
    ++grooveListGeneration;
}

const std::vector<GrooveEntry>& KitSurface::grooves()
{
    const auto folder = grooveFolder();
    // The file-facts cache answers inside a tick as it does for the groove folder; elsewhere it reads the disk.
    const auto user = userGroovesFolder == juce::File()
                          ? FileFacts::Facts{}
                          : FileFacts::instance().get(userGroovesFolder.getFullPathName());
    const std::int64_t userStamp = user.isFolder ? user.modified : 0;
    const std::int64_t stamp = ((std::int64_t)grooveListGeneration << 44) ^ userStamp;
    const int kitGeneration = host.swapCount();
    if (auto scanned = grooveScan->take(folder, kitGeneration, stamp))
    {
        grooveList = std::move(*scanned);
        ++listRevision;
        grooveListFolder = folder;
        grooveListKitGeneration = kitGeneration;
        grooveListStamp = stamp;
    }
    const bool keyChanged =
        folder != grooveListFolder || kitGeneration != grooveListKitGeneration || stamp != grooveListStamp;
    // An empty list is asked for again in the background (at most once a second), but never scanned again on the
    // calling thread for the same key: a caller that asks on every paint would read the disk every time.
    if (FileFacts::Scope::active())
    {
        if (keyChanged || grooveList.entries.empty())
            grooveScan->ask(folder, kitGeneration, stamp, userGroovesFolder, grooveLinks);
    }
    else if (keyChanged)
    {
        grooveList = scanGrooveLibrary(folder, userGroovesFolder, grooveLinks);
        ++listRevision;
        grooveListFolder = folder;
        grooveListKitGeneration = kitGeneration;
        grooveListStamp = stamp;
    }
    // A groove restored from a session whose file is gone stays in the list.
    if (grooveMissing && ! currentGroove.empty() &&
        std::none_of(grooveList.entries.begin(), grooveList.entries.end(),
                     [this](const GrooveEntry& e) { return e.id == currentGroove; }))
    {
        grooveList.entries.push_back({currentGroove, false});
        grooveList.missing.insert(currentGroove);
        ++listRevision;
    }
    return grooveList.entries;
}

bool KitSurface::isEmptyGroove(const std::string& id) const
{
    for (const auto& entry : grooveList.entries)
        if (entry.id == id)
            return entry.empty;
    return false;
}

void KitSurface::GrooveScan::ask(const std::string& folder, int kitGeneration, std::int64_t stamp,
                                 const juce::File& userFolder, std::vector<GrooveLink> links)
{
    const std::lock_guard<std::mutex> hold(mutex);
    const double now = nowMs();
    const Key key{folder, kitGeneration, stamp};
    if (busy || (lastRequest == key && now - lastRequestMs < 1000.0))
        return;
    busy = true;
    lastRequest = key;
    lastRequestMs = now;
    auto scan = [self = shared_from_this(), key, userFolder, links = std::move(links)]
    {
        auto list = scanGrooveLibrary(key.folder, userFolder, links);
        const std::lock_guard<std::mutex> done(self->mutex);
        self->result.emplace(key, std::move(list));
        self->busy = false;
    };
    if (post)
        post(std::move(scan));
    else
        platform::backgroundPool().addJob(std::move(scan));
}

std::optional<GrooveList> KitSurface::GrooveScan::take(const std::string& folder, int kitGeneration, std::int64_t stamp)
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (! result || ! (result->first == Key{folder, kitGeneration, stamp}))
        return std::nullopt;
    auto list = std::move(result->second);
    result.reset();
    return list;
}

bool KitSurface::GrooveScan::isBusy() const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return busy;
}
} // namespace halvek::drums
