/*
 * Checks how a KitSurface reads and edits insert effects. An id such as
 * insert:bus:kick.0.threshold is parsed into chain, index and key, and the surface then reads or
 * writes that place through an InsertHost, which keeps its chains in a PluginState. The tests seed
 * the chains as JSON, act through the surface and compare the result with the host and the undo
 * history. The host has to be attached first: without one, values read 0, chains are empty and a
 * new insert is refused.
 */
#include "fx/Catalogue.h"
#include "kithost/KitSurface.h"
#include "kits/FakeKitHost.h"
#include "kits/KitModel.h"
#include "mixer/InsertHost.h"
#include "state/PluginState.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{
using test::FakeKitHost;
using test::FakeLiveKit;

// Chain names may hold dots themselves, so the text is taken apart from its end: the last dot
// starts the key and the one before it the index. For insert:bus:a.b.12.mix that gives mix, then
// 12, and leaves bus:a.b as the chain. Without a key the last part is the index.
TEST(InsertAddress, ParsesChainIndexAndKeyAtTheLastDots)
{
    struct Case
    {
        std::string text;
        bool withKey;
        bool valid;
        std::string chain, key;
        int index;
    };
    // An empty chain name still parses, but the index has to be there and be a number from 0 up
    // that fits an int, which 99999999999 does not. The prefix is matched with its case.
    const std::vector<Case> cases{
        {"insert:bus:kick.0.threshold", true, true, "bus:kick", "threshold", 0},
        {"insert:master.1.bypass", true, true, "master", "bypass", 1},
        {"insert:bus:a.b.12.mix", true, true, "bus:a.b", "mix", 12},
        {"insert:.0.mix", true, true, "", "mix", 0},
        {"insert:master.3", false, true, "master", "", 3},
        {"insert:master.x.bypass", true, false, "", "", 0},
        {"insert:master..bypass", true, false, "", "", 0},
        {"insert:master.1", true, false, "", "", 0},
        {"insert:.bypass", true, false, "", "", 0},
        {"insert:", true, false, "", "", 0},
        {"insert:master.-1.bypass", true, false, "", "", 0},
        {"insert:master.99999999999.bypass", true, false, "", "", 0},
        {"Insert:master.1.bypass", true, false, "", "", 0},
        {"bus:kick.volume", true, false, "", "", 0},
    };
    for (const auto& c : cases)
    {
        const auto address = parseInsertAddress(c.text, "insert:", c.withKey);
        EXPECT_EQ(address.valid, c.valid) << c.text;
        // The other fields mean something only in a valid address, so they are not looked at after
        // a refusal.
        if (! c.valid)
            continue;
        EXPECT_EQ(address.chain, c.chain) << c.text;
        EXPECT_EQ(address.key, c.key) << c.text;
        EXPECT_EQ(address.index, c.index) << c.text;
    }
}

struct SurfaceRig
{
    FakeKitHost kits;
    KitSurface surface{kits, [](int, int) {}, [](const juce::String&) {}};
    PluginState state{"TAVU_DRUMS"};
    // Built on state, which is therefore declared first. The callback gives the host a default
    // InsertKit, so the model set up below is known to the surface through kits.
    InsertHost inserts{state, [] { return InsertKit{}; }};

    SurfaceRig()
    {
        auto model = test::makeKit({{"kick"}}, {});
        KitEffect comp;
        comp.type = "bus_comp";
        KitEffect reverb;
        reverb.type = "reverb";
        // Only the kit's reverb carries a size; the one seeded into the state has no parameters. A
        // default of 0.8 can therefore have come only from the kit.
        reverb.params = {{"size", 0.8f}};
        model->chains = {{"return:room", {comp, reverb}}};
        kits.live = std::make_shared<FakeLiveKit>(model);
        surface.setInsertHost(&inserts);
        // Seeding must leave no undo step, because the bypass test expects a count of 0 after a
        // write that changes nothing.
        const State::ScopedQuiet quiet(state);
        // The kick's compressor starts with both release values set, to show which one wins. The
        // hall return is there but empty, which gives the tests a known chain without inserts.
        state.inserts.set(
            R"({"bus:kick":[{"uid":1,"type":"bus_comp","version":2,"params":{"release":2,"release_1600":1}}],)"
            R"("return:room":[{"uid":2,"type":"bus_comp"},{"uid":3,"type":"reverb"}],"return:hall":[]})",
            {});
    }
    int undoCount() { return state.undoCount(state.historySlot()); }
};

