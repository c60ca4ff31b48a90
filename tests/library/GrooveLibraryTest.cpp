/*
 * Checks how MIDI grooves are found and named, in plain folders and inside kit files, and how a
 * background scan hands its list back. The tests build real files in a temporary folder, with
 * touch() or the kit writer, and compare the flattened result of ids() with an exact ordered list,
 * so an extra entry fails as surely as a lost one. Path building is checked on strings alone. The
 * last test gives the scan a clock and a job queue of its own, so that its timing and threads are
 * repeatable.
 */
#include "library/GrooveLibrary.h"
#include "kithost/KitSurface.h"

#include "support/TempDir.h"
#include "tools/KitFileWriter.h"

#include <gtest/gtest.h>

#include <thread>

namespace halvek::test
{
namespace
{
using namespace drums;

// Writes a file of the given size, creating its folders first. Zero bytes go through create(),
// because replaceWithData() with no data deletes the file instead of leaving an empty one.
juce::File touch(const juce::File& file, size_t bytes = 10)
{
    file.getParentDirectory().createDirectory();
    if (bytes == 0)
        file.create();
    else
        file.replaceWithData(std::string(bytes, 'x').data(), bytes);
    return file;
}

// Puts id, order and empty flag into one comparable list: an entry with the flag set reads as its
// id followed by "(empty)".
std::vector<std::string> ids(const std::vector<GrooveEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.id + (e.empty ? " (empty)" : ""));
    return out;
}

TEST(GrooveLibrary, FoldersListTheirGroovesInNaturalOrder)
{
    TempDir dir;
    const juce::File folder(dir.path().string() + "/grooves");
    touch(folder.getChildFile("Beat 10.mid"));
    touch(folder.getChildFile("beat 2.MID"));
    touch(folder.getChildFile("Rock/Fill 1.mid"));
    touch(folder.getChildFile("Silent.mid"), 0);
    // This is 1048576 + 1 bytes. The list below leaves it out, while the empty file stays in with
    // its mark.
    touch(folder.getChildFile("Huge.mid"), 1048577);
    touch(folder.getChildFile("notes.txt"));
    // Natural order compares numbers by value and ignores case, so 2 comes before 10 although the
    // character 1 sorts before 2. The upper-case extension counts as MIDI, and the text file is
    // left out.
    EXPECT_EQ(ids(listGrooveFolder(folder.getFullPathName().toStdString())),
              (std::vector<std::string>{"beat 2.MID", "Beat 10.mid", "Rock/Fill 1.mid", "Silent.mid (empty)"}));
    // A folder that does not exist and an empty path both give an empty list.
    EXPECT_TRUE(listGrooveFolder(dir.path().string() + "/none").empty());
    EXPECT_TRUE(listGrooveFolder("").empty());
}

TEST(GrooveLibrary, UserGroovesAndLinksFollowTheFolderListing)
{
    TempDir dir;
    const juce::File kitGrooves(dir.path().string() + "/kit/grooves"), user(dir.path().string() + "/User Grooves");
    touch(kitGrooves.getChildFile("Kit Beat.mid"));
    touch(user.getChildFile("groove.MID"), 0);
    const auto a = touch(juce::File(dir.path().string() + "/a/Groove.mid"));
    const auto b = touch(juce::File(dir.path().string() + "/b/Groove.mid"));
    const juce::File takes(dir.path().string() + "/Takes");
    touch(takes.getChildFile("Take 1.mid"));
    // The second value is the subfolder a link is shown under: "Live" turns Fill.mid into
    // Live/Fill.mid. The last two links point at nothing on disk.
    const std::vector<GrooveFolderLink> links{{a, ""},
                                              {b, ""},
                                              {takes, ""},
                                              {juce::File(dir.path().string() + "/Gone"), ""},
                                              {juce::File(dir.path().string() + "/Fill.mid"), "Live"}};

    // The result stays parallel to links, with an entry even for a target that does not exist. The
    // user folder already holds groove.MID, which clashes with Groove.mid when case is ignored, so
    // the first link becomes (2) and the second (3).
    const auto named = nameGrooveLinks(user, links);
    ASSERT_EQ(named.size(), 5u);
    EXPECT_EQ(named[0].name, "Groove (2).mid");
    EXPECT_EQ(named[1].name, "Groove (3).mid");
    EXPECT_EQ(named[4].name, "Live/Fill.mid");

    // Kit grooves come first under their bare names, then the user folder, then the links in the
    // order given. A linked folder that exists is replaced by its grooves; one that is gone stays
    // as a single entry ending in a slash.
    const auto list = scanGrooveLibrary(kitGrooves.getFullPathName().toStdString(), user, links);
    EXPECT_EQ(ids(list.entries),
              (std::vector<std::string>{"Kit Beat.mid", "User Grooves/groove.MID", "User Grooves/Groove (2).mid",
                                        "User Grooves/Groove (3).mid", "User Grooves/Takes/Take 1.mid",
                                        "User Grooves/Gone/", "User Grooves/Live/Fill.mid"}));
    // The folder stands here without the trailing slash that its entry carries, so code matching
    // the two must allow for the difference.
    EXPECT_EQ(list.missing, (std::set<std::string>{"User Grooves/Gone", "User Grooves/Live/Fill.mid"}));
}

TEST(GrooveLibrary, AKitFilesGrooveMembersAreListedAndFound)
{
    TempDir dir;
    fixtures::TrailerKitImage image;
    // The match must be on a whole folder name: groovesExtra/ begins with the same letters as
    // grooves/ but is another folder, and Top.mid lies in no folder.
    image.directory.members = {{"kit", "{}", {}, {}, {}},
                               {"grooves/Rock/Beat 10.mid", "MThd", {}, {}, {}},
                               {"grooves/Rock/beat 2.MID", "MThd", {}, {}, {}},
                               {"grooves/Silent.mid", "", {}, {}, {}},
                               {"grooves/notes.txt", "text", {}, {}, {}},
                               {"groovesExtra/Other.mid", "MThd", {}, {}, {}},
                               {"Top.mid", "MThd", {}, {}, {}}};
    const auto kit = dir.path().string() + "/Rock.hkit";
    ASSERT_TRUE(fixtures::writeFile(kit, fixtures::buildTrailerKit(image)));

    // The kit file is addressed as if it were a folder. Ids are relative to the folder asked for,
    // so one member is Rock/Beat 10.mid here and Beat 10.mid when grooves/Rock is listed.
    EXPECT_EQ(ids(listGrooveFolder(kit + "/grooves")),
              (std::vector<std::string>{"Rock/beat 2.MID", "Rock/Beat 10.mid", "Silent.mid (empty)"}));
    EXPECT_EQ(ids(listGrooveFolder(kit + "/grooves/Rock")), (std::vector<std::string>{"beat 2.MID", "Beat 10.mid"}));
    EXPECT_TRUE(listGrooveFolder(kit + "/none").empty());
    // The kit file's grooves lead the library like a groove folder's.
    EXPECT_EQ(ids(scanGrooveLibrary(kit + "/grooves", juce::File(), {}).entries),
              (std::vector<std::string>{"Rock/beat 2.MID", "Rock/Beat 10.mid", "Silent.mid (empty)"}));

    // A damaged kit file lists nothing.
    fixtures::TrailerKitImage damaged = image;
    // 1u << 30 is 1073741824, an offset far past the end of this small file, so no directory can
    // be read there.
    damaged.directoryOffset = 1u << 30;
    const auto broken = dir.path().string() + "/Broken.hkit";
    ASSERT_TRUE(fixtures::writeFile(broken, fixtures::buildTrailerKit(damaged)));
    EXPECT_TRUE(listGrooveFolder(broken + "/grooves").empty());

    const auto plain = touch(juce::File(dir.path().string() + "/Plain.mid")).getFullPathName().toStdString();
    struct Case
    {
        std::string path;
        bool exists;
    };
    // A path counts when it names a file on disk or a member of a readable kit, even an empty
    // member. Folders do not count, on disk or in a kit.
    for (const auto& c :
         {Case{plain, true}, Case{dir.path().string() + "/Gone.mid", false}, Case{dir.path().string(), false},
          Case{kit + "/grooves/Rock/Beat 10.mid", true}, Case{kit + "/grooves/Silent.mid", true},
          Case{kit + "/grooves/Rock/Beat 3.mid", false}, Case{kit + "/grooves/Rock", false},
          Case{broken + "/grooves/Silent.mid", false}, Case{"", false}})
        EXPECT_EQ(detail::fileOrKitMemberExists(c.path), c.exists) << c.path;
}

// A kit file may list any number of members: each groove's name became text twice at every comparison of the
// sort, and a million of them took seconds more than the rest of their listing. All are listed, in natural order.
TEST(GrooveLibrary, AKitFileOfManyGroovesListsThemAllInNaturalOrder)
{
    TempDir dir;
    // Must not be a multiple of 7, the step used below. The step runs 199999, 199992 and so on
    // down to 2, then wraps to 199995; sharing no factor with the count, it meets every number
    // once. Otherwise some names would be written twice and others not at all.
    constexpr int count = 200000;
    fixtures::TrailerKitImage image;
    image.directory.members.push_back({"kit", "{}", {}, {}, {}});
    // Written in an order of their own: every 7th number from the last down, around the count.
    for (int i = 0, n = count - 1; i < count; ++i, n = (n + count - 7) % count)
        image.directory.members.push_back({"grooves/Beat " + std::to_string(n + 1) + ".mid", "MThd", {}, {}, {}});
    const auto kit = dir.path().string() + "/Many.hkit";
    ASSERT_TRUE(fixtures::writeFile(kit, fixtures::buildTrailerKit(image)));

    const auto listed = ids(listGrooveFolder(kit + "/grooves"));
    ASSERT_EQ(listed.size(), (std::size_t)count);
    // Positions count from 0 and names from 1. Several picks sit where the number of digits grows,
    // such as Beat 9 at 8 and Beat 10 at 9, where sorting by characters would go wrong.
    for (const int at : {0, 1, 8, 9, 99, 12345, count - 1})
        EXPECT_EQ(listed[(std::size_t)at], "Beat " + std::to_string(at + 1) + ".mid");
}

TEST(GrooveLibrary, GroovePathsNeverLeaveTheirFolder)
{
    struct Case
    {
        std::string relative;
        std::string expected; // empty: no path
    };
    // A ".." is refused as a whole segment, even where the path would end up inside the folder
    // again, while "..mid" is an ordinary name. Rooted paths, drive letters, backslashes and empty
    // segments are refused too. The last string is given its length of 6, since the zero character
    // inside it would otherwise end it after one letter.
    const Case cases[] = {
        {"Rock/Beat 1.mid", "/g/Rock/Beat 1.mid"},
        {"..mid", "/g/..mid"},
        {"~/x.mid", "/g/~/x.mid"}, // a name, never the home folder
        {"../x.mid", ""},
        {"Rock/../../x.mid", ""},
        {"Rock/..", ""},
        {"/etc/x.mid", ""},
        {"C:/x.mid", ""},
        {"a\\b.mid", ""},
        {"Rock//x.mid", ""},
        {"Rock/", ""},
        {"", ""},
        {std::string("a\0.mid", 6), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grooveChildPath("/g", c.relative), c.expected) << c.relative;
    // A folder that already ends in a slash gets no second one, and without a folder there is no
    // path.
    EXPECT_EQ(grooveChildPath("/g/", "x.mid"), "/g/x.mid");
    EXPECT_EQ(grooveChildPath("", "x.mid"), "");
}

TEST(GrooveLibrary, FolderWalksEndAtLinkCyclesAndTheDepthLimit)
{
    TempDir dir;
    const juce::File folder(dir.path().string() + "/grooves");
    touch(folder.getChildFile("Top.mid"));
    // A link back to the folder itself, and one to a sibling folder that links back again.
    ASSERT_TRUE(folder.createSymbolicLink(folder.getChildFile("Again"), false));
    const juce::File other(dir.path().string() + "/other");
    touch(other.getChildFile("Other.mid"));
    // The call links from its argument to the object it is called on, so grooves/Other leads to
    // the sibling. Its groove is expected once, as Other/Other.mid, and not again through Again or
    // Other/Back.
    ASSERT_TRUE(other.createSymbolicLink(folder.getChildFile("Other"), false));
    ASSERT_TRUE(folder.createSymbolicLink(other.getChildFile("Back"), false));
    // Eight folders down is listed, nine is not.
    juce::String eight = "1/2/3/4/5/6/7/8";
    touch(folder.getChildFile(eight + "/Deep 8.mid"));
    touch(folder.getChildFile(eight + "/9/Deep 9.mid"));

    EXPECT_EQ(ids(listGrooveFolder(folder.getFullPathName().toStdString())),
              (std::vector<std::string>{"1/2/3/4/5/6/7/8/Deep 8.mid", "Other/Other.mid", "Top.mid"}));
}

TEST(GrooveLibraryConcurrency, OneScanAtATimeAnsweringOnlyItsOwnKey)
{
    TempDir dir;
    const juce::File folder(dir.path().string() + "/grooves");
    touch(folder.getChildFile("One.mid"));
    const auto path = folder.getFullPathName().toStdString();

    // Held by shared_ptr because the end of the test lets go of the scan while one of its jobs is
    // still queued.
    auto scan = std::make_shared<KitSurface::GrooveScan>();
    double now = 1000.0;
    scan->nowMs = [&] { return now; };
    std::vector<std::function<void()>> jobs;
    // Jobs are collected instead of run, so the test decides when and on which thread a scan
    // happens.
    scan->post = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };

    scan->ask(path, 1, 7, {}, {});
    // The second request is dropped, not queued behind the first: there is still one job, and the
    // list that arrives answers key 1.
    scan->ask(path, 2, 7, {}, {}); // a scan is queued already
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(scan->isBusy());
    std::thread worker(jobs[0]);
    worker.join();
    EXPECT_FALSE(scan->isBusy());
    // Asking with the wrong key must not use up the result, as the next take() with the right key
    // still gets it.
    EXPECT_FALSE(scan->take(path, 2, 7)); // another key
    const auto list = scan->take(path, 1, 7);
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(list->entries), (std::vector<std::string>{"One.mid"}));
    EXPECT_FALSE(scan->take(path, 1, 7)); // taken once

    // The same request again within a second is not repeated; after it, it is.
    scan->ask(path, 1, 7, {}, {});
    EXPECT_EQ(jobs.size(), 1u);
    // The clock has stood at 1000 until now, so the next request comes exactly 1000 ms later,
    // which is already enough.
    now += 1000.0;
    scan->ask(path, 1, 7, {}, {});
    EXPECT_EQ(jobs.size(), 2u);

    // A queued scan keeps its state alive after its owner let go.
    std::weak_ptr<KitSurface::GrooveScan> watch = scan;
    scan.reset();
    EXPECT_FALSE(watch.expired());
    std::thread late(std::move(jobs[1]));
    late.join();
    // The first job was copied into its thread, so the vector still holds it. It has to go too
    // before the scan can be expected to be destroyed.
    jobs.clear();
    EXPECT_TRUE(watch.expired());
}
} // namespace
} // namespace halvek::test
