#pragma once

#include "kits/KitModel.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvek::drums
{
// The reader of "halvek-kit" descriptions and of their sub-objects. Every failure is an exception whose
// message is shown to the user: a runtime error (look-ups: the kind word, a space and the id) or one of
// the JSON library's errors for missing keys, wrong types and short arrays. Safe on any thread.

// Searches the sample folders for a store that the description did not find where it said;
// returns the found path, or "" (the sample locator's resolve).
using LocateSamples = std::function<std::string(const sampler::SampleSource& source, const std::string& expected)>;

// Reads the description at path (a JSON file; the edits beside it are applied) into a kit model.
KitModel readKit(const std::string& path, const LocateSamples& locate = {});

// True when the document's "format" is "halvek-custom-kit"; a document that is not an object throws.
bool isCustomKit(const nlohmann::json& document);

// Index of the first record whose id equals name; else throws what + " " + name.
template <class Record> int indexOfNamed(const std::vector<Record>& list, const std::string& name, const char* what)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == name)
            return static_cast<int>(i);
    throw std::runtime_error(std::string(what) + " " + name);
}

// A bus object; "stereo" is optional (default false) only in custom kits.
KitBus parseBus(const nlohmann::json& bus, bool stereoRequired);
std::vector<KitReturn> parseReturns(const nlohmann::json& returns);
KitPiece parsePiece(const nlohmann::json& piece, const std::vector<KitBus>& buses);
std::vector<EqSetting> parseEq(const nlohmann::json& eq);
EqBands parseEqBands(const nlohmann::json& bands);
KitTrigger parseTrigger(const nlohmann::json& trigger, const std::vector<KitPiece>& pieces);
KitRule parseRule(const nlohmann::json& rule, const std::vector<KitPiece>& pieces);
} // namespace halvek::drums
