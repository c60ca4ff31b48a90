/*
 * Checks that a well-formed sample store opens and that a damaged one is refused with a message
 * naming the path and the fault. Most tests build a store image in memory, damage it before or
 * after it becomes bytes, write it to a temporary folder and open it, often through openError(),
 * which turns the exception into a string to compare. Several limits concern how many frames an
 * entry may claim for its bytes, since the cost of decoding follows the claim and not the file
 * size. Block reads, lookup by name, the header's byte form and concurrent reading are covered
 * too.
 */
#include "sampler/SamplesFile.h"

#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace halvek;
using halvek::sampler::SamplesFile;

namespace
{
// Entry 0 has 250 raw frames in blocks of 100, so blocks of 100, 100 and 50; entry 1 has 200
// frames in blocks of 64, so three full blocks and one of 8, each packed as FLAC. The damage cases
// rely on this order: they alter entry 0 for the raw rules and entry 1 for the FLAC ones.
fixtures::StoreImage twoEntryStore()
{
    fixtures::StoreImage image;
    for (int i = 0; i < 16; ++i)
        image.header.id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    fixtures::EntrySpec raw;
    raw.name = "Kick/raw.wav";
    raw.bitsPerSample = 24;
    raw.blockFrames = 100;
    raw.samples = fixtures::testTone(2, 250, 24);
    image.entries.push_back(fixtures::encodeEntry(raw));

    fixtures::EntrySpec packed;
    packed.name = "Snare/packed.wav";
    packed.codec = 1;
    packed.blockFrames = 64;
    packed.samples = fixtures::testTone(1, 200, 16);
    image.entries.push_back(fixtures::encodeEntry(packed));
    return image;
}

// The message open() throws for the bytes, or "" when it opens.
std::string openError(const std::string& path)
{
    try
    {
        SamplesFile::open(path);
        return {};
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}
} // namespace

TEST(SamplesFile, OpensAndListsEntriesInIndexOrder)
{
    test::TempDir dir;
    const auto path = dir.file("Kit.hsamples");
    auto image = twoEntryStore();
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStore(image).bytes));

    const auto store = SamplesFile::open(path);
    EXPECT_EQ(store->path(), path);
    EXPECT_EQ(store->idHex(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(store->nameBlock(), "names");
    EXPECT_EQ(store->version(), 2u);
    ASSERT_EQ(store->entries().size(), 2u);

    const auto& raw = store->entries()[0];
    EXPECT_EQ(raw.name, "Kick/raw.wav");
    EXPECT_EQ(raw.channels, 2);
    EXPECT_EQ(raw.bitsPerSample, 24);
    EXPECT_EQ(raw.frames, 250);
    EXPECT_EQ(raw.blockCount(), 3);
    EXPECT_EQ(raw.framesInBlock(2), 50);
    EXPECT_EQ(raw.stampA, 0x1111u);
    EXPECT_EQ(raw.stampB, 0x2222u);
    // find() gives the address of the element in entries(), not of a copy, and tells upper from
    // lower case.
    EXPECT_EQ(store->find("Snare/packed.wav"), &store->entries()[1]);
    EXPECT_EQ(store->find("snare/packed.wav"), nullptr);

    // Every block reads back the bytes the writer put there.
    std::vector<std::uint8_t> block;
    for (int e = 0; e < 2; ++e)
    {
        const auto& entry = store->entries()[static_cast<std::size_t>(e)];
        const auto& data = image.entries[static_cast<std::size_t>(e)].data;
        for (int b = 0; b < entry.blockCount(); ++b)
        {
            ASSERT_TRUE(store->readBlock(entry, b, block));
            EXPECT_EQ(std::string(block.begin(), block.end()),
                      data.substr(entry.blockOffsets[static_cast<std::size_t>(b)], block.size()));
        }
        // Block numbers run from 0 to blockCount() - 1; the neighbours on both sides give false,
        // not an exception.
        EXPECT_FALSE(store->readBlock(entry, -1, block));
        EXPECT_FALSE(store->readBlock(entry, entry.blockCount(), block));
    }

    // A read must lie wholly within the file: the last byte can be read, two bytes from there
    // cannot, and a read of nothing succeeds.
    char byte;
    EXPECT_TRUE(store->readAt(store->stamp().size - 1, &byte, 1));
    EXPECT_FALSE(store->readAt(store->stamp().size - 1, &byte, 2));
    EXPECT_TRUE(store->readAt(0, &byte, 0));
}

TEST(SamplesFile, EveryFailureNamesThePathAndTheFault)
{
    using Image = fixtures::StoreImage;
    using Header = fixtures::StoreHeaderFields;
    struct Case
    {
        const char* what;
        std::function<void(Image&)> damage;
        std::string message; // "" opens
        // Works on the finished bytes, after damage() and the writer, so the header still
        // describes the file at its full length.
        std::function<void(std::string&)> cut = nullptr;
    };
    // The function is handed to the writer, not run here. It sees header fields that are already
    // worked out, which is why a case can add to indexSize.
    const auto header = [](std::function<void(Header&)> f) { return [f](Image& image) { image.adjustHeader = f; }; };
    const auto entry = [](std::function<void(fixtures::StoreEntryImage&)> f)
    { return [f](Image& image) { f(image.entries[0]); }; };
    const std::string bad0 = "damaged index entry Kick/raw.wav";
    // Offset plus size must not wrap: ~0 plus the 5 bytes of "names" would give 4 in 64 bits, a
    // place inside the file. The rates 1000 and 768000 are themselves allowed, so the nearest
    // doubles beyond them are refused; NaN needs its own row, being neither below nor above a
    // limit. The smallest mono 16-bit FLAC frame of 64 frames has 12 bytes: 4 of fixed header, 1
    // each for frame number, block size and check sum, 3 for a constant subframe, 2 for the
    // closing check sum. So 10 and 11 fail.
    const Case cases[] = {
        {"wrong magic", header([](Header& h) { h.magic = "HSMQ"; }), "not a .hsamples file"},
        {"under 128 bytes", [](Image&) {}, "not a .hsamples file", [](std::string& b) { b.resize(127); }},
        {"version 0", header([](Header& h) { h.version = 0; }), "unsupported .hsamples version"},
        {"version 3", header([](Header& h) { h.version = 3; }), "unsupported .hsamples version"},
        {"index past the end", header([](Header& h) { h.indexSize += 1000000; }), "truncated"},
        {"name block offset wraps", header([](Header& h) { h.nameBlockOffset = ~0ull; }), "truncated"},
        {"data past the end", [](Image&) {}, "truncated", [](std::string& b) { b.pop_back(); }},
        {"index of 3 bytes", header([](Header& h) { h.indexSize = 3; }), "damaged index"},
        {"count above the index size", [](Image& i) { i.entryCount = 1u << 30; }, "damaged index"},
        {"one entry missing", [](Image& i) { i.entryCount = 3; }, "damaged index"},
        {"block count above the index size", entry([](auto& e) { e.blockCount = 0x7fffffff; }), "damaged index"},
        {"name runs past the index", [](Image& i) { i.entries[1].nameLength = 60000; }, "damaged index"},
        {"codec 2", entry([](auto& e) { e.codec = 2; }), bad0},
        {"no channels", entry([](auto& e) { e.channels = 0; }), bad0},
        {"3 channels", entry([](auto& e) { e.channels = 3; }), bad0},
        {"8 bits", entry([](auto& e) { e.bitsPerSample = 8; }), bad0},
        {"float at 24 bits", entry([](auto& e) { e.isFloat = 1; }), bad0},
        {"block frames 0", entry([](auto& e) { e.blockFrames = 0; }), bad0},
        {"block frames 65536", entry([](auto& e) { e.blockFrames = 65536; }), bad0},
        {"negative frames", entry([](auto& e) { e.frames = -1; }), bad0},
        {"rate below 1000", entry([](auto& e) { e.sampleRate = std::nextafter(1000.0, 0.0); }), bad0},
        {"rate above 768000", entry([](auto& e) { e.sampleRate = std::nextafter(768000.0, 1e9); }), bad0},
        {"rate NaN", entry([](auto& e) { e.sampleRate = std::numeric_limits<double>::quiet_NaN(); }), bad0},
        {"rate exactly 1000", entry([](auto& e) { e.sampleRate = 1000.0; }), ""},
        {"rate exactly 768000", entry([](auto& e) { e.sampleRate = 768000.0; }), ""},
        {"one block too many",
         entry(
             [](auto& e)
             {
                 // The new block starts where the data ends, so its offset is in order; what is
                 // wrong is the count, 4 blocks where 250 frames need 3. The peaks grow along to
                 // keep one per block.
                 e.blockOffsets.push_back(static_cast<std::uint32_t>(e.data.size()));
                 e.blockPeaks.push_back(0);
             }),
         bad0},
        {"decreasing block offsets", entry([](auto& e) { std::swap(e.blockOffsets[1], e.blockOffsets[2]); }), bad0},
        {"last block ends before it starts", entry([](auto& e) { e.dataSize = e.blockOffsets.back() - 1; }), bad0},
        {"entry data one byte past the data section",
         [](Image& i) { i.entries[1].dataOffset = i.entries[0].data.size() + 1; },
         "damaged index entry Snare/packed.wav"},
        {"entry offset wraps", entry([](auto& e) { e.dataOffset = ~0ull; }), bad0},
        {"a raw block one byte short", entry([](auto& e) { e.blockOffsets[1] -= 1; }), bad0},
        {"a raw block one byte long", entry([](auto& e) { e.dataSize = e.data.size() + 1; }), bad0},
        {"a packed block smaller than any FLAC frame",
         [](Image& i) { i.entries[1].blockOffsets[1] = i.entries[1].blockOffsets[0] + 10; },
         "damaged index entry Snare/packed.wav"},
        // Its header writes the block size of 64 frames out in a byte of its own.
        {"a packed block a byte below the smallest FLAC frame",
         [](Image& i) { i.entries[1].blockOffsets[1] = i.entries[1].blockOffsets[0] + 11; },
         "damaged index entry Snare/packed.wav"},
        {"a packed block as large as the smallest FLAC frame",
         [](Image& i) { i.entries[1].blockOffsets[1] = i.entries[1].blockOffsets[0] + 12; }, ""},
    };

    test::TempDir dir;
    const auto path = dir.file("Damaged Kit.hsamples");
    for (const auto& c : cases)
    {
        // Built anew for each row, so no damage carries over to the next.
        auto image = twoEntryStore();
        c.damage(image);
        auto bytes = fixtures::buildStore(image).bytes;
        if (c.cut)
            c.cut(bytes);
        ASSERT_TRUE(fixtures::writeFile(path, bytes));
        EXPECT_EQ(openError(path), c.message.empty() ? "" : path + ": " + c.message) << c.what;
    }

    EXPECT_EQ(openError(dir.file("missing.hsamples")), dir.file("missing.hsamples") + ": cannot open");
    EXPECT_EQ(openError(dir.path().string()), dir.path().string() + ": cannot open");
}

TEST(SamplesFile, AnEntryClaimingMoreFramesThanItsBlocksHoldIsRefused)
{
    // Half a megabyte that claims 16,776,960 frames: data in the first and the last block only.
    fixtures::StoreEntryImage e;
    e.name = "Kick/huge.wav";
    e.codec = 1;
    e.blockFrames = 65535;
    e.frames = 65535 * 256;
    e.data = std::string(512 * 1024, '\x55');
    // Block 0 starts at 0 and all others at 256 KB, so blocks 0 and 255 hold 256 KB each and the
    // 254 between them are empty. On average there are 2048 bytes per block, so a look at the
    // total alone would not find the fault.
    e.blockOffsets.assign(256, 256 * 1024);
    e.blockOffsets[0] = 0;
    e.blockPeaks.assign(256, 0.5f);
    fixtures::StoreImage image;
    image.entries.push_back(e);

    test::TempDir dir;
    const auto path = dir.file("Huge.hsamples");
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStore(image).bytes));
    EXPECT_EQ(openError(path), path + ": damaged index entry Kick/huge.wav");

    // The same claim with 16 bytes in every block opens: it may be that much silence.
    for (std::size_t b = 0; b < e.blockOffsets.size(); ++b)
        image.entries[0].blockOffsets[b] = static_cast<std::uint32_t>(16 * b);
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStore(image).bytes));
    EXPECT_EQ(openError(path), "");
}

