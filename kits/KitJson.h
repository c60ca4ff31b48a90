#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace halvek::drums
{
// Numbers read from kit documents, saturated to the target type so that a huge value cannot overflow
// a conversion; values of another JSON type throw the library's type error.
int readInt(const nlohmann::json& value);
float readFloat(const nlohmann::json& value);
} // namespace halvek::drums

// Member reads shared by the kit readers: required members throw the JSON library's missing-key and
// type errors; optional ones give the fallback when absent.
namespace halvek::drums::kitjson
{
using json = nlohmann::json;

inline std::string text(const json& object, const char* key)
{
    return object.at(key).get<std::string>();
}

inline float number(const json& object, const char* key)
{
    return readFloat(object.at(key));
}

inline bool flag(const json& object, const char* key)
{
    return object.at(key).get<bool>();
}

inline float optNumber(const json& object, const char* key, float fallback)
{
    const auto it = object.find(key);
    return it == object.end() ? fallback : readFloat(*it);
}

inline int optInt(const json& object, const char* key, int fallback)
{
    const auto it = object.find(key);
    return it == object.end() ? fallback : readInt(*it);
}

inline bool optFlag(const json& object, const char* key, bool fallback)
{
    const auto it = object.find(key);
    return it == object.end() ? fallback : it->get<bool>();
}

inline std::string optText(const json& object, const char* key, const std::string& fallback = {})
{
    const auto it = object.find(key);
    return it == object.end() ? fallback : it->get<std::string>();
}

// Throws the library's "type must be array, but is ..." error unless the value is an array.
inline void throwUnlessArray(const json& value)
{
    if (! value.is_array())
        (void)value.get<std::vector<int>>();
}
} // namespace halvek::drums::kitjson
