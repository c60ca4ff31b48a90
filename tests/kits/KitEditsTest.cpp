/*
 * Pins down how an edits file changes a kit description. mergeEdits is tested first on bare JSON,
 * including its rules for arrays and its depth limit; then readKit is run on a description with an
 * edits file beside it, and readKitEdits on files it has to refuse. The edits are found by name,
 * as the description's path followed by ".edits.json".
 */
#include "kits/KitDocument.h"
#include "kits/KitReader.h"

#include "KitFixture.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{
using test::json;

TEST(KitEdits, MergeRules)
{
    struct Case
    {
        const char* what;
        const char* target;
        const char* edits;
        const char* expected;
    };
    // Arrays of objects merge by id when the elements on both sides have string ids, otherwise by
    // position when the lengths match, otherwise not at all. So with one target lacking an id,
    // position decides and "a" is overwritten by "b", while numeric ids with lengths 1 and 2
    // change nothing. The two "tom" edits show that an appended element is itself a target for the
    // next edit: the result is one "tom" with both v and w.
    const Case cases[] = {
        {"member replaced", R"({"a": 1, "b": 2})", R"({"a": 3})", R"({"a": 3, "b": 2})"},
        {"member added", R"({"a": 1})", R"({"c": {"d": 1}})", R"({"a": 1, "c": {"d": 1}})"},
        {"null removes", R"({"a": 1, "natural": "x"})", R"({"natural": null, "absent": null})", R"({"a": 1})"},
        {"objects merge deeply", R"({"t": {"x": 1, "y": 2}})", R"({"t": {"y": 3}})", R"({"t": {"x": 1, "y": 3}})"},
        {"merged by id", R"([{"id": "kick", "v": 1}, {"id": "snare", "v": 1}])", R"([{"id": "snare", "v": 2}])",
         R"([{"id": "kick", "v": 1}, {"id": "snare", "v": 2}])"},
        {"unknown id appended", R"([{"id": "kick"}])", R"([{"id": "tom", "v": 1}, {"id": "tom", "w": 2}])",
         R"([{"id": "kick"}, {"id": "tom", "v": 1, "w": 2}])"},
        {"ids compared as JSON", R"([{"id": "1"}])", R"([{"id": "1", "v": 1}])", R"([{"id": "1", "v": 1}])"},
        {"no ids, equal lengths merge by position", R"([{"a": 1}, {"a": 2}])", R"([{"b": 1}, {"a": 3}])",
         R"([{"a": 1, "b": 1}, {"a": 3}])"},
        {"no ids, unequal lengths unchanged", R"([{"a": 1}, {"a": 2}])", R"([{"b": 1}, {"b": 2}, {"b": 3}])",
         R"([{"a": 1}, {"a": 2}])"},
        {"one target without an id, equal lengths", R"([{"id": "a"}, {"x": 1}])", R"([{"id": "b"}, {"y": 1}])",
         R"([{"id": "b"}, {"x": 1, "y": 1}])"},
        {"numeric id is not an id", R"([{"id": 1}])", R"([{"id": 1, "v": 2}, {"id": 2}])", R"([{"id": 1}])"},
        {"empty target unchanged", R"({"p": []})", R"({"p": [{"id": "x"}]})", R"({"p": []})"},
        {"empty edits over ids", R"([{"id": "x"}])", R"([])", R"([{"id": "x"}])"},
        {"array of numbers replaces", R"([1, 2, 3])", R"([4])", R"([4])"},
        {"strings replace objects' arrays", R"({"then": ["a", "b"]})", R"({"then": ["c"]})", R"({"then": ["c"]})"},
        {"scalar over object", R"({"a": {"b": 1}})", R"({"a": 5})", R"({"a": 5})"},
        {"object over array", R"([{"id": "x"}])", R"({"id": "x"})", R"({"id": "x"})"},
    };
    for (const auto& c : cases)
    {
        json target = json::parse(c.target);
        mergeEdits(target, json::parse(c.edits));
        // JSON objects compare by content, so the member order in the expected text doesn't
        // matter, but array order does.
        EXPECT_EQ(target, json::parse(c.expected)) << c.what;
    }
}

