/*
 * Checks how the JSON text of a store manifest becomes a list of StoreKit values, and what those
 * values answer about files on disk. Most tests build text with kitJson and goodParts, hand it to
 * parseStoreManifest with the manifest's address and compare the kits that come back. A wrong
 * document is expected to give no kits at all, while a kit that breaks a rule drops out alone. The
 * rest cover the allowed addresses, the guard on raw bytes, and one kit file taken from partial
 * download to installed to updated in place.
 */
#include "content/StoreManifest.h"

#include "content/PartsFile.h"
#include "platform/FileFacts.h"
#include "support/TempDir.h"
#include "tools/PartWriter.h"
#include "tools/StoreWriter.h"

#include <gtest/gtest.h>

using namespace halvek;
using namespace halvek::drums::content;

namespace
{
// The query is here on purpose: the part addresses expected below must come out without it.
const juce::URL manifestAddress("https://store.example.com/store/manifest.json?product=tavu&v=1");
const juce::String partA = juce::String::repeatedString("a", 64);
// Sixteen digits four times give the 64 an id needs; the capitals let a test see the id being
// lowered.
const juce::String partB = juce::String::repeatedString("0123456789ABCDEF", 4);

// Name and file go through JSON::toString, so a line break or backslash is escaped and reaches the
// kit rules instead of spoiling the document. The parts text is inserted as it stands and must
// already be JSON.
juce::String kitJson(const juce::String& name, const juce::String& file, const juce::String& parts)
{
    return "{\"name\": " + juce::JSON::toString(name) + ", \"file\": " + juce::JSON::toString(file) +
           ", \"parts\": " + parts + "}";
}

juce::String goodParts()
{
    return "[{\"id\": \"" + partA + "\", \"bytes\": 100}, {\"id\": \"" + partB + "\", \"bytes\": 50}]";
}

// Keeps the order of the kits, so one comparison checks both which kits survived and their
// sequence.
juce::StringArray namesOf(const std::vector<StoreKit>& kits)
{
    juce::StringArray names;
    for (const auto& k : kits)
        names.add(k.name);
    return names;
}
} // namespace

TEST(StoreManifest, ReadsKitsInManifestOrder)
{
    // Dropping the last character removes the closing brace of the first kit, so that label and
    // version can be added to the same object. The second kit has neither and must fall back to an
    // empty label and version 0. The unknown key "newer" must be ignored, and the extension is
    // accepted in capitals.
    const auto text = "{\"format\": 2, \"newer\": {}, \"kits\": [" +
                      kitJson("Studio", "Studio.hkit", goodParts()).dropLastCharacters(1) +
                      ", \"label\": \"2.1\", \"version\": 24}, " + kitJson("Jazz", "Jazz.HKIT", goodParts()) + "]}";
    const auto kits = parseStoreManifest(text, manifestAddress);
    ASSERT_EQ(kits.size(), 2u);
    const auto& studio = kits[0];
    EXPECT_EQ(studio.name, "Studio");
    EXPECT_EQ(studio.file, "Studio.hkit");
    EXPECT_EQ(studio.label, "2.1");
    EXPECT_EQ(studio.version, 24);
    // 100 + 50, the sizes in goodParts.
    EXPECT_EQ(studio.total, 150);
    ASSERT_EQ(studio.parts.size(), 2u);
    // Upper-case ids are kept in lower case, also in the part's address.
    EXPECT_EQ(studio.parts[1].id, partB.toLowerCase());
    EXPECT_EQ(studio.partAddress(studio.parts[1]).toString(true),
              "https://store.example.com/store/parts/" + partB.toLowerCase() + ".hpart");
    EXPECT_EQ(kits[1].label, "");
    EXPECT_EQ(kits[1].version, 0);
}

TEST(StoreManifest, WrongDocumentsGiveNoKits)
{
    const auto kits = "[" + kitJson("Studio", "Studio.hkit", goodParts()) + "]";
    // The kits used here are valid, so what fails is the document around them: another format
    // number, a format given as text, kits missing or not an array, text that is no JSON, and
    // well-formed JSON nested 300 arrays deep.
    const juce::String cases[] = {
        "{\"format\": 1, \"kits\": " + kits + "}",
        "{\"format\": \"2\", \"kits\": " + kits + "}",
        "{\"format\": 2}",
        "{\"format\": 2, \"kits\": {}}",
        "not json",
        "",
        "{\"format\": 2, \"kits\": " + kits + ", \"deep\": " + juce::String::repeatedString("[", 300) +
            juce::String::repeatedString("]", 300) + "}",
    };
    for (const auto& text : cases)
        EXPECT_TRUE(parseStoreManifest(text, manifestAddress).empty()) << text.substring(0, 80);
    // The same kits in a correct document do parse, which shows that the empty results above come
    // from the wrapping.
    EXPECT_EQ(parseStoreManifest("{\"format\": 2, \"kits\": " + kits + "}", manifestAddress).size(), 1u);
}

