#include "sampler/BlockDecoder.h"
#include "sampler/DiskStreamer.h"
#include "sampler/SampleData.h"
#include "sampler/SampleReader.h"
#include "sampler/SincTable.h"
#include "sampler/StoredAudio.h"
#include "sampler/WavReader.h"

#include "support/TempDir.h"
#include "tools/StoreWriter.h"
#include "tools/WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace halvek;
using namespace halvek::sampler;

namespace
{
struct Store
{
    test::TempDir dir;
    std::shared_ptr<const SamplesFile> file;

    explicit Store(const std::vector<fixtures::EntrySpec>& specs)
    {
        fixtures::StoreImage image;
        for (const auto& s : specs)
            image.entries.push_back(fixtures::encodeEntry(s));
        const auto path = dir.file("Kit.hsamples");
        if (! fixtures::writeFile(path, fixtures::buildStore(image).bytes))
            throw std::runtime_error("cannot write " + path);
        file = SamplesFile::open(path);
    }
};

fixtures::EntrySpec entrySpec(const char* name, int codec, int channels, int frames, int blockFrames)
{
    fixtures::EntrySpec s;
    s.name = name;
    s.codec = codec;
    s.bitsPerSample = 16;
    s.blockFrames = blockFrames;
    s.samples = fixtures::testTone(channels, frames, 16, 0.9);
    return s;
}

// A loaded packed sample whose head holds its first headFrames frames.
SampleData packedSample(const std::shared_ptr<const SamplesFile>& store, const char* name, int headFrames)
{
    SampleData s;
    s.entry = store->find(name);
    s.store = store;
    s.name = name;
    s.sampleRate = s.entry->sampleRate;
    s.frames = s.entry->frames;
    s.channelCount = s.entry->channels;
    s.bitsPerSample = s.entry->bitsPerSample;
    std::vector<std::vector<float>> whole(static_cast<std::size_t>(s.channelCount),
                                          std::vector<float>(static_cast<std::size_t>(s.frames)));
    BlockDecoder decoder;
    std::vector<float> a(static_cast<std::size_t>(s.entry->blockFrames)), b(a.size());
    float* outputs[] = {a.data(), b.data()};
    for (int block = 0; block < s.entry->blockCount(); ++block)
    {
        if (! decoder.decodeBlock(*store, *s.entry, block, outputs))
            throw std::runtime_error("fixture block does not decode");
        const auto at = static_cast<std::size_t>(block) * a.size();
        const auto n = static_cast<std::size_t>(s.entry->framesInBlock(block));
        for (std::size_t c = 0; c < whole.size(); ++c)
            std::copy(outputs[c], outputs[c] + n, whole[c].begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (const auto& c : whole)
        s.channels.emplace_back(c.data(), headFrames, StoredAudio::float32);
    return s;
}

// Reads the whole sample through a streaming reader and through one reading
// the decoded sample in memory; both must agree frame for frame.
void expectStreamedEqualsDecoded(DiskStreamer& streamer, const SampleData& sample, int ringChannels, double ratio,
                                 int expectedPackedBlocks)
{
    const int32_t index = streamer.claimSlot();
    const int32_t head = sample.channels.front().frames;
    ASSERT_TRUE(streamer.openFor(index, sample, ringChannels, head));
    auto& slot = streamer.slot(index);
    auto decoded = decodeToFloat(sample, sample.frames);
    while (static_cast<int>(decoded.size()) < ringChannels)
        decoded.push_back(decoded.front());
    const auto* table = ratio == 1.0 ? nullptr : SincTable::pick(2, ratio);
    auto streamedSource = ReadableSample::of(sample);
    streamedSource.channels = ringChannels;
    if (ringChannels > static_cast<int>(sample.channels.size()))
        streamedSource.readHead = [](const void* owner, int32_t, int32_t first, int32_t count, float* d)
        { static_cast<const SampleData*>(owner)->channels[0].readFrames(first, count, d); };
    SampleReader streamed(streamedSource, table, ratio, 0.0, &streamer, &slot);
    SampleReader inMemory(ReadableSample::ofFloats(decoded), table, ratio, 0.0);
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, 512, 16)));
    while (streamed.position() < sample.frames)
    {
        std::vector<float> a0(512), a1(512), b0(512), b1(512);
        float* a[] = {a0.data(), a1.data()};
        float* b[] = {b0.data(), b1.data()};
        ASSERT_EQ(streamed.read(a, 512, scratch.data(), static_cast<int32_t>(scratch.size())),
                  inMemory.read(b, 512, scratch.data(), static_cast<int32_t>(scratch.size())));
        ASSERT_EQ(a0, b0) << streamed.position();
        if (ringChannels == 2)
        {
            ASSERT_EQ(a1, b1) << streamed.position();
        }
    }
    EXPECT_EQ(streamer.underruns(), 0);
    EXPECT_EQ(slot.failed.load(), 0);
    EXPECT_EQ(streamer.packedBlocksDecoded(), expectedPackedBlocks);
    streamer.close(index);
}

