#include "platform/WindowsKeys.h"

#include <utility>

namespace halvek::platform
{
namespace
{
std::function<bool()>& installedReader()
{
    static std::function<bool()> reader;
    return reader;
}
} // namespace

bool windowsKeyDown()
{
    const auto& reader = installedReader();
    return reader ? reader() : false;
}

std::function<bool()> setWindowsKeyReader(std::function<bool()> reader)
{
    return std::exchange(installedReader(), std::move(reader));
}
} // namespace halvek::platform
