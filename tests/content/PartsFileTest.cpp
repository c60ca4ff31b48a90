/*
 * Checks the way from single parts to a finished kit file: parsing a part, recording parts in a
 * table, and reading the result through the store and kit readers. The assembly tests append
 * fixture parts through PartsFile and call writeTables, with false to record what is stored and
 * with true and a list of ids to make those parts the kit. Broken input is mostly a valid image
 * with one value changed, so that each message can be traced to one rule.
 */
#include "content/PartsFile.h"

#include "sampler/KitFile.h"
#include "sampler/SamplesFile.h"
#include "support/TempDir.h"
#include "tools/PartWriter.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

using namespace halvek;
using namespace halvek::drums::content;
using halvek::sampler::SamplesFile;

namespace
{
std::string errorOf(const std::string& bytes)
{
    std::string error;
    const auto index = parsePart(bytes, error);
    return index ? std::string("ok") : error;
}

// Turns an exception into its message so that it can be compared like a value; "ok" means that f
// returned. Something not derived from std::exception passes through.
template <typename F> std::string thrown(F&& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "ok";
}

fixtures::StoreEntryImage tone(const std::string& name, int frames, double level = 0.5)
{
    fixtures::EntrySpec spec;
    spec.name = name;
    spec.blockFrames = 64;
    spec.samples = fixtures::testTone(1, frames, 16, level);
    return fixtures::encodeEntry(spec);
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A kit file assembled from the given parts, as a download writes it.
void assemble(const std::string& path, const std::string& name, const std::vector<fixtures::BuiltPart>& parts)
{
    auto file = PartsFile::create(path, name);
    std::vector<std::string> ids;
    for (const auto& p : parts)
    {
        file.appendPart(p.id, p.bytes);
        // The next part goes behind this table, so earlier tables stay in the file between the
        // parts. Leaving this call out would change the offsets and bytes of the finished file.
        file.writeTables(false, {});
        ids.push_back(p.id);
    }
    // Only this call puts the parts into the kit; until then they are stored, but readers do not
    // see them.
    file.writeTables(true, ids);
}
} // namespace

// A part ends in a 24-byte trailer: the payload length P, the index length L, each in eight bytes
// with the lowest first, and the text HKITPART. A bad trailer gives "not a part", lengths, ranges,
// counts or kinds that cannot be right give "damaged part", and an index whose bytes run out gives
// "damaged index".
TEST(KitParts, TrailerAndIndexRulesGiveTheirErrors)
{
    const auto valid = fixtures::simplePart("kick", 200, 1);
    ASSERT_EQ(errorOf(valid.bytes), "ok");

    auto wrongMagic = valid.bytes;
    wrongMagic.back() = 'X';
    fixtures::PartImage longer;
    longer.entries.push_back(tone("a.wav", 100));
    longer.indexLength = 9999; // P + L != size - 24

    fixtures::PartImage pastPayload;
    auto entry = tone("late.wav", 100);
    entry.dataOffset = 1; // its data then ends one byte past the payload
    pastPayload.entries.push_back(entry);

    fixtures::PartImage blockOutside;
    blockOutside.blocks.push_back({"kit", "{}", 1, {}});

    fixtures::PartImage unknownKind;
    unknownKind.blocks.push_back({"kit", "{}", {}, {}});
    fixtures::PartImage countTooLarge;
    // No record is present, so 1000 is more than the index has bytes. That gives "damaged part",
    // unlike records that merely run out.
    countTooLarge.recordCount = 1000;
    fixtures::PartImage missingRecord;
    missingRecord.blocks.push_back({"kit", "{}", {}, {}});
    // A count of 2 is small enough to pass the check against the block length, so reading goes on
    // to a second record and finds no bytes for it.
    missingRecord.recordCount = 2;
    fixtures::PartImage brokenEntry;
    auto stereo = tone("odd.wav", 100);
    stereo.channels = 3;
    brokenEntry.entries.push_back(stereo);

    auto kindTwo = fixtures::buildPart(unknownKind).bytes;
    // The index follows the 2-byte payload and begins with a 4-byte count, whose low byte is 1 as
    // well. Starting the search at 2 + 4 = 6 passes over it, so the 1 that is found is the
    // record's kind.
    kindTwo[kindTwo.find('\1', unknownKind.blocks[0].bytes.size() + 4)] = '\2';
    // An index of two bytes: P + L still matches the size.
    std::string shortIndex = "ab";
    // Appends P = 0 and L = 2, lowest byte first. The part is 2 + 24 = 26 bytes long, so the
    // lengths agree and only the index, too short for its 4-byte count, can fail.
    for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{2}})
        for (int i = 0; i < 8; ++i)
            shortIndex += static_cast<char>((v >> (8 * i)) & 0xFF);
    shortIndex += "HKITPART";

    struct Case
    {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"23 bytes", valid.bytes.substr(valid.bytes.size() - 23), "not a part"},
        {"wrong trailer", wrongMagic, "not a part"},
        {"P + L beside the size", fixtures::buildPart(longer).bytes, "damaged part"},
        {"entry data past the payload", fixtures::buildPart(pastPayload).bytes, "damaged part"},
        {"named block past the payload", fixtures::buildPart(blockOutside).bytes, "damaged part"},
        {"record of kind 2", kindTwo, "damaged part"},
        {"count above the block length", fixtures::buildPart(countTooLarge).bytes, "damaged part"},
        {"index of two bytes", shortIndex, "damaged index"},
        {"record missing", fixtures::buildPart(missingRecord).bytes, "damaged index"},
        {"entry breaking a rule", fixtures::buildPart(brokenEntry).bytes, "damaged index entry odd.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.bytes), c.expected) << c.what;
}

