/*
 * Checks the two texts that carry inserts: the chains keyed by channel, and the audio files that
 * inserts refer to by content id. Chains leave through chainToJson and come back through
 * chainFromJson, which also upgrades old parameter values. Audio enters an AssetStore through add,
 * travels as counted base64 text from writeEmbeddedAssets to readEmbeddedAssets, and becomes
 * samples in decoded. The last test collects the asset keys that a plugin state refers to, across
 * its fields and slots.
 */
#include "mixer/InsertChains.h"
#include "fx/Catalogue.h"
#include "state/PluginState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace halvek::drums
{
namespace
{

TEST(InsertChains, WriteThenReadGivesTheSameChains)
{
    InsertChains chains;
    Insert comp;
    // This uid needs more than 32 bits (the limit there is 4294967295), so a writer or reader that
    // narrows it fails the comparison below.
    comp.uid = 1234567890123LL;
    comp.type = "bus_comp";
    comp.version = fx::findModule("bus_comp")->version;
    // 1.1 has no exact binary form. The equality after the round trip therefore needs enough
    // digits in the text to give back the very same float.
    comp.params = {{"threshold", 1.1f}, {"ratio", 3.0f}};
    Insert verb;
    verb.uid = 7;
    verb.type = "reverb";
    verb.bypass = true;
    verb.version = fx::findModule("reverb")->version;
    verb.assets = {{"ir", "hall.wav#1"}};
    chains["master"] = {comp, verb};
    // An empty chain is an entry of its own and must come back as one, not vanish.
    chains["bus:kick"] = {};
    const auto text = chainToJson(chains);
    EXPECT_FALSE(text.containsChar('\n'));
    // The channels are written in sorted order: "bus:kick" comes first although "master" was added
    // before it.
    EXPECT_TRUE(text.startsWith(R"({"bus:kick": [], "master": [{"uid": 1234567890123, "type": "bus_comp", )"
                                R"("bypass": false, "version": )"))
        << text;
    EXPECT_EQ(chainFromJson(text), chains);
    EXPECT_EQ(chainToJson({}), "{}");
}

TEST(InsertChains, ReaderToleratesAndUpgrades)
{
    // Empty text, roots that are not objects and broken JSON all read as no chains.
    for (const char* nothing : {"", "{}", "[]", "3", "{bad"})
        EXPECT_TRUE(chainFromJson(nothing).empty()) << nothing;

    // "bus:kick" holds an object where an array belongs, so the channel is dropped. The four
    // elements of "master" are a number, an insert without a version, an unknown type whose params
    // are an array, and an insert with a null version.
    const auto chains = chainFromJson(R"({"bus:kick":{"type":"tape"},"master":[3,{"type":"bus_comp",)"
                                      R"("params":{"ratio":1}},{"type":"no_such_module","version":1,"params":[1]},)"
                                      R"({"type":"bus_comp","version":null,"params":{"ratio":2}}],"return:room":[]})");
    EXPECT_EQ(chains.count("bus:kick"), 0u);
    ASSERT_EQ(chains.count("return:room"), 1u);
    EXPECT_TRUE(chains.at("return:room").empty());
    const auto& master = chains.at("master");
    ASSERT_EQ(master.size(), 4u);
    // An element that is no object becomes a default insert instead of being skipped, so the ones
    // after it keep their positions.
    EXPECT_EQ(master[0], Insert{});
    // No version: written by version 1, upgraded with the module's own step (ratio positions were renumbered).
    EXPECT_EQ(master[1].uid, 0);
    EXPECT_EQ(master[1].version, fx::findModule("bus_comp")->version);
    EXPECT_EQ(master[1].params.at("ratio"), 3.0f);
    // There are no upgrade steps for a type outside the catalogue, so its stored version stays.
    // Its params are not an object and read as empty.
    EXPECT_EQ(master[2].version, 1);
    EXPECT_TRUE(master[2].params.empty());
    // A null version counts as version 1 too: ratio 2 becomes 5, just as ratio 1 became 3 above.
    EXPECT_EQ(master[3].params.at("ratio"), 5.0f);
}

TEST(InsertChains, AssetDataCountIsCheckedBeforeDecoding)
{
    // The length is passed because the bytes contain a zero, which would end a plain C string
    // after "RIFF".
    juce::MemoryBlock bytes("RIFF\0\1\2\3", 8);
    const auto good = bytes.toBase64Encoding();
    struct Case
    {
        juce::String text;
        bool ok;
    };
    // The text is a byte count, a dot and the characters. Eight bytes are 64 bits, so they take 11
    // characters of 6 bits; a count of 9 would need 12 and a count of 7 only 10, so both are
    // refused. Signs, a missing count, a missing dot and a count too large for 64 bits are refused
    // as well.
    for (const auto& c : std::vector<Case>{{good, true},
                                           {"0.", true},
                                           {"9" + good.fromFirstOccurrenceOf(".", true, false), false},
                                           {"7" + good.fromFirstOccurrenceOf(".", true, false), false},
                                           {"67108865.AAAA", false},
                                           {"99999999999999999999.AAAA", false},
                                           {"-8.AAAAAAAAAAA", false},
                                           {"+8" + good.fromFirstOccurrenceOf(".", true, false), false},
                                           {good.fromFirstOccurrenceOf(".", true, false), false},
                                           {"8", false},
                                           {"", false}})
    {
        juce::MemoryBlock out;
        EXPECT_EQ(decodeAssetData(c.text, out), c.ok) << c.text.substring(0, 30);
        if (c.ok && c.text == good)
        {
            EXPECT_EQ(out, bytes);
        }
    }
}

// Audio file bytes written by the framework's own writer for the format.
juce::MemoryBlock audioFile(juce::AudioFormat& format, int frames)
{
    juce::MemoryBlock block;
    {
        // The writer takes over the stream only when it is created, which is why the failure
        // branch below deletes it by hand.
        auto* stream = new juce::MemoryOutputStream(block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream, 48000.0, 1, 16, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        juce::AudioBuffer<float> tone(1, frames);
        for (int i = 0; i < frames; ++i)
            tone.setSample(0, i, 0.5f * std::sin(0.05f * (float)i));
        writer->writeFromAudioSampleBuffer(tone, 0, frames);
    }
    // The block is read only after the scope above has ended: destroying the writer completes the
    // header and flushes the stream into it.
    return block;
}

TEST(InsertChains, EmbeddedAssetsMergeWithoutReplacing)
{
    juce::WavAudioFormat wav;
    // The different lengths make the blocks differ, so comparing bytes shows which one was kept.
    const auto oldBytes = audioFile(wav, 100), newBytes = audioFile(wav, 200), bBytes = audioFile(wav, 300);
    AssetStore store;
    store.assets["a"] = {"Old", oldBytes};
    AssetStore other;
    other.assets["a"] = {"New", newBytes};
    other.assets["b"] = {"B", bBytes};
    other.assets["c"] = {"C", audioFile(wav, 50)};
    other.assets["damaged"] = {"damaged.wav", juce::MemoryBlock("RIFF\x04\0\0\0WAVE", 12)};
    // The keys leave out "c", which the store has, and name "z", which it lacks.
    const auto text = writeEmbeddedAssets(other, {"a", "b", "z", "damaged"});
    EXPECT_EQ(text.indexOf("\"c\""), -1);
    EXPECT_EQ(readEmbeddedAssets(store, text), std::vector<juce::String>{"damaged.wav"})
        << "bytes that hold no audio are refused and named";
    // A count that does not fit its data and an entry that is no object are passed over without
    // being named, unlike "damaged.wav" above.
    EXPECT_TRUE(readEmbeddedAssets(store, R"({"d":{"name":"D","data":"999999999.A"},"e":3})").empty());
    ASSERT_EQ(store.assets.size(), 2u);
    EXPECT_EQ(store.assets.at("a").name, "Old");
    EXPECT_EQ(store.assets.at("b").data, bBytes);
    const auto decoded = store.decoded("b", 48000.0);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->channels.size(), 1u);
    // The rate asked for is the file's own, so the 300 frames written come back as 300.
    EXPECT_EQ(decoded->channels[0].size(), 300u);
    EXPECT_EQ(writeEmbeddedAssets(store, {}), "{}");
}

TEST(InsertChains, AssetIdsAreContentHashesWithTheLength)
{
    EXPECT_EQ(assetId("abc", 3), "e16801510db89efd-3");
    EXPECT_EQ(assetId("", 0), "14650fb0739d0383-0") << "no bytes keep the starting value, zero-padded";
    const auto id = assetId("abd", 3);
    // 16 hex digits, a dash and the one-digit length make 18 characters.
    ASSERT_EQ(id.size(), 18u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_NE(id, assetId("abc", 3));
}

TEST(InsertChains, AddingAssetsStoresAudioOnceUnderItsFirstName)
{
    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    const auto wav = audioFile(wavFormat, 480);
    const auto aiff = audioFile(aiffFormat, 480);
    ASSERT_GT(wav.getSize(), 0u);
    ASSERT_GT(aiff.getSize(), 0u);

    AssetStore store;
    const auto id = store.add("Hall.wav", wav);
    EXPECT_EQ(id, assetId(wav.getData(), wav.getSize()));
    EXPECT_EQ(store.add("Copy of Hall.wav", wav), id) << "the same content gets the same id";
    EXPECT_EQ(store.nameOf(id), "Hall.wav") << "a copy under another name keeps the first name";
    // The same tone in another container has other bytes, so it gets its own id and a second
    // entry.
    const auto aiffId = store.add("Room.aiff", aiff);
    EXPECT_FALSE(aiffId.empty());
    EXPECT_EQ(store.nameOf(aiffId), "Room.aiff");
    EXPECT_EQ(store.assets.size(), 2u);

    // A FLAC impulse response travels in the embedded assets and decodes from them.
    juce::FlacAudioFormat flacFormat;
    const auto flac = audioFile(flacFormat, 480);
    const auto flacId = store.add("Plate.flac", flac);
    ASSERT_FALSE(flacId.empty());
    AssetStore carried;
    readEmbeddedAssets(carried, writeEmbeddedAssets(store, {flacId}));
    EXPECT_EQ(carried.nameOf(flacId), "Plate.flac");
    const auto decoded = carried.decoded(flacId, 48000.0);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->channels.size(), 1u);
    EXPECT_EQ(decoded->channels[0].size(), 480u);
    // Frame 100 of the tone is 0.5 * sin(0.05 * 100). The tolerance is one step of 16-bit audio.
    EXPECT_NEAR(decoded->channels[0][100], 0.5f * std::sin(5.0f), 1.0f / 32768.0f);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    const juce::String text = "This is a text file, not audio.\n";
    // The bytes decide, not the ".wav" name they are added under. 20 bytes of WAV end right after
    // the first chunk's header, and 30 bytes of FLAC end inside the stream information, which runs
    // to byte 42.
    const Case refused[] = {
        {"text named .wav", juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8())},
        {"no bytes", juce::MemoryBlock()},
        {"a cut header", juce::MemoryBlock(wav.getData(), 20)},
        {"no frames", audioFile(wavFormat, 0)},
        {"a FLAC file cut in its header", juce::MemoryBlock(flac.getData(), 30)},
    };
    for (const auto& c : refused)
        EXPECT_EQ(store.add("Fake.wav", c.bytes), "") << c.what;
    EXPECT_EQ(store.assets.size(), 3u) << "refused bytes store nothing";
    EXPECT_EQ(store.nameOf("0000000000000000-3"), "");
}

TEST(InsertChains, ReferencedAssetsIncludeChainsInTheMix)
{
    PluginState state("TAVU_DRUMS");
    state.inserts.set(R"({"master":[{"type":"reverb","assets":{"ir":"from-inserts"}}]})", {});
    state.mix.set(R"({"Mixed":{"inserts":{"return:room":[{"type":"reverb","assets":{"ir":"mixed"}}]}},)"
                  R"("Natural":{"inserts":{"master":[{"type":"reverb","assets":{"ir":"natural","other":"mixed"}}]}}})",
                  {});
    state.selectSlot(1);
    state.mix.set(R"({"Mixed":{"inserts":{"master":[{"type":"reverb","assets":{"ir":"slot-b"}}]}}})", {});
    // Keys set before the switch to slot 1 still count, so both slots are searched, and so are
    // both halves of the mix. "mixed" is used twice but listed once.
    EXPECT_EQ(referencedAssetKeys(state), (std::set<std::string>{"from-inserts", "mixed", "natural", "slot-b"}));
}

} // namespace
} // namespace halvek::drums
