/*
 * Feeds readAnalysis blobs made with BlobWriter, good ones and damaged ones, and expects a map
 * back only when the whole blob parses. The map leads from a piece key to a fingerprint, a pitch
 * and a list of takes with their decay curves. The curve tests cover the path in both directions:
 * encodeDecay turns running sums of power into a level and byte steps at the times from
 * decaySteps, and binCurve turns those into energy per hop. The remaining tests pin the
 * fingerprint hash and send a map through writer and reader.
 */
#include "sampler/PieceFacts.h"

#include "tools/AnalysisBlobWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace halvek::sampler;
using halvek::fixtures::BlobWriter;

TEST(PieceFacts, ReadsWholeBlobsOnly)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> blob;
        bool valid;
        // Compared only when a map comes back, so the 0 in the refused cases has no effect.
        std::size_t entries;
    };
    auto oneEntry = BlobWriter().header(1).entry("kick/Rock", 42, 55.5, 2).bytes;
    auto trailing = oneEntry;
    // One byte after a complete entry makes the blob invalid: the last entry has to end exactly
    // where the blob does.
    trailing.push_back(0);
    auto cut = oneEntry;
    cut.pop_back();
    auto longKey = BlobWriter().header(1).u32(65537).bytes;
    longKey.resize(longKey.size() + 65537, 'k');
    // An entry written field by field up to its first decay curve: key, fingerprint 1, pitch 0,
    // one take of 1 s, then a single zero byte. Below, w adds a level and a step count of 2^24 +
    // 1.
    auto longSteps = BlobWriter().header(1).str("k").u64(1).f64(0).u32(1).f32(1).bytes;
    longSteps.push_back(0);
    BlobWriter w;
    w.bytes = longSteps;
    w.f32(1.0f).u32(16777217);
    // Makes a complete one-take blob in which nothing but the length varies, so a refusal comes
    // from that value. 2700 s is 129.6 million frames at 48 kHz and fits in 32 bits; 1e30 s does
    // not at any usual rate.
    auto takeOfLength = [](float seconds)
    {
        BlobWriter blob;
        blob.header(1).str("k").u64(1).f64(0).u32(1).f32(seconds);
        blob.bytes.push_back(0);
        return blob.decay(1.0f, {}).decay(1.0f, {}).decay(1.0f, {}).bytes;
    };
    auto wrongMagic = oneEntry;
    wrongMagic[0] = 'X';

    const Case cases[] = {
        {"empty", {}, false, 0},
        {"magic only", std::vector<uint8_t>{'H', 'N', 'A', 'T'}, false, 0},
        {"no entry count", std::vector<uint8_t>(oneEntry.begin(), oneEntry.begin() + 8), false, 0},
        {"count 0", BlobWriter().header(0).bytes, true, 0},
        {"version 2", BlobWriter().header(0, 2).bytes, false, 0},
        {"wrong magic", wrongMagic, false, 0},
        {"one entry", oneEntry, true, 1},
        {"trailing byte", trailing, false, 0},
        {"cut short", cut, false, 0},
        {"key too long", longKey, false, 0},
        {"step list too long", w.bytes, false, 0},
        {"take of 45 minutes", takeOfLength(2700.0f), true, 1},
        {"take longer than 32-bit frames hold", takeOfLength(1.0e30f), false, 0},
        {"negative take length", takeOfLength(-1.0f), false, 0},
        {"take length not a number", takeOfLength(std::nanf("")), false, 0},
        {"more entries counted than present", BlobWriter().header(2).entry("a/b", 1, 0, 1).bytes, false, 0},
    };
    for (const Case& c : cases)
    {
        const auto map = readAnalysis(c.blob);
        // Zero entries give an empty map, not a missing one, so presence and size are checked
        // separately.
        EXPECT_EQ(map.has_value(), c.valid) << c.what;
        if (map)
        {
            EXPECT_EQ(map->size(), c.entries) << c.what;
        }
    }

    const auto map = readAnalysis(oneEntry);
    ASSERT_TRUE(map);
    const auto& facts = map->at("kick/Rock");
    EXPECT_EQ(facts.fingerprint, 42u);
    EXPECT_EQ(facts.pitch, 55.5);
    ASSERT_EQ(facts.takes.size(), 2u);
    EXPECT_EQ(facts.takes[1].length, 1.5f);
    EXPECT_FALSE(facts.takes[0].hasBand);
    EXPECT_TRUE(facts.takes[1].hasBand);
    EXPECT_EQ(facts.takes[0].low.steps, (std::vector<uint8_t>{0, 2, 4}));
    EXPECT_EQ(facts.takes[0].high.level, 0.5f);
    EXPECT_TRUE(facts.takes[0].band.steps.empty());
}