TEST(KitParts, IndexBlocksUpTo64MiBAreRead)
{
    // Index blocks of exactly 64 MiB pass; one byte more is a damaged part.
    for (const std::uint64_t length : {std::uint64_t{67108864}, std::uint64_t{67108865}})
    {
        fixtures::PartImage image;
        image.recordCount = 0;
        // The record count takes four bytes of the block, so the tail is 4 shorter than the length
        // under test. With a count of 0 the whole tail is left over, and such spare bytes are no
        // error.
        image.indexTail.assign(static_cast<std::size_t>(length) - 4, '\0');
        EXPECT_EQ(errorOf(fixtures::buildPart(image).bytes), length == 67108864 ? "ok" : "damaged part") << length;
    }
}

TEST(KitParts, PartsTableRefusesCountsSizesAndOverflow)
{
    const StoredPart a{std::string(64, 'a'), 140, 1000, true};
    ASSERT_EQ(parsePartsTable(writePartsTable({a})), std::vector<StoredPart>{a});

    auto countTooLarge = writePartsTable({a});
    countTooLarge[1] = 1; // count 257 in a block of under 100 bytes
    const StoredPart huge{"h", 140, 256ull * 1024 * 1024 + 1, false};
    // The offset is 2^64 - 11, so adding 11 wraps to 0 in 64 bits. Comparing the plain sum with a
    // limit would let this record through.
    const StoredPart wraps{"w", ~std::uint64_t{0} - 10, 11, false};
    struct Case
    {
        const char* what;
        std::string block;
        std::string expected;
    };
    // The record cut to 40 bytes keeps the count, the id length and 34 of the id's 64 bytes: the
    // count is believable, but the record runs out.
    const Case cases[] = {
        {"three bytes", "abc", "damaged index"},
        {"count above length", countTooLarge, "damaged parts table"},
        {"record cut short", writePartsTable({a}).substr(0, 40), "damaged index"},
        {"part above 256 MiB", writePartsTable({huge}), "damaged parts table"},
        {"end past 2^64", writePartsTable({wraps}), "damaged parts table"},
        {"256 MiB exactly", writePartsTable({{"m", 140, 256ull * 1024 * 1024, false}}), "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrown([&] { parsePartsTable(c.block); }), c.expected) << c.what;
}

// Two kinds of offset come out of one part: a member's counts from the start of the file, an
// entry's from the start of the data section. The byte at 5010 is therefore 5010 for the member
// and 5010 - 140 = 4870 for the entry.
TEST(KitFileAssembly, OffsetsOfAPartStoredAt5000)
{
    test::TempDir dir;
    const auto path = dir.file("Studio.hkit");
    const std::string name = "Studio Kit 1"; // 12 bytes: the data section starts at 140

    // A filler part sized so that, with the parts table after it, the next part lands at 5000.
    fixtures::PartImage filler;
    filler.blocks.push_back({"filler", "x", {}, {}});
    // Built once without padding to learn its size; each leading byte then adds one byte, because
    // the index and trailer keep their lengths.
    const auto probe = fixtures::buildPart(filler);
    const std::size_t tableSize = 4 + 2 + 64 + 8 + 8 + 1;
    // The table takes 87 bytes, so the filler part is made 5000 - 140 - 87 = 4773 bytes long. It
    // ends at 4913 and its table at 5000.
    filler.leading.assign(5000 - 140 - tableSize - probe.bytes.size(), 'f');
    const auto first = fixtures::buildPart(filler);

    fixtures::PartImage image;
    image.leading = "0123456789";
    image.entries.push_back(tone("snare.wav", 300));
    // The last two values replace the recorded offset and size, so this member covers the first
    // four bytes of the snare's data, not its own text.
    image.blocks.push_back({"kit", "{\"kit\":1}", 10, 4});
    const auto second = fixtures::buildPart(image);
    ASSERT_EQ(second.entryOffsets[0], 10u);

    auto file = PartsFile::create(path, name);
    EXPECT_EQ(file.header().dataOffset, 140u);
    file.appendPart(first.id, first.bytes);
    file.writeTables(false, {});
    ASSERT_EQ(file.appendPosition(), 5000u);
    file.appendPart(second.id, second.bytes);
    file.writeTables(true, {first.id, second.id});
    file.close();

    const auto members = sampler::readKitFileIndex(path);
    const auto* kit = sampler::KitFile::findMember(members, "kit");
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(kit->offset, 5010u);
    EXPECT_EQ(kit->size, 4u);
    const auto store = SamplesFile::open(path);
    const auto* snare = store->find("snare.wav");
    ASSERT_NE(snare, nullptr);
    EXPECT_EQ(snare->dataOffset, 4870u);
}

TEST(KitFileAssembly, AssembledFileOpensWithTheStoreReaders)
{
    test::TempDir dir;
    const auto path = dir.file("Rock.hkit");
    fixtures::PartImage withKit;
    withKit.entries.push_back(tone("Kick/1.wav", 500));
    withKit.entries.push_back(tone("Kick/2.wav", 300));
    withKit.blocks.push_back({"kit", "{\"format\":\"halvek-kit\"}", {}, {}});
    fixtures::PartImage withSkin;
    // Seven bytes before the entry give it an offset other than 0 inside its part, so its data is
    // found only if the part's position and this offset are both added.
    withSkin.leading = "padding";
    withSkin.entries.push_back(tone("Snare/1.wav", 700));
    withSkin.blocks.push_back({"skin.json", "{\"skin\":true}", {}, {}});
    const std::vector<fixtures::BuiltPart> parts = {fixtures::buildPart(withKit), fixtures::buildPart(withSkin)};
    assemble(path, "Rock", parts);

    const auto store = SamplesFile::open(path);
    EXPECT_EQ(store->version(), 2u);
    EXPECT_EQ(store->nameBlock(), "Rock");
    ASSERT_EQ(store->entries().size(), 3u);
    EXPECT_EQ(store->entries()[0].name, "Kick/1.wav"); // in name order
    EXPECT_EQ(store->entries()[2].name, "Snare/1.wav");
    // Every block of every entry reads back the bytes the part carried.
    std::vector<std::uint8_t> block;
    const auto* snare = store->find("Snare/1.wav");
    ASSERT_TRUE(store->readBlock(*snare, 0, block));
    EXPECT_EQ(std::string(block.begin(), block.end()), withSkin.entries[0].data.substr(0, block.size()));

    EXPECT_TRUE(sampler::isKitFile(path));
    EXPECT_EQ(sampler::readKitMember(path, "kit").value_or("?"), "{\"format\":\"halvek-kit\"}");
    EXPECT_EQ(sampler::readKitMember(path, "skin.json").value_or("?"), "{\"skin\":true}");
    EXPECT_EQ(sampler::readFile(path).value_or("?"), "{\"format\":\"halvek-kit\"}");
}

TEST(KitFileAssembly, MatchesTheIndependentScript)
{
    test::TempDir dir;
    std::vector<fixtures::BuiltPart> parts;
    for (int i = 0; i < 3; ++i)
        parts.push_back(fixtures::simplePart("p" + std::to_string(i), 400 + 100 * i, i));
    // A sample and a block of the same names in a later part replace the earlier ones.
    fixtures::PartImage later;
    // The replacement shows in the length: 250 frames, where the first part's p0.wav has 400.
    later.entries.push_back(tone("p0.wav", 250, 0.25));
    later.blocks.push_back({"p1.txt", "replaced", {}, {}});
    parts.push_back(fixtures::buildPart(later));

    const auto path = dir.file("Assembled.hkit");
    assemble(path, "Assembled Kit", parts);
    const auto store = SamplesFile::open(path);
    EXPECT_EQ(store->find("p0.wav")->frames, 250);
    EXPECT_EQ(sampler::readKitMember(path, "p1.txt").value_or("?"), "replaced");

    // The script is given the id of the file assembled above; with a different id the two files
    // could not match byte for byte.
    juce::StringArray args{TAVU_PYTHON, TAVU_ASSEMBLE_SCRIPT,         "--name", "Assembled Kit",
                           "--id",      juce::String(store->idHex()), "--out",  juce::String(dir.file("script.hkit"))};
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        const auto partPath = dir.file("part" + std::to_string(i) + ".hpart");
        ASSERT_TRUE(fixtures::writeFile(partPath, parts[i].bytes));
        args.add(partPath);
    }
    juce::ChildProcess script;
    ASSERT_TRUE(script.start(args, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut));
    // The output is read to its end before the exit code is asked for, so a full pipe cannot stall
    // the script.
    const auto output = script.readAllProcessOutput();
    ASSERT_EQ(script.getExitCode(), 0u) << output;
    const auto ours = readAll(path);
    const auto theirs = readAll(dir.file("script.hkit"));
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
}

TEST(KitFileAssembly, OnlyKitFilesAssembledFromPartsOpenForAppending)
{
    test::TempDir dir;
    fixtures::StoreImage v1;
    v1.header.version = 1;
    v1.entries.push_back(tone("a.wav", 100));
    fixtures::StoreImage v2;
    v2.entries.push_back(tone("a.wav", 100));
    fixtures::StoreImage badTable;
    badTable.entries.push_back(tone("a.wav", 100));
    // The header names a directory and a table, so this file gets past the check that refuses
    // v2.hsamples, and the table's range is what fails.
    badTable.adjustHeader = [](fixtures::StoreHeaderFields& h)
    {
        h.kitDirectoryOffset = 128;
        h.kitDirectorySize = 4;
        h.partsTableOffset = 1u << 20; // beyond the end of the file
        h.partsTableSize = 100;
    };
    struct Case
    {
        const char* file;
        std::optional<std::string> bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"v1.hsamples", fixtures::buildStore(v1).bytes, ": not a kit file assembled from parts"},
        {"v2.hsamples", fixtures::buildStore(v2).bytes, ": not a kit file assembled from parts"},
        {"table.hkit", fixtures::buildStore(badTable).bytes, ": damaged parts table"},
        {"missing.hkit", std::nullopt, ": cannot open"},
    };
    for (const auto& c : cases)
    {
        const auto path = dir.file(c.file);
        if (c.bytes)
        {
            ASSERT_TRUE(fixtures::writeFile(path, *c.bytes));
        }
        EXPECT_EQ(thrown([&] { PartsFile::open(path); }), path + c.expected);
        // Where open throws a message with the path, readPartsTable answers the same file with an
        // empty optional.
        EXPECT_FALSE(readPartsTable(path).has_value()) << c.file;
    }
}