TEST(StoreManifest, KitsBreakingARuleAreDroppedAndTheOthersKeepTheirOrder)
{
    // The size is passed as text, so that a value such as 1.5 arrives in the JSON exactly as
    // written.
    const auto part = [](const juce::String& id, const juce::String& bytes)
    { return "[{\"id\": \"" + id + "\", \"bytes\": " + bytes + "}]"; };
    struct Case
    {
        juce::String name, file, parts;
    };
    // The entries break the file name rules first, then the rules for parts, then those for the
    // kit name. Several sit right at a limit: an id of 63 digits instead of 64, and 268435457
    // bytes, which is 256 * 1024 * 1024 + 1.
    const Case dropped[] = {
        {"Dots", "..", goodParts()},
        {"Slash", "a/b.hkit", goodParts()},
        {"Backslash", "a\\b.hkit", goodParts()},
        {"Colon", "c:kit.hkit", goodParts()},
        {"Hidden file", ".kit.hkit", goodParts()},
        {"Other extension", "kit.zip", goodParts()},
        {"Control in file", "a\tb.hkit", goodParts()},
        {"Short id", "short.hkit", part(juce::String::repeatedString("1", 63), "10")},
        {"Zero bytes", "zero.hkit", part(partA, "0")},
        {"Fractional bytes", "frac.hkit", part(partA, "1.5")},
        {"Part above 256 MiB", "big.hkit", part(partA, "268435457")},
        {"Not hex", "hex.hkit", part(juce::String::repeatedString("g", 64), "10")},
        {"No parts", "none.hkit", "[]"},
        {"", "empty-name.hkit", goodParts()},
        {"../x", "escape.hkit", goodParts()},
        {"line\nbreak", "line.hkit", goodParts()},
        {"c:", "drive.hkit", goodParts()},
        {".hidden", "hidden.hkit", goodParts()},
        {"Twice", "Studio.hkit", goodParts()}, // a second kit for one file
    };
    // A good kit comes first, so that it already holds "Studio.hkit" when "Twice" asks for the
    // same file: the earlier kit wins.
    juce::String text = "{\"format\": 2, \"kits\": [" + kitJson("Studio", "Studio.hkit", goodParts());
    for (const auto& c : dropped)
        text << ", " << kitJson(c.name, c.file, c.parts);
    // Exactly 256 MiB is still allowed. Standing last, this kit also shows that reading goes on
    // after the dropped ones.
    text << ", " << kitJson("Big but fine", "fine.hkit", part(partA, "268435456")) << "]}";

    const auto kits = parseStoreManifest(text, manifestAddress);
    EXPECT_EQ(namesOf(kits), juce::StringArray({"Studio", "Big but fine"}));
}

// JSON has one kind of number: a whole number written with a zero fraction or an exponent is that whole number.
TEST(StoreManifest, WholeNumbersCountHoweverTheyAreWritten)
{
    struct Case
    {
        // Kept as text, since the notation itself is under test and a C++ number would lose it.
        const char *bytes, *version;
        std::int64_t expectedBytes;
        int expectedVersion;
    };
    // For example 7.81957e5 is 781957 and 2.4E1 is 24. The format number in the document below is
    // written as 2.0 for the same reason.
    const Case cases[] = {
        {"781957", "24", 781957, 24},
        {"781957.0", "24.0", 781957, 24},
        {"7.81957e5", "2.4E1", 781957, 24},
        {"268435456.000", "0.0", 268435456, 0},
    };
    for (const auto& c : cases)
    {
        const auto text =
            juce::String("{\"format\": 2.0, \"kits\": [{\"name\": \"Studio\", \"file\": \"Studio.hkit\", ") +
            "\"version\": " + c.version + ", \"parts\": [{\"id\": \"" + partA + "\", \"bytes\": " + c.bytes + "}]}]}";
        const auto kits = parseStoreManifest(text, manifestAddress);
        ASSERT_EQ(kits.size(), 1u) << c.bytes;
        EXPECT_EQ(kits[0].parts[0].bytes, c.expectedBytes) << c.bytes;
        EXPECT_EQ(kits[0].total, c.expectedBytes) << c.bytes;
        EXPECT_EQ(kits[0].version, c.expectedVersion) << c.version;
    }
}

