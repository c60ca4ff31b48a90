#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvek::fx
{
struct ParamInfo;
}

namespace halvek::drums
{

// One value of an insert chain addressed by text: "insert:" chain "." index "." key, or without the key.
struct InsertAddress
{
    std::string chain; // chain key; may be empty or hold dots
    std::string key;   // parameter key; empty for the form without a key
    std::int32_t index = 0;
    bool valid = false;
};

// What a control needs to present one insert parameter. A non-empty choice list names the values 0, 1, 2, ...
struct InsertParameterInfo
{
    std::string id;
    std::string name;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    std::vector<std::string> choices;
    std::string unit;
    bool valid = false;
};

// Parses prefix + chain + "." + index [+ "." + key], splitting at the last dots, so a chain key may hold dots but a
// parameter key may not. The index is plain decimal digits that fit 32 bits. Never throws.
InsertAddress parseInsertAddress(std::string_view text, std::string_view prefix, bool withKey);

// The description of a parameter key on an insert of the given module type: the fixed "bypass" and "link"
// switches of every insert, the six-step "release_steps" of the bus compressor, else the catalogue's parameter.
// Invalid for an empty type, a type the catalogue lacks or a key its module lacks.
InsertParameterInfo insertParameterInfo(const std::string& type, const std::string& key);
InsertParameterInfo insertParameterInfo(const fx::ParamInfo& param);

// The bus compressor's six release steps over its five-position "release" and its "release_1600" switch.
// Step of stored values: 5 from position 3.5 up (auto), 4 when the switch is on, else the position itself.
float releaseStep(float release, float release1600);
// Values of a step (rounded, halves away from zero, clamped to 0 ... 5): {"release", "release_1600"}.
std::pair<float, float> releaseOfStep(float step);

// A text of at least 13 bytes "return:" + id + ".size" names the return's chain "return:" + id.
bool isReturnSizeAlias(std::string_view text);

} // namespace halvek::drums
