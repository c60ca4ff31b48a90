/*
 * Checks how a typed preset name becomes a file: cleaning, validation, the file and folder it maps
 * to, and writing and reading it back. The cases share the spec from specAt, whose rootOverride
 * puts the preset root below a folder the test picks. validateName and writePresetFile both answer
 * with a message, and an empty one means success.
 */
#include "library/PresetManager.h"
#include "library/PresetSpec.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
const juce::String divisionSlash = juce::String::charToString((juce::juce_wchar)0x2215);
const juce::String emptyMessage = "Type a name with at least one letter or number.";
const juce::String tooLong = "That name is too long. Choose a shorter one.";

PresetSpec specAt(const juce::String& root)
{
    PresetSpec s;
    s.productFolder = "P";
    s.presetTag = "TAVU_DRUMS";
    s.presetExtension = ".tdpreset";
    s.rootOverride = root;
    return s;
}
} // namespace

// Cleaning runs before the rules. A tab at either end is trimmed away and the name passes, a tab
// between letters is refused, and input of nothing but blanks and dots is reported as an empty
// name.
TEST(PresetNames, CleaningAndTheRulesGiveTheirMessagesInOrder)
{
    TempDir dir;
    const auto spec = specAt(juce::String(dir.path().string()));
    struct Case
    {
        juce::String name;
        juce::String message;
    };
    // Reserved words match in any mix of capitals and on the part before the dot, so "Con.preset"
    // is refused with "Con" in the message. COM0, COM10 and a bare LPT are ordinary names.
    const Case cases[] = {
        {" . .. ", emptyMessage},
        {"\t\n", emptyMessage},
        {"Kick\tSnare", "Preset names can't contain control characters such as tabs or line breaks."},
        {"Kick" + juce::String::charToString(0x85) + "x",
         "Preset names can't contain control characters such as tabs or line breaks."},
        {"\tKick\t", {}},
        {"con", "\"con\" can't be used as a name. Choose another one."},
        {"Con.preset", "\"Con\" can't be used as a name. Choose another one."},
        {"LPT1", "\"LPT1\" can't be used as a name. Choose another one."},
        {"COM9 ", "\"COM9\" can't be used as a name. Choose another one."},
        {"COM0", {}},
        {"COM10", {}},
        {"CONSOLE", {}},
        {"LPT", {}},
        {"a/b", {}},
        // 124 letters of two bytes make a file name of 257 bytes with the extension.
        {juce::String::repeatedString(juce::String::charToString(0xe9), 124), tooLong},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spec.validateName(c.name, {}), c.message) << c.name;

    EXPECT_EQ(cleanPresetName(" .Kick. "), "Kick");
    EXPECT_EQ(cleanPresetName(". . Kick . ."), "Kick");
    EXPECT_TRUE(isReservedName("aux.x"));
    EXPECT_FALSE(isReservedName("COMA"));
}

TEST(PresetNames, APathOfAtMost259CharactersPassesAndTheFolderCountsToo)
{
    // "/nonexistent/abcde" + "/Halvek/P/User Presets" is a root of 40 characters.
    const auto spec = specAt("/nonexistent/abcde");
    // The limits below hold only for this root length: 40 + 1 separator + 209 letters + 9 for the
    // extension makes 259, and the 210th letter goes over.
    ASSERT_EQ(spec.userPresetRoot().getFullPathName().length(), 40);
    EXPECT_EQ(spec.validateName(juce::String::repeatedString("a", 209), {}), juce::String());
    EXPECT_EQ(spec.validateName(juce::String::repeatedString("a", 210), {}), tooLong);
    // The folder's six letters and its separator come out of the same total: 40 + 1 + 6 + 1 + 202
    // + 9 = 259.
    EXPECT_EQ(spec.validateName(juce::String::repeatedString("a", 202), "Grande"), juce::String());
    EXPECT_EQ(spec.validateName(juce::String::repeatedString("a", 203), "Grande"), tooLong);
}

TEST(PresetNames, FilesStayBelowTheRootAndMapBackToPaths)
{
    TempDir dir;
    const auto spec = specAt(juce::String(dir.path().string()));
    const auto root = spec.userPresetRoot();

    const auto slashed = spec.userPresetFileFor("a/b", {});
    EXPECT_EQ(slashed.getParentDirectory(), root);
    EXPECT_EQ(slashed.getFileName(), "a" + divisionSlash + "b.tdpreset");
    EXPECT_EQ(spec.userPresetFileFor(" .Kick. ", "Grande"), root.getChildFile("Grande/Kick.tdpreset"));
    // A name of dots cleans to nothing and falls back to "Preset", and the folder of parent steps
    // is dropped, so the file lands directly in the root.
    EXPECT_EQ(spec.userPresetFileFor("..", "../.."), root.getChildFile("Preset.tdpreset"));

    EXPECT_EQ(spec.pathOfFile(root.getChildFile("Grande/X.TDPRESET")), "Grande/X");
    EXPECT_EQ(spec.pathOfFile(root.getChildFile("Grande/Notes.txt")), "Grande/Notes.txt");
    EXPECT_EQ(spec.pathOfFile(root.getParentDirectory().getChildFile("X.tdpreset")), juce::String());
}

TEST(PresetNames, ExportFileNamesAreSafeAndNeverReserved)
{
    struct Case
    {
        juce::String name, file;
    };
    // exportFileName repairs a name where validateName would refuse it: a reserved word gets "
    // Preset" appended, and a name with nothing left becomes "Preset".
    const Case cases[] = {
        {"AUX", "AUX Preset"},
        {"a/b", "a" + divisionSlash + "b"},
        {"a" + divisionSlash + "b", "a" + divisionSlash + "b"},
        {"\t.\x01.", "Preset"},
        {"  Kick  ", "Kick"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exportFileName(c.name), c.file) << c.name;
}

TEST(PresetNames, WritingAPresetFileReplacesItWholeOrReportsWhy)
{
    TempDir dir;
    auto spec = specAt(juce::String(dir.path().string()));
    spec.pluginVersion = "1.1.1";
    const auto file = spec.userPresetFile("Kick");
    // writePresetFile doesn't create folders, as the "gone" case below shows, so the parent has to
    // exist first.
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    juce::ValueTree body("TAVU_DRUMS_PRESET");
    body.setProperty("x", 1, nullptr);

    EXPECT_EQ(spec.writePresetFile(file, body, {}), juce::String());
    const auto read = spec.readPresetFile(file);
    ASSERT_EQ(read.status, 0);
    EXPECT_TRUE(read.body.isEquivalentTo(body));
    EXPECT_EQ(read.pluginVersion, "1.1.1");
    EXPECT_FALSE(file.loadFileAsString().contains("\r"));

    const auto missing = juce::File(juce::String(dir.path().string())).getChildFile("gone/Kick.tdpreset");
    EXPECT_EQ(spec.writePresetFile(missing, body, {}), "Couldn't create a file in " +
                                                           missing.getParentDirectory().getFullPathName() +
                                                           " (No such file or directory)");
}
} // namespace halvek::test