// A kit left out says why in the lines the reader gives for the log; a kit that is kept gives none.
TEST(StoreManifest, KitsLeftOutAreNamedWithTheReason)
{
    const auto part = [](const juce::String& bytes)
    { return "[{\"id\": \"" + partA + "\", \"bytes\": " + bytes + "}]"; };
    const auto text = "{\"format\": 2, \"kits\": [" + kitJson("Studio", "Studio.hkit", goodParts()) + ", " +
                      kitJson("Huge", "huge.hkit", part("268435457")) + ", " +
                      kitJson("Half", "half.hkit", part("0.5")) + ", " + kitJson("Away", "../away.hkit", goodParts()) +
                      ", " + "{\"name\": \"Bell\\u0007\", \"file\": \"bell.hkit\", \"parts\": " + goodParts() + "}" +
                      "]}";
    // The notes argument is optional; the other tests leave it out and get the same kits without
    // reasons.
    juce::StringArray notes;
    const auto kits = parseStoreManifest(text, manifestAddress, &notes);
    EXPECT_EQ(namesOf(kits), juce::StringArray({"Studio"}));
    ASSERT_EQ(notes.size(), 4) << notes.joinIntoString("\n");
    EXPECT_EQ(notes[0], "store kit \"Huge\" left out: a part is larger than 256 MiB");
    EXPECT_EQ(notes[1], "store kit \"Half\" left out: a part's size is not a whole number above 0");
    EXPECT_EQ(notes[2], "store kit \"Away\" left out: its name or file name is not usable");
    // A name that is not fit to print is given by its place in the list.
    EXPECT_EQ(notes[3], "store kit 5 left out: its name or file name is not usable");

    juce::StringArray none;
    parseStoreManifest("{\"format\": 2, \"kits\": [" + kitJson("Studio", "Studio.hkit", goodParts()) + "]}",
                       manifestAddress, &none);
    EXPECT_TRUE(none.isEmpty());
}

TEST(StoreManifest, StoreAddressIsResolvedBesideTheManifestWithoutItsQuery)
{
    struct Case
    {
        const char* manifest;
        const char* store; // nullptr: no "store" key
        const char* expected;
    };
    // The manifest's own file name is dropped and the "store" value is resolved against the folder
    // that remains, with "parts/" as the default. Steps above the root are ignored: from /a/b/
    // four "../" climb two levels and stay at the top, giving /up/.
    const Case cases[] = {
        {"https://h.example/store/manifest.json?x=1", nullptr, "https://h.example/store/parts/"},
        {"https://h.example/store/manifest.json?x=1", "../p/", "https://h.example/p/"},
        {"https://h.example/a/b/manifest.json", "../../../../up/", "https://h.example/up/"},
        {"https://h.example/store/manifest.json", "./here", "https://h.example/store/here"},
        {"http://127.0.0.1:8080/m.json", "parts", "http://127.0.0.1:8080/parts"},
    };
    for (const auto& c : cases)
    {
        juce::String text = "{\"format\": 2, ";
        if (c.store != nullptr)
            text << "\"store\": \"" << c.store << "\", ";
        text << "\"kits\": [" << kitJson("K", "K.hkit", goodParts()) << "]}";
        const auto kits = parseStoreManifest(text, juce::URL(c.manifest));
        ASSERT_EQ(kits.size(), 1u);
        EXPECT_EQ(kits[0].store.toString(true), c.expected) << c.manifest;
        // A store address without a final slash still counts as a folder: ".../here" gives
        // ".../here/<id>.hpart".
        EXPECT_EQ(kits[0].partAddress(kits[0].parts[0]).toString(true),
                  juce::String(c.expected) + (juce::String(c.expected).endsWith("/") ? "" : "/") + partA + ".hpart");
    }
}