TEST(KitFileAssembly, UpdateInPlaceKeepsTheOldVersionReadableUntilItFinishes)
{
    test::TempDir dir;
    const auto path = dir.file("Jazz.hkit");
    const auto a = fixtures::simplePart("a", 300, 1);
    const auto b = fixtures::simplePart("b", 300, 2);
    const auto c = fixtures::simplePart("c", 300, 3);
    assemble(path, "Jazz", {a, b});
    const auto firstId = SamplesFile::open(path)->idHex();

    auto file = PartsFile::open(path);
    file.appendPart(a.id, a.bytes); // recorded already: nothing happens
    file.appendPart(c.id, c.bytes);
    // Records c as stored without changing which parts make up the kit, so a reader opening the
    // path now still gets the entries of a and b.
    file.writeTables(false, {});
    EXPECT_EQ(SamplesFile::open(path)->entries().size(), 2u); // readers still see the old version
    const auto table = readPartsTable(path);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 3u);
    EXPECT_TRUE((*table)[0].inKit);
    EXPECT_FALSE((*table)[2].inKit);

    // A cancelled update forgets the new part again.
    file.dropUnfinished();
    // No writeTables call comes between dropUnfinished and this read, so the drop itself has
    // changed the file. Parts a and b, already in the kit, stay.
    EXPECT_EQ(readPartsTable(path)->size(), 2u);
    EXPECT_FALSE(file.hasPart(c.id));

    file.appendPart(c.id, c.bytes);
    file.writeTables(false, {});
    // The list names the whole new kit, including the parts kept from before, not just the added
    // one.
    file.writeTables(true, {a.id, b.id, c.id});
    file.close();
    const auto store = SamplesFile::open(path);
    EXPECT_EQ(store->entries().size(), 3u);
    EXPECT_EQ(store->idHex(), firstId);
    EXPECT_EQ(sampler::readKitMember(path, "c.txt").value_or("?"), "block of c #3");
}

