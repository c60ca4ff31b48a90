#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace halvek::drums::promo
{
// One news campaign of the feed. A value.
struct Campaign
{
    juce::String id, badge, title, subtitle, cta, url, menuText, menuUrl;
    bool dot = false;
    juce::StringArray products;
    juce::uint32 from = 0xff0d0d0f, to = 0xffb8333b, accent = 0xffe2a93b;
    std::optional<juce::Time> start, end;
    int priority = 0;
};

// The feed text of a response: the JSON between "HALVEK_NEWS_BEGIN" and "HALVEK_NEWS_END" (from the first "{"
// to the last "}"), or the whole trimmed text when it has no markers; none unless it is a feed of version 1
// with a "campaigns" array.
std::optional<juce::String> extractFeed(const juce::String& response);
// The feed of a response stream: at most 1 MiB of strict UTF-8 text, then extractFeed. Stops reading early when
// stop answers true.
std::optional<juce::String> readFeedResponse(juce::InputStream& response, const std::function<bool()>& stop);
// The feed kept in a cache file: zlib-compressed, or plain text when it does not inflate; none for a missing
// file, one larger than 1 MiB or inflating beyond it, and text that is no strict UTF-8 or no feed.
std::optional<juce::String> readFeedCache(const juce::File& cache);
// The campaigns of a feed that have an id and either a title with an https link or a menu text with an https
// menu link, in feed order.
std::vector<Campaign> parseCampaigns(const juce::String& feed);
// The best campaign for the product at that time that the predicate accepts: dated campaigns before open ones,
// then the higher priority, the later start, the smaller id.
std::optional<Campaign> selectCampaign(const std::vector<Campaign>& campaigns, const juce::String& product,
                                       juce::Time now, const std::function<bool(const Campaign&)>& accept);
// Whether the client may fetch from the address: https, or http to this machine's loopback host.
bool isFetchableFeed(const juce::URL& feed);

// The product's news feed: the "Promotions" thread fills the campaign list from the cache file at once, then
// fetches the feed every interval, keeps the campaigns of a valid feed and writes the feed to the cache
// (zlib-compressed). An address it may not fetch from is never contacted.
// Thread contract: menu() on any thread (the list is guarded by a mutex); onChange runs on the message thread
// and never once the destructor has begun.
class Client : private juce::Thread
{
public:
    struct Config
    {
        juce::URL feed;
        juce::File cache; // none: no cache
        juce::RelativeTime interval = juce::RelativeTime::hours(6.0);
    };

    static constexpr int connectTimeoutMs = 5000;
    static constexpr int stopTimeoutMs = 8000;

    explicit Client(Config config);
    // Wakes the thread and joins it.
    ~Client() override;

    // The best campaign for the product at that time that has a menu entry; a copy.
    std::optional<Campaign> menu(const juce::String& product, juce::Time now) const;
    // Set before the first change arrives; runs after every replacement of the list.
    std::function<void()> onChange;

    const Config& config() const { return settings; }

private:
    void run() override;
    void take(const juce::String& feed);
    std::optional<juce::String> fetch();

    const Config settings;
    mutable std::mutex mutex;
    std::vector<Campaign> campaigns;
    std::mutex streamLock; // guards openStream only
    juce::WebInputStream* openStream = nullptr;
    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};
} // namespace halvek::drums::promo