TEST(KitEdits, MergeStopsAtABoundedDepth)
{
    // Built in code, so no parser limit applies; the merge must still not recurse without end.
    json target = json::object();
    json edits = json::object();
    json* t = &target;
    json* e = &edits;
    // Both documents get the same chain of 100000 nested "n" members, with the pointers walking
    // down to the innermost object. Just the edits get a leaf at the bottom.
    for (int i = 0; i < 100000; ++i)
    {
        t = &((*t)["n"] = json::object());
        e = &((*e)["n"] = json::object());
    }
    (*e)["leaf"] = 1;
    mergeEdits(target, edits);
    // Walks down in a loop, since a recursive search would meet the same depth problem. A missing
    // leaf shows that the merge gave up somewhere above it.
    const json* bottom = &target;
    while (bottom->contains("n"))
        bottom = &bottom->at("n");
    EXPECT_FALSE(bottom->contains("leaf"));

    // The same shape two levels deep does receive its leaf, so the limit leaves ordinary nesting
    // alone.
    json shallow = {{"n", {{"n", json::object()}}}};
    mergeEdits(shallow, json{{"n", {{"n", {{"leaf", 1}}}}}});
    EXPECT_EQ(shallow["n"]["n"]["leaf"], 1);
}

TEST(KitEdits, EditsFileIsLaidOverTheDescription)
{
    test::TempDir dir;
    const std::string path = test::writeKit(dir, test::kitDocument());
    test::writeText(path + ".edits.json",
                    R"({"format": "halvek-kit-edits", "edits": {"pieces": [{"id": "snare", "trimDb": -3}],
                        "velocityMid": 80}})");
    const KitModel kit = readKit(path);
    ASSERT_EQ(kit.pieces.size(), 2u);
    // The snare is matched by id, so just its trim changes: the kick keeps 0 dB and the snare
    // keeps both stems that the edit doesn't mention.
    EXPECT_FLOAT_EQ(kit.pieces[1].trimDb, -3.0f);
    EXPECT_FLOAT_EQ(kit.pieces[0].trimDb, 0.0f);
    EXPECT_EQ(kit.pieces[1].stems.size(), 2u);
    EXPECT_EQ(kit.velocityMid, 80);

    // Edits may bring takes of their own in the edits folder beside the sample store.
    test::writeText(path + ".edits.json", R"({"format": "halvek-kit-edits", "edits": {"pieces": [{"id": "kick",
        "variants": [{"id": "Birch", "articulations": [{"alterations": [{"layers": [{"robins": [
        {"files": {"in": "@edits/a.wav"}}]}]}]}]}]}]}})");
    const KitModel edited = readKit(path);
    // Below the variant "Birch" the edit gives no ids, yet each array has one element on both
    // sides, so they merge by position down to the robin. files[0] belongs to the first stem,
    // "in".
    const std::string& file = edited.pieces[0].variants[0].articulations[0].alterations[0].layers[0].robins[0].files[0];
    EXPECT_EQ(file, "@edits/a.wav");
    EXPECT_EQ(editsPathFor(edited, file), dir.file("Rock.hsamples") + ".edits/a.wav");
}

TEST(KitEdits, EditsThatBreakTheDescriptionFailTheRead)
{
    test::TempDir dir;
    const std::string path = test::writeKit(dir, test::kitDocument());
    // No piece is called "x", so the edit is appended as a new piece holding nothing but an id.
    // Reading it then fails on the first required member, and the error reaches the caller instead
    // of the edits being dropped.
    test::writeText(path + ".edits.json", R"({"format": "halvek-kit-edits", "edits": {"pieces": [{"id": "x"}]}})");
    EXPECT_THROW(readKit(path), nlohmann::json::out_of_range);
}

TEST(KitEdits, UnusableEditsFilesAreIgnored)
{
    test::TempDir dir;
    const std::string path = dir.file("k.edits.json");
    // In turn: a trailing space in the format, a capital letter, no format, no edits, a numeric
    // format, an array at the top, text cut short, and a comment, which strict JSON forbids. Each
    // gives null and no exception.
    const char* files[] = {
        R"({"format": "halvek-kit-edits ", "edits": {"a": 1}})",
        R"({"format": "Halvek-kit-edits", "edits": {"a": 1}})",
        R"({"edits": {"a": 1}})",
        R"({"format": "halvek-kit-edits"})",
        R"({"format": 7, "edits": {"a": 1}})",
        R"([{"format": "halvek-kit-edits"}])",
        R"({"format": "halvek-kit-edits", "edits": )",
        R"({"format": "halvek-kit-edits", /* note */ "edits": {"a": 1}})",
    };
    for (const char* text : files)
    {
        test::writeText(path, text);
        EXPECT_TRUE(readKitEdits(path).is_null()) << text;
    }
    EXPECT_TRUE(readKitEdits(dir.file("none.edits.json")).is_null());
    // The value under "edits" is returned as it stands, whatever its shape.
    test::writeText(path, R"({"format": "halvek-kit-edits", "edits": [1, 2]})");
    EXPECT_EQ(readKitEdits(path), json::parse("[1, 2]"));
}
} // namespace
} // namespace halvek::drums
