/*
 * Turns the record of per-kit mixes and last presets into one line of JSON and back. Reading
 * parses the text once and hands each entry under "kits" to readMixSetup; writing walks the same
 * maps through writeMixSetup, so the layout of a single mix is decided there and not here.
 */
#include "mixer/KitSetups.h"

#include "platform/JsonGuard.h"

namespace halvek::drums
{

KitSetups readKitSetups(const juce::String& json)
{
    KitSetups setups;
    juce::var parsed;
    if (json.isEmpty() || platform::readJson(json, parsed).failed())
        return setups;

    // Only the exact word "Natural" sets the flag; a missing property compares unequal and leaves
    // it false.
    setups.liveNatural = parsed["live"].toString() == "Natural";
    if (auto* kits = parsed["kits"].getDynamicObject())
        for (const auto& kit : kits->getProperties())
            setups.kits[kit.name.toString().toStdString()] = readMixSetup(kit.value);
    if (auto* presets = parsed["presets"].getDynamicObject())
        for (const auto& preset : presets->getProperties())
            setups.presets[preset.name.toString().toStdString()] = preset.value.toString();
    return setups;
}

juce::String writeKitSetups(const KitSetups& setups)
{
    auto* result = new juce::DynamicObject();
    // The var owns the object from here on, so it is freed even if a later step throws.
    juce::var out(result);
    result->setProperty("version", 1);
    result->setProperty("live", setups.liveNatural ? "Natural" : "Mixed");

    auto* kits = new juce::DynamicObject();
    for (const auto& [name, setup] : setups.kits)
        if (! name.empty()) // a JSON key needs a name
            kits->setProperty(juce::String(name), writeMixSetup(setup));
    result->setProperty("kits", juce::var(kits));

    // "presets" is left out when there are none, whereas "kits" is written even when empty.
    if (! setups.presets.empty())
    {
        auto* presets = new juce::DynamicObject();
        for (const auto& [name, id] : setups.presets)
            if (! name.empty())
                presets->setProperty(juce::String(name), id);
        result->setProperty("presets", juce::var(presets));
    }
    return juce::JSON::toString(out, true, 15);
}

} // namespace halvek::drums
