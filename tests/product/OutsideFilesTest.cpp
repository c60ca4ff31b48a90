// Files from outside that every product processor reads: the news cache at start and impulse responses that
// arrive embedded in a session.
#include "product/TavuProcessor.h"

#include "mixer/InsertChains.h"
#include "tools/AiffWriter.h"
#include "tools/DemoKitWriter.h"
#include "tools/FlacWriter.h"
#include "tools/OggWriter.h"
#include "tools/WavWriter.h"

#include "product/ProductFixture.h"

#include <algorithm>
#include <thread>

namespace halvek::test
{
namespace
{
class OutsideFiles : public ProductFixture
{
protected:
    // A session of another processor whose master chain holds an impulse-response reverb with these bytes.
    juce::MemoryBlock sessionWithImpulse(const std::string& id, const std::string& bytes, const juce::String& name)
    {
        TavuProcessor source;
        drums::AssetStore store;
        store.assets[id] = {name, juce::MemoryBlock(bytes.data(), bytes.size())};
        source.pluginState().inserts.set(
            juce::String(R"({"master": [{"uid": 1, "type": "ir_reverb", "assets": {"ir": ")") + id + "\"}}]}");
        juce::MemoryBlock session;
        source.getStateInformation(session);
        return withEmbeddedAssets(session, drums::writeEmbeddedAssets(store, {id}));
    }

    // The session with this "embeddedAssets" text put in as another program wrote it: a processor of ours refuses
    // damaged assets before it saves them.
    static juce::MemoryBlock withEmbeddedAssets(const juce::MemoryBlock& session, const juce::String& assets)
    {
        auto tree = juce::ValueTree::readFromData(session.getData(), session.getSize());
        tree.getOrCreateChildWithName("GLOBAL", nullptr).setProperty("embeddedAssets", assets, nullptr);
        juce::MemoryBlock out;
        juce::MemoryOutputStream stream(out, false);
        tree.writeToStream(stream);
        return out;
    }

    // A session of the older form playing the kit, whose legacy "inserts" field holds an impulse-response reverb on
    // the master with these bytes, embedded under their content id.
    juce::MemoryBlock olderSessionWithImpulse(const std::string& kitFile, const juce::String& name,
                                              const std::string& bytes, std::string& id)
    {
        // Without a kit of its own the source never moves the field into its mix, so it saves the older form.
        TavuProcessor source;
        drums::AssetStore store;
        id = store.add(name, juce::MemoryBlock(bytes.data(), bytes.size()));
        EXPECT_FALSE(id.empty()) << name;
        auto& state = source.pluginState();
        state.kitName.set("Tavu Demo");
        state.kitPath.set(juce::String(kitFile));
        state.inserts.set(juce::String(R"({"master": [{"uid": 1, "type": "ir_reverb", "assets": {"ir": ")") + id +
                          "\"}}]}");
        juce::MemoryBlock session;
        source.getStateInformation(session);
        return withEmbeddedAssets(session, drums::writeEmbeddedAssets(store, {id}));
    }
};

// Ticks until the processor's kit is ready with every take in.
bool settled(TavuProcessor& processor)
{
    return processor.waitUntilReady(60.0) &&
           tickUntil(processor,
                     [&] { return processor.kitSession().isKitReady() && ! processor.kitSession().isKitLoading(); });
}

// A mono impulse response of one spike `delay` frames in, at 48 kHz.
std::string spikeAt(int delay)
{
    std::vector<std::int32_t> frames((std::size_t)delay + 64, 0);
    frames[(std::size_t)delay] = 30000;
    return fixtures::buildWav(
        {"RIFF",
         "WAVE",
         {},
         {fixtures::fmtChunk(1, 1, 48000, 16), {"data", fixtures::interleaveInts({frames}, 16), {}}}});
}

// The first frame of the main output above -60 dBFS after a kick at frame 0, or -1 when none comes within the
// frames played.
int onsetOfAKick(TavuProcessor& processor, int frames)
{
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 80; ++block) // earlier hits and tails die away
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
    }
    for (int start = 0; start < frames; start += 256)
    {
        midi.clear();
        if (start == 0)
            midi.addEvent(juce::MidiMessage::noteOn(10, 36, (juce::uint8)120), 0);
        buffer.clear();
        processor.processBlock(buffer, midi);
        for (int i = 0; i < 256; ++i)
            if (std::abs(buffer.getSample(0, i)) > 1e-3f || std::abs(buffer.getSample(1, i)) > 1e-3f)
                return start + i;
    }
    return -1;
}

