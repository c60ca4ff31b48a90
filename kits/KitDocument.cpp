/*
 * Parses kit descriptions and lays saved edits over them as JSON trees. The two ways of reading
 * fail differently: loadJsonFile throws with the path in the message, while readKitEdits turns
 * every failure into null. A caller must test for that null before mergeEdits, because a null laid
 * over a whole document replaces it.
 */
#include "kits/KitDocument.h"

#include "platform/FileHelpers.h"
#include "platform/JsonGuard.h"
#include "sampler/KitFile.h"

#include <optional>
#include <vector>

#include <stdexcept>

namespace halvek::drums
{
using json = nlohmann::json;

namespace
{
// The edits file is always a plain file beside the description or kit file.
std::optional<std::string> readPlainFile(const std::string& path)
{
    detail::FileHandle file(detail::openFile(path, "rb"));
    if (! file)
        return std::nullopt;
    std::string bytes;
    std::vector<char> chunk(65536);
    // fread gives 0 at the end of the file and on an error alike; ferror tells them apart, so a
    // half-read file isn't returned as a whole one.
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get()))
        bytes.append(chunk.data(), got);
    if (std::ferror(file.get()))
        return std::nullopt;
    return bytes;
}

bool allObjects(const json& array)
{
    for (const auto& element : array)
        if (! element.is_object())
            return false;
    return true;
}

bool allHaveStringIds(const json& array)
{
    for (const auto& element : array)
    {
        const auto id = element.find("id");
        if (id == element.end() || ! id->is_string())
            return false;
    }
    return true;
}

void merge(json& target, const json& edits, int depth)
{
    if (depth > maxDocumentDepth)
        return;
    if (target.is_object() && edits.is_object())
    {
        for (auto it = edits.begin(); it != edits.end(); ++it)
        {
            // Null marks a removal; erasing a member the target lacks does nothing.
            if (it.value().is_null())
            {
                target.erase(it.key());
                continue;
            }
            // A member new to the target is copied whole, nulls inside it included.
            if (auto found = target.find(it.key()); found != target.end())
                merge(*found, it.value(), depth + 1);
            else
                target[it.key()] = it.value();
        }
        return;
    }
    if (target.is_array() && edits.is_array() && allObjects(target) && allObjects(edits))
    {
        if (! target.empty() && allHaveStringIds(target) && (edits.empty() || allHaveStringIds(edits)))
        {
            // Laying [{id: b, x: 2}, {id: c}] over [{id: a}, {id: b, x: 1}] sets x of b to 2 and
            // appends c. The first element with the id takes the edit, and order in the target is
            // kept.
            for (const auto& element : edits)
            {
                bool merged = false;
                for (auto& existing : target)
                {
                    if (existing.at("id") == element.at("id"))
                    {
                        merge(existing, element, depth + 1);
                        merged = true;
                        break;
                    }
                }
                if (! merged)
                    target.push_back(element);
            }
        }
        else if (target.size() == edits.size())
        {
            for (std::size_t i = 0; i < edits.size(); ++i)
                merge(target[i], edits[i], depth + 1);
        }
        return;
    }
    // Reached by plain values, by unlike kinds and by arrays holding something other than objects:
    // [1, 2] under the edit [3] becomes [3].
    target = edits;
}
} // namespace

json parseKitJson(const std::string& text)
{
    return platform::readJsonDocument(text);
}

json loadJsonFile(const std::string& path)
{
    // Stands as the reason if readFile fails without giving one.
    std::string error = "cannot open";
    const auto bytes = sampler::readFile(path, &error);
    if (! bytes)
        throw std::runtime_error(path + ": " + error);
    try
    {
        return parseKitJson(*bytes);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(path + ": parse error: " + e.what());
    }
}

std::string editsFileFor(const std::string& descriptionPath)
{
    return descriptionPath + ".edits.json";
}

json readKitEdits(const std::string& editsPath)
{
    try
    {
        const auto bytes = readPlainFile(editsPath);
        if (! bytes)
            return nullptr;
        const json document = parseKitJson(*bytes);
        // A format member that isn't a string makes value() throw, which the catch below turns
        // into null too.
        if (! document.is_object() || document.value("format", std::string()) != "halvek-kit-edits")
            return nullptr;
        const auto edits = document.find("edits");
        if (edits == document.end())
            return nullptr;
        return *edits;
    }
    catch (...)
    {
        return nullptr;
    }
}

void mergeEdits(json& target, const json& edits)
{
    merge(target, edits, 0);
}
} // namespace halvek::drums
