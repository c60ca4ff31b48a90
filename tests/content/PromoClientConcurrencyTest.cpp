// The news feed: what a response must hold to count, which campaigns are kept and chosen, and the "Promotions"
// thread with its cache and a local feed server.
#include "content/PromoClient.h"

#include "support/FakeStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <thread>

namespace halvek::test
{
namespace
{
using drums::promo::Campaign;

const juce::Time now = juce::Time::fromISO8601("2025-06-01T12:00:00Z");

juce::String campaign(const juce::String& id, int priority, const juce::String& extra = {})
{
    return "{\"id\":\"" + id + "\",\"title\":\"T " + id + "\",\"url\":\"https://example.com/" + id +
           "\",\"menu\":{\"text\":\"Menu " + id +
           "\",\"url\":\"https://example.com/m\",\"dot\":true},\"products\":[\"tavu-drums\"],\"priority\":" +
           juce::String(priority) + extra + "}";
}

juce::String feed(const juce::StringArray& campaigns)
{
    return "{\"version\":1,\"campaigns\":[" + campaigns.joinIntoString(",") + "]}";
}

TEST(PromoFeed, TheFeedIsCutFromBetweenItsMarkersOrTakenWhole)
{
    const auto json = feed({campaign("a", 0)});
    EXPECT_EQ(drums::promo::extractFeed("  " + json + "\n"), json);
    const auto page = "<html><p>news</p><!-- HALVEK_NEWS_BEGIN --><pre>" + json +
                      "</pre><!-- HALVEK_NEWS_END --><script>{x}</script></html>";
    EXPECT_EQ(drums::promo::extractFeed(page), json);
    // Only a feed of version 1 with a campaign list counts.
    EXPECT_FALSE(drums::promo::extractFeed("{\"version\":2,\"campaigns\":[]}"));
    EXPECT_FALSE(drums::promo::extractFeed("{\"version\":1}"));
    EXPECT_FALSE(drums::promo::extractFeed("HALVEK_NEWS_BEGIN no braces HALVEK_NEWS_END"));
    EXPECT_FALSE(drums::promo::extractFeed(juce::String::repeatedString("[", 5000)));
}

TEST(PromoFeed, CampaignsNeedAnIdAndAnHttpsLink)
{
    const auto campaigns = drums::promo::parseCampaigns(feed({
        campaign("kept", 0, ",\"colors\":{\"from\":\"#12ab3F\",\"to\":\"12ab3f\",\"accent\":\"#12ab3\"}"),
        "{\"id\":\"plain-http\",\"title\":\"T\",\"url\":\"http://example.com\",\"products\":[\"tavu-drums\"]}",
        "{\"title\":\"no id\",\"url\":\"https://example.com\"}",
        "{\"id\":\"menu-only\",\"menu\":{\"text\":\"M\",\"url\":\"https://example.com\"}}",
    }));
    ASSERT_EQ(campaigns.size(), 2u);
    EXPECT_EQ(campaigns[0].id, "kept");
    EXPECT_EQ(campaigns[0].from, 0xff12ab3fu);
    EXPECT_EQ(campaigns[0].to, 0xffb8333bu);     // no "#": the default
    EXPECT_EQ(campaigns[0].accent, 0xffe2a93bu); // five digits: the default
    EXPECT_TRUE(campaigns[0].dot);
    EXPECT_EQ(campaigns[1].id, "menu-only");
    EXPECT_TRUE(campaigns[1].products.isEmpty());
}

TEST(PromoFeed, DatedCampaignsComeFirstThenPriorityLaterStartAndSmallerId)
{
    const auto pick = [](const juce::StringArray& list)
    {
        const auto chosen =
            drums::promo::selectCampaign(drums::promo::parseCampaigns(feed(list)), "tavu-drums", now, nullptr);
        return chosen ? chosen->id : juce::String("(none)");
    };
    EXPECT_EQ(pick({campaign("A", 1), campaign("B", 0, ",\"end\":\"2030-01-01T00:00:00Z\"")}), "B");
    EXPECT_EQ(pick({campaign("early", 0, ",\"start\":\"2025-01-01T00:00:00Z\""),
                    campaign("late", 0, ",\"start\":\"2025-05-01T00:00:00Z\"")}),
              "late");
    EXPECT_EQ(pick({campaign("y", 0, ",\"start\":\"2025-05-01T00:00:00Z\""),
                    campaign("x", 0, ",\"start\":\"2025-05-01T00:00:00Z\"")}),
              "x");
    EXPECT_EQ(pick({campaign("future", 5, ",\"start\":\"2026-01-01T00:00:00Z\""),
                    campaign("over", 5, ",\"end\":\"2025-06-01T12:00:00Z\""), campaign("open", 0)}),
              "open");
    EXPECT_EQ(pick({"{\"id\":\"nobody\",\"title\":\"T\",\"url\":\"https://e.com\",\"products\":[]}"}), "(none)");
}

TEST(PromoFeed, OnlyHttpsAndTheLoopbackHostAreFetched)
{
    struct Case
    {
        const char* address;
        bool fetched;
    };
    for (const auto& c : {Case{"https://news.example.com/data/news?product=tavu-drums", true},
                          Case{"http://localhost:8080/data/news", true}, Case{"http://127.0.0.1/news", true},
                          Case{"HTTP://127.0.0.1:9/news", true}, Case{"http://example.com/news", false},
                          Case{"http://127.0.0.2/news", false}, Case{"file:///etc/passwd", false},
                          Case{"ftp://127.0.0.1/news", false}, Case{"", false}})
        EXPECT_EQ(drums::promo::isFetchableFeed(juce::URL(c.address)), c.fetched) << c.address;
}

bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(PromoClientConcurrency, FetchesTheFeedKeepsItAndStartsFromTheCacheNextTime)
{
    juce::MessageManager::getInstance();
    TempDir dir;
    FakeStore server;
    const auto json = feed({campaign("spring", 2)});
    server.serve("/data/news", ("HALVEK_NEWS_BEGIN" + json + "HALVEK_NEWS_END").toStdString());
    const juce::File cache(dir.file("cache/news.dat"));

    {
        drums::promo::Client client({juce::URL(juce::String(server.url("/data/news?product=tavu-drums"))), cache,
                                     juce::RelativeTime::hours(6.0)});
        ASSERT_TRUE(waitFor([&] { return client.menu("tavu-drums", now).has_value(); }));
        EXPECT_EQ(client.menu("tavu-drums", now)->id, "spring");
        EXPECT_FALSE(client.menu("other-product", now));
        ASSERT_TRUE(waitFor([&] { return cache.existsAsFile(); }));
    }
    // The cache holds the feed without its markers, as a zlib stream at the best compression.
    juce::MemoryBlock stored;
    ASSERT_TRUE(cache.loadFileAsData(stored));
    ASSERT_GT(stored.getSize(), 2u);
    EXPECT_EQ((unsigned char)stored[0], 0x78);
    EXPECT_EQ((unsigned char)stored[1], 0xda);
    juce::MemoryInputStream packed(stored, false);
    juce::GZIPDecompressorInputStream unzip(packed);
    EXPECT_EQ(unzip.readEntireStreamAsString(), json);

    // Without an address it may fetch from, the cache alone fills the list and nothing is asked.
    const auto before = server.requestCount("/data/news");
    drums::promo::Client offline({juce::URL("http://example.com/data/news"), cache, juce::RelativeTime::hours(6.0)});
    ASSERT_TRUE(waitFor([&] { return offline.menu("tavu-drums", now).has_value(); }));
    EXPECT_EQ(server.requestCount("/data/news"), before);
}

// A zlib stream of the text at the best compression, as the cache holds it.
juce::MemoryBlock packed(const juce::String& text)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zip(out, 9);
        zip.writeText(text, false, false, nullptr);
    }
    return out.getMemoryBlock();
}