// Each of these constant FLAC frames decodes to 65535 frames. One entry of 256 of them is as much sound as the
// format packs into its bytes; entries that all claim those same bytes took seconds each to decode.
TEST(SamplesFile, EntriesClaimNoMoreFramesThanTheDataCanHold)
{
    const auto one = fixtures::constantEntry("Kick/first.wav", 256, 1000);
    const auto dataBytes = one.data.size();
    const auto frameBytes = dataBytes / 256;
    ASSERT_GE(frameBytes, 13u); // header, a 16-bit block size, one constant subframe and the check sum
    // The entry brings no bytes of its own: offset 0 and the size point it at those of the first
    // entry, while its block list still claims another 256 * 65535 = 16,776,960 frames.
    const auto sharing = [&one, dataBytes](const std::string& name)
    {
        auto e = one;
        e.name = name;
        e.data.clear();
        e.dataOffset = 0;
        e.dataSize = dataBytes;
        return e;
    };

    struct Case
    {
        const char* what;
        std::vector<fixtures::StoreEntryImage> entries;
        std::string error; // after the path and ": "; empty when it opens
    };
    auto cut = one; // each block 12 bytes: smaller than any FLAC frame of 65535 frames
    // That makes 3072 bytes for 256 blocks. The entry is refused for its own blocks, so the
    // message is the one for a damaged entry and not the one about the sum.
    cut.data.assign(12 * 256, '\x55');
    for (std::uint32_t b = 0; b < 256; ++b)
        cut.blockOffsets[b] = 12 * b;
    // The number is the size of the sample data, which sharing does not enlarge: it stays
    // dataBytes for two entries and for a hundred.
    const std::string claim =
        " claim more frames than the " + std::to_string(dataBytes) + " bytes of sample data can hold";
    const Case cases[] = {
        {"one entry", {one}, ""},
        {"two entries sharing its bytes",
         {one, sharing("Kick/second.wav")},
         "the entries up to Kick/second.wav" + claim},
        {"a hundred entries sharing its bytes",
         [&]
         {
             // Claims are added up in index order and the first entry to exceed the limit is
             // named, so with 99 sharing entries it is still the second one, Kick/1.wav.
             std::vector<fixtures::StoreEntryImage> all{one};
             for (int i = 1; i < 100; ++i)
                 all.push_back(sharing("Kick/" + std::to_string(i) + ".wav"));
             return all;
         }(),
         "the entries up to Kick/1.wav" + claim},
        {"blocks of 65535 frames in 12 bytes", {cut}, "damaged index entry Kick/first.wav"},
    };
    test::TempDir dir;
    const auto path = dir.file("Shared.hsamples");
    for (const auto& c : cases)
    {
        fixtures::StoreImage image;
        image.entries = c.entries;
        ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStore(image).bytes));
        EXPECT_EQ(openError(path), c.error.empty() ? "" : path + ": " + c.error) << c.what;
    }
}