TEST(PieceFacts, LaterEntryWithTheSameKeyWins)
{
    // Three entries are counted but two keys remain. The later "snare/A" replaces the earlier one
    // as a whole: its takes number 2, not 1 + 2.
    const auto blob = BlobWriter()
                          .header(3)
                          .entry("snare/A", 1, 200.0, 1)
                          .entry("tom/B", 2, 90.0, 0)
                          .entry("snare/A", 3, 210.0, 2)
                          .bytes;
    const auto map = readAnalysis(blob);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("snare/A").fingerprint, 3u);
    EXPECT_EQ(map->at("snare/A").takes.size(), 2u);
}

TEST(PieceFacts, HugeCountsFailWithoutAllocating)
{
    // A count of four billion takes, with no bytes behind it, is a short read.
    const auto blob = BlobWriter().header(0xFFFFFFFFu).str("k/v").u64(0).f64(0).u32(0xFFFFFFFFu).bytes;
    EXPECT_FALSE(readAnalysis(blob));
}

TEST(PieceFacts, KeysAndDecayTimes)
{
    EXPECT_EQ(pieceKey("kick_a", "Rock"), "kick_a/Rock");
    EXPECT_EQ(pieceKey("kick_a", "-"), "kick_a/-");

    const double two[] = {0.01, 0.018, 0.0325, 0.0585, 0.1054, 0.1898, 0.342, 0.6162, 1.1101, 2.0};
    // Ten times in a geometric row from 10 ms to the take's length. For 2 s the factor is
    // 200^(1/9), about 1.80: 0.01, 0.018, 0.0325 and so on. The tolerance covers the table's
    // rounding to four decimals.
    const auto t = decaySteps(2.0);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(t[i], two[i], 5e-5) << i;
    // A 5 ms take ends before the usual first time of 10 ms, so its times are ten equal parts of
    // the length, 0.5 ms apart.
    const auto s = decaySteps(0.005);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(s[i], 0.0005 * double(i + 1), 1e-12) << i;
}

TEST(PieceFacts, DecayCurvesDecodeStepsAsHalfDecibels)
{
    const auto times = decaySteps(1.0);
    BandDecay d;
    d.level = 1.0f;
    d.steps.assign(11, 20); // every step 10 dB below level
    const auto bins = binCurve(d, times, 480, 48000.0, 50);
    // A step is half a decibel of power, so 20 steps give 10^(-20/20) = 0.1 of the level. A bin
    // holds energy rather than mean power, hence the factor of 480 samples per hop.
    for (const double b : bins)
        EXPECT_NEAR(b, 0.1 * 480, 1e-9);

    d.level = 0.0f;
    for (const double b : binCurve(d, times, 480, 48000.0, 50))
        EXPECT_EQ(b, 0.0);

    // A missing step or 255 is silence.
    BandDecay gap;
    gap.level = 2.0f;
    gap.steps = {0, 255};
    // Four hops of 48 samples cover 4 ms, all before the first time at 10 ms. There steps[0] = 0
    // applies and the bin is the full level times the hop, 96.
    const auto g = binCurve(gap, times, 48, 48000.0, 4);
    EXPECT_NEAR(g[0], 2.0 * 48, 1e-9); // before t0: the early peak
    // With steps[0] alone, all ten later points are missing. The first 100 ms bin is silent too,
    // although it begins before the 10 ms point.
    BandDecay shortSteps{1.0f, {0}};
    for (const double b : binCurve(shortSteps, times, 4800, 48000.0, 5))
        EXPECT_EQ(b, 0.0);
}

