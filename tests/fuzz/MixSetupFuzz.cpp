// A mix as the mixer reads it from a session or preset, with the other texts of its kind: the kit setups, the
// tweaks and their curves.
#include "FuzzInput.h"
#include "mixer/KitSetups.h"
#include "mixer/MixSetup.h"
#include "mixer/Tweaks.h"
#include "platform/JsonGuard.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = fuzz::checkedText(fuzz::text(data, size));
    if (! text)
        return 0;
    // The texts read as nothing when the JSON reader refuses them; its message says why.
    juce::var ignored;
    const auto read = platform::readJson(*text, ignored);
    fuzz::report(read.wasOk() ? "read" : read.getErrorMessage().toStdString());
    drums::mixSetupText(drums::parseMixSetup(*text));
    drums::readKitSetups(*text);
    drums::Tweaks::toJson(drums::Tweaks::fromJson(*text));
    drums::Tweaks::curvesFromJson(*text);
    return 0;
}