// A store of constant FLAC frames is valid FLAC at every length, and the preparation of a piece decodes its
// samples whole: 752 KB claiming 2,147,450,880 frames in one entry cost seconds of decoding and 8.6 GB per channel.
TEST(SamplesFile, NoEntryIsLongerThanTheLongestSample)
{
    struct Case
    {
        const char* what;
        std::uint32_t blocks;
        std::int64_t frames;
        bool opens;
    };
    constexpr std::int64_t longest = SamplesFile::maxEntryFrames;
    // If maxEntryFrames changes, the 257 has to follow: that many blocks of 65535 frames suit
    // lengths from 16,776,961 to 16,842,495. Outside that range a row would fail for its block
    // count and say nothing about the length limit.
    const Case cases[] = {
        {"the longest a sample may be", 257, longest, true},
        {"one frame longer", 257, longest + 1, false},
        {"all frames its blocks can hold", 32768, std::int64_t{65535} * 32768, false},
    };
    test::TempDir dir;
    const auto path = dir.file("Long.hsamples");
    for (const auto& c : cases)
    {
        auto e = fixtures::constantEntry("Crash/long.wav", c.blocks, 1000);
        // The largest claim, 65535 * 32768 = 2,147,450,880, is still below the 2,147,483,647 an
        // int32 holds, so the cast changes no row.
        e.frames = static_cast<std::int32_t>(c.frames);
        fixtures::StoreImage image;
        image.entries.push_back(e);
        ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStore(image).bytes));
        EXPECT_EQ(openError(path), c.opens ? "" : path + ": damaged index entry Crash/long.wav") << c.what;
    }
}

