// A legacy mix object of an older session converted against a loaded kit.
#include "FuzzInput.h"
#include "FuzzKit.h"
#include "mixer/LegacyMix.h"

#include <map>
#include <set>
#include <string>

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built on the first input and shared by later ones, so a conversion that changed it would
    // make results depend on earlier inputs.
    static const auto kit = fuzz::fuzzKit();
    const auto text = fuzz::checkedText(fuzz::text(data, size));
    if (! text)
        return 0;
    // Fresh for each input, so the reported sum counts this text's values alone.
    drums::mixer::LegacyMixValues values;
    std::set<std::string> solo;
    std::map<std::string, int> outputs;
    drums::mixer::applyLegacyMix(*kit, *text, {16, 8}, values, solo, outputs);
    fuzz::report(std::to_string(values.converted.size() + values.raw.size()) + " values");
    return 0;
}
