/*
 * Covers low-level file helpers: conversion between UTF-8 and UTF-16, hex and hash formatting, and
 * opening, reading, stamping, listing and replacing files. The text helpers are checked against
 * tables of fixed inputs and results. The file helpers work in a temporary folder and report
 * failure through an empty handle, an empty optional or false; throwFileError is the one that
 * throws.
 */
#include "platform/FileHelpers.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

using namespace halvek;

namespace
{
void writeText(const std::string& path, const std::string& text)
{
    // Binary mode keeps the bytes as given, so the sizes and offsets the tests expect hold on
    // every platform.
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
} // namespace

TEST(Utf8ToWide, DecodesAndReplacesMalformedBytes)
{
    struct Case
    {
        std::string bytes;
        std::u16string expected;
    };
    // Each byte that cannot be decoded gives one U+FFFD of its own, so a refused three-byte
    // sequence yields three, and decoding goes on with the next byte. The first literal is split
    // because the "b" would otherwise be read as part of the hex escape. For the pair, 0x1F600 -
    // 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
    // 0xDE00.
    const Case cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // an encoded surrogate
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},            // U+1F600 as a pair
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong "/" is refused
        {"\xE0\x80\xAE", u"\uFFFD\uFFFD\uFFFD"},           // overlong "." is refused
        {"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // overlong in four bytes
        {"x\xE2\x82", u"x\uFFFD\uFFFD"},                   // cut off at the end
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::utf8ToWide(c.bytes), c.expected) << "input of " << c.bytes.size() << " bytes";
}

