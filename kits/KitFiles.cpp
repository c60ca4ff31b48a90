#include "kits/KitFiles.h"

#include "sampler/FileHelpers.h"

#include <vector>

namespace halvek::drums
{
std::optional<std::string> readKitBytes(const std::string& path, std::string& error)
{
    detail::FileHandle file(detail::openFile(path, "rb"));
    if (! file)
    {
        error = "cannot open";
        return std::nullopt;
    }
    std::string bytes;
    std::vector<char> chunk(65536);
    for (;;)
    {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (got == 0)
            break;
        bytes.append(chunk.data(), got);
    }
    if (std::ferror(file.get()))
    {
        error = "cannot read";
        return std::nullopt;
    }
    return bytes;
}

bool isKitFile(const std::string&)
{
    // Kit files are recognised by the sampler's kit-file reader; until it reads them, every
    // description is a plain file.
    return false;
}
} // namespace halvek::drums
