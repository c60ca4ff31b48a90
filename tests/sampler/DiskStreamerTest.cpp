/*
 * Checks streaming of sample data from disk, mostly against the same ramp held in memory. A slot
 * is claimed, opened on a file or a spilled section, filled by the streamer's thread, read through
 * readRing or a SampleReader and closed, after which it returns to the free list. The streamer's
 * second constructor argument decides whether a read waits for missing frames; where it does not,
 * several tests poll the slot's atomics before they read or check.
 */
#include "sampler/DiskStreamer.h"
#include "sampler/SampleReader.h"
#include "sampler/SincTable.h"
#include "sampler/SpillFile.h"

#include "support/RealtimeGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace halvek::sampler;

namespace
{
// Writes raw interleaved sample bytes after a header of offset bytes, as a WAV
// file lays out its data chunk.
void writeFile(const std::string& path, std::size_t offset, const std::vector<uint8_t>& data)
{
    // The header is filler without any WAV fields, so the streamer has to rely on the offset,
    // channel count and sample format given to openWav.
    std::ofstream f(path, std::ios::binary);
    const std::vector<char> header(offset, 'h');
    f.write(header.data(), static_cast<std::streamsize>(header.size()));
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// 16-bit interleaved frames; value(channel, frame) must fit in int16.
std::vector<uint8_t> pcm16(int channels, int frames, int (*value)(int, int))
{
    std::vector<uint8_t> d;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            // The cast to uint16_t gives the two's complement bits, stored low byte first: -2 is
            // 0xFFFE and becomes FE FF.
            const auto v = static_cast<uint16_t>(static_cast<int16_t>(value(c, f)));
            d.push_back(static_cast<uint8_t>(v & 0xFF));
            d.push_back(static_cast<uint8_t>(v >> 8));
        }
    return d;
}

// The modulus keeps values within int16 at any length, and neighbouring frames differ, so a read
// that is off by one frame shows. Channel 1 is negated to reveal swapped channels. Frame 30001
// gives 1 and -1.
int ramp(int c, int f)
{
    return (f % 30000) * (c == 0 ? 1 : -1);
}

// The head the voice keeps in memory: the first frames of the same ramp.
std::vector<std::vector<float>> rampHead(int channels, int frames)
{
    // Dividing by 32768 matches the streamer's 16-bit conversion, which lets the tests compare
    // floats for equality. Several tests pass the full length to get a reference for the whole
    // file. The result must outlive a ReadableSample that is given its address.
    std::vector<std::vector<float>> h(static_cast<std::size_t>(channels),
                                      std::vector<float>(static_cast<std::size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            h[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)] = static_cast<float>(ramp(c, f)) / 32768.0f;
    return h;
}

// Polls for up to ten seconds, so a stuck streamer fails the test instead of hanging it. The
// predicate is not called again once it has returned true; callers that claim a slot inside it
// depend on that, or they would claim a second one.
template <typename Predicate> bool eventually(Predicate p)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (! p())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace

TEST(DiskStreamer, ConvertsEveryStoredSampleForm)
{
    halvek::test::TempDir dir;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> frame;
        int bits;
        bool isFloat;
        float expected;
    };
    float half = 0.5f;
    std::vector<uint8_t> floatBytes(4);
    std::memcpy(floatBytes.data(), &half, 4);
    // Integers are divided by 2^(bits-1), so the minimum gives exactly -1 and the maximum stays
    // just below 1. At 32 bits 0xC0000000 is -2^30, and over 2^31 that is -0.5.
    const Case cases[] = {
        {"16-bit minimum", {0x00, 0x80}, 16, false, -1.0f},
        {"16-bit", {0xFF, 0x7F}, 16, false, 32767.0f / 32768.0f},
        {"24-bit maximum", {0xFF, 0xFF, 0x7F}, 24, false, static_cast<float>(8388607.0 / 8388608.0)},
        {"24-bit negative", {0x00, 0x00, 0x80}, 24, false, -1.0f},
        {"32-bit integer", {0x00, 0x00, 0x00, 0xC0}, 32, false, -0.5f},
        {"32-bit float", floatBytes, 32, true, 0.5f},
    };
    DiskStreamer streamer(2, true);
    for (const Case& c : cases)
    {
        std::vector<uint8_t> data;
        for (int i = 0; i < 100; ++i)
            data.insert(data.end(), c.frame.begin(), c.frame.end());
        const auto path = dir.file(std::string(c.what) + ".wav");
        writeFile(path, 44, data);
        const int32_t index = streamer.claimSlot();
        ASSERT_GE(index, 0);
        // The file has one channel and the slot two, which makes the streamer copy the mono data
        // to both. The sample starts at frame 0 without a head, so the ring supplies all 100
        // frames.
        ASSERT_TRUE(streamer.openWav(index, path, 44, 1, c.bits, c.isFloat, 0, 100, 2, 0));
        auto& slot = streamer.slot(index);
        float left[100], right[100];
        streamer.readRing(slot, 0, 0, 100, left);
        streamer.readRing(slot, 1, 0, 100, right);
        for (int i = 0; i < 100; ++i)
        {
            ASSERT_EQ(left[i], c.expected) << c.what << " " << i;
            ASSERT_EQ(right[i], c.expected) << c.what << " " << i; // mono fills both ring channels
        }
        streamer.close(index);
    }
    EXPECT_EQ(streamer.underruns(), 0);
}

TEST(DiskStreamer, MissingFileStreamsAsFailedAndCountsUnderruns)
{
    halvek::test::TempDir dir;
    DiskStreamer streamer(1, false);
    const int32_t index = streamer.claimSlot();
    // openWav accepts a file that does not exist, because the file is opened later on the
    // streamer's thread; the failure shows in the slot's failed flag.
    ASSERT_TRUE(streamer.openWav(index, dir.file("absent.wav"), 44, 2, 16, false, 64, 50000, 2, 64));
    auto& slot = streamer.slot(index);
    ASSERT_TRUE(eventually([&] { return slot.state.load() == StreamSlot::streaming; }));
    EXPECT_EQ(slot.failed.load(), 1);

    const auto head = rampHead(2, 64);
    SampleReader reader(ReadableSample{50000, 2, 64, &head, ReadableSample::ofFloats(head).readHead}, nullptr, 1.0, 0.0,
                        &streamer, &slot);
    std::vector<float> l(128, 9.0f), r(128, 9.0f);
    float* out[] = {l.data(), r.data()};
    float scratch[8];
    EXPECT_EQ(reader.read(out, 128, scratch, 8), 128);
    EXPECT_EQ(l[63], head[0][63]);
    for (std::size_t i = 64; i < 128; ++i)
        EXPECT_EQ(l[i], 0.0f);
    // The first read crosses from the 64 head frames into missing data and the second lies wholly
    // beyond the head. Each counts one underrun, however many frames it lacks.
    reader.read(out, 128, scratch, 8);
    EXPECT_EQ(streamer.underruns(), 2);
}

// The kit's watch tells the user why streams fail: a file that is gone from one whose bytes are cut short.
TEST(DiskStreamer, CountsFailedStreamsWithTheirCause)
{
    halvek::test::TempDir dir;
    std::vector<uint8_t> few(4 * 100, 0);
    writeFile(dir.file("short.wav"), 44, few); // 100 frames where 50000 are expected
    struct Case
    {
        const char* file;
        int cause;
    };
    // A short file raises no system error, so its cause is 0, while a file that cannot be opened
    // keeps its errno.
    const Case cases[] = {{"absent.wav", ENOENT}, {"short.wav", 0}};
    DiskStreamer streamer(2, false);
    EXPECT_EQ(streamer.failures(), 0);
    int expected = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const int32_t index = streamer.claimSlot();
        ASSERT_GE(index, 0);
        ASSERT_TRUE(streamer.openWav(index, dir.file(c.file), 44, 2, 16, false, 64, 50000, 2, 64));
        auto& slot = streamer.slot(index);
        ASSERT_TRUE(eventually([&] { return slot.failed.load() == 1; }));
        // The counters are read as soon as failed is seen to be 1, so the streamer has to update
        // them before it sets that flag.
        EXPECT_EQ(streamer.failures(), ++expected);
        EXPECT_EQ(streamer.lastFailureError(), c.cause);
        streamer.close(index);
    }
}