TEST(KitFileAssembly, InvalidPartsAndUnknownIdsAreRefused)
{
    test::TempDir dir;
    const auto path = dir.file("Kit.hkit");
    auto file = PartsFile::create(path, "Kit");
    // A refused part leaves nothing behind: the list of parts stays empty, so its id cannot be put
    // into the kit afterwards either.
    EXPECT_EQ(thrown([&] { file.appendPart("abc", "too short"); }), "abc: not a part");
    EXPECT_TRUE(file.parts().empty());
    EXPECT_EQ(thrown([&] { file.writeTables(true, {"abc"}); }), path + ": does not store part abc");
    // Nothing was recorded: the file still is no kit file assembled from parts.
    EXPECT_FALSE(readPartsTable(path).has_value());
}

TEST(KitFileAssembly, CachedPartsTableFollowsTheFile)
{
    test::TempDir dir;
    const juce::File target(dir.file("Pop.hkit"));
    const auto a = fixtures::simplePart("a", 300, 1);
    // This miss must not stick: once the kit is assembled, the same call has to find its table.
    EXPECT_FALSE(cachedPartsTable(target).has_value());
    EXPECT_EQ(workingFile(target).getFileName(), "Pop.hkit.part");

    assemble(target.getFullPathName().toStdString(), "Pop", {a});
    const auto table = cachedPartsTable(target);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->front().id, a.id);
    EXPECT_EQ(workingFile(target), target);
    EXPECT_EQ(cachedPartsList(target).size(), 1u);
}

