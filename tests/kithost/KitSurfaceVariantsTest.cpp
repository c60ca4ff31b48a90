/*
 * Checks the lists KitSurface builds from the live kit, together with the download tags and the
 * output counts. Each test alters the rig between calls and asks the surface again, so an answer
 * kept from an earlier call would fail. The live kit is dropped last, because after that the
 * piece, bus and return lists are empty.
 */
#include "kithost/ControlsRig.h"
#include "kithost/KitSurface.h"
#include "kits/KitModel.h"

#include <gtest/gtest.h>

namespace halvek::drums
{
namespace
{
KitVariant variant(std::string id, std::string name, std::map<std::string, std::string> tags = {})
{
    KitVariant v;
    v.id = std::move(id);
    v.name = std::move(name);
    v.tags = std::move(tags);
    return v;
}

TEST(KitSurfaceLists, VariantsKeepKitOrderAndTagTheOnesNotInstalled)
{
    test::ControlsRig rig;
    // The third variant has an empty id on purpose; the download check below depends on it.
    rig.mix.kit->pieces[0].variants = {variant("dry", "Dry", {{"mic", "close"}}), variant("room", "Room"),
                                       variant("", "Plain")};
    auto& surface = rig.surface;

    auto list = surface.variants("kick");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].value, "dry");
    EXPECT_EQ(list[0].label, "Dry");
    EXPECT_EQ(list[0].tags, (std::map<std::string, std::string>{{"mic", "close"}}));
    EXPECT_TRUE(list[1].tags.empty());
    EXPECT_TRUE(surface.variants("snare").empty());
    EXPECT_TRUE(surface.variants("cowbell").empty());

    // The installed set alone changes nothing: "room" is not in it, yet gets no tag while
    // allVariantsInstalled still holds.
    surface.installedVariants["kick"] = {"dry"};
    EXPECT_EQ(surface.variants("kick")[1].tags.count("download"), 0u) << "every variant is installed";
    // With the flag cleared the set decides, so "room" is tagged and "dry" is not.
    surface.allVariantsInstalled = false;
    list = surface.variants("kick");
    EXPECT_EQ(list[0].tags.count("download"), 0u);
    EXPECT_EQ(list[1].tags.at("download"), "1");
    EXPECT_EQ(list[2].tags.count("download"), 0u) << "a variant without id is never downloaded";

    rig.kits.live.reset();
    EXPECT_TRUE(surface.variants("kick").empty());
}

TEST(KitSurfaceLists, BusesAndReturnsCarryTheirStereoFlagAndCountsFollowTheOutputTable)
{
    test::ControlsRig rig;
    const auto buses = rig.surface.buses();
    ASSERT_EQ(buses.size(), 3u);
    EXPECT_EQ(buses[0].name, "kick");
    EXPECT_FALSE(buses[0].stereo);
    EXPECT_TRUE(buses[1].stereo);
    const auto returns = rig.surface.returns();
    ASSERT_EQ(returns.size(), 2u);
    EXPECT_EQ(returns[0].name, "room");
    EXPECT_TRUE(returns[0].stereo && returns[1].stereo);

    EXPECT_EQ(rig.surface.outputCounts(), std::make_pair(2, 2));
    rig.mix.host.setOutputs("Out", 18, 18);
    EXPECT_EQ(rig.surface.outputCounts(), std::make_pair(18, 18));
    // Without a mixer host the counts fall back to the fixed pair 16 and 0.
    rig.surface.mixerHost = nullptr;
    EXPECT_EQ(rig.surface.outputCounts(), std::make_pair(16, 0)) << "no output table";

    rig.kits.live.reset();
    EXPECT_TRUE(rig.surface.buses().empty());
    EXPECT_TRUE(rig.surface.returns().empty());
}
} // namespace
} // namespace halvek::drums
