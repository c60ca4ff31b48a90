#pragma once

#include "platform/JsonGuard.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace halvek::drums
{
// Reading kit description documents and laying the user's edits over them.
// Plain functions, safe on any thread.

// Deepest nesting of objects and arrays that a kit document may have; deeper documents are refused so
// that no reader or merge can run out of stack on a crafted file.
constexpr int maxDocumentDepth = platform::maxJsonDepth;

// Parses strict JSON (no comments) through the guarded reader. Throws the library's parse error, or a runtime
// error "nesting deeper than 200 levels" or "larger than <n> bytes".
nlohmann::json parseKitJson(const std::string& text);

// Reads the description at path (a plain file or a member of a kit file) and parses it. Throws a runtime
// error path + ": " + the read error, or path + ": parse error: " + the parser's message.
nlohmann::json loadJsonFile(const std::string& path);

// The description's path followed by ".edits.json".
std::string editsFileFor(const std::string& descriptionPath);

// The "edits" member of a "halvek-kit-edits" document at path; null when there is nothing usable.
// Never throws.
nlohmann::json readKitEdits(const std::string& editsPath);

// Lays edits over target in place: objects member by member (null removes), arrays of objects with
// string ids by id, other arrays of objects of equal length element by element, anything else replaced.
// Nesting below maxDocumentDepth is left as it is.
void mergeEdits(nlohmann::json& target, const nlohmann::json& edits);
} // namespace halvek::drums
