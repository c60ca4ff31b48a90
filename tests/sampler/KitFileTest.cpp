/*
 * Builds kit files on disk with the fixture writers and checks what the readers return for them. A
 * kit holds named members listed in a directory, which is found either through a trailer at the
 * end of the file or inside a version 2 sample store; both forms must read alike. The tests then
 * cover precedence between the two forms, damaged directories, name matching, the splitting of a
 * path into kit and member, and reads of plain files. Each test writes into its own temporary
 * folder, so none depends on another having run.
 */
#include "sampler/KitFile.h"

#include "sampler/SamplesFile.h"
#include "support/TempDir.h"
#include "tools/KitFileWriter.h"
#include "tools/WavWriter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace halvek;
using halvek::sampler::KitFile;

namespace
{
// The order and lengths matter to the callers: the contents are 23, 6 and 2 bytes long, index 1 is
// the groove, and the limits test changes single fields of members 0 and 2. The fields left as {}
// are those a test may override to state something false.
fixtures::KitDirectoryImage members()
{
    fixtures::KitDirectoryImage d;
    d.members.push_back({"kit", R"({"format":"halvek-kit"})", {}, {}, {}});
    d.members.push_back({"grooves/a.mid", "MThd-a", {}, {}, {}});
    d.members.push_back({"Skin/Page.json", "{}", {}, {}, {}});
    return d;
}

fixtures::StoreImage smallStore()
{
    fixtures::StoreImage store;
    fixtures::EntrySpec spec;
    spec.name = "Kick/1.wav";
    spec.samples = fixtures::testTone(1, 300, 16);
    store.entries.push_back(fixtures::encodeEntry(spec));
    return store;
}

// Gives "" when the read succeeds, so one comparison covers both outcomes. The text comes back
// only when readFile returned nothing.
std::string readError(const std::string& path)
{
    std::string error;
    return sampler::readFile(path, &error) ? "" : error;
}
} // namespace

TEST(KitFile, BothFormsGiveTheirMembers)
{
    test::TempDir dir;
    const auto trailerKit = dir.file("Trailer.hkit");
    fixtures::TrailerKitImage trailer;
    // Leading bytes keep the kit's content from starting at offset 0, so a reader that ignored the
    // stored offsets would return the wrong bytes.
    trailer.prefix = "some leading bytes";
    trailer.directory = members();
    ASSERT_TRUE(fixtures::writeFile(trailerKit, fixtures::buildTrailerKit(trailer)));

    const auto storeKit = dir.file("Store.hkit");
    fixtures::StoreKitImage store;
    store.store = smallStore();
    store.directory = members();
    ASSERT_TRUE(fixtures::writeFile(storeKit, fixtures::buildStoreKit(store)));

    for (const auto& path : {trailerKit, storeKit})
    {
        EXPECT_TRUE(sampler::isKitFile(path)) << path;
        const auto index = sampler::readKitFileIndex(path);
        // Has to be an ASSERT, because the next line indexes into the result.
        ASSERT_EQ(index.size(), 3u) << path;
        EXPECT_EQ(index[1].name, "grooves/a.mid");
        // A kit's own path, with no member after it, reads as the content of its "kit" member.
        EXPECT_EQ(sampler::readFile(path), std::string(R"({"format":"halvek-kit"})"));
        EXPECT_EQ(sampler::readFile(path + "/grooves/a.mid"), std::string("MThd-a"));
        // Backslashes separate the kit from the member and also the parts of the member's name,
        // although the directory stores the name with forward slashes.
        EXPECT_EQ(sampler::readFile(path + "\\Skin\\Page.json"), std::string("{}"));
        // The stored name is "Skin/Page.json": it is found here by folding case, as there is no
        // exact match.
        EXPECT_EQ(sampler::readKitMember(path, "skin/page.json"), std::string("{}"));
        EXPECT_EQ(readError(path + "/grooves/b.mid"), "not in the kit file");
        const auto block = sampler::readFileBlock(juce::String::fromUTF8(path.c_str()));
        EXPECT_EQ(block.toString(), juce::String(R"({"format":"halvek-kit"})"));
    }
    // The store-form kit is also a sample store with its entries.
    EXPECT_NE(sampler::SamplesFile::open(storeKit)->find("Kick/1.wav"), nullptr);
}

