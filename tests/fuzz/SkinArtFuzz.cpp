// A picture a skin names, decoded as the kit page decodes its art: through the guarded PNG and JPEG decoder, then
// cut into a strip of frames.
#include "FuzzInput.h"
#include "skin/SkinArt.h"
#include "ui/ImageDecoding.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto decoded = halvek::decodeImage(data, size);
    halvek::fuzz::report(decoded.image.isValid() ? "read" : decoded.problem);
    if (decoded.image.isValid())
    {
        halvek::drums::skin::frameStrip(decoded.image, 3, false);
        halvek::drums::skin::frameStrip(decoded.image, 2, true);
    }
    return 0;
}