void expectStreamedEqualsDecoded(const SampleData& sample, int ringChannels, double ratio, int expectedPackedBlocks)
{
    DiskStreamer streamer(2, true);
    expectStreamedEqualsDecoded(streamer, sample, ringChannels, ratio, expectedPackedBlocks);
}
} // namespace

TEST(PackedStreamingConcurrency, FlacAndRawEntriesStreamBehindTheirHeads)
{
    Store store({entrySpec("flac.stereo", 1, 2, 20000, 1024), entrySpec("raw.stereo", 0, 2, 9000, 4096),
                 entrySpec("flac.mono", 1, 1, 7000, 512), entrySpec("flac.odd", 1, 2, 40000, 3000),
                 entrySpec("raw.odd", 0, 2, 40000, 3000)});
    // Heads that end inside a block: the first streamed block starts part way.
    expectStreamedEqualsDecoded(packedSample(store.file, "flac.stereo", 1500), 2, 1.0, 19);
    expectStreamedEqualsDecoded(packedSample(store.file, "flac.stereo", 1500), 2, 1.37, 19);
    expectStreamedEqualsDecoded(packedSample(store.file, "raw.stereo", 100), 2, 1.0, 3);
    // A mono entry fills both ring channels alike.
    expectStreamedEqualsDecoded(packedSample(store.file, "flac.mono", 512), 2, 1.0, 13);
    // Blocks that do not divide the ring: some of them wrap around its end, more than once.
    expectStreamedEqualsDecoded(packedSample(store.file, "flac.odd", 1000), 2, 1.0, 14);
    expectStreamedEqualsDecoded(packedSample(store.file, "raw.odd", 1000), 2, 1.37, 14);
    // A stereo entry that feeds one ring channel.
    expectStreamedEqualsDecoded(packedSample(store.file, "flac.odd", 1000), 1, 1.0, 14);
}

TEST(PackedStreamingConcurrency, BlocksLargerThanTheChunkFailTheSlot)
{
    Store store({entrySpec("big", 0, 1, 20000, 8192)});
    const auto sample = packedSample(store.file, "big", 100);
    DiskStreamer streamer(1, true);
    const int32_t index = streamer.claimSlot();
    ASSERT_TRUE(streamer.openFor(index, sample, 1, 100));
    std::vector<float> out(200, 5.0f);
    streamer.readRing(streamer.slot(index), 0, 100, 200, out.data());
    EXPECT_EQ(streamer.slot(index).failed.load(), 1);
    EXPECT_EQ(out, std::vector<float>(200, 0.0f));
    EXPECT_EQ(streamer.underruns(), 1);
}

