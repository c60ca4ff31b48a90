#include "kits/KitOptions.h"

#include "kits/KitDocument.h"
#include "sampler/KitFile.h"

#include <juce_core/juce_core.h>

#include <array>

namespace halvek::drums
{
juce::var readKitOptions(const std::string& path)
{
    const juce::String text = sampler::readFileText(juce::String::fromUTF8(path.c_str()));
    juce::var parsed;
    // The framework's parser recurses once per level; a crafted file must not exhaust the stack.
    const std::string utf8 = text.toStdString();
    if (nestingWithin(utf8, maxDocumentDepth) && juce::JSON::parse(text, parsed).failed())
        parsed = juce::var();

    auto* options = new juce::DynamicObject();
    for (const char* key : {"startPreset", "returns", "fallbacks", "fallbackTriggers", "keyColours"})
        if (parsed.hasProperty(key))
            options->setProperty(key, parsed[key]);
    return juce::var(options);
}

int keyColourIndex(std::string_view name)
{
    static constexpr std::array<std::string_view, 17> names = {
        "off",  "red",       "orange", "light_orange", "warm_yellow", "yellow", "lime",    "green",  "mint",
        "cyan", "turquoise", "blue",   "plum",         "violet",      "purple", "magenta", "fuchsia"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return -1;
}
} // namespace halvek::drums