TEST(SamplesFile, SmallestStoreOpensAndAnEmptyIndexDoesNot)
{
    // Header, then a 4-byte index holding the count 0; empty name block and data.
    fixtures::StoreImage image;
    image.nameBlock.clear();
    test::TempDir dir;
    const auto path = dir.file("tiny.hsamples");
    const auto built = fixtures::buildStore(image);
    ASSERT_EQ(built.bytes.size(), 132u);
    ASSERT_TRUE(fixtures::writeFile(path, built.bytes));
    EXPECT_TRUE(SamplesFile::open(path)->entries().empty());

    // An index of no bytes lacks even the count, so it is damaged and not merely empty.
    image.adjustHeader = [](fixtures::StoreHeaderFields& h) { h.indexSize = 0; };
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStore(image).bytes));
    EXPECT_EQ(openError(path), path + ": damaged index");
}

TEST(SamplesFile, VersionOneIgnoresTheKitFieldsAndDuplicatesKeepTheLater)
{
    auto image = twoEntryStore();
    image.header.version = 1;
    // Version 1 gives these values no meaning: the store opens all the same, and the fields
    // checked below read back as 0.
    image.header.kitDirectoryOffset = 77;
    image.header.kitDirectorySize = 88;
    image.header.partsTableOffset = 99;
    image.header.partsTableSize = 11;
    // Both entries of that name stay in the list, which makes 2 + 1 + 1 = 4 with the empty one;
    // find() goes to the later, told by its stamp 7.
    image.entries.push_back(image.entries[0]);
    image.entries.back().stampA = 7;
    // A zero-length entry: no blocks, no data.
    fixtures::StoreEntryImage empty;
    empty.name = "empty";
    image.entries.push_back(empty);

    test::TempDir dir;
    const auto path = dir.file("v1.hsamples");
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStore(image).bytes));
    const auto store = SamplesFile::open(path);
    EXPECT_EQ(store->version(), 1u);
    EXPECT_EQ(store->fileHeader().kitDirectoryOffset, 0u);
    EXPECT_EQ(store->fileHeader().kitDirectorySize, 0u);
    EXPECT_EQ(store->fileHeader().partsTableSize, 0u);
    ASSERT_EQ(store->entries().size(), 4u);
    EXPECT_EQ(store->find("Kick/raw.wav")->stampA, 7u);
    EXPECT_EQ(store->find("empty")->blockCount(), 0);
}

