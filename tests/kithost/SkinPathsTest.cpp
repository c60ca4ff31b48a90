/*
 * Checks where the skin of a kit is looked for and how KitSurface gives the answer without holding
 * up the message thread. findSkinFile tries the places in a fixed order, while skinPathFor gives
 * an empty path on the message thread until a pool lookup has finished. The last test covers the
 * surface's trigger and bus lists, which depend on the live kit and its chosen mapping.
 */
#include "kithost/SkinPaths.h"

#include "kithost/KitSurface.h"
#include "kits/FakeKitHost.h"
#include "support/MessagePump.h"
#include "support/TempDir.h"
#include "tools/KitFileWriter.h"

#include <gtest/gtest.h>

#include <thread>

namespace halvek::drums
{
namespace
{
juce::File folderOf(const test::TempDir& dir)
{
    return juce::File(juce::String(dir.path().string()));
}

// Creates the missing parent folders first, because the file cannot be written without them.
void touch(const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText("{}");
}

TEST(SkinPathsTest, TheThreePlacesAreTriedInOrder)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> files; // below the temporary folder
        std::string kit;
        std::string found; // empty: none
    };
    // The first two cases create two candidates each, so they prove the order and not just the
    // find. No kit file is written for "Rock.hkit": the search works from the path alone.
    const Case cases[] = {
        {"inside the kit taken as a folder", {"Rock/skin/skin.json", "skin/skin.json"}, "Rock", "Rock/skin/skin.json"},
        {"beside the kit", {"skin/skin.json", "Rock_skin/skin.json"}, "Rock.hkit", "skin/skin.json"},
        {"in the folder named after the kit", {"Rock_skin/skin.json"}, "Rock.hkit", "Rock_skin/skin.json"},
        {"nowhere", {"Other_skin/skin.json"}, "Rock.hkit", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const auto root = folderOf(dir);
        for (const auto& file : c.files)
            touch(root.getChildFile(file));
        const auto kit = root.getChildFile(c.kit).getFullPathName().toStdString();
        // An empty name is handled apart, since getChildFile would turn it into the path of a real
        // folder.
        const auto expected =
            c.found.empty() ? std::string() : root.getChildFile(c.found).getFullPathName().toStdString();
        EXPECT_EQ(findSkinFile(kit), expected);
    }
}

TEST(SkinPathsTest, ASkinInsideAKitFileIsFound)
{
    test::TempDir dir;
    const auto kit = folderOf(dir).getChildFile("Rock.hkit");
    fixtures::TrailerKitImage image;
    image.directory.members = {{"kit", "{}"}, {"skin/skin.json", "{}"}};
    ASSERT_TRUE(fixtures::writeFile(kit.getFullPathName().toStdString(), fixtures::buildTrailerKit(image)));
    // The skin is a member of the packed kit, so the result is written as if the kit file were a
    // folder, though no such file exists on disk.
    EXPECT_EQ(findSkinFile(kit.getFullPathName().toStdString()),
              kit.getChildFile("skin/skin.json").getFullPathName().toStdString());
}

TEST(SkinPathsTest, TheMessageThreadAsksThePoolAndAnswersLater)
{
    // The thread that creates the manager becomes the message thread, which the calls below need
    // to take the pool route.
    juce::MessageManager::getInstance();
    test::TempDir dir;
    const auto root = folderOf(dir);
    const auto kit = root.getChildFile("Jazz.hkit");
    kit.replaceWithText("kit");
    touch(root.getChildFile("Jazz_skin/skin.json"));
    const auto path = kit.getFullPathName().toStdString();
    const auto expected = root.getChildFile("Jazz_skin/skin.json").getFullPathName().toStdString();

    EXPECT_EQ(KitSurface::skinPathFor(""), "");
    EXPECT_EQ(KitSurface::skinPathFor("relative/Jazz.hkit"), "");
    EXPECT_EQ(KitSurface::skinPathFor(path), ""); // the lookup runs on the pool
    // Keeps the message loop turning until the lookup has ended; only then does the next call give
    // the path.
    EXPECT_TRUE(test::pumpUntil([&] { return ! skinPathMemo()->isLookingUp(path); }));
    EXPECT_EQ(KitSurface::skinPathFor(path), expected);

    // Another thread looks at once, and a changed kit file is looked up again.
    touch(root.getChildFile("skin/skin.json"));
    // The new text also differs in length, so the change shows in the file's size as well as its
    // time. The skin just added beside the kit ranks above "Jazz_skin", so an old answer would be
    // noticed.
    kit.replaceWithText("a longer kit");
    std::string fromThread;
    // Joined at once, so `fromThread` is complete before it is read.
    std::thread([&] { fromThread = KitSurface::skinPathFor(path); }).join();
    EXPECT_EQ(fromThread, root.getChildFile("skin/skin.json").getFullPathName().toStdString());
}

TEST(KitListsTest, TriggersOfTheDefaultMapByNameAndBusesInKitOrder)
{
    test::FakeKitHost host;
    KitSurface surface(host, nullptr, nullptr);
    EXPECT_TRUE(surface.triggers().empty());
    EXPECT_TRUE(surface.buses().empty());

    auto kit = test::makeKit(
        {{"kick", PieceType::kick}, {"snare", PieceType::snare}},
        {{"snare_hit", "snare"}, {"kick_hit", "kick"}, {"rim", "snare", TriggerKind::hit, "rim"}, {"loose", ""}});
    kit->buses.push_back(KitBus{"drums", "Drums", true, 0.0f});
    kit->buses.push_back(KitBus{"amb", "Ambience", true, 0.0f});
    test::addMapping(*kit, "Other", {{"kick_hit", {30}}});
    test::addMapping(*kit, "GM", {{"snare_hit", {38, 40}}, {"kick_hit", {36}}, {"rim", {}}, {"loose", {50}}});
    auto live = std::make_shared<test::FakeLiveKit>(kit);
    // Selects "GM", the second mapping. "Other" gives kick_hit note 30, so the 36 expected below
    // shows that the right one was read.
    live->mapping = 1;
    host.swapTo(live);

    const auto triggers = surface.triggers();
    ASSERT_EQ(triggers.size(), 3u); // "rim" maps no note
    // The triggers come sorted by id, not in the kit's order, which starts with snare_hit. Of
    // several notes the first is shown: 38 out of 38 and 40.
    EXPECT_EQ(triggers[0].id, "kick_hit");
    EXPECT_EQ(triggers[0].note, 36);
    EXPECT_EQ(triggers[0].pieceId, "kick");
    EXPECT_EQ(triggers[1].id, "loose");
    EXPECT_EQ(triggers[1].pieceId, "");
    EXPECT_EQ(triggers[2].id, "snare_hit");
    EXPECT_EQ(triggers[2].note, 38);

    const auto buses = surface.buses();
    ASSERT_EQ(buses.size(), 2u);
    // Buses are not sorted: "amb" stays behind "drums" as in the kit.
    EXPECT_EQ(buses[1].name, "amb");
    EXPECT_EQ(buses[1].label, "Ambience");
}
} // namespace
} // namespace halvek::drums