// release_steps is a single list of six laid over two stored parameters. Steps 0 to 3 are release
// itself, step 4 is release 3 with release_1600 set, and step 5, Auto, is release 4 with it
// cleared.
TEST(KitSurfaceInserts, ReleaseStepsDriveTheCompressorsTwoReleaseValues)
{
    SurfaceRig rig;
    // The seed has release 2, but release_1600 is set and decides alone, so this reads as step 4.
    EXPECT_EQ(rig.surface.insertValue("insert:bus:kick.0.release_steps"), 4.0f);

    struct Case
    {
        float step;
        float release, release1600, readBack;
    };
    // A step is rounded, halves up, and then held to 0 to 5: 3.5 becomes 4, -3 becomes 0 and 12
    // becomes 5. The order of rows matters too: 2.49 comes after a row that set release_1600 and
    // has to clear it, or it would read back as 4.
    const std::vector<Case> cases{{4.6f, 4, 0, 5},  {4.4f, 3, 1, 4},  {3.5f, 3, 1, 4}, {2.49f, 2, 0, 2},
                                  {-3.0f, 0, 0, 0}, {12.0f, 4, 0, 5}, {0.5f, 1, 0, 1}};
    for (const auto& c : cases)
    {
        rig.surface.setInsertValue("insert:bus:kick.0.release_steps", c.step);
        EXPECT_EQ(rig.inserts.parameterValue("bus:kick", 0, "release"), c.release) << c.step;
        EXPECT_EQ(rig.inserts.parameterValue("bus:kick", 0, "release_1600"), c.release1600) << c.step;
        EXPECT_EQ(rig.surface.insertValue("insert:bus:kick.0.release_steps"), c.readBack) << c.step;
    }
    const auto info = rig.surface.insertParameter("insert:bus:kick.0.release_steps");
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.maximum, 5.0f);
    EXPECT_EQ(info.choices, (std::vector<std::string>{"0.1", "0.2", "0.4", "0.8", "1.6", "Auto"}));
    EXPECT_EQ(info.unit, "s");
    EXPECT_FALSE(rig.surface.insertParameter("insert:return:room.1.release_steps").valid) << "only the bus compressor";
}

TEST(KitSurfaceInserts, BypassLinkAndParametersReadAndWriteThroughTheHost)
{
    SurfaceRig rig;
    EXPECT_EQ(rig.surface.insertValue("insert:return:room.5.bypass"), 0.0f);
    rig.surface.setInsertValue("insert:return:room.5.bypass", 1.0f);
    EXPECT_EQ(rig.undoCount(), 0) << "no insert at that index: no change";

    // Bypass is a switch: 0.7 counts as on and reads back as exactly 1, while the threshold
    // further down keeps the number it was given.
    rig.surface.setInsertValue("insert:return:room.1.bypass", 0.7f);
    EXPECT_EQ(rig.surface.insertValue("insert:return:room.1.bypass"), 1.0f);
    EXPECT_TRUE(rig.inserts.chain("return:room")[1].bypass);

    EXPECT_EQ(rig.surface.insertValue("insert:return:room.0.link"), 0.0f);
    rig.surface.setInsertValue("insert:return:room.0.link", 1.0f);
    EXPECT_EQ(rig.surface.insertValue("insert:return:room.0.link"), 1.0f);
    rig.surface.setInsertValue("insert:return:room.0.threshold", -18.0f);
    EXPECT_EQ(rig.surface.insertValue("insert:return:room.0.threshold"), -18.0f);
    EXPECT_EQ(rig.surface.insertValue("insert:return:room.0"), 0.0f) << "a value needs a key";

    const auto bypass = rig.surface.insertParameter("insert:return:room.1.bypass");
    EXPECT_TRUE(bypass.valid);
    // Choices are listed by value, and a bypass of 0 means that the insert is running, so On comes
    // first. The link below has the usual order.
    EXPECT_EQ(bypass.choices, (std::vector<std::string>{"On", "Off"}));
    EXPECT_EQ(rig.surface.insertParameter("insert:return:room.0.link").choices,
              (std::vector<std::string>{"Off", "On"}));
    EXPECT_FALSE(rig.surface.insertParameter("insert:return:room.0.nothing").valid);
    // The hall chain has no insert at index 0, so not even its bypass can be described.
    EXPECT_FALSE(rig.surface.insertParameter("insert:return:hall.0.bypass").valid);

    rig.surface.setInsertHost(nullptr);
    // This bypass read 1 while the host was attached, so the 0 shows that the surface keeps no
    // copy of its own.
    EXPECT_EQ(rig.surface.insertValue("insert:return:room.1.bypass"), 0.0f);
    EXPECT_TRUE(rig.surface.insertChain("return:room").empty());
}

