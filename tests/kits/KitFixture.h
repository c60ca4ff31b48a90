/*
 * Builds kit descriptions as JSON and writes them to a temporary folder for the reader tests.
 * kitDocument assembles a complete valid description out of piece, variant and robin; a test
 * changes the members it cares about and passes the result to writeKit, whose returned path goes
 * to the reader. Many tests rely on the exact ids, order and counts given here, so a change to the
 * document affects them too.
 */
#pragma once

#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace halvek::test
{
using json = nlohmann::json;

// A robin with a file for each named stem.
inline json robin(const json& files, double trimDb = 0.0)
{
    return {{"trimDb", trimDb}, {"files", files}};
}

// A variant with one articulation "hit", one alteration "a" and one layer of the given robins.
inline json variant(const std::string& id, const json& robins)
{
    json layer = {{"velocity", {1, 127}}, {"pitch", 0}, {"robins", robins}};
    // json::array is spelled out because a bare brace list is ambiguous: a list of pairs that
    // start with a string would become an object, and a list of one may collapse into its element.
    json alteration = {{"id", "a"}, {"layers", json::array({layer})}};
    json articulation = {{"id", "hit"}, {"name", "Hit"}, {"alterations", json::array({alteration})}};
    return {{"id", id}, {"name", id}, {"articulations", json::array({articulation})}};
}

// A piece with a close microphone "in" on bus "kick" and an overhead "oh" on bus "oh".
inline json piece(const std::string& id, const std::string& type, const std::string& curve)
{
    json stems = json::array({
        {{"id", "in"}, {"name", "In"}, {"bus", "kick"}, {"stereo", false}, {"fadeGroup", "close"}, {"volumeDb", 0}},
        {{"id", "oh"}, {"name", "OH"}, {"bus", "oh"}, {"stereo", true}, {"fadeGroup", "far"}, {"volumeDb", -3}},
    });
    // "Birch" has a file for both stems and "Maple" just one for "oh", so tests can see a stem
    // without a sample: the variants count 2 files and 1.
    json variants =
        json::array({variant("Birch", json::array({robin({{"in", id + "/b1.wav"}, {"oh", id + "/b1o.wav"}})})),
                     variant("Maple", json::array({robin({{"oh", id + "/m1.wav"}})}))});
    return {{"id", id},
            {"name", id},
            {"type", type},
            {"velocityCurve", curve},
            {"stems", stems},
            {"variants", variants},
            {"defaultVariant", "Birch"}};
}

// A complete, valid "halvek-kit" description.
inline json kitDocument()
{
    json doc;
    doc["format"] = "halvek-kit";
    doc["version"] = 1;
    doc["id"] = "rock";
    doc["name"] = "Rock";
    doc["samples"] = "Rock.hsamples";
    doc["buses"] = json::array({{{"id", "kick"}, {"name", "Kick"}, {"stereo", false}},
                                {{"id", "oh"}, {"name", "Overheads"}, {"stereo", true}, {"pan", 0.25}},
                                {{"id", "room"}, {"name", "Room"}, {"stereo", true}}});
    doc["returns"] = json::array({{{"id", "hall"}, {"name", "Hall"}, {"effect", "reverb_long"}, {"volumeDb", -6}},
                                  {{"id", "plate"}, {"name", "Plate"}, {"effect", "reverb_short"}}});
    // "return:hall" has no chain here, and the reader tests expect the reader to supply one. The
    // chains also cover a numeric and a boolean parameter, a bypass and a module version.
    doc["chains"] = {{"return:plate", json::array({{{"type", "eq"}}})},
                     {"master", json::array({{{"type", "comp"}, {"params", {{"ratio", 4}, {"auto", true}}}}})},
                     {"bus:oh", json::array({{{"type", "tape"}, {"bypass", true}, {"version", 2}}})}};
    doc["pieces"] = json::array({piece("kick", "kick", "kick"), piece("snare", "snare", "sn-curve")});
    // The pedal stands before the snare and flam triggers its ranges name, so reading it needs
    // forward references. By position the triggers are kick 0, pedal 1, snare 2 and flam 3.
    doc["triggers"] = json::array({
        {{"id", "kick"}, {"name", "Kick"}, {"velocityCurve", "kick"}, {"slot", 1}, {"kind", "hit"}, {"piece", "kick"}},
        {{"id", "pedal"},
         {"name", "Pedal"},
         {"velocityCurve", "sn-curve"},
         {"slot", 3},
         {"kind", "hihatCC"},
         {"ranges", json::array({json::array({0, 63, "snare"}), json::array({64, 127, "flam"})})}},
        {{"id", "snare"},
         {"name", "Snare"},
         {"velocityCurve", "sn-curve"},
         {"slot", 2},
         {"kind", "hit"},
         {"piece", "snare"}},
        {{"id", "flam"},
         {"name", "Flam"},
         {"velocityCurve", "own"},
         {"slot", 4},
         {"kind", "flam"},
         {"piece", "snare"},
         {"grace", {{"alteration", "g"}, {"velocityOffset", -20}}},
         {"main", {{"alteration", "m"}}},
         {"delayMs", 15}},
    });
    doc["mappings"] = json::array({{{"name", "GM"}, {"notes", {{"snare", {38, 40}}, {"kick", {36}}}}}});
    // A null for "articulations" makes the rule apply to all of them; the reader tests show that
    // an empty list doesn't.
    json rule = {{"piece", "snare"},
                 {"articulations", nullptr},
                 {"fade", {{"mode", "history"}, {"close", {5, 0.5}}, {"far", {10, 1}}, {"guarded", false}}},
                 {"marked", true}};
    doc["rules"] = {{"snare", json::array({rule})}, {"all", json::array()}};
    return doc;
}

inline void writeText(const std::string& path, const std::string& text)
{
    // Binary mode keeps line ends and analysis blobs byte for byte. An existing file is replaced,
    // and the stream closes on return, so the text can be read back at once.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Writing under the same name again replaces the earlier description, which lets a test read
// several versions from one folder.
inline std::string writeKit(const TempDir& dir, const json& doc, const std::string& name = "Rock.json")
{
    const std::string path = dir.file(name);
    writeText(path, doc.dump());
    return path;
}
} // namespace halvek::test
