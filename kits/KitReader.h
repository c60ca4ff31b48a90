#pragma once

#include "kits/KitModel.h"

#include <nlohmann/json.hpp>

#include <cstddef>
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

// The most pieces a kit may list, and the most microphones over all its pieces (each piece's stems summed: pieces
// x microphones when every piece is heard alike). Recorded kits hold a few dozen pieces of at most 16 microphones
// each and the factory kits about a dozen of at most five, so these sit far above any real kit; each piece costs
// sounds, players and tables of its own, and a description beyond either is refused before any of its pieces is
// read or prepared.
constexpr std::size_t maxKitPieces = 512;
constexpr std::size_t maxKitMicrophones = 8192;

// Throws a runtime error path + ": the kit lists <n> pieces; a kit holds at most 512" or path + ": the kit's pieces
// list <n> microphones in all; a kit holds at most 8192" when a count is beyond its cap.
void checkKitSize(const std::string& path, std::size_t pieces, std::size_t microphones);
// The same for a description's "pieces" member as it is read (a value that is no array counts what it holds):
// the stems arrays of its objects are counted without reading anything else of them.
void checkKitSize(const std::string& path, const nlohmann::json& pieces);
// The same for a kit read.
void checkKitSize(const std::string& path, const KitModel& kit);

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
