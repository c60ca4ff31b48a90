// Files from outside that every product processor reads: the news cache at start and impulse responses that
// arrive embedded in a session.
#include "product/TavuProcessor.h"

#include "mixer/InsertChains.h"
#include "tools/FlacWriter.h"
#include "tools/OggWriter.h"

#include "product/ProductFixture.h"

#include <thread>

namespace halvek::test
{
namespace
{
class OutsideFiles : public ProductFixture
{
protected:
    // A session of another processor whose master chain holds an impulse-response reverb with these bytes.
    juce::MemoryBlock sessionWithImpulse(const std::string& id, const std::string& bytes)
    {
        TavuProcessor source;
        drums::AssetStore store;
        store.assets[id] = {"hall.ogg", juce::MemoryBlock(bytes.data(), bytes.size())};
        auto& state = source.pluginState();
        state.inserts.set(juce::String(R"({"master": [{"uid": 1, "type": "ir_reverb", "assets": {"ir": ")") + id +
                          "\"}}]}");
        state.embeddedAssets.set(drums::writeEmbeddedAssets(store, {id}));
        juce::MemoryBlock session;
        source.getStateInformation(session);
        return session;
    }
};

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

// A chained Ogg Vorbis stream whose second link has fewer channels was copied with the first link's channel
// count: the processor that restored such a session crashed.
TEST_F(OutsideFiles, AnImpulseResponseOfMismatchedOggLinksInASessionIsRefused)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool plays;
    };
    const Case cases[] = {
        {"links alike", ogg(2, 300, 1) + ogg(2, 300, 2), true},
        {"stereo, then mono", ogg(2, 300, 3) + ogg(1, 300, 4), false},
    };
    for (const auto& c : cases)
    {
        const std::string id = "ir-" + std::to_string(&c - cases);
        const auto session = sessionWithImpulse(id, c.bytes);
        TavuProcessor restored;
        restored.prepareToPlay(44100.0, 256);
        restored.setStateInformation(session.getData(), (int)session.getSize());
        ASSERT_EQ(restored.assetStore().assets.count(id), 1u) << c.what;
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 8; ++block)
            restored.processBlock(buffer, midi);
        const auto asset = restored.assetStore().decoded(id, 44100.0);
        ASSERT_NE(asset, nullptr) << c.what;
        EXPECT_EQ(! asset->channels.empty() && ! asset->channels[0].empty(), c.plays) << c.what;
        restored.releaseResources();
    }
}
} // namespace
} // namespace halvek::test
