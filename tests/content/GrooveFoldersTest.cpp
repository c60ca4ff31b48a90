/*
 * Installs groove archives built in memory into a temporary folder and compares what is on disk
 * afterwards. An install writes the archive's fingerprint into a ".pack" marker, and that marker
 * decides whether the next install does anything. Other tests move the user's old grooves to a new
 * folder and run the one-time preparation, which joins both steps behind a process-wide flag. That
 * flag outlives a single test, so the test using it clears it before and after.
 */
#include "content/GrooveFolders.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace halvek::test
{
namespace
{
// A groove archive with the entries given: name and bytes.
std::string archiveOf(const std::vector<std::pair<juce::String, std::string>>& entries)
{
    juce::ZipFile::Builder builder;
    // A fixed time keeps the archive bytes, and so the fingerprint, independent of when the test
    // runs.
    const juce::Time stamp((juce::int64)1704110400000);
    // The builder takes ownership of each stream, and the stream keeps its own copy of the bytes
    // (the true argument), so nothing points into the entries later.
    for (const auto& [name, bytes] : entries)
        builder.addEntry(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), 9, name, stamp);
    juce::MemoryOutputStream out;
    EXPECT_TRUE(builder.writeToStream(out, nullptr));
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

bool install(const juce::File& folder, const std::string& archive)
{
    return tavu::installFactoryGrooves(folder, archive.data(), archive.size());
}

// The names of what a folder holds, recursively, relative to it.
std::vector<juce::String> contents(const juce::File& folder)
{
    std::vector<juce::String> out;
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, true, "*"))
        out.push_back(f.getRelativePathFrom(folder));
    // The order in which a folder is listed is not guaranteed, so the names are sorted before they
    // are compared.
    std::sort(out.begin(), out.end());
    return out;
}

struct GrooveFoldersTest : testing::Test
{
    TempDir dir;
    juce::File root{juce::String(dir.path().string())};
    juce::File grooves = root.getChildFile("Grooves");
    // Only the first two entries are to be installed: an upper-case extension and backslashes as
    // separators are accepted. The two with ".." would land outside the folder, the fifth is not
    // below "grooves/", and the last is no MIDI file.
    std::string archive = archiveOf({{"grooves/Rock/A.MID", "a"},
                                     {"grooves\\Funk\\B.mid", "b"},
                                     {"grooves/../x.mid", "escape"},
                                     {"grooves/Rock/../../y.mid", "escape"},
                                     {"other/C.mid", "c"},
                                     {"grooves/readme.txt", "r"}});
};

TEST_F(GrooveFoldersTest, TheArchivesGroovesReplaceTheFolderAndNothingLeavesIt)
{
    // A file the archive does not have shows that the install replaces the folder instead of
    // adding to it.
    ASSERT_TRUE(grooves.getChildFile("Stale/Old.mid").create().wasOk());
    ASSERT_TRUE(install(grooves, archive));
    EXPECT_EQ(contents(grooves), (std::vector<juce::String>{".pack", "Funk", "Funk/B.mid", "Rock", "Rock/A.MID"}));
    EXPECT_EQ(grooves.getChildFile("Rock/A.MID").loadFileAsString(), "a");
    EXPECT_EQ(grooves.getChildFile(".pack").loadFileAsString(),
              juce::String(tavu::grooveArchiveFingerprint(archive.data(), archive.size())));
    // Nothing escaped, and no temporary or set-aside folder is left.
    EXPECT_EQ(contents(root).size(), contents(grooves).size() + 1);
}

TEST_F(GrooveFoldersTest, TheMarkerMakesTheInstallHappenOncePerArchive)
{
    ASSERT_TRUE(install(grooves, archive));
    const auto marker = grooves.getChildFile(".pack");
    const auto fingerprint = marker.loadFileAsString();
    EXPECT_EQ(fingerprint, fingerprint.toLowerCase());
    EXPECT_FALSE(fingerprint.startsWith("0"));

    // Unchanged: nothing is written (a deleted groove stays deleted).
    ASSERT_TRUE(grooves.getChildFile("Rock/A.MID").deleteFile());
    EXPECT_TRUE(install(grooves, archive));
    EXPECT_FALSE(grooves.getChildFile("Rock/A.MID").exists());

    struct Case
    {
        const char* what;
        juce::String marker;
    };
    // The marker has to match exactly. Each of these differences leads to a full install, which
    // also writes the marker anew.
    for (const auto& c : {Case{"a trailing line break", fingerprint + "\n"},
                          Case{"upper case", fingerprint.toUpperCase()}, Case{"no marker", {}}})
    {
        SCOPED_TRACE(c.what);
        // In the first round the groove is already gone from the step above; in later rounds the
        // previous install has brought it back.
        ASSERT_TRUE(grooves.getChildFile("Rock/A.MID").deleteFile() || ! grooves.getChildFile("Rock/A.MID").exists());
        if (c.marker.isEmpty())
            ASSERT_TRUE(marker.deleteFile());
        else
            ASSERT_TRUE(marker.replaceWithText(c.marker));
        EXPECT_TRUE(install(grooves, archive));
        EXPECT_TRUE(grooves.getChildFile("Rock/A.MID").existsAsFile());
        EXPECT_EQ(marker.loadFileAsString(), fingerprint);
    }

    // Another archive installs again.
    const auto other = archiveOf({{"grooves/Ballad/D.mid", "d"}});
    EXPECT_TRUE(install(grooves, other));
    EXPECT_EQ(contents(grooves), (std::vector<juce::String>{".pack", "Ballad", "Ballad/D.mid"}));
}

