// The guarded JSON reader in both its forms: the framework's values that the mixer, the kit options, the drum maps
// and the skins read, and the documents that the kit readers read.
#include "FuzzInput.h"
#include "platform/JsonGuard.h"

#include <exception>

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    juce::var parsed;
    const auto result = platform::readJson(text, parsed);
    fuzz::report(result.wasOk() ? "read" : result.getErrorMessage().toStdString());
    if (result.wasOk())
    {
        juce::JSON::toString(parsed, true, 15);
        if (const auto* array = parsed.getArray(); array != nullptr && ! array->isEmpty())
            platform::jsonInteger(array->getFirst(), -1);
    }
    try
    {
        platform::readJsonDocument(text).dump();
    }
    catch (const std::exception& e)
    {
        fuzz::report(e.what());
    }
    return 0;
}
