/*
 * Tests the second, lighter way of reading a description: readKitOptions picks out a few optional
 * members as a juce::var and doesn't build a model. It reads plain JSON and kit files alike, and
 * answers a file it can't read with an empty object instead of an exception, so callers can query
 * the result straight away. The colour names used by one of these options are checked at the end.
 */
#include "kits/KitOptions.h"

#include "KitFixture.h"
#include "tools/KitFileWriter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace halvek::drums
{
namespace
{
using test::json;

TEST(KitOptions, KeepsOnlyTheOptionMembersThatArePresent)
{
    test::TempDir dir;
    json doc = test::kitDocument();
    doc["startPreset"] = "Rock - Dry";
    doc["returns"][0]["levelOffsetDb"] = -3;
    doc["keyColours"] = {{"kick", "red"}, {"snare", "Red"}};
    doc["fallbacks"] = {{"tom3", {"tom2", "tom1"}}};
    const std::string path = test::writeKit(dir, doc);
    // Edits are not applied to the options.
    test::writeText(path + ".edits.json", R"({"format": "halvek-kit-edits", "edits": {"startPreset": "Other"}})");

    const juce::var options = readKitOptions(path);
    ASSERT_TRUE(options.isObject());
    EXPECT_EQ(options["startPreset"].toString(), "Rock - Dry");
    EXPECT_DOUBLE_EQ(static_cast<double>(options["returns"][0]["levelOffsetDb"]), -3.0);
    EXPECT_EQ(options["fallbacks"]["tom3"][1].toString(), "tom1");
    // Values are passed on unchecked: "Red" is kept here although keyColourIndex doesn't know it.
    EXPECT_EQ(options["keyColours"]["snare"].toString(), "Red");
    EXPECT_FALSE(options.hasProperty("fallbackTriggers"));
    EXPECT_FALSE(options.hasProperty("name"));
    // The four are startPreset, returns, keyColours and fallbacks. Members that belong to the
    // model, such as the name, are left out, and an absent option isn't filled in.
    EXPECT_EQ(options.getDynamicObject()->getProperties().size(), 4);
}

TEST(KitOptions, UnreadableDescriptionsGiveEmptyOptions)
{
    test::TempDir dir;
    const std::string broken = dir.file("broken.json");
    test::writeText(broken, R"({"startPreset": "x",)");
    const std::string deep = dir.file("deep.json");
    // "startPreset" comes before the 50000 nested arrays, so this also shows that nothing read
    // ahead of the fault is kept.
    test::writeText(deep, "{\"startPreset\": \"x\", \"d\": " + std::string(50000, '[') + std::string(50000, ']') + "}");
    for (const std::string& path : {broken, deep, dir.file("missing.json")})
    {
        const juce::var options = readKitOptions(path);
        // The result has to be an object even on failure; a void var would make the
        // getDynamicObject() call below return null.
        ASSERT_TRUE(options.isObject()) << path;
        EXPECT_EQ(options.getDynamicObject()->getProperties().size(), 0) << path;
    }
}

TEST(KitOptions, ReadFromAKitFile)
{
    test::TempDir dir;
    fixtures::TrailerKitImage image;
    image.directory.members.resize(1);
    image.directory.members[0].name = "kit";
    // In a kit file the description is the member named "kit". This one lacks nearly everything
    // readKit requires, which is no obstacle to reading its options.
    image.directory.members[0].bytes = R"({"format": "halvek-kit", "startPreset": "Factory"})";
    const std::string path = dir.file("Rock.hkit");
    test::writeText(path, fixtures::buildTrailerKit(image));
    EXPECT_EQ(readKitOptions(path)["startPreset"].toString(), "Factory");
}

TEST(KitOptions, KeyColourNames)
{
    struct Case
    {
        const char* name;
        int index;
    };
    // Names must match exactly, so a capital, a trailing space and an empty name all give -1.
    // "off" is a real entry with index 0, so test for a negative index, not for zero.
    const Case cases[] = {{"off", 0},        {"red", 1},      {"light_orange", 3},
                          {"turquoise", 10}, {"fuchsia", 16}, {"Red", -1},
                          {"pink", -1},      {"", -1},        {"red ", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(keyColourIndex(c.name), c.index) << c.name;
}
} // namespace
} // namespace halvek::drums
