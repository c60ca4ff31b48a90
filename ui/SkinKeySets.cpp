#include "ui/SkinKeySets.h"

namespace halvek::drums
{
const std::set<std::string>& skinElementTypes()
{
    static const std::set<std::string> types{"image", "filmstrip", "button",    "hitbox",   "meter",
                                             "menu",  "repeat",    "veil",      "dropzone", "filebrowser",
                                             "text",  "value",     "dragsource"};
    return types;
}

const std::set<std::string>& skinRepeaterLists()
{
    static const std::set<std::string> lists{"buses", "pieces", "triggers"};
    return lists;
}

const std::set<std::string>& skinTextSources()
{
    static const std::set<std::string> sources{"groove", "hihatCC", "pedalPosition", "tempo", "version"};
    return sources;
}
} // namespace halvek::drums
