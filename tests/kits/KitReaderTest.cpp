/*
 * Exercises readKit from end to end: a JSON document is built from the fixture, altered, written
 * to a temporary folder and read back as a KitModel. The tests cover the complete result, the
 * exact error texts, size limits, clamping and defaults, the search for samples, stored analysis,
 * and descriptions packed in a kit file. A few parsing functions are also called directly on JSON.
 * Most tables pair a function that changes the document with the expected outcome, and each row
 * starts from a fresh document and folder.
 */
#include "kits/KitReader.h"

#include "KitFixture.h"
#include "tools/KitFileWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>

namespace halvek::drums
{
namespace
{
using test::json;

// Returns the text of the exception, or the marker "(no error)" when the read succeeds, so the
// same table can also list documents that have to be accepted.
std::string readError(const test::TempDir& dir, const json& doc)
{
    try
    {
        readKit(test::writeKit(dir, doc));
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

// Returns a reference into the document, as firstLayer does, so that assigning to it alters the
// document the caller will write.
json& firstPiece(json& doc)
{
    return doc["pieces"][0];
}

json& firstLayer(json& doc)
{
    return firstPiece(doc)["variants"][0]["articulations"][0]["alterations"][0]["layers"][0];
}

TEST(KitReader, ReadsEveryPartOfADescription)
{
    test::TempDir dir;
    const KitModel kit = readKit(test::writeKit(dir, test::kitDocument()));

    EXPECT_EQ(kit.id, "rock");
    EXPECT_EQ(kit.name, "Rock");
    // The fixture gives no velocityMid, so this is the default. A relative samples path is
    // resolved against the folder of the description.
    EXPECT_EQ(kit.velocityMid, 64);
    EXPECT_EQ(kit.samplesPath, dir.file("Rock.hsamples"));
    EXPECT_FALSE(kit.samplesFound); // no store lies there
    // Without a "sampleSource" the kit's name serves as the name to search for.
    EXPECT_EQ(kit.sampleSource.name, "Rock");
    EXPECT_FALSE(kit.custom);

    ASSERT_EQ(kit.buses.size(), 3u);
    EXPECT_FLOAT_EQ(kit.buses[1].pan, 0.25f);
    EXPECT_TRUE(kit.buses[1].stereo);

    ASSERT_EQ(kit.pieces.size(), 2u);
    const KitPiece& kick = kit.pieces[0];
    EXPECT_EQ(kick.qualifiedId, "rock.kick");
    EXPECT_EQ(kick.type, PieceType::kick);
    EXPECT_EQ(kick.defaultVariant, 0);
    ASSERT_EQ(kick.stems.size(), 2u);
    // Buses are named by id in the description and held by index in the model: "oh" is the second
    // bus. The fade group "far" becomes the flag 1.
    EXPECT_EQ(kick.stems[1].bus, 1);
    EXPECT_EQ(kick.stems[1].far, 1);
    EXPECT_EQ(kick.stems[0].far, 0);
    ASSERT_EQ(kick.variants.size(), 2u);
    const auto& maple = kick.variants[1].articulations[0].alterations[0].layers[0].robins[0];
    // The file list runs parallel to the piece's stems, so a stem without a sample keeps its place
    // with an empty string. "Maple" has no "in" file, hence the gap at 0.
    EXPECT_EQ(maple.files, (std::vector<std::string>{"", "kick/m1.wav"}));
    EXPECT_TRUE(maple.generated.is_null());
    // Each stem gets an envelope even though the description gives none. A release of -1 stands
    // for a value that wasn't given.
    ASSERT_EQ(kick.variants[0].envelopes.size(), 2u);
    EXPECT_FLOAT_EQ(kick.variants[0].envelopes[1].releaseMs, -1.0f);
    // A piece without any equaliser data still has one setting, so there is a first one to fall
    // back on.
    ASSERT_EQ(kick.eq.size(), 1u);

    ASSERT_EQ(kit.triggers.size(), 4u);
    const KitTrigger& pedal = kit.triggers[1];
    EXPECT_EQ(pedal.kind, TriggerKind::hihatCC);
    EXPECT_EQ(pedal.piece, -1);
    ASSERT_EQ(pedal.ranges.size(), 2u);
    // Targets are trigger indexes, not piece indexes: 2 is the snare trigger, although the snare
    // piece has index 1.
    EXPECT_EQ(pedal.ranges[0].target, 2);
    EXPECT_EQ(pedal.ranges[1].target, 3); // a range may name a later trigger
    EXPECT_EQ(pedal.ranges[1].low, 64);
    const KitTrigger& flam = kit.triggers[3];
    // One struct gathers what the description spreads over "grace", "main" and "delayMs".
    EXPECT_EQ(flam.grace.alteration, "g");
    EXPECT_EQ(flam.grace.mainAlteration, "m");
    EXPECT_EQ(flam.grace.velocityOffset, -20);
    EXPECT_FLOAT_EQ(flam.grace.delayMs, 15.0f);

    ASSERT_EQ(kit.mappings.size(), 1u);
    ASSERT_EQ(kit.mappings[0].entries.size(), 2u);
    EXPECT_EQ(kit.mappings[0].entries[0].trigger, 0); // members in key order: "kick" before "snare"
    EXPECT_EQ(kit.mappings[0].entries[1].notes, (std::vector<int>{38, 40}));

    ASSERT_EQ(kit.ruleSets.size(), 2u);
    // Rule sets come in key order as well, so "all" is 0 and "snare" is 1 although the fixture
    // lists them the other way round.
    EXPECT_EQ(kit.ruleSets[0].name, "all");
    const KitRule& rule = kit.ruleSets[1].rules.at(0);
    EXPECT_EQ(rule.piece, 1);
    // This comes from the null in the fixture's "articulations".
    EXPECT_TRUE(rule.allArticulations);
    EXPECT_EQ(rule.mode, FadeMode::history);
    EXPECT_FLOAT_EQ(rule.close[1], 0.5f);
    EXPECT_FLOAT_EQ(rule.far[0], 10.0f);

    // Chains come in the byte order of their keys, then the long reverb gets its default chain.
    std::vector<std::string> targets;
    for (const auto& chain : kit.chains)
        targets.push_back(chain.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"bus:oh", "master", "return:plate", "return:hall"}));
    EXPECT_TRUE(kit.chains[0].modules[0].bypass);
    EXPECT_EQ(kit.chains[0].modules[0].version, 2);
    // Parameters are stored as floats, so the JSON value true becomes 1.
    EXPECT_FLOAT_EQ(kit.chains[1].modules[0].params.at("auto"), 1.0f);
    EXPECT_EQ(kit.chains[2].modules[0].type, "eq"); // the short reverb keeps its own chain
    EXPECT_EQ(kit.chains[3].modules[0].type, "reverb");
    EXPECT_FLOAT_EQ(kit.chains[3].modules[0].params.at("mode"), 1.0f);
}

TEST(KitReader, FailsWithTheMessageOfTheFirstFault)
{
    struct Case
    {
        const char* what;
        std::function<void(json&)> spoil;
        std::string message;
    };
    // The reader's own messages name the id it couldn't resolve, while those in brackets are
    // passed through from the JSON library, so they depend on its wording. Kinds and formats are
    // compared exactly: "Hit" is unknown. Version 1.0 passes because the library compares numbers
    // by value.
    const std::vector<Case> cases = {
        {"other format", [](json& d) { d["format"] = "halvek-kit2"; }, "not a halvek-kit version 1"},
        {"version 2", [](json& d) { d["version"] = 2; }, "not a halvek-kit version 1"},
        {"version 1.0 is 1", [](json& d) { d["version"] = 1.0; }, "(no error)"},
        {"chain of an unknown bus", [](json& d) { d["chains"]["bus:x"] = json::array(); },
         "chain for unknown node bus:x"},
        {"chain of an unknown node", [](json& d) { d["chains"]["send:hall"] = json::array(); },
         "chain for unknown node send:hall"},
        {"unknown bus", [](json& d) { firstPiece(d)["stems"][0]["bus"] = "nope"; }, "bus nope"},
        {"unknown default variant", [](json& d) { firstPiece(d)["defaultVariant"] = "Oak"; }, "variant Oak"},
        {"unknown stem in files", [](json& d) { firstLayer(d)["robins"][0]["files"]["sub"] = "x.wav"; }, "stem sub"},
        {"unknown stem in envelopes",
         [](json& d) { firstPiece(d)["variants"][0]["envelopes"]["sub"] = json::object(); }, "stem sub"},
        {"unknown trigger kind", [](json& d) { d["triggers"][0]["kind"] = "Hit"; }, "trigger kind Hit"},
        {"unknown trigger piece", [](json& d) { d["triggers"][0]["piece"] = "cowbell"; }, "piece cowbell"},
        {"unknown range trigger", [](json& d) { d["triggers"][1]["ranges"][0][2] = "open"; }, "trigger open"},
        {"unknown mapped trigger", [](json& d) { d["mappings"][0]["notes"]["open"] = {46}; }, "trigger open"},
        {"unknown rule piece", [](json& d) { d["rules"]["snare"][0]["piece"] = "tom"; }, "rule piece tom"},
        {"missing key", [](json& d) { firstPiece(d).erase("name"); },
         "[json.exception.out_of_range.403] key 'name' not found"},
        {"missing default variant", [](json& d) { firstPiece(d).erase("defaultVariant"); },
         "[json.exception.out_of_range.403] key 'defaultVariant' not found"},
        {"short velocity array", [](json& d) { firstLayer(d)["velocity"] = {1}; },
         "[json.exception.out_of_range.401] array index 1 is out of range"},
        {"short fade pair", [](json& d) { d["rules"]["snare"][0]["fade"]["close"] = {5}; },
         "[json.exception.out_of_range.401] array index 1 is out of range"},
        {"layer not an object", [](json& d) { firstLayer(d) = 3; },
         "[json.exception.type_error.304] cannot use at() with number"},
        {"triggers as an object",
         [](json& d) {
             // The object holds a perfectly good trigger; it fails because the reader fetches
             // triggers by position, which the library refuses for an object.
             d["triggers"] = {{"a", d["triggers"][0]}};
         },
         "[json.exception.type_error.304] cannot use at() with object"},
        {"name not a string", [](json& d) { d["name"] = 5; },
         "[json.exception.type_error.302] type must be string, but is number"},
        {"mapped notes not an array", [](json& d) { d["mappings"][0]["notes"]["kick"] = 36; },
         "[json.exception.type_error.302] type must be array, but is number"},
        {"effect parameter text", [](json& d) { d["chains"]["master"][0]["params"]["ratio"] = "4"; },
         "[json.exception.type_error.302] type must be number, but is string"},
        {"stereo not a boolean", [](json& d) { d["buses"][0]["stereo"] = 1; },
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {"grace without main", [](json& d) { d["triggers"][3].erase("main"); },
         "[json.exception.out_of_range.403] key 'main' not found"},
        {"alteration without state",
         [](json& d) {
             // The key has to be present even when there is nothing to say: ClampsAndDefaults
             // reads the same alteration with a null state without error.
             d["triggers"][0]["alteration"] = {{"first", "a"}, {"then", {"b"}}, {"windowMs", 100}};
         },
         "[json.exception.out_of_range.403] key 'state' not found"},
        {"marked inside fade",
         [](json& d)
         {
             // "marked" belongs beside "fade". Moved inside it, the flag counts as missing and
             // isn't quietly ignored.
             auto& rule = d["rules"]["snare"][0];
             rule.erase("marked");
             rule["fade"]["marked"] = true;
         },
         "[json.exception.out_of_range.403] key 'marked' not found"},
        {"sample file above the kit", [](json& d) { firstLayer(d)["robins"][0]["files"]["in"] = "../x.wav"; },
         "sample file outside the kit: ../x.wav"},
        {"absolute sample file", [](json& d) { firstLayer(d)["robins"][0]["files"]["in"] = "/etc/x.wav"; },
         "sample file outside the kit: /etc/x.wav"},
        {"drive sample file", [](json& d) { firstLayer(d)["robins"][0]["files"]["in"] = "C:\\x.wav"; },
         "sample file outside the kit: C:\\x.wav"},
        {"edits file above the edits folder",
         [](json& d) { firstLayer(d)["robins"][0]["files"]["in"] = "@edits/a/..\\..\\x.wav"; },
         "sample file outside the kit: @edits/a/..\\..\\x.wav"},
    };
    for (const auto& c : cases)
    {
        test::TempDir dir;
        json doc = test::kitDocument();
        c.spoil(doc);
        // Whole texts are compared, so changing a message in the reader means changing it here.
        // These messages carry no file path, unlike those in the next tests.
        EXPECT_EQ(readError(dir, doc), c.message) << c.what;
    }
}

TEST(KitReader, ReadFailuresNameTheFile)
{
    test::TempDir dir;
    const std::string missing = dir.file("none.json");
    try
    {
        readKit(missing);
        // Reaching this line means the read succeeded, which is the failure being tested for.
        FAIL();
    }
    catch (const std::exception& e)
    {
        EXPECT_EQ(std::string(e.what()), missing + ": cannot open");
    }

    const std::string broken = dir.file("broken.json");
    test::writeText(broken, "{\"format\": \"halvek-kit\",");
    try
    {
        readKit(broken);
        FAIL();
    }
    catch (const std::exception& e)
    {
        // rfind with position 0 asks whether the text starts with the prefix. The rest, with the
        // place of the error, is left open.
        EXPECT_EQ(std::string(e.what()).rfind(broken + ": parse error: [json.exception.parse_error.101]", 0), 0u)
            << e.what();
    }

    // Nesting that could exhaust the stack of a reader is refused while parsing.
    const std::string deep = dir.file("deep.json");
    // The brackets balance, so the text is valid JSON and the depth is the sole reason to refuse
    // it.
    test::writeText(deep, std::string(100000, '[') + std::string(100000, ']'));
    try
    {
        readKit(deep);
        FAIL();
    }
    catch (const std::exception& e)
    {
        EXPECT_EQ(std::string(e.what()), deep + ": parse error: nesting deeper than 200 levels");
    }
}

// A kit with the given number of pieces of the fixture's kind ("kick" and "snare" first, which its triggers and
// rules name), each with extra close microphones beyond the fixture's two.
json kitOfPieces(int pieces, int extraMicrophones)
{
    json doc = test::kitDocument();
    doc["pieces"] = json::array();
    for (int p = 0; p < pieces; ++p)
    {
        // The index decides the id: 0 is "kick", 1 is "snare", and from there on "tom2", "tom3"
        // and so forth. All ids differ, so no two pieces merge when edits are applied.
        const std::string id = p == 0 ? "kick" : p == 1 ? "snare" : "tom" + std::to_string(p);
        json piece = test::piece(id, p == 0 ? "kick" : "tom", id);
        for (int m = 0; m < extraMicrophones; ++m)
            piece["stems"].push_back({{"id", "mic" + std::to_string(m)},
                                      {"name", "Mic"},
                                      {"bus", "kick"},
                                      {"stereo", false},
                                      {"fadeGroup", "close"},
                                      {"volumeDb", 0}});
        doc["pieces"].push_back(std::move(piece));
    }
    return doc;
}

// Every piece costs sounds, players and tables of its own: ten thousand took gigabytes and half a minute before.
TEST(KitReader, KitsBeyondThePieceAndMicrophoneCapsAreRefused)
{
    struct Case
    {
        const char* what;
        int pieces, extraMicrophones, piecesInEdits;
        std::string message; // empty: read
    };
    // The microphone cap applies to the sum over all pieces. With the fixture's two stems, 14
    // extra ones give 512 x 16 = 8192, which is just allowed, and 15 give 512 x 17 = 8704. In the
    // last row neither file exceeds the cap alone, but 500 + 13 = 513 does, so the count has to be
    // taken after the edits are merged.
    const Case cases[] = {
        {"512 pieces", 512, 0, 0, ""},
        {"513 pieces", 513, 0, 0, "the kit lists 513 pieces; a kit holds at most 512"},
        {"512 pieces of 16 microphones", 512, 14, 0, ""},
        {"512 pieces of 17 microphones", 512, 15, 0,
         "the kit's pieces list 8704 microphones in all; a kit holds at most 8192"},
        {"edits adding pieces beyond the cap", 500, 0, 13, "the kit lists 513 pieces; a kit holds at most 512"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto path = test::writeKit(dir, kitOfPieces(c.pieces, c.extraMicrophones));
        if (c.piecesInEdits > 0)
        {
            json added = json::array();
            // The ids are new to the kit, so the merge appends these pieces. They are complete,
            // which leaves the cap as the only thing that can stop the read.
            for (int p = 0; p < c.piecesInEdits; ++p)
                added.push_back(test::piece("added" + std::to_string(p), "tom", "added"));
            test::writeText(path + ".edits.json",
                            json({{"format", "halvek-kit-edits"}, {"edits", {{"pieces", added}}}}).dump());
        }
        try
        {
            const auto kit = readKit(path);
            // Getting here means the kit was accepted, so a row that expects a message fails at
            // this comparison.
            EXPECT_EQ(c.message, "");
            EXPECT_EQ(kit.pieces.size(), static_cast<std::size_t>(c.pieces));
        }
        catch (const std::exception& e)
        {
            // These refusals come with the path in front, as the failures to open or parse do.
            EXPECT_EQ(std::string(e.what()), path + ": " + c.message);
        }
    }
}

TEST(KitReader, ClampsAndDefaults)
{
    struct Case
    {
        const char* what;
        std::function<void(json&)> set;
        std::function<float(const KitModel&)> get;
        float expected;
    };
    const auto stem = [](const KitModel& k) -> const KitStem& { return k.pieces[0].stems[0]; };
    // Each getter turns its field into a float so that integers, enums and flags fit one table.
    // Values outside a range are pulled to its nearest end: velocityMid to 2..126, pan to -1..1,
    // delayMs to 0..10 and velocityVolume to 0..1. The row with 1e300 guards the order of steps:
    // the value must be clamped before it is converted to int, as the conversion would otherwise
    // be undefined. Unknown words for types, fade groups and fade modes fall back to a default,
    // unlike an unknown trigger kind, which is an error.
    const std::vector<Case> cases = {
        {"velocityMid low", [](json& d) { d["velocityMid"] = 1; },
         [](const KitModel& k) { return float(k.velocityMid); }, 2},
        {"velocityMid high", [](json& d) { d["velocityMid"] = 200; },
         [](const KitModel& k) { return float(k.velocityMid); }, 126},
        {"velocityMid huge", [](json& d) { d["velocityMid"] = 1e300; },
         [](const KitModel& k) { return float(k.velocityMid); }, 126},
        {"velocityMid absent", [](json&) {}, [](const KitModel& k) { return float(k.velocityMid); }, 64},
        {"pan high", [](json& d) { d["buses"][0]["pan"] = 3; }, [](const KitModel& k) { return k.buses[0].pan; }, 1},
        {"pan low", [](json& d) { d["buses"][0]["pan"] = -2; }, [](const KitModel& k) { return k.buses[0].pan; }, -1},
        {"delay high", [](json& d) { firstPiece(d)["stems"][0]["delayMs"] = 25; },
         [&](const KitModel& k) { return stem(k).delayMs; }, 10},
        {"delay low", [](json& d) { firstPiece(d)["stems"][0]["delayMs"] = -3; },
         [&](const KitModel& k) { return stem(k).delayMs; }, 0},
        {"velocityVolume high", [](json& d) { firstPiece(d)["velocityVolume"] = 1.5; },
         [](const KitModel& k) { return k.pieces[0].velocityVolume; }, 1},
        {"velocityVolume low", [](json& d) { firstPiece(d)["velocityVolume"] = -0.2; },
         [](const KitModel& k) { return k.pieces[0].velocityVolume; }, 0},
        {"fadeGroup Far is close", [](json& d) { firstPiece(d)["stems"][1]["fadeGroup"] = "Far"; },
         [](const KitModel& k) { return float(k.pieces[0].stems[1].far); }, 0},
        {"fadeGroup null is close", [](json& d) { firstPiece(d)["stems"][1]["fadeGroup"] = nullptr; },
         [](const KitModel& k) { return float(k.pieces[0].stems[1].far); }, 0},
        {"type Kick is other", [](json& d) { firstPiece(d)["type"] = "Kick"; },
         [](const KitModel& k) { return float(k.pieces[0].type); }, 8},
        {"defaultVariant null", [](json& d) { firstPiece(d)["defaultVariant"] = nullptr; },
         [](const KitModel& k) { return float(k.pieces[0].defaultVariant); }, -1},
        {"envelope with sustain only",
         [](json& d) {
             // Giving one half of an envelope leaves the other marked as not given. Index 1 is the
             // stem "oh".
             firstPiece(d)["variants"][0]["envelopes"] = {{"oh", {{"sustainDb", -12}}}};
         },
         [](const KitModel& k) { return k.pieces[0].variants[0].envelopes[1].releaseMs; }, -1},
        {"empty roll", [](json& d) { d["triggers"][0]["roll"] = json::object(); },
         [](const KitModel& k)
         {
             // An empty object is enough to switch the roll on; all its values then come from the
             // defaults checked here, folded into 1 for a full match.
             const Roll& r = k.triggers[0].roll;
             return r.present && r.division == 8 && r.perSecond == 16 && r.weakHandDb == -1.5f && r.strengthCC == 1 &&
                            r.timingJitterMs == 0 && r.levelJitterDb == 0
                        ? 1.0f
                        : 0.0f;
         },
         1},
        {"single layer route",
         [](json& d) {
             // A single object is accepted where a list of layers could stand. The getter packs
             // two facts into one number: 1 layer times 10 plus piece index 1 gives 11.
             d["triggers"][0]["layer"] = {{"piece", "snare"}, {"articulation", "hit"}, {"alteration", "a"}};
         },
         [](const KitModel& k)
         { return float(k.triggers[0].layers.size()) * 10 + float(k.triggers[0].layers.at(0).piece); },
         11},
        {"null alteration state",
         [](json& d) {
             // A null state is read as an empty one, whereas leaving the key out is an error.
             d["triggers"][0]["alteration"] = {{"first", "a"}, {"then", {"b"}}, {"windowMs", 100}, {"state", nullptr}};
         },
         [](const KitModel& k) { return float(k.triggers[0].alteration.state.size()); }, 0},
        {"gains in key order",
         [](json& d) {
             // JSON objects keep their members sorted by key, so "a" comes first although "b" is
             // written first. The 99 marks a wrong order.
             d["triggers"][0]["gainDb"] = {{"b", -2}, {"a", -1}};
         },
         [](const KitModel& k)
         { return k.triggers[0].gainDb[0].alteration == "a" ? k.triggers[0].gainDb[0].db : 99.0f; },
         -1},
        {"fade mode History", [](json& d) { d["rules"]["snare"][0]["fade"]["mode"] = "History"; },
         [](const KitModel& k) { return float(k.ruleSets[1].rules[0].mode); }, 2},
        {"rule with no articulations", [](json& d) { d["rules"]["snare"][0]["articulations"] = json::array(); },
         [](const KitModel& k) { return k.ruleSets[1].rules[0].allArticulations ? 1.0f : 0.0f; }, 0},
    };
    for (const auto& c : cases)
    {
        test::TempDir dir;
        json doc = test::kitDocument();
        c.set(doc);
        const KitModel kit = readKit(test::writeKit(dir, doc));
        EXPECT_FLOAT_EQ(c.get(kit), c.expected) << c.what;
    }
}

TEST(KitReader, DescriptionWithoutIdKeepsEmptyQualifiedIds)
{
    test::TempDir dir;
    json doc = test::kitDocument();
    doc.erase("id");
    const KitModel kit = readKit(test::writeKit(dir, doc));
    // Without a kit id there is no prefix, and the result is an empty string, not "kick" or
    // ".kick".
    EXPECT_TRUE(kit.pieces[0].qualifiedId.empty());
}

TEST(KitReader, SamplesPathAndLocator)
{
    test::TempDir dir;
    json doc = test::kitDocument();
    doc["samples"] = "D:/Kits/Rock.hsamples";
    // An absolute path is taken over unchanged, even though nothing exists there; a missing store
    // isn't a read error.
    EXPECT_EQ(readKit(test::writeKit(dir, doc)).samplesPath, "D:/Kits/Rock.hsamples");

    // A folder of loose samples is found where the description says when its probes exist.
    std::filesystem::create_directories(dir.path() / "loose" / "kick");
    test::writeText(dir.file("loose/kick/1.wav"), "x");
    doc["samples"] = "loose";
    // The probes are files whose presence proves that a folder is the right one. Here "loose"
    // contains the one it asks for.
    doc["sampleSource"] = {{"probes", {"kick/1.wav"}}};
    EXPECT_TRUE(readKit(test::writeKit(dir, doc)).samplesFound);

    // When it is not there, the locator is asked and its answer replaces the path.
    doc["samples"] = "elsewhere";
    std::string askedFor;
    const KitModel located = readKit(test::writeKit(dir, doc),
                                     [&](const sampler::SampleSource& source, const std::string& expected)
                                     {
                                         // The locator receives the source to look for and the
                                         // full path where the samples were expected. Recording
                                         // both shows that it was called and with what.
                                         askedFor = source.name + "@" + expected;
                                         return dir.file("loose");
                                     });
    EXPECT_EQ(askedFor, "Rock@" + dir.file("elsewhere"));
    // The folder returned holds the probe file, so the samples count as found.
    EXPECT_TRUE(located.samplesFound);
    EXPECT_EQ(located.samplesPath, dir.file("loose"));
}

// An "HNAT" analysis blob with one entry of no takes per (key, fingerprint, pitch).
std::string analysisBlob(const std::vector<std::tuple<std::string, std::uint64_t, double>>& entries)
{
    std::string blob = "HNAT";
    const auto put = [&](std::uint64_t v, int bytes)
    {
        // Writes the lowest byte first whatever the machine's own order, so 0x0102 in four bytes
        // becomes 02 01 00 00.
        for (int i = 0; i < bytes; ++i)
            blob.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put(1, 4);
    put(entries.size(), 4);
    for (const auto& [key, print, pitch] : entries)
    {
        // Strings are stored as a four-byte length followed by the characters, with no terminator.
        put(key.size(), 4);
        blob += key;
        put(print, 8);
        std::uint64_t bits = 0;
        // Copies the bit pattern of the double into an integer so that put can write it in the
        // same byte order as the rest. A plain cast would convert the value and lose the fraction.
        std::memcpy(&bits, &pitch, 8);
        put(bits, 8);
        put(0, 4);
    }
    return blob;
}

TEST(KitReader, AnalysisFactsFitOnlyTheirVariant)
{
    test::TempDir dir;
    json doc = test::kitDocument();
    // This first read is there to obtain the fingerprint. It stays valid for the later reads
    // because they alter just the "natural" member, which isn't part of the layout.
    const KitModel plain = readKit(test::writeKit(dir, doc));
    EXPECT_FALSE(plain.natural);
    // The entry for "Maple" deliberately carries the fingerprint of "Birch", so its key matches
    // but its layout doesn't.
    const std::string blob = analysisBlob(
        {{"kick/Birch", plain.variantFingerprint(0, 0), 55.0}, {"kick/Maple", plain.variantFingerprint(0, 0), 56.0}});
    test::writeText(dir.file("Rock.hnat"), blob);
    doc["natural"] = "Rock.hnat";
    const KitModel kit = readKit(test::writeKit(dir, doc));
    ASSERT_TRUE(kit.natural);
    ASSERT_NE(kit.factsFor(0, 0), nullptr);
    EXPECT_DOUBLE_EQ(kit.factsFor(0, 0)->pitch, 55.0);
    EXPECT_EQ(kit.factsFor(0, 1), nullptr); // stored for another layout
    EXPECT_EQ(kit.factsFor(1, 0), nullptr); // not analysed
    // A variant index out of range gives null like any other missing fact, so callers need no
    // check of their own.
    EXPECT_EQ(kit.factsFor(0, 5), nullptr);

    // A blob outside the kit's folder, a missing one and a damaged one leave no facts and no error.
    std::filesystem::create_directories(dir.path() / "sub");
    // The blob exists at that place and is intact at this point; it is refused purely because the
    // path leaves the folder of the description.
    doc["natural"] = "../Rock.hnat";
    EXPECT_FALSE(readKit(test::writeKit(dir, doc, "sub/Rock.json")).natural);
    doc["natural"] = "missing.hnat";
    EXPECT_FALSE(readKit(test::writeKit(dir, doc)).natural);
    // One surplus byte at the end is enough to discard the whole blob, including entries that
    // would read correctly.
    test::writeText(dir.file("Rock.hnat"), blob + "x");
    doc["natural"] = "Rock.hnat";
    EXPECT_FALSE(readKit(test::writeKit(dir, doc)).natural);
}

TEST(KitReader, DescriptionInsideAKitFile)
{
    test::TempDir dir;
    json doc = test::kitDocument();
    doc["samples"] = "elsewhere.hsamples";
    doc["natural"] = "analysis/Rock.hnat";
    // Read as a loose file to get the fingerprint that goes into the packed blob. The analysis
    // named by the document doesn't exist yet, which is no error.
    const KitModel plain = readKit(test::writeKit(dir, doc));

    fixtures::TrailerKitImage image;
    image.directory.members.resize(2);
    image.directory.members[0].name = "kit";
    image.directory.members[0].bytes = doc.dump();
    // The member's name equals the path in "natural"; inside a kit file such references are looked
    // up among the members, not on disk.
    image.directory.members[1].name = "analysis/Rock.hnat";
    image.directory.members[1].bytes = analysisBlob({{"snare/Birch", plain.variantFingerprint(1, 0), 200.0}});
    const std::string path = dir.file("Rock.hkit");
    test::writeText(path, fixtures::buildTrailerKit(image));
    // The literal needs the delimiter j because its text contains a closing bracket followed by a
    // quote, which would end a plain raw string. The edits lie beside the kit file, which itself
    // stays unchanged.
    test::writeText(path + ".edits.json", R"j({"format": "halvek-kit-edits", "edits": {"name": "Rock (edited)"}})j");

    const KitModel kit = readKit(path);
    // The kit file is its own sample store, so its path replaces the one given and the samples
    // count as found.
    EXPECT_EQ(kit.samplesPath, path); // whatever "samples" says
    EXPECT_TRUE(kit.samplesFound);
    EXPECT_EQ(kit.name, "Rock (edited)");
    ASSERT_NE(kit.factsFor(1, 0), nullptr);
    EXPECT_DOUBLE_EQ(kit.factsFor(1, 0)->pitch, 200.0);
}

TEST(KitReaderEq, BandsAndSettings)
{
    // Bands are matched by position, and a field left out takes the default of that position, such
    // as 2500 Hz for band 2. Values are clamped: hz to 10..22000, q to 0.025..40, and a db of -40
    // becomes -30.
    const EqBands bands = parseEqBands(json::parse(R"([{"hz": 80, "on": true}, {"type": "lowCut", "hz": 5},
        {"db": -40, "q": 0}, {"type": "notch", "hz": 30000, "q": 100}, {"type": "highCut"}])"));
    EXPECT_EQ(bands[0].type, EqBandType::bell); // no "type" means a bell, not the default low cut
    EXPECT_FLOAT_EQ(bands[0].hz, 80.0f);
    EXPECT_TRUE(bands[0].on);
    EXPECT_EQ(bands[1].type, EqBandType::lowCut);
    EXPECT_FLOAT_EQ(bands[1].hz, 10.0f);
    EXPECT_FLOAT_EQ(bands[2].db, -30.0f);
    EXPECT_FLOAT_EQ(bands[2].hz, 2500.0f);
    EXPECT_FLOAT_EQ(bands[2].q, 0.025f);
    EXPECT_FLOAT_EQ(bands[3].hz, 22000.0f);
    EXPECT_FLOAT_EQ(bands[3].q, 40.0f);
    EXPECT_EQ(bands[3].type, EqBandType::notch); // the fifth element is ignored

    // The list covers band 0 alone, so the bands checked here are pure defaults: band 3 is a high
    // shelf by default, not because of this element.
    const EqBands one = parseEqBands(json::parse(R"([{"type": "highShelf"}])"));
    EXPECT_FLOAT_EQ(one[1].hz, 250.0f);
    EXPECT_FLOAT_EQ(one[3].hz, 8000.0f);
    EXPECT_EQ(one[3].type, EqBandType::highShelf);

    // An empty object and a null both give one setting, so the list is never empty for them.
    EXPECT_EQ(parseEq(json::object()).size(), 1u);
    EXPECT_EQ(parseEq(nullptr).size(), 1u);
    // Of six elements three remain. The first is kept as the general setting and loses its
    // articulations. Later ones must name at least one articulation, so the empty list, the
    // missing one and the bare 7 drop out. The number 4 is removed from the list with "rim", and
    // "mics" given as an array is read as no microphones.
    const auto list = parseEq(json::parse(R"([
        {"piece": [{"type": "lowCut", "hz": 60, "on": true}], "mics": {"in": [{"db": 3}], "ghost": []}, "articulations": ["x"]},
        {"articulations": ["rim", 4], "piece": []},
        {"articulations": []},
        {"piece": []},
        7,
        {"articulations": ["edge"], "mics": []}])"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].articulations.empty());
    EXPECT_FLOAT_EQ(list[0].bands[0].hz, 60.0f);
    // A microphone with an empty band list keeps its entry, and its id isn't checked against the
    // piece's stems here.
    EXPECT_EQ(list[0].mics.count("ghost"), 1u);
    EXPECT_FLOAT_EQ(list[0].mics.at("in")[0].db, 3.0f);
    EXPECT_EQ(list[1].articulations, (std::vector<std::string>{"rim"}));
    EXPECT_EQ(list[2].articulations, (std::vector<std::string>{"edge"}));
    EXPECT_TRUE(list[2].mics.empty());

    // Out-of-range numbers are clamped, but a number written as text is an error and isn't
    // converted.
    EXPECT_THROW(parseEqBands(json::parse(R"([{"hz": "80"}])")), nlohmann::json::type_error);
}

TEST(KitReader, ReturnsAndFormatTest)
{
    const auto returns = parseReturns(json::parse(R"([{"id": "hall", "name": "Hall"}])"));
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_TRUE(returns[0].effect.empty());
    EXPECT_FLOAT_EQ(returns[0].volumeDb, 0.0f);
    // A return needs both an id and a name; the effect and the volume may be left out, as the case
    // above shows.
    EXPECT_THROW(parseReturns(json::parse(R"([{"id": "hall"}])")), nlohmann::json::out_of_range);

    EXPECT_TRUE(isCustomKit(json::parse(R"({"format": "halvek-custom-kit"})")));
    EXPECT_FALSE(isCustomKit(json::parse(R"({"format": "halvek-kit"})")));
    // An object without a format is simply not a custom kit, while a document that isn't an object
    // at all throws, so callers must be ready for that.
    EXPECT_FALSE(isCustomKit(json::object()));
    EXPECT_THROW(isCustomKit(json::array()), nlohmann::json::type_error);
}
} // namespace
} // namespace halvek::drums