TEST(DiskStreamer, RefusesSlotsItCannotStream)
{
    DiskStreamer streamer(1, false);
    const std::string longPath(1024, 'a');
    struct Case
    {
        std::string path;
        int bits, channels;
        bool isFloat;
    };
    // Each case breaks one rule: path length, sample width, channel count, and float samples at a
    // width other than 32 bits.
    for (const Case& c : {Case{longPath, 16, 2, false}, Case{"x.wav", 8, 2, false}, Case{"x.wav", 16, 3, false},
                          Case{"x.wav", 16, 2, true}})
    {
        const int32_t index = streamer.claimSlot();
        // With a single slot, getting index 0 in each pass shows that a refused openWav gives the
        // slot back at once, without a close.
        ASSERT_EQ(index, 0);
        EXPECT_FALSE(streamer.openWav(index, c.path, 44, 2, c.bits, c.isFloat, 0, 100, c.channels, 0));
    }
    // A path of 1023 bytes fits.
    const int32_t index = streamer.claimSlot();
    EXPECT_TRUE(streamer.openWav(index, std::string(1023, 'a'), 44, 2, 16, false, 0, 100, 2, 0));
}

TEST(DiskStreamer, ClosedSlotsComeBackToTheFreeList)
{
    DiskStreamer streamer(3, false);
    EXPECT_EQ(streamer.claimSlot(), 0);
    EXPECT_EQ(streamer.claimSlot(), 1);
    EXPECT_EQ(streamer.claimSlot(), 2);
    EXPECT_EQ(streamer.claimSlot(), -1);
    // Slots 0 and 2 stay claimed, so the one that comes back can only be 1. It may come back some
    // time after close, hence the polling.
    ASSERT_TRUE(streamer.openWav(1, "missing.wav", 44, 1, 16, false, 0, 100, 1, 0));
    streamer.close(1);
    int32_t again = -1;
    ASSERT_TRUE(eventually([&] { return (again = streamer.claimSlot()) >= 0; }));
    EXPECT_EQ(again, 1);
    EXPECT_EQ(streamer.slot(1).state.load(), StreamSlot::idle);
}