// The default is what the kit gives the reverb at the same place, chain and index alike; only
// without one does the catalogue's value count.
TEST(KitSurfaceInserts, ReverbSizeShowsTheKitsOwnDefault)
{
    SurfaceRig rig;
    const auto size = rig.surface.insertParameter("insert:return:room.1.size");
    ASSERT_TRUE(size.valid);
    EXPECT_EQ(size.defaultValue, 0.8f);

    // The kit has no chain for this return, so there is nothing of its own to show and the
    // catalogue's default has to appear.
    rig.state.inserts.set(R"({"return:hall":[{"uid":9,"type":"reverb"}]})", {});
    const auto* reverb = fx::findModule("reverb");
    float catalogueSize = -1.0f;
    for (const auto& p : reverb->params)
        if (p.id == "size")
            catalogueSize = p.defaultValue;
    EXPECT_EQ(rig.surface.insertParameter("insert:return:hall.0.size").defaultValue, catalogueSize);
}

// The alias becomes the full id of the first reverb on that return. On the room return a
// compressor sits at 0, so the reverb's index is 1. A return without a reverb, and any text that
// is not such an alias, comes back unchanged.
TEST(KitSurfaceInserts, ReturnSizeAliasNamesTheFirstReverb)
{
    SurfaceRig rig;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"return:room.size", "insert:return:room.1.size"},
        {"return:hall.size", "return:hall.size"},
        {"return:.size", "return:.size"},
        {"bus:kick.volume", "bus:kick.volume"},
        {"return:room.volume", "return:room.volume"},
    };
    for (const auto& [text, resolved] : cases)
        EXPECT_EQ(rig.surface.resolveControlAlias(text), resolved) << text;
    EXPECT_EQ(rig.surface.insertType("return:room", 1), "reverb");
    // An index past the end or below zero gives an empty type, so a caller may ask about a place
    // without checking the chain's length first.
    EXPECT_EQ(rig.surface.insertType("return:room", 2), "");
    EXPECT_EQ(rig.surface.insertType("return:room", -1), "");
}

// Reduces a chain to its module types, so that order and placeholders can be compared without uids
// and parameters.
std::vector<std::string> types(const std::vector<Insert>& chain)
{
    std::vector<std::string> list;
    for (const auto& insert : chain)
        list.push_back(insert.type);
    return list;
}