TEST(PackedStreamingConcurrency, WavSamplesStreamFromTheirDataChunk)
{
    test::TempDir dir;
    const auto tone = fixtures::testTone(2, 30000, 24, 0.8);
    const auto path = dir.file("take.wav");
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::makeWav(tone, 48000, 24)));
    const auto wav = readWav(path);
    ASSERT_TRUE(wav);
    SampleData sample;
    sample.name = path;
    sample.sampleRate = 48000;
    sample.frames = 30000;
    sample.dataOffset = wav->dataOffset;
    sample.channelCount = 2;
    sample.bitsPerSample = 24;
    for (const auto& c : wav->samples)
        sample.channels.emplace_back(c.data(), 2000, StoredAudio::packed24);
    // The head is kept at 24-bit precision scaled to its peak, the streamed rest
    // at the file's own precision; compare each part with what it was made from.
    DiskStreamer streamer(1, true);
    const int32_t index = streamer.claimSlot();
    ASSERT_TRUE(streamer.openFor(index, sample, 2, 2000));
    SampleReader reader(ReadableSample::of(sample), nullptr, 1.0, 0.0, &streamer, &streamer.slot(index));
    std::vector<float> l(30000), r(30000);
    float* out[] = {l.data(), r.data()};
    float scratch[4];
    for (int done = 0; done < 30000; done += 500)
    {
        float* o[] = {out[0] + done, out[1] + done};
        ASSERT_EQ(reader.read(o, 500, scratch, 4), 500);
    }
    for (std::size_t i = 0; i < 30000; ++i)
    {
        ASSERT_NEAR(l[i], wav->samples[0][i], i < 2000 ? 1e-6f : 0.0f) << i;
        ASSERT_NEAR(r[i], wav->samples[1][i], i < 2000 ? 1e-6f : 0.0f) << i;
    }
    EXPECT_EQ(streamer.underruns(), 0);
}

TEST(PackedStreamingConcurrency, RenderAtRatioDecodesTheWholeSample)
{
    Store store({entrySpec("s", 1, 2, 6000, 1024)});
    const auto sample = packedSample(store.file, "s", 100);
    const auto decoded = decodeToFloat(sample, sample.frames);
    const auto* table = SincTable::pick(2, 1.5);
    EXPECT_EQ(renderAtRatio(sample, 1.5, table), renderAtRatio(decoded, 1.5, table));
    EXPECT_EQ(renderAtRatio(sample, 1.0, nullptr), decoded);
}

// A take streamed again is copied from the blocks the streamer kept, the same frames as decoding it again; what no
// longer fits is decoded again, and a channel not kept yet decodes its block once more.
TEST(PackedStreamingConcurrency, TakesStreamedAgainComeFromTheKeptBlocks)
{
    // 19 blocks of two channels fit in the streamer's places; blocks of 64 frames enough for more channels than
    // it keeps do not.
    constexpr int manyBlocks = DiskStreamer::cachedChannelBlocks / 2 + 80;
    Store store({entrySpec("kept", 1, 2, 20000, 1024), entrySpec("many", 1, 2, 64 * manyBlocks, 64),
                 entrySpec("mono", 0, 1, 7000, 512)});
    const auto kept = packedSample(store.file, "kept", 1500);
    const auto many = packedSample(store.file, "many", 100);
    const auto mono = packedSample(store.file, "mono", 512);
    struct Step
    {
        const SampleData* sample;
        int ringChannels;
        double ratio;
        int decodedSoFar; // blocks the streamer has decoded after the step
    };
    const Step steps[] = {
        {&kept, 1, 1.0, 19},                        // channel 0 only
        {&kept, 2, 1.0, 38},                        // channel 1 was not kept: every block decodes again
        {&kept, 2, 1.37, 38},                       // both kept now, at another ratio too
        {&mono, 2, 1.0, 38 + 13},                   // one channel of a raw entry feeds both ring channels
        {&mono, 1, 1.0, 38 + 13},                   // and one
        {&many, 2, 1.0, 51 + manyBlocks - 1},       // more than the places hold: the oldest go first,
        {&many, 2, 1.0, 51 + 2 * (manyBlocks - 1)}, // so a second pass through it finds none of its blocks
    };
    DiskStreamer streamer(2, true);
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.sample->name + ", " + std::to_string(step.ringChannels) + " channels");
        expectStreamedEqualsDecoded(streamer, *step.sample, step.ringChannels, step.ratio, step.decodedSoFar);
    }
}