// The feed between its markers, with these bytes before it.
juce::MemoryBlock marked(const std::string& before, const juce::String& json)
{
    const auto text = "HALVEK_NEWS_BEGIN" + before + json.toStdString() + "HALVEK_NEWS_END";
    return juce::MemoryBlock(text.data(), text.size());
}

TEST(PromoClientConcurrency, ACacheIsReadPackedOrPlainAndNeverBeyondOneMebibyte)
{
    juce::MessageManager::getInstance();
    TempDir dir;
    const juce::File cache(dir.file("news.dat"));
    const auto json = feed({campaign("cached", 0)});
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool taken;
    };
    const Case cases[] = {
        {"packed", packed(json), true},
        {"plain", juce::MemoryBlock(json.toRawUTF8(), json.getNumBytesAsUTF8()), true},
        // A few kilobytes on disk that inflate to more than a mebibyte are no feed.
        {"inflates too far", packed(json + juce::String::repeatedString(" ", 1024 * 1024)), false},
        // The framework's check takes overlong forms and surrogates, and its strings, sized by the characters
        // they decode to, then copy their bytes past the end.
        {"an overlong '/' before the feed", marked("\xF0\x80\x80\xAF", json), false},
        {"a surrogate before the feed", marked("\xED\xA0\x80", json), false},
        {"the feed between its markers", marked(" ", json), true},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(cache.replaceWithData(c.bytes.getData(), c.bytes.getSize()));
        // An address it may not fetch from: the list can only come from the cache.
        drums::promo::Client client({juce::URL("http://example.com/news"), cache, juce::RelativeTime::hours(6.0)});
        if (c.taken)
        {
            EXPECT_TRUE(waitFor([&] { return client.menu("tavu-drums", now).has_value(); })) << c.name;
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(client.menu("tavu-drums", now)) << c.name;
        }
    }
}

