/*
 * Checks readCustomKit, which assembles one kit model from pieces borrowed out of other kits. The
 * tests write two source kits and a custom kit document to a temporary folder and read the
 * document back, with a resolver that turns kit names into paths or with paths given in the
 * document. Borrowed pieces bring their stems, buses, triggers, rules and chains along, and the
 * indexes between these must fit the new kit. A source that cannot be found is listed in
 * missingSources, while a malformed document or a kit left without pieces throws.
 */
#include "kits/CustomKit.h"

#include "KitFixture.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{
using test::json;

// Two installed kits, "Rock" and "Jazz", each in a folder of its own; Rock's kick has two layers.
struct InstalledKits
{
    test::TempDir dir;
    std::map<std::string, std::string> paths;

    InstalledKits()
    {
        for (const char* name : {"Rock", "Jazz"})
        {
            std::filesystem::create_directories(dir.path() / name);
            json doc = test::kitDocument();
            doc["id"] = name;
            doc["name"] = name;
            auto& layers = doc["pieces"][0]["variants"][0]["articulations"][0]["alterations"][0]["layers"];
            // VelocityRanges needs the second layer, because a split of the velocities must have
            // one range per layer.
            layers.push_back(layers[0]);
            paths[name] = test::writeKit(dir, doc, std::string(name) + "/" + name + ".json");
        }
    }

    KitResolver resolver() const
    {
        // Captures this, so the InstalledKits object must outlive the resolver. An unknown name
        // gives an empty path, which the reader treats as a kit that is not there.
        return [this](const std::string& name, const std::string&)
        {
            const auto it = paths.find(name);
            return it == paths.end() ? std::string() : it->second;
        };
    }

    // The store is called Rock.hsamples in Jazz's folder too, because the constructor changes only
    // the id and name of the document.
    std::string samples(const std::string& name) const { return dir.file(name + "/Rock.hsamples"); }

    // Each call writes to the same Mine.json, so a test reads its custom kits one after the other.
    KitModel read(const json& doc) const { return readCustomKit(test::writeKit(dir, doc, "Mine.json"), resolver()); }
};

// `id` is the piece's name in the custom kit; `kit` and `piece` say where it is borrowed from, and
// the two ids may differ.
json entry(const std::string& id, const std::string& kit, const std::string& piece)
{
    return {{"id", id}, {"from", {{"kit", kit}, {"piece", piece}}}};
}

json customKit(const json& pieces)
{
    return {{"format", "halvek-custom-kit"}, {"version", 1}, {"name", "Mine"}, {"pieces", pieces}};
}