TEST(SamplesFile, HeaderRoundTrip)
{
    SamplesFile::Header h;
    h.version = 2;
    h.flags = 5;
    h.id[3] = 9;
    // The parts follow one another without gaps, each offset being the one before plus its size:
    // 128 + 3 = 131, 131 + 4 = 135, 135 + 10 = 145, 145 + 20 = 165.
    h.nameBlockOffset = 128;
    h.nameBlockSize = 3;
    h.indexOffset = 131;
    h.indexSize = 4;
    h.dataOffset = 135;
    h.dataSize = 10;
    h.kitDirectoryOffset = 145;
    h.kitDirectorySize = 20;
    h.partsTableOffset = 165;
    h.partsTableSize = 30;
    const auto bytes = SamplesFile::writeHeader(h);
    ASSERT_EQ(bytes.size(), 128u);
    const auto back = SamplesFile::readHeader(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->flags, 5u);
    EXPECT_EQ(back->id, h.id);
    EXPECT_EQ(back->partsTableSize, 30u);
    EXPECT_EQ(back->dataSize, 10u);
    EXPECT_FALSE(SamplesFile::readHeader(bytes.substr(0, 127)));
}

TEST(SamplesFileConcurrency, ThreadsReadBlocksAtOnce)
{
    fixtures::StoreImage image;
    fixtures::EntrySpec spec;
    spec.name = "long";
    spec.blockFrames = 64;
    spec.samples = fixtures::testTone(2, 64 * 50, 16);
    image.entries.push_back(fixtures::encodeEntry(spec));
    test::TempDir dir;
    const auto path = dir.file("shared.hsamples");
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildStore(image).bytes));
    const auto store = SamplesFile::open(path);
    const auto& entry = store->entries()[0];
    const auto& data = image.entries[0].data;

    // Mismatches are counted in the threads and checked once after the join; several threads may
    // add at the same time, hence the atomic.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                std::vector<std::uint8_t> block;
                for (int round = 0; round < 20; ++round)
                    for (int b = 0; b < entry.blockCount(); ++b)
                    {
                        // 7 and the 50 blocks share no factor, so every round reaches each block
                        // once, while the threads start at different places: in round 0 with b =
                        // 0, threads 0 to 3 read blocks 0, 13, 26 and 39.
                        const int i = (b * 7 + t * 13 + round) % entry.blockCount();
                        if (! store->readBlock(entry, i, block) ||
                            std::string(block.begin(), block.end()) !=
                                data.substr(entry.blockOffsets[static_cast<std::size_t>(i)], block.size()))
                            ++mismatches;
                    }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}