TEST(PromoClientConcurrency, AResponseBeyondOneMebibyteIsNoFeed)
{
    juce::MessageManager::getInstance();
    TempDir dir;
    FakeStore server;
    server.serve("/news", (feed({campaign("big", 0)}) + juce::String::repeatedString(" ", 1024 * 1024)).toStdString());
    server.serve("/small", feed({campaign("small", 0)}).toStdString());
    const juce::File cache(dir.file("news.dat"));
    {
        drums::promo::Client client(
            {juce::URL(juce::String(server.url("/news"))), cache, juce::RelativeTime::hours(6.0)});
        ASSERT_TRUE(server.waitForRequests("/news", 1));
        // The same client asked for the small feed would take it: the large one is refused for its size alone.
        drums::promo::Client small(
            {juce::URL(juce::String(server.url("/small"))), juce::File(), juce::RelativeTime::hours(6.0)});
        ASSERT_TRUE(waitFor([&] { return small.menu("tavu-drums", now).has_value(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(client.menu("tavu-drums", now));
    }
    EXPECT_FALSE(cache.exists());
}

TEST(PromoClientConcurrency, StoppingCancelsAFetchThatHangsAndJoinsTheThread)
{
    FakeStore server;
    server.serve("/news", feed({campaign("slow", 0)}).toStdString());
    server.holdAfter("/news", 8); // the response stalls after a few bytes
    const auto start = juce::Time::getMillisecondCounterHiRes();
    {
        drums::promo::Client client(
            {juce::URL(juce::String(server.url("/news"))), juce::File(), juce::RelativeTime::hours(6.0)});
        ASSERT_TRUE(server.waitForRequests("/news", 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Well before the stop's 8 s wait: the transfer was cancelled, not waited out.
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 4000.0);
    server.release();
}

TEST(PromoClientConcurrency, WithoutAFeedOrCacheNothingIsWrittenAndTheClientStopsAtOnce)
{
    TempDir dir;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    {
        drums::promo::Client client({juce::URL(), juce::File(), juce::RelativeTime::hours(6.0)});
        EXPECT_FALSE(client.menu("tavu-drums", now));
    }
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 4000.0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
} // namespace
} // namespace halvek::test
