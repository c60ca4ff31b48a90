#pragma once

#include "platform/FileFacts.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace halvek::drums
{
// The skin.json of a kit: "skin/skin.json" inside the kit path taken as a folder, then beside the kit, then in the
// folder named after the kit file plus "_skin"; a plain file or a kit-file member. Empty when none exists. Any
// thread; reads the disk.
std::string findSkinFile(const std::string& kitPath);

// What the skin lookups found per kit path, and which lookups run on the background pool.
// Thread contract: any thread, under `mutex`; pool jobs hold it by shared pointer.
struct SkinPathMemo
{
    struct Found
    {
        FileFacts::Facts facts;
        std::string skinPath;
    };

    std::mutex mutex;
    std::map<std::string, Found> found;
    std::set<std::string> running;

    bool isLookingUp(const std::string& kitPath);
};

// The process-wide memo, made on first use.
const std::shared_ptr<SkinPathMemo>& skinPathMemo();
} // namespace halvek::drums