// Kept blocks keep their store open only while something else uses it too: a store given up by its kit is closed,
// and a new store in its place never plays the old one's blocks.
TEST(PackedStreamingConcurrency, KeptBlocksLetGoOfAStoreTheKitGaveUp)
{
    DiskStreamer streamer(1, true);
    std::weak_ptr<const SamplesFile> first;
    {
        Store store({entrySpec("take", 1, 1, 9000, 1024)});
        first = store.file;
        expectStreamedEqualsDecoded(streamer, packedSample(store.file, "take", 1024), 1, 1.0, 8);
    }
    // The streamer lets go of it while it waits for work.
    for (int i = 0; i < 2000 && ! first.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(first.expired());

    auto other = entrySpec("take", 1, 1, 9000, 1024);
    other.samples = fixtures::testTone(1, 9000, 16, 0.3);
    Store again({other});
    expectStreamedEqualsDecoded(streamer, packedSample(again.file, "take", 1024), 1, 1.0, 16);
}

// A stream reads ahead of its reader by the ring, counted from the reader's place in the head: a voice that is
// still far from the end of a long head, or ends there, has nothing of its rest decoded, while a slot opened beside
// it streams; when the reader comes near its head's end, its rest streams with the ring's lead.
TEST(PackedStreamingConcurrency, AStreamReadsNothingWhileItsReaderIsFarInsideItsHead)
{
    constexpr int longHead = 3 * StreamSlot::ringFrames;
    Store store({entrySpec("long", 1, 1, longHead + 8000, 1024), entrySpec("short", 1, 1, 20000, 1024)});
    const auto longTake = packedSample(store.file, "long", longHead);
    const auto shortTake = packedSample(store.file, "short", 1024);
    DiskStreamer streamer(2, false);
    const int32_t far = streamer.claimSlot(), near = streamer.claimSlot();
    ASSERT_TRUE(streamer.openFor(far, longTake, 1, longHead));
    ASSERT_TRUE(streamer.openFor(near, shortTake, 1, 1024));
    SampleReader reader(ReadableSample::of(longTake), nullptr, 1.0, 0.0, &streamer, &streamer.slot(far));
    std::vector<float> out(512);
    float* outs[] = {out.data()};
    float scratch[4];
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(reader.read(outs, 512, scratch, 4), 512);

    // The short take's slot fills one block a pass, the long one's served in each of those passes.
    const auto waitUntil = [](const std::function<bool()>& done)
    {
        for (int i = 0; i < 20000 && ! done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    const auto& nearSlot = streamer.slot(near);
    ASSERT_TRUE(waitUntil([&] { return nearSlot.filled.load() >= StreamSlot::ringFrames; }));
    EXPECT_EQ(streamer.packedBlocksDecoded(), (StreamSlot::ringFrames - 1024) / 1024);
    EXPECT_EQ(streamer.slot(far).filled.load(), longHead);

    // Near the head's end the rest streams, a ring ahead of the reader, and plays without an underrun.
    const int before = streamer.packedBlocksDecoded();
    while (reader.position() < longHead - StreamSlot::ringFrames + 2048)
        ASSERT_EQ(reader.read(outs, 512, scratch, 4), 512);
    const auto& farSlot = streamer.slot(far);
    ASSERT_TRUE(waitUntil([&] { return farSlot.filled.load() > longHead; }));
    EXPECT_GT(streamer.packedBlocksDecoded(), before);
    EXPECT_LE(farSlot.filled.load(), static_cast<int32_t>(reader.position()) + StreamSlot::ringFrames);
    EXPECT_EQ(streamer.underruns(), 0);
    streamer.close(far);
    streamer.close(near);
}