// The two directories hold different text under the same name "kit", so the text read back tells
// which directory was used.
TEST(KitFile, StoreFormWinsOverATrailerAndNeedsVersionTwo)
{
    test::TempDir dir;
    const auto path = dir.file("Both.hkit");
    fixtures::StoreKitImage both;
    both.store = smallStore();
    both.directory = members();
    fixtures::KitDirectoryImage other;
    other.members.push_back({"kit", "from the trailer", {}, {}, {}});
    both.trailerDirectory = other;
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStoreKit(both)));
    EXPECT_EQ(sampler::readFile(path), std::string(R"({"format":"halvek-kit"})"));

    // Version 1 never has a store-form directory: only the trailer counts.
    both.store.header.version = 1;
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStoreKit(both)));
    EXPECT_EQ(sampler::readFile(path), std::string("from the trailer"));
    // With the trailer gone as well, the version 1 file has no directory that counts, so it is no
    // kit at all rather than a damaged one.
    both.trailerDirectory.reset();
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStoreKit(both)));
    EXPECT_FALSE(sampler::isKitFile(path));
}

// Being a kit and having a sound directory are separate answers: a damaged kit is still
// recognised, but reading it gives an error and its index is empty.
TEST(KitFile, DirectoryLimitsAndDamage)
{
    test::TempDir dir;
    const auto path = dir.file("Limits.hkit");
    struct Case
    {
        const char* what;
        std::function<void(fixtures::TrailerKitImage&)> change;
        bool damaged;
    };
    // Measures the directory as the writer would build it. The padding cases call it while the
    // tail is still empty, so limit minus this size is the padding that lands exactly on the
    // limit: a bare directory of 100 bytes would get 67108864 - 100 bytes of tail.
    const auto dirSize = [](const fixtures::TrailerKitImage& i)
    { return fixtures::buildDirectory(i.directory, i.prefix.size()).size(); };
    // Cases on either side of a limit come in pairs. The last member, "{}", ends where the
    // directory begins, so a size of 2 is accepted and 3 would reach into the directory. An offset
    // of 2^64 - 2 plus the 23 bytes of member 0 would wrap round to 21, so a bounds check by plain
    // addition would wrongly let it pass.
    const Case cases[] = {
        {"directory of exactly 64 MiB",
         [&](auto& i) { i.directory.tail.assign(KitFile::maxDirectorySize - dirSize(i), '\0'); }, false},
        {"directory one byte over 64 MiB",
         [&](auto& i) { i.directory.tail.assign(KitFile::maxDirectorySize + 1 - dirSize(i), '\0'); }, true},
        {"member ends at the directory", [](auto& i) { i.directory.members[2].size = 2; }, false},
        {"member ends one byte later", [](auto& i) { i.directory.members[2].size = 3; }, true},
        {"member offset past the directory", [](auto& i) { i.directory.members[0].offset = ~0ull - 1; }, true},
        {"directory reaches into the trailer", [&](auto& i) { i.directorySize = dirSize(i) + 1; }, true},
        {"directory offset wraps", [](auto& i) { i.directoryOffset = ~0ull; }, true},
        {"one record missing", [](auto& i) { i.directory.count = 4; }, true},
        {"name runs past the directory", [](auto& i) { i.directory.members[2].nameLength = 500; }, true},
        {"directory under 4 bytes", [](auto& i) { i.directorySize = 3; }, true},
    };
    for (const auto& c : cases)
    {
        // A fresh image for each case keeps one case's change out of the next. The members must be
        // in place before the change runs, since it edits them or measures the directory.
        fixtures::TrailerKitImage image;
        image.directory = members();
        c.change(image);
        ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildTrailerKit(image)));
        EXPECT_TRUE(sampler::isKitFile(path)) << c.what;
        EXPECT_EQ(readError(path), c.damaged ? "damaged kit file" : "") << c.what;
        EXPECT_EQ(sampler::readKitFileIndex(path).empty(), c.damaged) << c.what;
    }
}