TEST(CustomKit, AssemblesPiecesTriggersMapsAndRules)
{
    InstalledKits kits;
    json kick = entry("kick", "Rock", "kick");
    // The trim arrives in the stem's volume as -2 dB, while the delay of 25 ms is beyond the limit
    // and comes back as 10.
    kick["stems"] = {{"in", {{"trimDb", -2}, {"delayMs", 25}}}};
    json snare = entry("snare", "Jazz", "snare");
    snare["variant"] = "Maple";
    snare["name"] = "Jazz snare";
    // Borrows the variants of Rock's snare for a piece that comes from Jazz, and sends their "in"
    // recording to a stem "top" that the piece does not have yet.
    snare["variants"] = json::array({{{"from", {{"kit", "Rock"}, {"piece", "snare"}}}, {"mics", {{"in", "top"}}}}});
    // Three of the six entries survive. The second "kick" repeats an id, Pop is not installed and
    // Rock has no cowbell, so these three end up in missingSources in the order they are listed.
    json doc = customKit(json::array({kick, snare, entry("kick2", "Jazz", "kick"), entry("kick", "Rock", "snare"),
                                      entry("tom", "Pop", "tom"), entry("cow", "Rock", "cowbell")}));
    doc["buses"] = json::array({{{"id", "kick"}, {"name", "Kick"}}});
    // "nobody" matches no trigger, so its note is dropped without an error.
    doc["notes"] = {{"snare", {40}}, {"nobody", {1}}};

    const KitModel kit = kits.read(doc);
    EXPECT_TRUE(kit.custom);
    EXPECT_EQ(kit.name, "Mine");
    EXPECT_EQ(kit.samplesPath, kits.dir.path().string());
    EXPECT_EQ(kit.missingSources, (std::vector<std::string>{"kick (duplicate id)", "Pop / tom", "Rock / cowbell"}));
    EXPECT_FALSE(kit.samplesFound); // the source kits' stores are not there
    EXPECT_EQ(kit.sampleSource.name, "Rock");

    ASSERT_EQ(kit.pieces.size(), 3u);
    const KitPiece& k = kit.pieces[0];
    EXPECT_EQ(k.velocityCurve, "kick");
    EXPECT_EQ(k.stems[0].role, "close");
    EXPECT_EQ(k.stems[1].role, "oh");
    EXPECT_FLOAT_EQ(k.stems[0].volumeDb, -2.0f);
    EXPECT_FLOAT_EQ(k.stems[0].delayMs, 10.0f);
    // The custom kit declares "kick"; the overhead bus is copied from the source kit.
    ASSERT_EQ(kit.buses.size(), 2u);
    EXPECT_EQ(kit.buses[1].id, "oh");
    EXPECT_EQ(k.stems[0].bus, 0);
    EXPECT_EQ(k.stems[1].bus, 1);
    EXPECT_EQ(k.variants[0].articulations[0].alterations[0].layers[0].robins[0].files[0],
              kits.samples("Rock") + "/kick/b1.wav");

    const KitPiece& s = kit.pieces[1];
    EXPECT_EQ(s.name, "Jazz snare");
    // "Maple", the variant the entry asked for, is the second in the list.
    EXPECT_EQ(s.defaultVariant, 1);
    std::vector<std::string> stemIds, variantIds;
    for (const auto& stem : s.stems)
        stemIds.push_back(stem.id);
    for (const auto& v : s.variants)
        variantIds.push_back(v.id);
    EXPECT_EQ(stemIds, (std::vector<std::string>{"in", "oh", "top"}));
    // The piece's own variants keep their ids, while borrowed ones are prefixed with their kit,
    // which keeps two "Birch" apart.
    EXPECT_EQ(variantIds, (std::vector<std::string>{"Birch", "Maple", "Rock:Birch", "Rock:Maple"}));
    EXPECT_EQ(s.variants[2].name, "Birch (Rock)");
    // A file's position is the index of its stem: in, oh, top. Rock's b1.wav was sent from "in" to
    // "top", so it stands at 2 and leaves 0 empty, while b1o.wav keeps the overhead's place at 1.
    EXPECT_EQ(s.variants[2].articulations[0].alterations[0].layers[0].robins[0].files,
              (std::vector<std::string>{"", kits.samples("Rock") + "/snare/b1o.wav",
                                        kits.samples("Rock") + "/snare/b1.wav"}));
    // The own variants gain an empty third place for the added stem, so their file lists still
    // match the stems in length.
    EXPECT_EQ(s.variants[0].articulations[0].alterations[0].layers[0].robins[0].files,
              (std::vector<std::string>{kits.samples("Jazz") + "/snare/b1.wav", kits.samples("Jazz") + "/snare/b1o.wav",
                                        ""}));

    // Jazz's triggers come after Rock's; the second "kick" is renamed; Jazz's pedal comes along because
    // every trigger it picks among was adopted.
    std::vector<std::string> ids, curves;
    for (const auto& t : kit.triggers)
    {
        ids.push_back(t.id);
        curves.push_back(t.velocityCurve);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"kick", "snare", "flam", "kick2:kick", "pedal"}));
    EXPECT_EQ(curves, (std::vector<std::string>{"kick", "snare", "snare", "kick2", "snare"}));
    // Indexes count in the custom kit: the flam belongs to piece 1, the snare, and the renamed
    // kick to piece 2. The pedal has no piece, and its ranges point at triggers 1 and 2, the snare
    // and the flam of the new list.
    EXPECT_EQ(kit.triggers[2].piece, 1);
    EXPECT_EQ(kit.triggers[3].piece, 2);
    EXPECT_EQ(kit.triggers[4].piece, -1);
    ASSERT_EQ(kit.triggers[4].ranges.size(), 2u);
    EXPECT_EQ(kit.triggers[4].ranges[0].target, 1);
    EXPECT_EQ(kit.triggers[4].ranges[1].target, 2);

    // "notes" replaces the snare's notes; a note already used is not given twice.
    ASSERT_EQ(kit.mappings.size(), 1u);
    const auto& gm = kit.mappings[0];
    // Jazz's kick wants 36 as well, since both sources come from the same document. Rock's kick
    // already holds it, so "kick2:kick" gets no entry.
    ASSERT_EQ(gm.entries.size(), 2u);
    EXPECT_EQ(gm.entries[0].trigger, 0);
    EXPECT_EQ(gm.entries[0].notes, (std::vector<int>{36}));
    EXPECT_EQ(gm.entries[1].trigger, 1);
    EXPECT_EQ(gm.entries[1].notes, (std::vector<int>{40}));

    ASSERT_EQ(kit.ruleSets.size(), 2u);
    // A rule set without rules stays in the list, so the position of the next one is unchanged.
    EXPECT_TRUE(kit.ruleSets[0].rules.empty());
    ASSERT_EQ(kit.ruleSets[1].rules.size(), 1u);
    EXPECT_EQ(kit.ruleSets[1].rules[0].piece, 1);

    std::vector<std::string> targets;
    for (const auto& chain : kit.chains)
        targets.push_back(chain.target);
    // The copied overhead bus brings its chain along; nothing is listed for the kick bus, which
    // the custom kit declares itself.
    EXPECT_EQ(targets, (std::vector<std::string>{"bus:oh", "master", "return:plate", "return:hall"}));
    EXPECT_EQ(kit.returns.size(), 2u);
}