TEST(DiskStreamerConcurrency, ReaderGetsTheWholeSampleBehindItsHead)
{
    halvek::test::TempDir dir;
    const int frames = 100000;
    const auto path = dir.file("long.wav");
    writeFile(path, 46, pcm16(2, frames, ramp));
    const auto whole = rampHead(2, frames);
    const int headFrames = 1000;

    struct Case
    {
        double ratio;
        bool waitForDisk;
        bool offline; // switched to offline rendering after it was made
    };
    // The cases cover plain copying, resampling, a streamer that does not wait, and one switched
    // to waiting by offline mode.
    for (const Case c :
         {Case{1.0, true, false}, Case{1.37, true, false}, Case{1.0, false, false}, Case{1.0, false, true}})
    {
        DiskStreamer streamer(4, c.waitForDisk);
        streamer.setOffline(c.offline);
        ASSERT_EQ(streamer.waitsForDisk(), c.waitForDisk || c.offline);
        const int32_t index = streamer.claimSlot();
        ASSERT_TRUE(streamer.openWav(index, path, 46, 2, 16, false, headFrames, frames, 2, headFrames));
        auto& slot = streamer.slot(index);
        // The vectors hold the whole sample, but the reader is told of a head of 1000 frames, so
        // anything after frame 999 has to come from the ring.
        const auto head = ReadableSample{frames, 2, headFrames, &whole, ReadableSample::ofFloats(whole).readHead};
        const auto* table = c.ratio == 1.0 ? nullptr : SincTable::pick(2, c.ratio);
        SampleReader streamed(head, table, c.ratio, 0.0, &streamer, &slot);
        SampleReader inMemory(ReadableSample::ofFloats(whole), table, c.ratio, 0.0);
        std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(2, 512, 32)));
        const auto size = static_cast<int32_t>(scratch.size());
        int blocks = 0;
        while (streamed.position() < frames)
        {
            // When reads do not wait, the test waits in their place until the ring is filled well
            // past the next block, which takes 512 frames at ratio 1. The limit at frames is
            // needed near the end, where no more will be filled.
            if (! streamer.waitsForDisk())
            {
                ASSERT_TRUE(eventually(
                    [&]
                    { return slot.filled.load() >= std::min<int64_t>(frames, int64_t(streamed.position()) + 1500); }));
            }
            std::vector<float> a0(512), a1(512), b0(512), b1(512);
            float* a[] = {a0.data(), a1.data()};
            float* b[] = {b0.data(), b1.data()};
            int32_t n = 0;
            {
                // Waiting for the disk may take a lock, so the counts are checked only when reads
                // do not wait. The in-memory read stays outside the guard.
                halvek::test::RealtimeGuard guard;
                n = streamed.read(a, 512, scratch.data(), size);
                if (! streamer.waitsForDisk())
                {
                    EXPECT_EQ(guard.allocations(), 0u);
                    EXPECT_EQ(guard.locks(), 0u);
                }
            }
            ASSERT_EQ(n, inMemory.read(b, 512, scratch.data(), size));
            ASSERT_EQ(a0, b0) << "block " << blocks;
            ASSERT_EQ(a1, b1) << "block " << blocks;
            ++blocks;
        }
        EXPECT_EQ(streamer.underruns(), 0) << c.ratio;
        // The reader publishes how far it has read; at the end that has to be within 64 frames of
        // the sample's length, or the streamer would hold on to frames already read.
        EXPECT_GE(slot.neededFrom.load(), frames - 64);
        streamer.close(index);
    }
}

