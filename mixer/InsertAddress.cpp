/*
 * Turns insert control texts into addresses, describes an insert's parameters for display, and
 * maps the bus compressor's two release values to one six-step control and back. Parsing and
 * description report failure through a valid flag that stays false until everything has been
 * checked.
 */
#include "mixer/InsertAddress.h"

#include "fx/Catalogue.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace halvek::drums
{

InsertAddress parseInsertAddress(std::string_view text, std::string_view prefix, bool withKey)
{
    InsertAddress address;
    if (text.substr(0, prefix.size()) != prefix)
        return address;
    std::string_view rest = text.substr(prefix.size());
    std::string_view key;
    if (withKey)
    {
        // Splitting from the right lets the chain hold dots: after the prefix, "a.b.2.gain" gives
        // key "gain", index 2 and chain "a.b".
        const auto k = rest.rfind('.');
        if (k == std::string_view::npos)
            return address;
        key = rest.substr(k + 1);
        rest = rest.substr(0, k);
    }
    const auto d = rest.rfind('.');
    if (d == std::string_view::npos)
        return address;
    const std::string_view digits = rest.substr(d + 1);
    // The digit test also turns away a minus sign, which from_chars would accept.
    if (digits.empty() || ! std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return address;
    std::int32_t index = 0;
    // An index too large for 32 bits addresses nothing rather than wrapping round to a real position.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc() || end != digits.data() + digits.size())
        return address;
    address.chain = std::string(rest.substr(0, d));
    address.key = std::string(key);
    address.index = index;
    address.valid = true;
    return address;
}

InsertParameterInfo insertParameterInfo(const fx::ParamInfo& param)
{
    InsertParameterInfo info;
    info.id = param.id;
    info.name = param.name;
    info.minimum = param.min;
    info.maximum = param.max;
    info.defaultValue = param.defaultValue;
    info.choices = param.choices;
    info.unit = param.unit;
    info.valid = true;
    return info;
}

InsertParameterInfo insertParameterInfo(const std::string& type, const std::string& key)
{
    if (type.empty())
        return {};
    const auto fixed = [&](std::string name, float maximum, std::vector<std::string> choices, std::string unit)
    {
        InsertParameterInfo info;
        info.id = key;
        info.name = std::move(name);
        info.minimum = 0.0f;
        info.maximum = maximum;
        info.defaultValue = 0.0f;
        info.choices = std::move(choices);
        info.unit = std::move(unit);
        info.valid = true;
        return info;
    };
    // Bypass names the insert's state: 0 (playing) shows "On".
    if (key == "bypass")
        return fixed("Bypass", 1.0f, {"On", "Off"}, {});
    // Like bypass, this is answered before the catalogue is asked, so it holds for any type that
    // isn't empty.
    if (key == "link")
        return fixed("Link", 1.0f, {"Off", "On"}, {});
    if (type == "bus_comp" && key == "release_steps")
        return fixed("Release", 5.0f, {"0.1", "0.2", "0.4", "0.8", "1.6", "Auto"}, "s");
    const auto* module = fx::findModule(type);
    if (module == nullptr)
        return {};
    for (const auto& param : module->params)
        if (param.id == key)
            return insertParameterInfo(param);
    return {};
}

float releaseStep(float release, float release1600)
{
    // Tested before the switch, so auto wins even when release1600 is on.
    if (release >= 3.5f)
        return 5.0f;
    if (release1600 > 0.5f)
        return 4.0f;
    return release;
}

std::pair<float, float> releaseOfStep(float step)
{
    // A NaN or infinite step becomes 0, since clamp can't bring a NaN into range.
    const float s = std::isfinite(step) ? std::clamp(std::round(step), 0.0f, 5.0f) : 0.0f;
    if (s == 5.0f)
        return {4.0f, 0.0f};
    // The switch shares position 3 with step 3: step 4 gives {3, 1}, which releaseStep reads back
    // as 4, while {3, 0} reads back as 3.
    if (s == 4.0f)
        return {3.0f, 1.0f};
    return {s, 0.0f};
}

bool isReturnSizeAlias(std::string_view text)
{
    constexpr std::string_view head = "return:", tail = ".size";
    // Head and tail take 7 and 5 bytes, so 13 demands an id of at least one byte.
    return text.size() >= 13 && text.substr(0, head.size()) == head && text.substr(text.size() - tail.size()) == tail;
}

} // namespace halvek::drums