TEST(WideToUtf8, EncodesShortestFormsAndReplacesLoneSurrogates)
{
    struct Case
    {
        std::u16string wide;
        std::string expected;
    };
    // A surrogate without its partner becomes EF BF BD, the UTF-8 form of U+FFFD. In the second
    // row the "a" after the lone high surrogate must survive and not be swallowed as its missing
    // half.
    const Case cases[] = {
        {{0xDC00}, "\xEF\xBF\xBD"},
        {{0xD800, u'a'},
         "\xEF\xBF\xBD"
         "a"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {u"\u00E9/\u20AC", "\xC3\xA9/\xE2\x82\xAC"},
        {{0xD83D}, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::wideToUtf8(c.wide), c.expected);
}

TEST(FileHelpers, ToHexIsLowerCaseHighNibbleFirst)
{
    std::array<std::uint8_t, 16> bytes{};
    // The values 0 to 15 show that small bytes keep their leading zero, so 16 bytes always give 32
    // digits.
    for (int i = 0; i < 16; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(detail::toHex(bytes), "000102030405060708090a0b0c0d0e0f");
    bytes.fill(0xAB);
    EXPECT_EQ(detail::toHex(bytes), "abababababababababababababababab");
}

TEST(FileHelpers, Fnv1aMatchesKnownValues)
{
    EXPECT_EQ(detail::fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(detail::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(detail::fnv1a64("foobar"), 0x85944171f73967e8ull);
    // The second argument is the starting hash. Empty input returns it unchanged, just as the
    // first line returns the default start.
    EXPECT_EQ(detail::fnv1a64("", 0x14650FB0739D0383ull), 0x14650FB0739D0383ull);
}

TEST(FileHelpers, ReadBytesAtGivesExactRangesOnly)
{
    test::TempDir dir;
    const auto path = dir.file("data.bin");
    writeText(path, "0123456789");
    detail::FileHandle f(detail::openFile(path, "rb"));
    ASSERT_TRUE(f);

    struct Case
    {
        std::uint64_t offset, count;
        std::optional<std::string> expected;
    };
    // An empty string is a successful read of nothing, while nullopt is a refusal. Offset 10 is
    // the end of the file and may be read with count 0, but 11 may not. In the last row offset
    // plus count wraps round to 0, so a plain check of the sum against the size would let it
    // through.
    const Case cases[] = {
        {0, 0, std::string()},    {2, 3, std::string("234")}, {0, 10, std::string("0123456789")},
        {10, 0, std::string()},   {8, 3, std::nullopt}, // runs past the end
        {11, 0, std::nullopt},                          // starts past the end
        {0, ~0ull, std::nullopt}, {~0ull, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::readBytesAt(f.get(), c.offset, c.count), c.expected) << c.offset << "+" << c.count;
}

TEST(FileHelpers, OpenFileAcceptsRegularFilesOnly)
{
    test::TempDir dir;
    const auto path = dir.file("plain.txt");
    writeText(path, "x");
    EXPECT_TRUE(detail::FileHandle(detail::openFile(path, "rb")));
    EXPECT_FALSE(detail::FileHandle(detail::openFile(dir.path().string(), "rb")));
    // A device would open like a file but has no end, so reading it whole would never finish.
    EXPECT_FALSE(detail::FileHandle(detail::openFile("/dev/zero", "rb")));
    EXPECT_FALSE(detail::FileHandle(detail::openFile(dir.file("missing"), "rb")));
    EXPECT_FALSE(detail::FileHandle(detail::openFile(dir.file("missing"), "r+b")));
    // The length of 10 keeps the zero byte inside the string. A C file function would stop there
    // and look for "pla", a different file from the one named.
    EXPECT_FALSE(detail::FileHandle(detail::openFile(std::string("pla\0in.txt", 10), "rb")));
}

TEST(FileHelpers, NonAsciiPathsAndBackslashSeparators)
{
    test::TempDir dir;
    const std::string name = "Kl\xC3\xA4nge \xE2\x82\xAC.txt";
    writeText(dir.file(name), "utf8");
    EXPECT_TRUE(detail::fileStamp(dir.file(name)));
    // The folder and the name are joined with a backslash on purpose: openFile has to take it as a
    // separator whatever the platform.
    detail::FileHandle f(detail::openFile(dir.path().string() + "\\" + name, "rb"));
    ASSERT_TRUE(f);
    EXPECT_EQ(detail::readBytesAt(f.get(), 0, 4), std::string("utf8"));
}

TEST(FileHelpers, FileStampTracksSizeAndTime)
{
    test::TempDir dir;
    const auto path = dir.file("a.bin");
    EXPECT_FALSE(detail::fileStamp(path));
    writeText(path, "12345");
    const auto stamp = detail::fileStamp(path);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 5u);
    EXPECT_GT(stamp->modified, 1600000000);
    // One byte longer, so the stamp differs even if both writes fall within the same step of the
    // file time.
    writeText(path, "123456");
    EXPECT_NE(detail::fileStamp(path), stamp);
}

TEST(FileHelpers, ReplaceFileMovesSourceOverTarget)
{
    test::TempDir dir;
    const auto source = dir.file("new.tmp");
    const auto target = dir.file("file.dat");
    writeText(source, "new");
    writeText(target, "old");
    ASSERT_TRUE(detail::replaceFile(source, target));
    EXPECT_EQ(readText(target), "new");
    // The source is moved and not copied, so nothing may be left under its old name.
    EXPECT_FALSE(detail::fileStamp(source));

    // A rename that cannot happen leaves the target as it was.
    writeText(source, "newer");
    EXPECT_FALSE(detail::replaceFile(source, dir.file("no-such-folder/file.dat")));
    EXPECT_EQ(readText(target), "new");
    EXPECT_TRUE(detail::removeFile(source));
    // The file went with the first call, and removing what is not there reports false.
    EXPECT_FALSE(detail::removeFile(source));
}

TEST(FileHelpers, WriteFileAtomicallyReplacesAndLeavesNoTemporaryFile)
{
    test::TempDir dir;
    const auto target = dir.file("settings.json");
    writeText(target, "old");
    ASSERT_TRUE(detail::writeFileAtomically(target, "new contents"));
    EXPECT_EQ(readText(target), "new contents");
    std::vector<std::string> folders, files;
    detail::listFolder(dir.path().string(), folders, files);
    // The target must be the only file left, so the temporary one has become it or been removed.
    EXPECT_EQ(files, std::vector<std::string>{"settings.json"});
    // The missing parent folder is not created; the write fails instead.
    EXPECT_FALSE(detail::writeFileAtomically(dir.file("missing/settings.json"), "x"));
}

TEST(FileHelpers, ListFolderSortsAndSkipsDotNames)
{
    test::TempDir dir;
    // Written out of order, so the sorted result does not simply repeat the order of creation.
    for (const char* name : {"b.wav", "A.wav", ".hidden"})
        writeText(dir.file(name), "");
    std::filesystem::create_directory(dir.path() / "Sub");
    std::filesystem::create_directory(dir.path() / ".git");

    std::vector<std::string> folders, files;
    detail::listFolder(dir.path().string(), folders, files);
    EXPECT_EQ(files, (std::vector<std::string>{"A.wav", "b.wav"}));
    EXPECT_EQ(folders, std::vector<std::string>{"Sub"});

    // A folder that cannot be listed leaves the output vectors as they were: no exception, and no
    // clearing of what they held.
    std::vector<std::string> untouched{"keep"};
    detail::listFolder(dir.file("missing"), untouched, untouched);
    EXPECT_EQ(untouched, std::vector<std::string>{"keep"});
}

TEST(FileHelpers, ThrowFileErrorPutsThePathFirst)
{
    try
    {
        sampler::throwFileError("/a/b.hsamples", "truncated");
        // Reached only if nothing was thrown, so a silent return cannot pass the test.
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "/a/b.hsamples: truncated");
    }
}