TEST(CustomKit, FailuresOfTheWholeKit)
{
    InstalledKits kits;
    struct Case
    {
        const char* what;
        json doc;
        std::string message;
    };
    json wrongFormat = customKit(json::array({entry("kick", "Rock", "kick")}));
    wrongFormat["format"] = "halvek-kit";
    json wrongVersion = customKit(json::array({entry("kick", "Rock", "kick")}));
    wrongVersion["version"] = 2;
    // A missing "from" fails the whole read, unlike a "from" that names an absent kit, which costs
    // just that piece. The JSON library's own message is passed on.
    json noFrom = customKit(json::array({{{"id", "kick"}}}));
    // Each entry borrows a piece that is prepared on its own, however often the same one is named.
    json many = customKit(json::array());
    // One more than the limit of 512. The ids differ, so the entries cannot be dropped as
    // duplicates.
    for (int p = 0; p < 513; ++p)
        many["pieces"].push_back(entry("kick" + std::to_string(p), "Rock", "kick"));
    const Case cases[] = {
        {"nothing found", customKit(json::array({entry("tom", "Pop", "tom"), entry("cow", "Rock", "cowbell")})),
         "no piece of the kit was found"},
        {"no pieces", customKit(json::array()), "no piece of the kit was found"},
        {"format", wrongFormat, "not a halvek-custom-kit version 1"},
        {"version", wrongVersion, "not a halvek-custom-kit version 1"},
        {"missing from", noFrom, "[json.exception.out_of_range.403] key 'from' not found"},
        {"too many pieces", many, kits.dir.file("Mine.json") + ": the kit lists 513 pieces; a kit holds at most 512"},
    };
    for (const auto& c : cases)
    {
        // Caught by hand because the exact message is compared, which EXPECT_THROW does not do.
        try
        {
            kits.read(c.doc);
            // Reached only if read() did not throw.
            ADD_FAILURE() << c.what;
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

TEST(CustomKit, SourcePathsStayInsideTheCustomKitFolder)
{
    InstalledKits kits;
    json near = entry("kick", "Unlisted", "kick");
    // Climbs out of the custom kit's folder, so it is refused.
    near["from"]["path"] = "../Rock/Rock.json";
    json inside = entry("snare", "Unlisted", "snare");
    inside["from"]["path"] = "Jazz/Jazz.json";
    json absolute = entry("tom", "Unlisted", "kick");
    // This names an existing file below the custom kit's folder and is refused all the same,
    // because the path is absolute.
    absolute["from"]["path"] = kits.paths.at("Rock");
    // Read without a resolver: only paths below the custom kit's folder are opened.
    const KitModel kit =
        readCustomKit(test::writeKit(kits.dir, customKit(json::array({near, inside, absolute})), "Mine.json"));
    EXPECT_EQ(kit.pieces.size(), 1u);
    EXPECT_EQ(kit.pieces[0].id, "snare");
    // The labels are made from the source's kit and piece, not from the entry's own id. That is
    // why "tom", which borrows a kick, appears as a second "Unlisted / kick".
    EXPECT_EQ(kit.missingSources, (std::vector<std::string>{"Unlisted / kick", "Unlisted / kick"}));

    // A custom kit cannot borrow from another custom kit.
    json other = customKit(json::array({entry("kick", "Rock", "kick")}));
    // Lies in the same folder and is named by a relative path, so the rule about paths alone would
    // let it through.
    test::writeKit(kits.dir, other, "Other.json");
    json fromCustom = entry("kick", "Unlisted", "kick");
    fromCustom["from"]["path"] = "Other.json";
    EXPECT_THROW(readCustomKit(test::writeKit(kits.dir, customKit(json::array({fromCustom})), "Mine.json")),
                 std::runtime_error);
}

TEST(CustomKit, StemsOfBorrowedVariantsFindTheirPlace)
{
    InstalledKits kits;
    // The snare borrows Jazz's kick: "in" goes to the snare's "in"; the overhead, which "mics" sends to a stem the
    // snare lacks, gets a new stem on the custom kit's overhead bus.
    json snare = entry("snare", "Rock", "snare");
    snare["stems"] = {{"oh", {{"bus", "nowhere"}, {"invert", true}}}};
    // The first item picks the single variant "Maple" from Jazz's kick. The second names a piece
    // Jazz lacks, which costs only that variant: the snare stays and the gap is listed in
    // missingSources.
    snare["variants"] =
        json::array({{{"from", {{"kit", "Jazz"}, {"piece", "kick"}, {"variant", "Maple"}}}, {"mics", {{"oh", "air"}}}},
                     {{"from", {{"kit", "Jazz"}, {"piece", "ghost"}}}}});
    const KitModel kit = kits.read(customKit(json::array({snare})));
    const KitPiece& s = kit.pieces[0];
    ASSERT_EQ(s.stems.size(), 3u);
    EXPECT_EQ(s.stems[2].id, "air");
    EXPECT_TRUE(s.stems[1].invert);
    EXPECT_EQ(kit.buses[static_cast<std::size_t>(s.stems[1].bus)].id, "oh"); // an undeclared bus falls back
    ASSERT_EQ(s.variants.size(), 3u);
    EXPECT_EQ(s.variants[2].id, "Jazz:Maple");
    // The places are in, oh, air. The redirected overhead file stands at 2, and the snare's own
    // overhead place at 1 stays empty.
    EXPECT_EQ(s.variants[2].articulations[0].alterations[0].layers[0].robins[0].files,
              (std::vector<std::string>{"", "", kits.samples("Jazz") + "/kick/m1.wav"}));
    EXPECT_EQ(kit.missingSources, (std::vector<std::string>{"Jazz / ghost"}));

    // Borrowing the same variant twice numbers the copies.
    snare["variants"] = json::array({{{"from", {{"kit", "Jazz"}, {"piece", "kick"}, {"variant", "Maple"}}}},
                                     {{"from", {{"kit", "Jazz"}, {"piece", "kick"}, {"variant", "Maple"}}}}});
    const KitModel twice = kits.read(customKit(json::array({snare})));
    // The second copy gets the suffix "_2", so variant ids stay distinct within the piece.
    EXPECT_EQ(twice.pieces[0].variants.back().id, "Jazz:Maple_2");
}

TEST(CustomKit, VelocityRanges)
{
    InstalledKits kits;
    struct Case
    {
        json ranges;
        std::vector<int> lows;
    };
    // Ranges are accepted when they start at 1, end at 127, join without gap or overlap and match
    // the number of layers. For example, 1 to 40 and 42 to 127 leaves out 41, and 63 used twice
    // overlaps. A refused list leaves both layers starting at 1.
    const Case cases[] = {
        {json::parse(R"([[1, 63], [64, 127]])"), {1, 64}},
        {json::parse(R"([[1, 40], [42, 127]])"), {1, 1}},
        {json::parse(R"([[1, 63], [63, 127]])"), {1, 1}},
        {json::parse(R"([[2, 63], [64, 127]])"), {1, 1}},
        {json::parse(R"([[1, 63], [64, 126]])"), {1, 1}},
        {json::parse(R"([[1, 127]])"), {1, 1}}, // one range for two layers
        {json::parse(R"([])"), {1, 1}},
    };
    for (const auto& c : cases)
    {
        json kick = entry("kick", "Rock", "kick");
        // Keyed by variant and then by articulation, so this touches just the "hit" of "Birch".
        kick["velocityRanges"] = {{"Birch", {{"hit", c.ranges}}}};
        // Above the upper limit on purpose; it comes back as 1.
        kick["velocityVolume"] = 3;
        const KitModel kit = kits.read(customKit(json::array({kick})));
        const auto& layers = kit.pieces[0].variants[0].articulations[0].alterations[0].layers;
        EXPECT_EQ((std::vector<int>{layers[0].velocityLow, layers[1].velocityLow}), c.lows) << c.ranges.dump();
        EXPECT_FLOAT_EQ(kit.pieces[0].velocityVolume, 1.0f);
    }
}
} // namespace
} // namespace halvek::drums