TEST(StoreManifest, OnlyHttpsOrThisMachineIsAllowed)
{
    struct Case
    {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://store.example.com/m.json", true},
        {"http://store.example.com/m.json", false},
        {"http://127.0.0.1:4000/m.json", true},
        {"http://127.8.9.10/m.json", true},
        {"http://localhost/m.json", true},
        {"http://[::1]:81/m.json", true},
        {"http://127.0.0.1.example.com/m.json", false},
        {"http://127.0.0.1@example.com/m.json", false},
        {"http://128.0.0.1/m.json", false},
        {"file:///home/user/m.json", true},
        {"file://localhost/home/user/m.json", true},
        {"file://example.com/share/m.json", false},
        {"ftp://example.com/m.json", false},
        {"", false},
        {"store/m.json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAllowedAddress(juce::URL(c.address)), c.allowed) << c.address;
}

TEST(StoreManifest, GuardedReaderRefusesBadBytes)
{
    const std::string good = "{\"format\": 2}";
    EXPECT_EQ(manifestText(good.data(), good.size()), juce::String(good));
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the text is not
    // valid UTF-8. Refusal shows as an empty string.
    const std::string broken = "{\"name\": \"\xC3\x28\"}";
    EXPECT_TRUE(manifestText(broken.data(), broken.size()).isEmpty());
    // One byte over the limit; the spaces are valid text, so the length alone must cause the
    // refusal.
    const std::string tooLong(static_cast<std::size_t>(maxManifestBytes) + 1, ' ');
    EXPECT_TRUE(manifestText(tooLong.data(), tooLong.size()).isEmpty());
}

TEST(StoreManifest, QuestionsAboutAKitFile)
{
    test::TempDir dir;
    const auto a = fixtures::simplePart("a", 300, 1);
    const auto b = fixtures::simplePart("b", 300, 2);
    const auto c = fixtures::simplePart("c", 300, 3);
    // Builds the kit without the parser, so the total has to be added up here to agree with the
    // parts.
    const auto kitOf = [&](const std::vector<const fixtures::BuiltPart*>& parts)
    {
        StoreKit kit;
        kit.name = "Pop";
        for (const auto* p : parts)
        {
            kit.parts.push_back({juce::String(p->id), static_cast<std::int64_t>(p->bytes.size())});
            kit.total += static_cast<std::int64_t>(p->bytes.size());
        }
        return kit;
    };
    const auto sizeOf = [](const fixtures::BuiltPart& p) { return static_cast<std::int64_t>(p.bytes.size()); };
    const juce::File target(dir.file("Pop.hkit"));
    const auto v1 = kitOf({&a, &b});
    const auto v2 = kitOf({&a, &b, &c});
    EXPECT_EQ(v1.bytesPresent(target), 0);
    EXPECT_FALSE(v1.hasPartialDownload(target));

    // A first download that stored one part in the ".part" file.
    {
        // The inner scope ends the PartsFile object before the kit is asked about the file. Tables
        // written with false and no ids leave the file unfinished.
        auto file = drums::content::PartsFile::create(target.getFullPathName().toStdString() + ".part", "Pop");
        file.appendPart(a.id, a.bytes);
        file.writeTables(false, {});
    }
    EXPECT_EQ(v1.bytesPresent(target), sizeOf(a));
    EXPECT_TRUE(v1.hasPartialDownload(target));
    EXPECT_FALSE(v1.isInstalled(target));
    EXPECT_EQ(v1.reusableBytes(target), 0); // nothing installed to update in place

    // Finished and moved into place.
    {
        // Opened rather than created, so the first part stays and only the second is added.
        // Writing the tables with true and both ids marks the kit as complete.
        auto file = drums::content::PartsFile::open(target.getFullPathName().toStdString() + ".part");
        file.appendPart(b.id, b.bytes);
        file.writeTables(true, {a.id, b.id});
    }
    ASSERT_TRUE(juce::File(target.getFullPathName() + ".part").moveFileTo(target));
    // The move did not go through the shared FileFacts, so the old ".part" path is read again
    // before the next questions.
    drums::FileFacts::instance().read(target.getFullPathName() + ".part");
    EXPECT_TRUE(v1.isInstalled(target));
    EXPECT_FALSE(v1.hasPartialDownload(target));
    // All the parts are in place, so there is no update for which they could be reused.
    EXPECT_EQ(v1.reusableBytes(target), 0);

    // A manifest that adds a part: the old parts count as reusable.
    EXPECT_FALSE(v2.isInstalled(target));
    // The two old parts count for the newer kit, yet the file is a finished older kit and
    // therefore not a partial download.
    EXPECT_EQ(v2.reusableBytes(target), sizeOf(a) + sizeOf(b));
    EXPECT_EQ(v2.bytesPresent(target), sizeOf(a) + sizeOf(b));
    EXPECT_FALSE(v2.hasPartialDownload(target));
    {
        // Updating in place adds the third part to the installed file itself, again leaving it
        // unfinished.
        auto file = drums::content::PartsFile::open(target.getFullPathName().toStdString());
        file.appendPart(c.id, c.bytes);
        file.writeTables(false, {});
    }
    EXPECT_TRUE(v2.hasPartialDownload(target)); // an unfinished part of this kit in the target
    // The added part does not belong to the older kit, so that kit sees no download of its own.
    EXPECT_FALSE(v1.hasPartialDownload(target));
}