// Setting a module past the end first fills the gap with "empty" placeholders, because a module's
// index is its place in the chain. Choosing an empty name clears a place, and placeholders left at
// the end are then dropped. However many entries a choice touches, it is one undo step.
TEST(KitSurfaceInserts, EffectsMenuChoicesFillGapsAndTrimTrailingPlaceholders)
{
    SurfaceRig rig;
    rig.surface.editState = &rig.state;
    const auto undoNames = [&] { return rig.state.undoNames(rig.state.historySlot()); };

    ASSERT_TRUE(rig.surface.setInsert("bus:snare", 3, "tape"));
    EXPECT_EQ(types(rig.inserts.chain("bus:snare")), (std::vector<std::string>{"empty", "empty", "empty", "tape"}));
    EXPECT_EQ(undoNames(), juce::StringArray{"Add insert"}) << "the gap and the module are one step";
    rig.state.undo();
    EXPECT_TRUE(rig.inserts.chain("bus:snare").empty());
    rig.state.redo();

    // The placeholder between two modules makes the clears below differ: one at the front has to
    // keep the later indices, and one at the end has to drop it.
    rig.state.inserts.set(R"({"bus:kick":[{"uid":1,"type":"fet_comp"},{"uid":2,"type":"empty"},)"
                          R"({"uid":3,"type":"tape"}]})",
                          "setup");
    // Clearing the front leaves a placeholder, so tape stays at index 2 and ids that point at it
    // still hold. The step is named as a replacement because the chain keeps its length.
    ASSERT_TRUE(rig.surface.setInsert("bus:kick", 0, ""));
    EXPECT_EQ(types(rig.inserts.chain("bus:kick")), (std::vector<std::string>{"empty", "empty", "tape"}));
    EXPECT_EQ(undoNames()[undoNames().size() - 1], "Replace insert");
    rig.state.undo();
    // Without tape the chain would end in the placeholder at 1, so that goes too, and three
    // entries become one.
    ASSERT_TRUE(rig.surface.setInsert("bus:kick", 2, ""));
    EXPECT_EQ(types(rig.inserts.chain("bus:kick")), std::vector<std::string>{"fet_comp"});
    EXPECT_EQ(undoNames()[undoNames().size() - 1], "Remove insert");
    // Were the removal and the trimming two steps, a single undo would bring back only the
    // placeholder and not tape.
    const auto steps = undoNames().size();
    rig.state.undo();
    EXPECT_EQ(types(rig.inserts.chain("bus:kick")), (std::vector<std::string>{"fet_comp", "empty", "tape"}))
        << "removing and trimming are one step";
    EXPECT_EQ(undoNames().size(), steps - 1);

    // A module chosen for a placeholder takes its place without moving its neighbours, and the
    // values passed along are stored with it.
    ASSERT_TRUE(rig.surface.setInsert("bus:kick", 1, "bus_comp", {{"attack", 5.0f}}));
    EXPECT_EQ(types(rig.inserts.chain("bus:kick")), (std::vector<std::string>{"fet_comp", "bus_comp", "tape"}));
    EXPECT_EQ(rig.inserts.chain("bus:kick")[1].params.at("attack"), 5.0f);

    struct Refused
    {
        std::string chain;
        int position;
        std::string module;
    };
    // The kick chain has three inserts, so there is nothing to clear at position 3, and bus:none
    // has nothing at all. Positions 8 and 9 are refused although a gap up to 3 was filled above:
    // the filling has a limit.
    const std::vector<Refused> refused{
        {"bus:kick", -1, "tape"}, {"bus:kick", 1, "no_such_module"}, {"bus:kick", 3, ""}, {"bus:none", 0, ""},
        {"bus:new", 8, "tape"},   {"bus:kick", 9, "tape"},
    };
    const auto before = rig.state.inserts.get();
    for (const auto& r : refused)
        EXPECT_FALSE(rig.surface.setInsert(r.chain, r.position, r.module)) << r.chain << " " << r.position;
    EXPECT_EQ(rig.state.inserts.get(), before) << "a refused choice stores nothing, no placeholders either";

    KitSurface bare{rig.kits, [](int, int) {}, [](const juce::String&) {}};
    EXPECT_FALSE(bare.setInsert("bus:kick", 0, "tape")) << "no insert host";
}

TEST(KitSurfaceInserts, InsertChoicesGoByCategoryWithoutThePlaceholder)
{
    const auto choices = KitSurface::insertChoices();
    std::vector<std::string> categories, ids;
    for (const auto& c : choices)
    {
        // A category is noted only when it changes, so one whose modules were not listed together
        // would turn up twice and fail the comparison.
        if (categories.empty() || categories.back() != c.category)
            categories.push_back(c.category);
        ids.push_back(c.moduleId);
    }
    EXPECT_EQ(categories, (std::vector<std::string>{"EQ", "Dynamics", "Colour", "Space"}));
    // The first three ids are the EQ group and the fourth opens Dynamics, which pins the order
    // within a group as well as between groups.
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 4),
              (std::vector<std::string>{"channel_eq", "valve_eq", "master_eq", "fet_comp"}));
    EXPECT_EQ(ids.back(), "ir_reverb");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "empty"), 0);
    // The placeholder is the one catalogue entry held back, so a module added to the catalogue has
    // to show up in the menu too.
    EXPECT_EQ(choices.size(), fx::modules().size() - 1);
    EXPECT_EQ(choices[4].name, "Bus Comp");
}
} // namespace
} // namespace halvek::drums
