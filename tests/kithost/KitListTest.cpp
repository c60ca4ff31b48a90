/*
 * Checks how kit folders are scanned and labelled, how kit headers are cached, how folder lists
 * and titles are formed, and how kit files under removal are tracked. Most tests write small JSON
 * kits into a temporary directory and compare what comes back. Scanning and caching both go by
 * file times, so the tests move modification times forward by hand instead of sleeping.
 */
#include "kithost/KitList.h"
#include "kithost/OpenKitFiles.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

namespace halvek::drums
{
namespace
{
// The name goes into the JSON unescaped, so it must not hold quotes or backslashes. EXPECT is used
// because ASSERT cannot return from a function with a value.
juce::File writeKit(const juce::File& file, const juce::String& name, const char* format = "halvek-kit")
{
    EXPECT_TRUE(file.getParentDirectory().createDirectory());
    EXPECT_TRUE(
        file.replaceWithText(R"({"format":")" + juce::String(format) + R"(","version":1,"name":")" + name + R"("})"));
    return file;
}

std::vector<juce::String> labels(KitList& list)
{
    std::vector<juce::String> out;
    for (const auto& entry : list.entries())
        out.push_back(entry.menuLabel());
    return out;
}

TEST(KitList, ScansTwoLevelsAndMarksDuplicates)
{
    test::TempDir dir;
    const juce::File root(dir.path().string());
    const auto a = root.getChildFile("Factory");
    const auto b = root.getChildFile("Mine");
    writeKit(a.getChildFile("rock.json"), "Rock");
    writeKit(a.getChildFile("Jazz/jazz.json"), "Jazz");
    // This kit lies two folders below Factory, beyond the scan's reach, so it must not be listed.
    // The groove, skin and hidden folders below are skipped too.
    writeKit(a.getChildFile("Jazz/deeper/deep.json"), "Deep");
    writeKit(a.getChildFile("grooves/g.json"), "Groove");
    writeKit(a.getChildFile("Rock_skin/s.json"), "Skin");
    writeKit(a.getChildFile(".hidden/h.json"), "Hidden");
    writeKit(a.getChildFile("custom.json"), "Custom", "halvek-custom-kit");
    writeKit(a.getChildFile("unnamed.json"), "");
    writeKit(a.getChildFile("other.json"), "Other", "something-else");
    ASSERT_TRUE(a.getChildFile("broken.json").replaceWithText("{"));
    writeKit(b.getChildFile("rock2.json"), "Rock");
    writeKit(b.getChildFile("rock3.json"), "Rock");

    KitList list;
    list.setFolders({a, b, root.getChildFile("gone")});
    // Folders keep the order given, with labels sorted inside each. Factory's Rock comes first and
    // stays plain; both later ones get their folder's name, even though their labels then match.
    EXPECT_EQ(labels(list),
              (std::vector<juce::String>{"Custom", "Jazz", "Rock", "unnamed", "Rock (Mine)", "Rock (Mine)"}));
    const auto& entries = list.entries();
    EXPECT_TRUE(entries[0].custom);
    EXPECT_EQ(entries[1].folderName, "Factory"); // found in a subfolder, listed under its kit folder
    EXPECT_FALSE(entries[2].duplicate);
    EXPECT_TRUE(entries[4].duplicate);
    EXPECT_EQ(list.missing(), (std::vector<juce::File>{root.getChildFile("gone")}));

    // A new kit changes the folder's time: the next look rescans.
    writeKit(b.getChildFile("Brushes/brushes.json"), "Brushes");
    // Setting a time 20 seconds ahead guarantees a visible change even where file times are too
    // coarse to separate the writes.
    b.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(20));
    EXPECT_EQ(list.entries().size(), 7u);
}

TEST(KitList, HeadersAreReadOnceUntilTheirFileChanges)
{
    test::TempDir dir;
    const auto file = writeKit(juce::File(dir.path().string()).getChildFile("k.json"), "First");
    // Other tests may already have raised this counter, so only the increase is compared.
    const int before = kitHeaderCache().reads;
    EXPECT_EQ(readKitHeader(file).name, "First");
    EXPECT_EQ(readKitHeader(file).name, "First");
    EXPECT_EQ(kitHeaderCache().reads, before + 1);
    writeKit(file, "Second");
    file.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(30));
    EXPECT_EQ(readKitHeader(file).name, "Second");
    EXPECT_EQ(kitHeaderCache().reads, before + 2);

    // A hostile nesting depth is refused without parsing.
    ASSERT_TRUE(file.replaceWithText(juce::String::repeatedString("[", 100000)));
    file.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(60));
    EXPECT_EQ(readKitHeader(file).name, "");
}

TEST(KitList, FolderListAndTitles)
{
    test::TempDir dir;
    const juce::File root(dir.path().string());
    const auto lib = root.getChildFile("Library").getFullPathName();
    const auto other = root.getChildFile("Other").getFullPathName();
    // Lines are trimmed, and blank or repeated ones dropped, so the library folder named again
    // between spaces appears once. The default folder is used when nothing else is given.
    const auto folders =
        kitFolderList(lib, root.getChildFile("Default"), " " + lib + " \n\n" + other + "\n" + other + "\r\n");
    EXPECT_EQ(folders, (std::vector<juce::File>{juce::File(lib), juce::File(other)}));
    EXPECT_EQ(kitFolderList({}, root.getChildFile("Default"), {}),
              (std::vector<juce::File>{root.getChildFile("Default")}));

    std::vector<KitEntry> entries{{"Rock", "/k/a/rock.json", "k", false, false},
                                  {"Rock", "/m/b/rock.json", "m", true, false}};
    // A listed kit takes its menu label. An unlisted one takes its file name without extension,
    // but kit.json is named after its folder.
    EXPECT_EQ(kitTitle(entries, "/m/b/rock.json"), "Rock (m)");
    EXPECT_EQ(kitTitle(entries, "/x/Loose Kit.hkit"), "Loose Kit");
    EXPECT_EQ(kitTitle(entries, "/x/Studio/kit.json"), "Studio");
}
TEST(OpenKitFilesConcurrency, RemovalsAreSeenFromOtherThreads)
{
    auto& registry = openKitFiles();
    const std::string path = "/kits/going.hkit";
    // Joining before the check removes any dependence on thread timing. The path is only a key; no
    // such file is created.
    std::thread remover([&] { registry.add(path); });
    remover.join();
    EXPECT_TRUE(isBeingRemoved(path));
    std::thread done([&] { registry.remove(path); });
    done.join();
    EXPECT_FALSE(isBeingRemoved(path));
}
} // namespace
} // namespace halvek::drums
