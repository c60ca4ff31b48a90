// A colour palette and the theme made of it.
#include "FuzzInput.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (const auto text = fuzz::checkedText(fuzz::text(data, size)))
    {
        const auto read = readPalette(*text);
        fuzz::report(read.valid ? "read" : "not a palette");
        themeFromPalette(*text);
    }
    else
        fuzz::report("no valid UTF-8");
    return 0;
}
