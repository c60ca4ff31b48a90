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
    InsertHost inserts{state, [] { return InsertKit{}; }};

    SurfaceRig()
    {
        auto model = test::makeKit({{"kick"}}, {});
        KitEffect comp;
        comp.type = "bus_comp";
        KitEffect reverb;
        reverb.type = "reverb";
        reverb.params = {{"size", 0.8f}};
        model->chains = {{"return:room", {comp, reverb}}};
        kits.live = std::make_shared<FakeLiveKit>(model);
        surface.setInsertHost(&inserts);
        const State::ScopedQuiet quiet(state);
        state.inserts.set(
            R"({"bus:kick":[{"uid":1,"type":"bus_comp","version":2,"params":{"release":2,"release_1600":1}}],)"
            R"("return:room":[{"uid":2,"type":"bus_comp"},{"uid":3,"type":"reverb"}],"return:hall":[]})",
            {});
    }
    int undoCount() { return state.undoCount(state.historySlot()); }
};

TEST(KitSurfaceInserts, ReleaseStepsDriveTheCompressorsTwoReleaseValues)
{
    SurfaceRig rig;
    EXPECT_EQ(rig.surface.insertValue("insert:bus:kick.0.release_steps"), 4.0f);

    struct Case
    {
        float step;
        float release, release1600, readBack;
    };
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
    EXPECT_EQ(bypass.choices, (std::vector<std::string>{"On", "Off"}));
    EXPECT_EQ(rig.surface.insertParameter("insert:return:room.0.link").choices,
              (std::vector<std::string>{"Off", "On"}));
    EXPECT_FALSE(rig.surface.insertParameter("insert:return:room.0.nothing").valid);
    EXPECT_FALSE(rig.surface.insertParameter("insert:return:hall.0.bypass").valid);

    rig.surface.setInsertHost(nullptr);
    EXPECT_EQ(rig.surface.insertValue("insert:return:room.1.bypass"), 0.0f);
    EXPECT_TRUE(rig.surface.insertChain("return:room").empty());
}

TEST(KitSurfaceInserts, ReverbSizeShowsTheKitsOwnDefault)
{
    SurfaceRig rig;
    const auto size = rig.surface.insertParameter("insert:return:room.1.size");
    ASSERT_TRUE(size.valid);
    EXPECT_EQ(size.defaultValue, 0.8f);

    rig.state.inserts.set(R"({"return:hall":[{"uid":9,"type":"reverb"}]})", {});
    const auto* reverb = fx::findModule("reverb");
    float catalogueSize = -1.0f;
    for (const auto& p : reverb->params)
        if (p.id == "size")
            catalogueSize = p.defaultValue;
    EXPECT_EQ(rig.surface.insertParameter("insert:return:hall.0.size").defaultValue, catalogueSize);
}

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
    EXPECT_EQ(rig.surface.insertType("return:room", 2), "");
    EXPECT_EQ(rig.surface.insertType("return:room", -1), "");
}

} // namespace
} // namespace halvek::drums