TEST_F(GrooveFoldersTest, AFailedInstallLeavesTheOldFolderAsItWas)
{
    ASSERT_TRUE(install(grooves, archive));
    const auto before = contents(grooves);
    // The second entry needs a folder where the first one is a file.
    const auto broken = archiveOf({{"grooves/Rock/A.mid", "a"}, {"grooves/Rock/A.mid/B.mid", "b"}});
    // The failure comes after a good first entry, so the old folder may only give way once the
    // whole archive is unpacked. The root then holds the five old entries plus the folder itself,
    // six in total, with no temporary folder beside them.
    EXPECT_FALSE(install(grooves, broken));
    EXPECT_EQ(contents(grooves), before);
    EXPECT_EQ(contents(root).size(), before.size() + 1);
}

TEST_F(GrooveFoldersTest, OldGroovesMoveWithoutReplacingAndOnlyInstallLeftoversGo)
{
    const auto old = root.getChildFile("Old/Grooves"), user = root.getChildFile("User Grooves");
    // "Take.part-2" only resembles an install leftover and must be moved. "Grooves.part-1a2b" and
    // the folder with ".complete" are leftovers and end up in neither place. The hidden file and
    // the clashing name stay behind, which keeps the old folder alive.
    for (const auto* name :
         {"Mine.mid", "Clash.mid", "Take.part-2/T.mid", "Grooves.part-1a2b/L.mid", "Finished/.complete", ".hidden"})
        ASSERT_TRUE(old.getChildFile(name).create().wasOk()) << name;
    ASSERT_TRUE(user.createDirectory().wasOk());
    ASSERT_TRUE(user.getChildFile("Clash.mid").replaceWithText("the user's"));

    tavu::moveGrooveEntries(old, user);
    EXPECT_EQ(contents(user), (std::vector<juce::String>{"Clash.mid", "Mine.mid", "Take.part-2", "Take.part-2/T.mid"}));
    EXPECT_EQ(user.getChildFile("Clash.mid").loadFileAsString(), "the user's");
    EXPECT_EQ(contents(old), (std::vector<juce::String>{".hidden", "Clash.mid"}));

    // Once nothing is left, the old folder goes.
    ASSERT_TRUE(old.getChildFile(".hidden").deleteFile());
    ASSERT_TRUE(old.getChildFile("Clash.mid").deleteFile());
    ASSERT_TRUE(old.getChildFile("Last.mid").create().wasOk());
    tavu::moveGrooveEntries(old, user);
    EXPECT_FALSE(old.exists());
    EXPECT_TRUE(user.getChildFile("Last.mid").existsAsFile());
}

TEST_F(GrooveFoldersTest, PreparingTheProductsFoldersInstallsTheEmbeddedGroovesOnce)
{
    // Must be set before grooveFoldersOf, which derives the old folder from it; this keeps the
    // test inside the temporary folder.
    const ScopedEnv config("XDG_CONFIG_HOME", (root.getFullPathName() + "/config").toRawUTF8());
    const auto folders = tavu::grooveFoldersOf("Tavu Drums", grooves, root.getChildFile("User Grooves"));
    EXPECT_EQ(folders.oldGrooves, root.getChildFile("config/Halvek/Tavu Drums/Grooves"));
    ASSERT_TRUE(folders.oldGrooves.getChildFile("Mine.mid").create().wasOk());

    // An earlier preparation in the same process would otherwise turn the call into a no-op.
    tavu::grooveFoldersPrepared().store(false);
    EXPECT_TRUE(tavu::prepareGrooveFoldersOnce(folders));
    EXPECT_TRUE(tavu::grooveFoldersPrepared().load());
    EXPECT_TRUE(folders.userGrooves.getChildFile("Mine.mid").existsAsFile());
    EXPECT_FALSE(root.getChildFile("config/Halvek/Tavu Drums").exists());
    EXPECT_EQ(grooves.getChildFile(".pack").loadFileAsString(),
              juce::String(
                  tavu::grooveArchiveFingerprint(BinaryData::grooves_zip, (std::size_t)BinaryData::grooves_zipSize)));
    int midiFiles = 0;
    for (const auto& f : grooves.findChildFiles(juce::File::findFiles, true, "*.mid"))
        midiFiles += f.getSize() > 0 ? 1 : 0;
    EXPECT_GT(midiFiles, 0);

    // Later editors do nothing once it has worked.
    ASSERT_TRUE(grooves.deleteRecursively());
    EXPECT_TRUE(tavu::prepareGrooveFoldersOnce(folders));
    EXPECT_FALSE(grooves.exists());
    // Leaves the flag as a fresh process has it, for whatever test runs next.
    tavu::grooveFoldersPrepared().store(false);
}
} // namespace
} // namespace halvek::test
