/*
 * Checks the bytes of the note label preset, the names and replacement of the files saved from it,
 * and the folder they go in. Expected bytes come from two sources: fixed offsets worked out for a
 * single label, and a separate Python script run on the same labels. The helpers turn both results
 * into plain byte vectors so that they compare directly. The saving test builds up state in one
 * temporary folder, so its steps depend on their order.
 */
#include "skin/ProToolsNoteLabels.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::drums::skin
{
namespace
{
// An empty block gives an empty vector, since both ends of the range are then the same pointer.
std::vector<std::uint8_t> bytesOf(const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const std::uint8_t*>(block.getData());
    return {p, p + block.getSize()};
}

// Reads the least significant byte first whatever the host's byte order. There is no bounds check,
// so the caller must know that at + 3 lies inside the vector.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The bytes the independent script writes for the same labels.
std::vector<std::uint8_t> scriptBytes(const test::TempDir& dir, const std::vector<NoteLabel>& labels)
{
    const auto out = juce::String(dir.file("script.ptpreset"));
    // The "--" ends the options, so a label argument such as "-5=Low" is not taken for one.
    juce::StringArray args{TAVU_PYTHON, TAVU_PTPRESET_SCRIPT, "--out", out, "--"};
    for (const auto& entry : labels)
        args.add(juce::String(entry.note) + "=" + entry.label);
    juce::ChildProcess script;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_TRUE(script.start(args, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut));
    const auto output = script.readAllProcessOutput();
    EXPECT_EQ(script.getExitCode(), 0u) << output;
    juce::MemoryBlock block;
    juce::File(out).loadFileAsData(block);
    return bytesOf(block);
}

TEST(ProToolsNoteLabels, OneLabelHasTheKnownFrame)
{
    const auto b = bytesOf(proToolsNoteLabelsData({{36, "Kick"}}));
    // Stops the test on a wrong size, so the fixed offsets below cannot read past the end.
    ASSERT_EQ(b.size(), 151u);
    EXPECT_EQ(le32(b, 22), 4u);
    EXPECT_EQ(le32(b, 26), 104u); // block D (74 bytes) plus 30
    EXPECT_EQ(le32(b, 33), 67u);  // block C
    EXPECT_EQ(le32(b, 41), 59u);  // block B
    // Note 36, three zero bytes, the label's length of 4, then its text without a terminator.
    const std::vector<std::uint8_t> record{0x24, 0x00, 0x00, 0x00, 0x04, 'K', 'i', 'c', 'k'};
    EXPECT_TRUE(std::search(b.begin(), b.end(), record.begin(), record.end()) == b.begin() + 58);
}

TEST(ProToolsNoteLabels, BytesMatchTheIndependentScript)
{
    test::TempDir dir;
    // Covers unsorted notes, notes outside 0 to 127, a label whose UTF-8 form is longer than its
    // character count (13 bytes for 10 characters), and one note given twice.
    const std::vector<std::vector<NoteLabel>> cases = {
        {{36, "Kick"}},
        {{40, "Rim"}, {36, "Kick"}, {38, "Snare"}},
        {{200, "High"}, {-5, "Low"}, {36, juce::String::fromUTF8("K\xc3\xa4se \xe2\x80\x93 Tom")}},
        {{42, "First"}, {42, "Second"}},
    };
    for (const auto& labels : cases)
        EXPECT_EQ(bytesOf(proToolsNoteLabelsData(labels)), scriptBytes(dir, labels)) << labels.front().label;

    // Sorted by note with clamping: 36, 38, 40 and 00 ... 7F.
    const auto sorted = bytesOf(proToolsNoteLabelsData({{40, "c"}, {36, "a"}, {38, "b"}}));
    std::vector<std::uint8_t> notes;
    // A record is 5 bytes plus its text, so one-letter labels put the notes at 58, 64 and 70.
    for (std::size_t i = 58; notes.size() < 3; i += 5 + 1)
        notes.push_back(sorted[i]);
    EXPECT_EQ(notes, (std::vector<std::uint8_t>{36, 38, 40}));
    const auto clamped = bytesOf(proToolsNoteLabelsData({{200, "x"}, {-5, "y"}}));
    // Clamping turns -5 into 0 and 200 into 127, and the records come out in ascending order
    // although 200 was given first.
    EXPECT_EQ(clamped[58], 0x00);
    EXPECT_EQ(clamped[64], 0x7F);
}

TEST(ProToolsNoteLabels, FilesAreNamedAfterKitAndMapAndReplaced)
{
    test::TempDir dir;
    // None of these nested folders exists yet, so the first save has to create them all.
    const auto folder = juce::File(juce::String(dir.path().string())).getChildFile("a/b/Note Labels");
    struct Case
    {
        juce::String name, qualifier, fileName;
    };
    // Colons and slashes are dropped while dots stay, so "../up" remains part of one file name and
    // cannot lead out of the folder.
    const Case cases[] = {
        {"Kit", "", "Kit.ptpreset"},
        {"Kit", "My Map", "Kit - My Map.ptpreset"},
        {"Kit", "A:B", "Kit - AB.ptpreset"},
        {"Kit", "../up", "Kit - ..up.ptpreset"},
    };
    for (const auto& c : cases)
    {
        juce::File written;
        ASSERT_TRUE(saveProToolsNoteLabels(folder, c.name, c.qualifier, {{36, "Kick"}}, written).wasOk());
        EXPECT_EQ(written, folder.getChildFile(c.fileName));
        EXPECT_EQ(written.getSize(), 151);
    }
    juce::File written;
    // Kit.ptpreset already exists from the first case, so this save has to replace it.
    ASSERT_TRUE(saveProToolsNoteLabels(folder, "Kit", "", {{36, "Kick"}, {38, "Snare"}}, written).wasOk());
    EXPECT_GT(written.getSize(), 151);

    juce::File untouched;
    // Having no labels is refused before the folder is created, and the output file is left unset.
    const auto empty = saveProToolsNoteLabels(folder.getChildFile("new"), "Kit", "", {}, untouched);
    EXPECT_EQ(empty.getErrorMessage(), "This map has no drums on any keys yet.");
    EXPECT_FALSE(folder.getChildFile("new").exists());
    EXPECT_EQ(untouched, juce::File());

    // A file where the folder would go: the folder's own error, and nothing written.
    const auto blocked = folder.getChildFile("blocked");
    ASSERT_TRUE(blocked.replaceWithText("x"));
    const auto failed = saveProToolsNoteLabels(blocked.getChildFile("sub"), "Kit", "", {{36, "Kick"}}, untouched);
    EXPECT_TRUE(failed.failed());
    EXPECT_EQ(untouched, juce::File());
    // A folder standing at the file's name cannot be replaced.
    ASSERT_TRUE(folder.getChildFile("Stuck.ptpreset").getChildFile("x").create());
    // The text in parentheses is the system's own error message, so this expectation is tied to
    // the platform's wording.
    EXPECT_EQ(saveProToolsNoteLabels(folder, "Stuck", "", {{36, "Kick"}}, untouched).getErrorMessage(),
              "The file couldn't be saved (Is a directory).");
}

TEST(ProToolsNoteLabels, TheFolderIsInTheDocumentsFolder)
{
    test::ScopedEnv documents("XDG_DOCUMENTS_DIR", "/home/someone/Docs");
    EXPECT_EQ(proToolsNoteLabelsFolder().getFullPathName(),
              "/home/someone/Docs/Pro Tools/Pro Tools Presets/MIDI Custom Settings/Note Labels");
}
} // namespace
} // namespace halvek::drums::skin