// A slot closed and opened again, by the same voice side, is streamed again each time, in full.
TEST(DiskStreamerConcurrency, AReopenedSlotStreamsAgain)
{
    halvek::test::TempDir dir;
    const int frames = 30000;
    const auto path = dir.file("again.wav");
    writeFile(path, 44, pcm16(1, frames, ramp));
    const auto whole = rampHead(1, frames);
    DiskStreamer streamer(2, true);
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(1, 512, 8)));
    for (int round = 0; round < 4; ++round)
    {
        int32_t index = -1;
        ASSERT_TRUE(eventually([&] { return (index = streamer.claimSlot()) >= 0; }));
        ASSERT_TRUE(streamer.openWav(index, path, 44, 1, 16, false, 300, frames, 1, 300));
        SampleReader streamed(ReadableSample{frames, 1, 300, &whole, ReadableSample::ofFloats(whole).readHead}, nullptr,
                              1.0, 0.0, &streamer, &streamer.slot(index));
        std::vector<float> out(512);
        float* o[] = {out.data()};
        for (int first = 0; first < frames; first += 512)
        {
            const int32_t n = streamed.read(o, 512, scratch.data(), static_cast<int32_t>(scratch.size()));
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out[static_cast<std::size_t>(i)], whole[0][static_cast<std::size_t>(first + i)])
                    << "round " << round << ", frame " << first + i;
        }
        streamer.close(index);
        // Waits until the streamer has let go of the slot, so the next round finds it idle again.
        ASSERT_TRUE(eventually([&] { return streamer.slot(index).state.load() == StreamSlot::idle; }));
    }
    EXPECT_EQ(streamer.underruns(), 0);
}