std::string ogg(int channels, int frames, int serial)
{
    return fixtures::makeOggVorbis(fixtures::decayingTone(channels, frames, 48000), 48000, serial, "tavu-tests");
}

// The news cache is read by every processor at start, whether or not a feed is set. An overlong form, which the
// framework's check lets through, made the framework's strings copy past their end.
TEST_F(OutsideFiles, TheNewsCacheCountsOnlyAsStrictUtf8)
{
    const std::string feed =
        R"(HALVEK_NEWS_BEGIN BEFORE{"version": 1, "campaigns": [{"id": "spring", "menu": )"
        R"({"text": "New kits", "url": "https://halvek.example/kits"}, "products": ["tavu-drums"]}]})";
    const auto now = juce::Time::getCurrentTime();
    const auto cache = juce::File(juce::String((dir.path() / "cache" / "news.dat").string()));
    ASSERT_TRUE(cache.getParentDirectory().createDirectory());
    struct Case
    {
        const char* what;
        std::string before;
        bool shown;
    };
    const Case cases[] = {
        {"text before the feed", "news:", true},
        {"an overlong '/' before the feed", "\xF0\x80\x80\xAF", false},
        {"a surrogate before the feed", "\xED\xA0\x80", false},
    };
    for (const auto& c : cases)
    {
        auto text = feed;
        text.replace(text.find("BEFORE"), 6, c.before);
        ASSERT_TRUE(cache.replaceWithData(text.data(), text.size()));
        TavuProcessor processor;
        const auto end = juce::Time::getMillisecondCounterHiRes() + (c.shown ? 10000.0 : 400.0);
        while (! processor.newsFeed()->menu("tavu-drums", now) && juce::Time::getMillisecondCounterHiRes() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(processor.newsFeed()->menu("tavu-drums", now).has_value(), c.shown) << c.what;
    }
}

std::string flacClaiming758934Hz()
{
    auto flac = fixtures::makeFlac(fixtures::decayingTone(1, 16, 48000.0), 48000.0);
    fixtures::setFlacSampleRate(flac, 758934);
    fixtures::setFlacTotalFrames(flac, flac.size() / 11 * 65535);
    return flac;
}

std::string wavClaimingALoopChunkOf1point9GB()
{
    fixtures::WavImage image;
    image.chunks = {fixtures::fmtChunk(1, 2, 48000, 16), {"smpl", std::string(60, '\0'), 0x71000000u}};
    return fixtures::buildWav(image);
}

// Impulse responses arrive embedded in a session. A damaged one was taken as it came: the insert showed its name, the
// reverb played nothing, nobody was told and every state saved it again. (A chained Ogg Vorbis stream whose second
// link has fewer channels was even copied with the first link's count, and the processor crashed.)
TEST_F(OutsideFiles, ADamagedImpulseResponseInASessionIsRefusedWithANoticeAndNotSavedAgain)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool plays;
    };
    const Case cases[] = {
        {"links-alike.ogg", ogg(2, 300, 1) + ogg(2, 300, 2), true},
        {"spike.wav", spikeAt(10), true},
        {"stereo-then-mono.ogg", ogg(2, 300, 3) + ogg(1, 300, 4), false},
        {"claiming-758934-hz.flac", flacClaiming758934Hz(), false},
        {"4609-channels.aiff", fixtures::buildAiff({.channels = 4609, .frames = 0x7fffffff, .soundChunk = false}),
         false},
        {"loop-chunk-of-1.9-GB.wav", wavClaimingALoopChunkOf1point9GB(), false},
        {"cut-in-the-headers.ogg", ogg(2, 300, 5).substr(0, 28 + 30 + 60), false},
        {"no-audio.wav", std::string("RIFF\x04\0\0\0WAVE", 12), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string id = "ir-" + std::to_string(&c - cases);
        const auto session = sessionWithImpulse(id, c.bytes, c.name);
        TavuProcessor restored;
        restored.prepareToPlay(44100.0, 256);
        restored.setStateInformation(session.getData(), (int)session.getSize());
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 8; ++block)
            restored.processBlock(buffer, midi);

        EXPECT_EQ(restored.assetStore().assets.count(id), c.plays ? 1u : 0u);
        if (c.plays)
        {
            const auto asset = restored.assetStore().decoded(id, 44100.0);
            ASSERT_NE(asset, nullptr);
            EXPECT_FALSE(asset->channels.empty() || asset->channels[0].empty());
        }
        const auto notices = restored.messageCenter().pendingNotices();
        const bool told = std::any_of(notices.begin(), notices.end(),
                                      [&](const Notice& n) { return n.text.contains(juce::String("\"") + c.name); });
        EXPECT_EQ(told, ! c.plays) << "a refused response is named in a notice";

        // Saved again, the state carries a response that plays and drops one that does not.
        juce::MemoryBlock saved;
        restored.getStateInformation(saved);
        TavuProcessor again;
        again.setStateInformation(saved.getData(), (int)saved.getSize());
        EXPECT_EQ(again.pluginState().embeddedAssets.get().contains(id), c.plays);
        restored.releaseResources();
    }
}