// An exact match anywhere in the directory beats a folded match that comes earlier: "kit" gives
// index 1 although "Kit" at 0 folds to the same name. Without an exact match the first folded one
// wins, so "KIT" gives 0.
TEST(KitFile, MemberNamesMatchExactlyFirstThenFoldingAsciiCase)
{
    // The last two names differ in the case of a letter outside ASCII as well as in the G, so
    // folding that letter too would make them the same name.
    const std::vector<KitFile::Member> directory = {
        {"Kit", 0, 1},
        {"kit", 1, 1},
        {"Grooves/\xC3\x84.mid", 2, 1},
        {"grooves/\xC3\xA4.mid", 3, 1},
    };
    struct Case
    {
        const char* name;
        int index; // -1: none
    };
    const Case cases[] = {
        {"kit", 1},
        {"Kit", 0},
        {"KIT", 0},
        {"kIt", 0},
        {"ki", -1},
        {"kits", -1},
        {"GROOVES/\xC3\x84.mid", 2},
        {"grooves/\xC3\x84.mid", 2}, // only A to Z fold
    };
    for (const auto& c : cases)
    {
        const auto* m = KitFile::findMember(directory, c.name);
        // findMember returns a pointer into the vector it was given, so subtracting data() yields
        // the index. The pointer is good only as long as that vector is.
        EXPECT_EQ(m == nullptr ? -1 : static_cast<int>(m - directory.data()), c.index) << c.name;
    }
    EXPECT_EQ(KitFile::findMember({}, "kit"), nullptr);
}

TEST(KitFile, SplittingPaths)
{
    test::TempDir dir;
    fixtures::TrailerKitImage image;
    image.directory = members();
    ASSERT_TRUE(fixtures::writeFile(dir.file("Rock.hkit"), fixtures::buildTrailerKit(image)));

    std::string base = dir.path().string();
    std::string windowsBase = base;
    // Starts at the second character so that the leading slash stays and the path remains
    // absolute.
    std::replace(windowsBase.begin() + 1, windowsBase.end(), '/', '\\');

    struct Case
    {
        std::string path;
        bool splits;
        std::string kit, member;
    };
    // The kit part keeps the separators it came with, while the member part is turned to forward
    // slashes to match the directory. Other.hkit is never written, so its path does not split: the
    // extension alone is not enough. A trailing slash names no member and does not split either.
    const Case cases[] = {
        {windowsBase + "\\Rock.hkit\\grooves\\a.mid", true, windowsBase + "\\Rock.hkit", "grooves/a.mid"},
        {base + "/Rock.hkit/kit", true, base + "/Rock.hkit", "kit"},
        {base + "/Rock.hkit/", false, "", ""},
        {base + "/Rock.hkit", false, "", ""},
        {base + "/Other.hkit/kit", false, "", ""},
    };
    for (const auto& c : cases)
    {
        std::string kit, member;
        EXPECT_EQ(sampler::splitKitPath(c.path, kit, member), c.splits) << c.path;
        if (c.splits)
        {
            EXPECT_EQ(kit, c.kit);
            EXPECT_EQ(member, c.member);
        }
    }

    struct ContainerCase
    {
        const char* path;
        bool splits;
        const char* container;
        const char* entry;
    };
    // These paths are split by their text, with no file created for them. The first part ending in
    // .hsamples or .hkit is the container, and the rest is kept as written, including "//" and
    // "..". The extension must be in lower case and followed by a forward slash.
    const ContainerCase containers[] = {
        {"/s/Drums.hsamples/Kick/1.wav", true, "/s/Drums.hsamples", "Kick/1.wav"},
        {"/s/Drums.hkit/Kick//1.wav", true, "/s/Drums.hkit", "Kick//1.wav"},
        {"/s/Drums.hsamples/", false, "", ""},
        {"/s/A.hsamples/x.hkit/y", true, "/s/A.hsamples", "x.hkit/y"},
        {"/s/A.hsamples/.hkit/y", true, "/s/A.hsamples", ".hkit/y"},
        {"/s/x.hsamples/../a.hkit/k", true, "/s/x.hsamples", "../a.hkit/k"},
        {"/s/Drums.HSAMPLES/Kick.wav", false, "", ""},
        {"/s/Drums.hsamples\\Kick.wav", false, "", ""},
    };
    for (const auto& c : containers)
    {
        std::string container, entry;
        EXPECT_EQ(sampler::splitContainerPath(c.path, container, entry), c.splits) << c.path;
        if (c.splits)
        {
            EXPECT_EQ(container, c.container);
            EXPECT_EQ(entry, c.entry);
        }
    }
}

