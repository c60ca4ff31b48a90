/*
 * Gives the kit's own option members back as a JSON object and turns key-colour names into
 * numbers.
 */
#include "kits/KitOptions.h"

#include "kits/KitDocument.h"
#include "platform/FileNames.h"
#include "platform/JsonGuard.h"
#include "sampler/KitFile.h"

#include <juce_core/juce_core.h>

#include <array>

namespace halvek::drums
{
juce::var readKitOptions(const std::string& path)
{
    const juce::String text = sampler::readFileText(platform::shownText(path));
    juce::var parsed;
    // When nothing usable was parsed, hasProperty finds no member below and the returned object
    // stays empty.
    platform::readJson(text, parsed);

    auto* options = new juce::DynamicObject();
    for (const char* key : {"startPreset", "returns", "fallbacks", "fallbackTriggers", "keyColours"})
        if (parsed.hasProperty(key))
            options->setProperty(key, parsed[key]);
    return juce::var(options);
}

int keyColourIndex(std::string_view name)
{
    // A name's position is its number, so reordering or inserting names renumbers colours: "off"
    // is 0 and "warm_yellow" is 4.
    static constexpr std::array<std::string_view, 17> names = {
        "off",  "red",       "orange", "light_orange", "warm_yellow", "yellow", "lime",    "green",  "mint",
        "cyan", "turquoise", "blue",   "plum",         "violet",      "purple", "magenta", "fuchsia"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return -1;
}
} // namespace halvek::drums