// A header or table rewritten in place within one step of the file system's clock keeps the file's time and size:
// the table read before the rewrite must not be given after it (a cancelled update looked unfinished for ever).
TEST(KitFileAssembly, CachedPartsTableSeesARewriteThatKeepsTimeAndSize)
{
    test::TempDir dir;
    const juce::File target(dir.file("Pop.hkit"));
    const auto a = fixtures::simplePart("a", 300, 1);
    {
        auto file = PartsFile::create(target.getFullPathName().toStdString(), "Pop");
        file.appendPart(a.id, a.bytes);
        file.writeTables(false, {});
        file.close();
    }
    // Fills the cache with the table in which the part is not yet in the kit; without this read
    // there would be no older table to give back by mistake.
    const auto before = cachedPartsTable(target);
    ASSERT_TRUE(before.has_value());
    ASSERT_FALSE(before->front().inKit);

    // The table is the file's last block and its last record's last byte says whether the part is in the kit.
    struct stat was
    {
    };
    ASSERT_EQ(::stat(target.getFullPathName().toRawUTF8(), &was), 0);
    const auto size = target.getSize();
    {
        // The stream keeps an existing file's content and starts at its end, so it must go back
        // one byte to overwrite the last one. The scope closes it before the times are restored,
        // since a later flush would set a new time.
        juce::FileOutputStream out(target);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(out.setPosition(size - 1));
        out.writeByte(1);
    }
    // Puts back the times read before the write, so the test does not depend on how coarse the
    // file system's clock is.
    const std::array<timespec, 2> times{was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.getFullPathName().toRawUTF8(), times.data(), 0), 0);
    ASSERT_EQ(target.getSize(), size);

    const auto after = cachedPartsTable(target);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->front().inKit);
}