// A host's preset browser restores session after session into one instance. Every second one of the older form
// lost its impulse response: the store never took it, the reverb played dry and the next saved state dropped it.
TEST_F(OutsideFiles, OlderSessionsRestoredInTurnEachPlayTheirOwnImpulseResponse)
{
    const auto kit = fixtures::writeDemoKit(dir.path().string(), fixtures::smallKitOptions());
    const int delays[] = {2000, 6000, 10000, 14000};
    std::vector<juce::MemoryBlock> sessions;
    std::vector<std::string> ids(std::size(delays));
    for (std::size_t i = 0; i < std::size(delays); ++i)
        sessions.push_back(
            olderSessionWithImpulse(kit.description, "spike" + juce::String(i) + ".wav", spikeAt(delays[i]), ids[i]));

    // The dry kick's onset: the reverb is fully wet, so each session's kick starts its spike's delay later.
    TavuProcessor restored;
    restored.prepareToPlay(48000.0, 256);
    restored.kitSession().loadKit(juce::String(kit.description));
    ASSERT_TRUE(settled(restored));
    const int dry = onsetOfAKick(restored, 4096);
    ASSERT_GE(dry, 0);

    for (std::size_t i = 0; i < sessions.size(); ++i)
    {
        SCOPED_TRACE("session " + std::to_string(i + 1));
        restored.setStateInformation(sessions[i].getData(), (int)sessions[i].getSize());
        ASSERT_TRUE(settled(restored));
        EXPECT_EQ(restored.assetStore().assets.count(ids[i]), 1u);
        EXPECT_EQ(restored.kitSurface().assetName("master", 0, "ir"), "spike" + juce::String(i) + ".wav");
        const int onset = onsetOfAKick(restored, delays[i] + 8192);
        EXPECT_NEAR(onset, dry + delays[i], 64) << "the wet signal follows this session's response";

        // The state saved next carries the bytes again.
        juce::MemoryBlock saved;
        restored.getStateInformation(saved);
        TavuProcessor again;
        again.setStateInformation(saved.getData(), (int)saved.getSize());
        EXPECT_EQ(again.assetStore().assets.count(ids[i]), 1u);
    }
    restored.releaseResources();
}
} // namespace
} // namespace halvek::test
