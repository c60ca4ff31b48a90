/*
 * Tells whether a path is the store a kit names by using the strongest evidence the kit gives: the
 * id inside the file, else the probe paths, else bare existence. The weaker tests are not tried
 * when a stronger one fails.
 */
#include "sampler/SampleSource.h"

#include "platform/FileHelpers.h"
#include "platform/Files.h"

#include <array>
#include <cstdint>

namespace halvek::sampler
{
namespace
{
// The part of the store header that ends with the id: 4 bytes of magic, 4 of version, 4 of flags
// and 16 of id.
constexpr std::size_t storeHeadBytes = 28;

bool storeHasId(const std::string& path, const std::string& id)
{
    detail::FileHandle file(detail::openFile(path, "rb"));
    if (! file)
        return false;
    std::array<std::uint8_t, storeHeadBytes> head{};
    if (std::fread(head.data(), 1, head.size(), file.get()) != head.size())
        return false;
    if (head[0] != 'H' || head[1] != 'S' || head[2] != 'M' || head[3] != 'P')
        return false;
    const std::uint32_t version = std::uint32_t(head[4]) | (std::uint32_t(head[5]) << 8) |
                                  (std::uint32_t(head[6]) << 16) | (std::uint32_t(head[7]) << 24);
    if (version != 1 && version != 2)
        return false;
    std::array<std::uint8_t, 16> storeId{};
    std::copy(head.begin() + 12, head.begin() + 28, storeId.begin());
    return detail::toHex(storeId) == id;
}
} // namespace

bool SampleSource::matches(const std::string& path) const
{
    if (path.empty())
        return false;
    // An id settles the answer by itself; probes are ignored even when the file cannot be opened
    // or is too short.
    if (! id.empty())
        return storeHasId(path, id);
    const auto status = platform::status(path);
    if (probes.empty())
        return status.has_value();
    if (! status || ! status->isFolder)
        return false;
    for (const auto& probe : probes)
        if (! platform::status(path + "/" + probe))
            return false;
    return true;
}
} // namespace halvek::sampler
