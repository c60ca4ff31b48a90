/*
 * Finds the skin file of a kit and tells which kit is pending, shown or live. skinPathFor answers
 * from the shared memo while the kit file's facts are unchanged; otherwise it searches at once or,
 * on the message thread, hands the search to the background pool and returns what it has. The
 * kit-state methods keep nothing themselves and compare the requested path with the live kit on
 * each call.
 */
#include "kithost/SkinPaths.h"

#include "kithost/KitSurface.h"
#include "kits/KitHostAccess.h"
#include "kits/LiveKit.h"
#include "library/GrooveLibrary.h"
#include "platform/BackgroundPool.h"
#include "platform/FileNames.h"
#include "platform/ProcessServices.h"

namespace halvek::drums
{
std::string findSkinFile(const std::string& kitPath)
{
    const auto named = platform::fileOfPath(kitPath);
    if (! named)
        return {};
    const auto kit = *named;
    const auto folder = kit.getParentDirectory();
    // The first hit wins. For /kits/Oak.kit the order is /kits/Oak.kit/skin/skin.json,
    // /kits/skin/skin.json, /kits/Oak_skin/skin.json.
    for (const auto& candidate :
         {kit.getChildFile("skin").getChildFile("skin.json"), folder.getChildFile("skin").getChildFile("skin.json"),
          folder.getChildFile(kit.getFileNameWithoutExtension() + "_skin").getChildFile("skin.json")})
    {
        const auto path = candidate.getFullPathName().toStdString();
        if (detail::fileOrKitMemberExists(path))
            return path;
    }
    return {};
}

bool SkinPathMemo::isLookingUp(const std::string& kitPath)
{
    const std::lock_guard lock(mutex);
    return running.count(kitPath) != 0;
}

const std::shared_ptr<SkinPathMemo>& skinPathMemo()
{
    // Kept by the process's services, so an editor still open at exit finds it.
    static const auto& memo = detail::ProcessServices::process().adopt(
        detail::ProcessServices::sharedRecordsRank,
        std::make_unique<const std::shared_ptr<SkinPathMemo>>(std::make_shared<SkinPathMemo>()));
    return memo;
}

std::string KitSurface::skinPathFor(const std::string& kitPath)
{
    const auto named = platform::fileOfPath(kitPath);
    if (! named)
        return {};
    const auto path = named->getFullPathName();
    const auto facts = FileFacts::instance().get(path);
    const auto memo = skinPathMemo();
    std::unique_lock lock(memo->mutex);
    const auto known = memo->found.find(kitPath);
    if (known != memo->found.end() && known->second.facts == facts)
        return known->second.skinPath;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // insert reports whether the path was new, so repeated calls during a lookup queue no
        // second job; the job erases the path once its result is stored.
        if (memo->running.insert(kitPath).second)
            platform::backgroundPool().addJob(
                [memo, kitPath, facts]
                {
                    auto skinPath = findSkinFile(kitPath);
                    const std::lock_guard jobLock(memo->mutex);
                    memo->found[kitPath] = {facts, std::move(skinPath)};
                    memo->running.erase(kitPath);
                });
        // Until the job ends the caller gets the outdated path, or an empty one for a kit not
        // looked up before.
        return known != memo->found.end() ? known->second.skinPath : std::string();
    }
    // The search reads the disk, so the mutex is released to keep other callers from waiting on
    // it.
    lock.unlock();
    auto skinPath = findSkinFile(kitPath);
    lock.lock();
    memo->found[kitPath] = {facts, skinPath};
    return skinPath;
}

std::string KitSurface::pendingKitPath() const
{
    const auto asked = loadingKitPath ? loadingKitPath().toStdString() : std::string();
    const auto* live = host.liveKit();
    // A request for the kit that is already live counts as finished.
    if (live != nullptr && asked == live->path())
        return {};
    return asked;
}

std::string KitSurface::shownKitPath() const
{
    auto pending = pendingKitPath();
    if (! pending.empty())
        return pending;
    const auto* live = host.liveKit();
    return live != nullptr ? live->path() : std::string();
}

bool KitSurface::isKitLive() const
{
    return host.liveKit() != nullptr && pendingKitPath().empty();
}

bool KitSurface::isSwitchingKit() const
{
    return host.liveKit() != nullptr && ! pendingKitPath().empty();
}
} // namespace halvek::drums