TEST(DiskStreamerConcurrency, ManyReadersStreamWhileTheThreadFills)
{
    halvek::test::TempDir dir;
    const int frames = 60000;
    const int slots = 8;
    std::vector<std::string> paths;
    for (int i = 0; i < slots; ++i)
    {
        paths.push_back(dir.file("s" + std::to_string(i) + ".wav"));
        writeFile(paths.back(), 44, pcm16(1, frames, ramp));
    }
    const auto whole = rampHead(1, frames);
    DiskStreamer streamer(slots, true);
    std::vector<int32_t> indices;
    std::vector<SampleReader> readers;
    const auto* table = SincTable::pick(1, 1.1);
    // Even slots are copied at ratio 1 and odd ones resampled at 1.1, so the readers drift apart
    // and finish at different times.
    for (int i = 0; i < slots; ++i)
    {
        const int32_t index = streamer.claimSlot();
        ASSERT_TRUE(streamer.openWav(index, paths[static_cast<std::size_t>(i)], 44, 1, 16, false, 256, frames, 1, 256));
        indices.push_back(index);
        readers.emplace_back(ReadableSample{frames, 1, 256, &whole, ReadableSample::ofFloats(whole).readHead},
                             i % 2 ? table : nullptr, i % 2 ? 1.1 : 1.0, 0.0, &streamer, &streamer.slot(index));
    }
    std::vector<float> scratch(static_cast<std::size_t>(SampleReader::scratchSize(1, 512, 8)));
    std::vector<float> out(512);
    float* o[] = {out.data()};
    bool running = true;
    // Readers take turns of 512 frames and write to the same output buffer, as the underrun count
    // is checked here, not the values. The loop ends after a pass in which no reader had frames
    // left.
    while (running)
    {
        running = false;
        for (auto& r : readers)
            if (r.position() < frames)
            {
                r.read(o, 512, scratch.data(), static_cast<int32_t>(scratch.size()));
                running = true;
            }
    }
    for (const int32_t i : indices)
        streamer.close(i);
    EXPECT_EQ(streamer.underruns(), 0);
    EXPECT_GE(streamer.busyNanoseconds(), 0);
}

TEST(DiskStreamerConcurrency, VoiceSideSlotCallsNeitherAllocateNorLock)
{
    DiskStreamer streamer(4, false);
    const std::string path = "/nonexistent/take.wav";
    for (int round = 0; round < 3; ++round)
    {
        int32_t index = -1;
        {
            halvek::test::RealtimeGuard guard;
            index = streamer.claimSlot();
            ASSERT_GE(index, 0);
            streamer.openWav(index, path, 44, 2, 24, false, 100, 1000, 2, 100);
            float out[64];
            // Reading straight after the open meets a ring that may still be empty, and must
            // return without waiting.
            streamer.readRing(streamer.slot(index), 0, 100, 64, out);
            streamer.close(index);
            EXPECT_EQ(guard.allocations(), 0u);
            EXPECT_EQ(guard.locks(), 0u);
        }
        ASSERT_TRUE(eventually([&] { return streamer.slot(index).state.load() == StreamSlot::idle; }));
    }
}

TEST(DiskStreamerConcurrency, StreamedReadsNeverReachPastTheRing)
{
    // Blocks far larger than the engine's, at the fastest speed: only what the
    // ring can hold ahead of the reader is made, and nothing waits forever.
    halvek::test::TempDir dir;
    const int frames = 200000;
    const auto path = dir.file("long.wav");
    writeFile(path, 44, pcm16(1, frames, ramp));
    const auto whole = rampHead(1, frames);
    for (const double ratio : {1.0, 16.0})
    {
        DiskStreamer streamer(1, true);
        const int32_t index = streamer.claimSlot();
        ASSERT_TRUE(streamer.openWav(index, path, 44, 1, 16, false, 10, frames, 1, 10));
        const auto* table = ratio == 1.0 ? nullptr : SincTable::pick(1, ratio);
        SampleReader reader(ReadableSample{frames, 1, 10, &whole, ReadableSample::ofFloats(whole).readHead}, table,
                            ratio, 0.0, &streamer, &streamer.slot(index));
        std::vector<float> scratch(100000), out(20000);
        float* o[] = {out.data()};
        // At ratio 16 the request would need 320,000 source frames, more than the whole file. A
        // read that waited for all of them would never end, as the ring frees space only when the
        // reader moves on; so it returns fewer frames than asked.
        const int32_t made = reader.read(o, 20000, scratch.data(), static_cast<int32_t>(scratch.size()));
        EXPECT_GT(made, 0) << ratio;
        EXPECT_LE(double(made) * ratio, StreamSlot::ringFrames) << ratio;
        // At ratio 1 the ramp is not zero at frame 19999, so a zero here shows that the end of the
        // buffer received no sample data.
        EXPECT_EQ(out[19999], 0.0f);
        EXPECT_EQ(streamer.underruns(), 0) << ratio;
        streamer.close(index);
    }
}