TEST(ReadFile, PlainFilesAreReadByTheirSizeAndOnlyRegularFiles)
{
    test::TempDir dir;
    const auto empty = dir.file("empty.json");
    ASSERT_TRUE(fixtures::writeFile(empty, ""));
    // An empty file is a successful read of no bytes, which differs from the std::nullopt of a
    // failed one.
    EXPECT_EQ(sampler::readFile(empty), std::string());

    const auto big = dir.file("big.bin");
    // The pattern runs through all 256 byte values, zero included, so a read that stopped at a
    // zero byte or came up short would show.
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31);
    ASSERT_TRUE(fixtures::writeFile(big, bytes));
    EXPECT_EQ(sampler::readFile(big), bytes);

    const auto fifo = dir.file("fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and here none ever does.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // None of these may hang or grow without bound.
    for (const auto& path : {fifo, dir.path().string(), std::string("/dev/zero"), dir.file("missing")})
    {
        EXPECT_EQ(readError(path), "cannot open") << path;
        EXPECT_FALSE(sampler::isKitFile(path));
        EXPECT_TRUE(sampler::readKitFileIndex(path).empty());
    }
    EXPECT_EQ(sampler::readKitMember(dir.file("missing"), "kit"), std::nullopt);
    std::string error;
    // A readable file that is no kit gives the same error as a kit without that member.
    EXPECT_FALSE(sampler::readKitMember(big, "kit", &error));
    EXPECT_EQ(error, "not in the kit file");
    // This form has no error to report, so a failed read shows as an empty block.
    EXPECT_EQ(sampler::readFileBlock(juce::String::fromUTF8(dir.file("missing").c_str())).getSize(), 0u);
}

// The limit is inclusive: 10 bytes pass and 11 are refused, for plain files and members alike.
TEST(ReadFile, BoundedReadsRefuseLargerFilesAndMembersByTheirStatedSize)
{
    test::TempDir dir;
    fixtures::TrailerKitImage image;
    image.directory.members = {{"kit", "{}", {}, {}, {}},
                               {"grooves/Ten.mid", std::string(10, 'a'), {}, {}, {}},
                               {"grooves/Eleven.mid", std::string(11, 'b'), {}, {}, {}}};
    const auto kit = dir.file("Rock.hkit");
    ASSERT_TRUE(fixtures::writeFile(kit, fixtures::buildTrailerKit(image)));
    const auto ten = dir.file("ten.mid"), eleven = dir.file("eleven.mid"), fifo = dir.file("fifo");
    ASSERT_TRUE(fixtures::writeFile(ten, std::string(10, 'c')));
    ASSERT_TRUE(fixtures::writeFile(eleven, std::string(11, 'd')));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case
    {
        std::string path;
        std::optional<std::string> bytes;
        std::string error;
    };
    // The "kit" member has 2 bytes and would fit the limit, whereas the whole kit file has at
    // least the 23 bytes of its three members. The refusal therefore shows that this call, unlike
    // readFile, does not turn a kit's path into its member.
    const Case cases[] = {
        {ten, std::string(10, 'c'), ""},
        {eleven, std::nullopt, "larger than 10 bytes"},
        {kit + "/grooves/Ten.mid", std::string(10, 'a'), ""},
        {kit + "/grooves/Eleven.mid", std::nullopt, "larger than 10 bytes"},
        {kit + "/grooves/None.mid", std::nullopt, "not in the kit file"},
        {kit, std::nullopt, "larger than 10 bytes"}, // the kit file's own bytes, not its "kit" member
        {fifo, std::nullopt, "cannot open"},
        {dir.path().string(), std::nullopt, "cannot open"},
    };
    for (const auto& c : cases)
    {
        std::string error;
        EXPECT_EQ(sampler::readFileUpTo(c.path, 10, &error), c.bytes) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
}