TEST(PieceFacts, EncodedDecayRoundTripsAnExponentialFall)
{
    // Power falling 60 dB per second from 1.0.
    const double rate = 48000.0;
    const std::size_t n = 48000;
    // Running sums with a leading 0: the energy of samples a up to b is running[b] - running[a],
    // which is why n samples need n + 1 entries.
    std::vector<double> running(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        running[i + 1] = running[i] + std::pow(10.0, -6.0 * double(i) / rate);
    const auto times = decaySteps(1.0);
    const auto d = encodeDecay(running, times, rate);
    ASSERT_EQ(d.steps.size(), 11u);
    // The early peak is the loudest 2 ms: the first one.
    EXPECT_NEAR(d.level, (1.0 - std::pow(10.0, -6.0 * 0.002)) / (6.0 * std::log(10.0) * 0.002), 1e-3);
    // Eleven steps: the first belongs to the early peak, which sets the level and so lies 0 dB
    // below it, and the other ten to the times in order.
    EXPECT_EQ(d.steps[0], 0);
    const double k = 6.0 * std::log(10.0);
    for (std::size_t i = 0; i < 10; ++i)
    {
        // Mean power over 0.75 t_i .. 1.25 t_i, in half-decibel steps below level.
        const double a = 0.75 * times[i], b = std::min(1.25 * times[i], 1.0); // the take ends at 1 s
        // The integral of exp(-k t) over the window, divided by its width. For the last time, 1 s,
        // the window is 0.75 to 1 s and the mean about 8.87e-6; against a level of about 0.986
        // that is 50.5 dB down, so a step near 101. The tolerance of one step is half a decibel.
        const double mean = (std::exp(-k * a) - std::exp(-k * b)) / (k * (b - a));
        EXPECT_NEAR(d.steps[i + 1], -20.0 * std::log10(mean / d.level), 1.0) << i;
    }
    // Decoding gives a falling curve per hop.
    const auto bins = binCurve(d, times, 480, rate, 100);
    for (std::size_t i = 1; i < bins.size(); ++i)
        EXPECT_LE(bins[i], bins[i - 1]) << i;
    // Bin 50 is judged at its centre, 50.5 hops or 0.505 s, where the fall has reached -30.3 dB.
    // Dividing by 480 turns its energy back into mean power.
    EXPECT_NEAR(10.0 * std::log10(bins[50] / 480.0), -60.0 * 50.5 * 480 / rate, 3.0);

    // Silence encodes as no power, and a take shorter than the early-peak
    // window reads nothing outside its energy.
    const auto silent = encodeDecay(std::vector<double>(100, 0.0), times, rate);
    EXPECT_EQ(silent.level, 0.0f);
    EXPECT_EQ(silent.steps, std::vector<uint8_t>(11, 255));
    // Three sums are two samples, while 2 ms at 48 kHz is 96, so the window has to be cut to what
    // exists. The empty list below lacks even the leading 0.
    const auto tiny = encodeDecay({0.0, 1.0, 2.0}, decaySteps(0.00005), rate);
    EXPECT_GT(tiny.level, 0.0f);
    EXPECT_EQ(encodeDecay({}, times, rate).level, 0.0f);
}

TEST(PieceFacts, FingerprintFollowsEveryInputByte)
{
    const auto make =
        [](const std::string& bus, bool stereo, float layerPitch, uint64_t robins, const std::string& file)
    {
        FactsFingerprint f;
        f.pieceType(0);
        f.stem(bus, stereo, false);
        f.layer(robins, layerPitch);
        f.robin(0.0f);
        f.file(file);
        f.file("");
        return f.value();
    };
    // The comparisons below change one argument at a time against this base, so a field left out
    // of the hash shows up as an equal value.
    const auto base = make("kick", true, 0.0f, 1, "a.wav");
    EXPECT_EQ(base, make("kick", true, 0.0f, 1, "a.wav"));
    EXPECT_NE(base, make("room", true, 0.0f, 1, "a.wav"));
    EXPECT_NE(base, make("kick", false, 0.0f, 1, "a.wav"));
    EXPECT_NE(base, make("kick", true, 0.5f, 1, "a.wav"));
    EXPECT_NE(base, make("kick", true, 0.0f, 2, "a.wav"));
    EXPECT_NE(base, make("kick", true, 0.0f, 1, "b.wav"));
    // The separator keeps "ab" + "" apart from "a" + "b".
    FactsFingerprint x, y;
    x.file("ab");
    x.file("");
    y.file("a");
    y.file("b");
    EXPECT_NE(x.value(), y.value());
    // FNV-1a of one byte from the seed.
    FactsFingerprint one;
    one.robin(0.0f);
    // A float enters as its four bytes, all zero for 0.0f, with no separator after them. XOR with
    // 0 changes nothing, so the result is the seed multiplied four times by the prime, modulo
    // 2^64.
    uint64_t h = FactsFingerprint::seed;
    for (int i = 0; i < 4; ++i)
        h = (h ^ 0u) * FactsFingerprint::prime;
    EXPECT_EQ(one.value(), h);
}

TEST(PieceFacts, WrittenBlobsReadBackEntryForEntry)
{
    FactsMap facts;
    PieceFacts tom;
    // Eight different bytes, so a swapped byte order or a lost half would show.
    tom.fingerprint = 0x0123456789abcdefull;
    tom.pitch = 97.25;
    for (int t = 0; t < 3; ++t)
    {
        TakeFacts take;
        take.length = 0.5f + 0.25f * static_cast<float>(t);
        take.hasBand = t != 1;
        // The curves have 4, 11 and 0 steps: the list length has to be stored with each curve,
        // since it is not fixed at eleven.
        take.low = {0.25f, {0, 3, 9, 255}};
        take.high = {1e-6f, std::vector<uint8_t>(11, static_cast<uint8_t>(t))};
        take.band = {0.0f, {}};
        tom.takes.push_back(take);
    }
    facts["tom1/Studio"] = tom;
    // A piece without takes has to survive as an entry of its own.
    facts["kick/Studio"] = PieceFacts{7, 0.0, {}};

    const auto read = readAnalysis(BlobWriter().facts(facts).bytes);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), facts.size());
    for (const auto& [key, piece] : facts)
    {
        const auto& back = read->at(key);
        EXPECT_EQ(back.fingerprint, piece.fingerprint) << key;
        EXPECT_EQ(back.pitch, piece.pitch) << key;
        ASSERT_EQ(back.takes.size(), piece.takes.size()) << key;
        for (std::size_t t = 0; t < piece.takes.size(); ++t)
        {
            const auto &a = back.takes[t], &b = piece.takes[t];
            EXPECT_EQ(a.length, b.length);
            EXPECT_EQ(a.hasBand, b.hasBand);
            for (const auto band : {&TakeFacts::low, &TakeFacts::high, &TakeFacts::band})
            {
                EXPECT_EQ((a.*band).level, (b.*band).level);
                EXPECT_EQ((a.*band).steps, (b.*band).steps);
            }
        }
    }
    EXPECT_TRUE(readAnalysis(BlobWriter().facts({}).bytes).has_value()) << "an empty map is a valid blob";
}