TEST(DiskStreamerConcurrency, SpilledFramesStreamFromAFileWithoutAName)
{
    constexpr int frames = 20000, head = 300, sections = 4;
    // Each section has its own range of values, so a read from the wrong section is caught. The
    // largest, 319999, is below 2^24 and therefore exact as a float.
    const auto value = [](int section, int channel, int frame)
    { return static_cast<float>(section * 100000 + frame) * (channel == 0 ? 1.0f : -1.0f); };
    auto file = SpillFile::create();
    ASSERT_NE(file, nullptr);
    // Loading threads append side by side; each section is two channels interleaved.
    std::vector<std::int64_t> offsets(sections, -1);
    std::vector<std::thread> writers;
    for (int t = 0; t < sections; ++t)
        writers.emplace_back(
            [&, t]
            {
                std::vector<float> frames2(2 * frames);
                for (int f = 0; f < frames; ++f)
                    for (int c = 0; c < 2; ++c)
                        frames2[static_cast<std::size_t>(2 * f + c)] = value(t, c, f);
                // append returns the byte offset of the section, which depends on which thread
                // came first. Each thread writes its own element of offsets, so these writes need
                // no lock.
                offsets[static_cast<std::size_t>(t)] = file->append(frames2.data(), frames2.size() * sizeof(float));
            });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(file->size(), std::int64_t{sections} * frames * 2 * 4);
    // Nothing of it is left where a crash would leave it.
    const auto folder = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "halvek-spill";
    // The spill folder lies under XDG_CACHE_HOME, which has to be set for this test. It is empty
    // while the file is still open, as the file has no directory entry.
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    DiskStreamer streamer(sections, true);
    std::vector<int32_t> slots;
    for (int t = 0; t < sections; ++t)
    {
        ASSERT_GE(offsets[static_cast<std::size_t>(t)], 0);
        const int32_t index = streamer.claimSlot();
        ASSERT_GE(index, 0);
        // The slot starts after the head: 300 frames of 2 channels and 4 bytes are 2400 bytes past
        // the start of the section.
        ASSERT_TRUE(
            streamer.openSpilled(index, file, offsets[static_cast<std::size_t>(t)] + head * 2 * 4, 2, head, frames, 2));
        slots.push_back(index);
    }
    // The slots keep the file open once the loader lets go of it.
    file.reset();
    std::vector<float> out(512);
    for (int t = 0; t < sections; ++t)
    {
        auto& slot = streamer.slot(slots[static_cast<std::size_t>(t)]);
        for (int first = head; first < frames; first += 512)
        {
            const int n = std::min(512, frames - first);
            // There is no SampleReader here to report progress, so the test moves neededFrom
            // itself before it reads; the streamer learns from it which frames the ring may drop.
            slot.neededFrom.store(first);
            for (int c = 0; c < 2; ++c)
            {
                streamer.readRing(slot, c, first, n, out.data());
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(out[static_cast<std::size_t>(i)], value(t, c, first + i))
                        << "section " << t << ", channel " << c << ", frame " << first + i;
            }
        }
        streamer.close(slots[static_cast<std::size_t>(t)]);
    }
    EXPECT_EQ(streamer.underruns(), 0);
    EXPECT_EQ(streamer.failures(), 0);
}
