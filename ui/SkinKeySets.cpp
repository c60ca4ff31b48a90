#include "ui/SkinKeySets.h"

#include "platform/ProcessServices.h"

#include <memory>

namespace halvek::drums
{
namespace
{
// Kept by the process's services: the skin loads of an editor that a host leaves open at exit go on reading the
// sets while the statics are destroyed.
const std::set<std::string>& kept(std::set<std::string> keys)
{
    return detail::ProcessServices::process().adopt(detail::ProcessServices::sharedRecordsRank,
                                                    std::make_unique<std::set<std::string>>(std::move(keys)));
}
} // namespace

const std::set<std::string>& skinElementTypes()
{
    static const std::set<std::string>& types =
        kept({"image", "filmstrip", "button", "hitbox", "meter", "menu", "repeat", "veil", "dropzone", "filebrowser",
              "text", "value", "dragsource"});
    return types;
}

const std::set<std::string>& skinRepeaterLists()
{
    static const std::set<std::string>& lists = kept({"buses", "pieces", "triggers"});
    return lists;
}

const std::set<std::string>& skinTextSources()
{
    static const std::set<std::string>& sources = kept({"groove", "hihatCC", "pedalPosition", "tempo", "version"});
    return sources;
}
} // namespace halvek::drums
