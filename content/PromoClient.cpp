/*
 * Turns a JSON news feed into campaigns and picks the one to show for a product. Network responses
 * and the cache file take the same path: a size-limited read, a strict UTF-8 check, cutting out
 * the marked JSON and a version test; accepted text is then parsed again into campaigns. A
 * low-priority thread publishes the cached feed first, then fetches, publishes and stores at an
 * interval. One mutex guards the campaign list, another the pointer to the open stream, through
 * which the destructor can cancel a transfer that blocks the thread.
 */
#include "content/PromoClient.h"

#include "content/StoreManifest.h"
#include "platform/Files.h"
#include "platform/Utf8.h"

#include <juce_events/juce_events.h>

#include <limits>

namespace halvek::drums::promo
{
namespace
{
constexpr const char* beginMarker = "HALVEK_NEWS_BEGIN";
constexpr const char* endMarker = "HALVEK_NEWS_END";
// A feed is a few kilobytes; anything far larger is not one.
constexpr int maxFeedBytes = 1024 * 1024;

// The UTF-8 text of at most maxFeedBytes read from the stream; none when it holds more or is no strict UTF-8.
// Stops early when stop answers true.
std::optional<juce::String> readFeedText(juce::InputStream& in, const std::function<bool()>& stop)
{
    juce::MemoryBlock data;
    char chunk[16384];
    // A stop ends the loop without an error, so a partial text is returned like a complete one;
    // run() therefore tests the exit flag again before it uses a fetched feed.
    while (! stop())
    {
        const int got = in.read(chunk, (int)sizeof(chunk));
        if (got <= 0)
            break;
        data.append(chunk, (size_t)got);
        // Tested after the append, so the block can exceed the limit by at most one chunk: 1048576
        // bytes pass, and it holds no more than 1064960.
        if (data.getSize() > (size_t)maxFeedBytes)
            return std::nullopt;
    }
    return platform::utf8Text(std::string_view((const char*)data.getData(), data.getSize()));
}

juce::var parseFeedJson(const juce::String& text)
{
    // The guarded reader of the content code: size and nesting depth are checked before the parser runs.
    return content::parseManifestJson(text);
}

bool isFeedObject(const juce::var& document)
{
    // Text that failed to parse arrives as a void value, whose properties read as their defaults,
    // so it is rejected here too. The version must be an integer: "1" or 1.0 does not count.
    const auto version = document.getProperty("version", {});
    return (version.isInt() || version.isInt64()) && (juce::int64)version == 1 &&
           document.getProperty("campaigns", {}).isArray();
}

juce::String textOf(const juce::var& object, const char* key)
{
    const auto value = object.getProperty(key, {});
    return value.isString() ? value.toString() : juce::String();
}

juce::uint32 parseColour(const juce::var& value, juce::uint32 fallback)
{
    // The length of 7 includes the hash. The result is opaque: "#b8333b" becomes 0xffb8333b.
    const auto text = value.toString().trim();
    if (text.length() != 7 || ! text.startsWithChar('#') || ! text.substring(1).containsOnly("0123456789abcdefABCDEF"))
        return fallback;
    return 0xff000000u | (juce::uint32)text.substring(1).getHexValue32();
}

std::optional<juce::Time> parseTime(const juce::var& value)
{
    if (! value.isString() || value.toString().isEmpty())
        return std::nullopt;
    // The parser answers the zero time for text it cannot read, so the epoch itself also counts as
    // no time.
    const auto time = juce::Time::fromISO8601(value.toString());
    if (time.toMilliseconds() == 0)
        return std::nullopt;
    return time;
}

// The later of two starts; a missing start is earlier than any.
bool startsLater(const Campaign& a, const Campaign& b)
{
    if (! a.start)
        return false;
    return ! b.start || *a.start > *b.start;
}

bool beats(const Campaign& candidate, const Campaign& best)
{
    if (candidate.priority != best.priority)
        return candidate.priority > best.priority;
    // Asked in both directions because two false answers mean a tie, equal or both missing starts,
    // which the id then decides. The outcome thus does not depend on the order of the feed.
    if (startsLater(candidate, best) || startsLater(best, candidate))
        return startsLater(candidate, best);
    return candidate.id.toStdString() < best.id.toStdString();
}

bool hasMenuEntry(const Campaign& c)
{
    // Serves twice: parseCampaigns admits a campaign without a linked title by it, and menu()
    // filters with it.
    return c.menuText.isNotEmpty() && c.menuUrl.startsWith("https://");
}
} // namespace

std::optional<juce::String> extractFeed(const juce::String& response)
{
    auto text = response.trim();
    if (text.contains(beginMarker))
    {
        text = text.fromFirstOccurrenceOf(beginMarker, false, false);
        if (text.contains(endMarker))
            text = text.upToFirstOccurrenceOf(endMarker, false, false);
        const int open = text.indexOfChar('{');
        const int close = text.lastIndexOfChar('}');
        // Missing or reversed braces give an empty text, which the feed test below rejects. In
        // "x{a}y" the braces are at 1 and 3, and characters 1 to 3 are kept.
        text = open < 0 || close < open ? juce::String() : text.substring(open, close + 1);
    }
    if (! isFeedObject(parseFeedJson(text)))
        return std::nullopt;
    return text;
}

std::optional<juce::String> readFeedResponse(juce::InputStream& response, const std::function<bool()>& stop)
{
    const auto text = readFeedText(response, stop);
    return text ? extractFeed(*text) : std::nullopt;
}

std::optional<juce::String> readFeedCache(const juce::File& cache)
{
    // This limits the file as stored; readFeedText applies the same limit again to the inflated
    // text, since a small file can inflate to a large one.
    if (cache == juce::File() || ! cache.existsAsFile() || cache.getSize() > maxFeedBytes)
        return std::nullopt;
    juce::MemoryBlock stored;
    if (! cache.loadFileAsData(stored) || stored.getSize() == 0)
        return std::nullopt;
    // A cache that does not inflate is read as it is; one that inflates beyond the limit not at all.
    juce::MemoryInputStream compressed(stored, false);
    juce::GZIPDecompressorInputStream unzip(compressed);
    auto text = readFeedText(unzip, [] { return false; });
    // Data that is not compressed inflates to nothing, which shows as an empty text. No text at
    // all means too large or not UTF-8, and is not tried again as plain.
    if (text && text->isEmpty())
    {
        juce::MemoryInputStream plain(stored, false);
        text = readFeedText(plain, [] { return false; });
    }
    return text ? extractFeed(*text) : std::nullopt;
}

std::vector<Campaign> parseCampaigns(const juce::String& feed)
{
    std::vector<Campaign> result;
    const auto document = parseFeedJson(feed);
    if (! isFeedObject(document))
        return result;
    for (const auto& element : *document.getProperty("campaigns", {}).getArray())
    {
        Campaign c;
        c.id = textOf(element, "id");
        c.title = textOf(element, "title");
        c.url = textOf(element, "url");
        const auto menu = element.getProperty("menu", {});
        c.menuText = textOf(menu, "text");
        c.menuUrl = textOf(menu, "url");
        c.dot = menu.getProperty("dot", {}).isBool() && (bool)menu.getProperty("dot", {});
        const bool linked = (c.title.isNotEmpty() && c.url.startsWith("https://")) || hasMenuEntry(c);
        // An unusable element is skipped and the rest of the feed still counts.
        if (c.id.isEmpty() || ! linked)
            continue;
        c.badge = textOf(element, "badge");
        c.subtitle = textOf(element, "subtitle");
        c.cta = textOf(element, "cta");
        // Without a products array the list stays empty, and selectCampaign then matches the
        // campaign to no product.
        if (const auto* products = element.getProperty("products", {}).getArray())
            for (const auto& product : *products)
                c.products.add(product.toString());
        c.start = parseTime(element.getProperty("start", {}));
        c.end = parseTime(element.getProperty("end", {}));
        const auto priority = element.getProperty("priority", {});
        c.priority = priority.isInt() || priority.isInt64() ? (int)priority : 0;
        const auto colours = element.getProperty("colors", {});
        // The fallbacks are the defaults of the fresh Campaign, so a bad colour leaves its own
        // default and the other two unaffected.
        c.from = parseColour(colours.getProperty("from", {}), c.from);
        c.to = parseColour(colours.getProperty("to", {}), c.to);
        c.accent = parseColour(colours.getProperty("accent", {}), c.accent);
        result.push_back(std::move(c));
    }
    return result;
}

std::optional<Campaign> selectCampaign(const std::vector<Campaign>& campaigns, const juce::String& product,
                                       juce::Time now, const std::function<bool(const Campaign&)>& accept)
{
    const Campaign* dated = nullptr;
    const Campaign* open = nullptr;
    for (const auto& c : campaigns)
    {
        // The start is inclusive and the end exclusive: a campaign from 10:00 to 12:00 runs at
        // 10:00 but no longer at 12:00. An empty accept function accepts everything.
        if (! c.products.contains(product) || (c.start && now < *c.start) || (c.end && now >= *c.end) ||
            (accept && ! accept(c)))
            continue;
        // A reference to one of the two pointers, so the assignment below updates the right group.
        // Either a start or an end makes a campaign dated, and a dated one of priority 0 still
        // wins over an open one of priority 9.
        auto& best = c.start || c.end ? dated : open;
        if (best == nullptr || beats(c, *best))
            best = &c;
    }
    if (dated != nullptr)
        return *dated;
    if (open != nullptr)
        return *open;
    return std::nullopt;
}

bool isFetchableFeed(const juce::URL& feed)
{
    const auto address = feed.toString(false);
    const auto scheme = address.upToFirstOccurrenceOf("://", false, false).toLowerCase();
    if (! address.contains("://"))
        return false;
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    auto host = address.fromFirstOccurrenceOf("://", false, false).upToFirstOccurrenceOf("/", false, false);
    // Drops user info and port, so "localhost:8080" is compared as "localhost".
    host = host.fromLastOccurrenceOf("@", false, false).upToFirstOccurrenceOf(":", false, false);
    return host == "localhost" || host == "127.0.0.1";
}

Client::Client(Config config) : juce::Thread("Promotions"), settings(std::move(config))
{
    startThread(juce::Thread::Priority::low);
}

Client::~Client()
{
    // Cleared first, so that a callback already queued no longer runs onChange. The exit flag must
    // be set before streamLock is taken: fetch() tests it under that lock, so either the stream is
    // registered and cancelled here, or fetch() sees the flag and does not connect.
    alive->store(false);
    signalThreadShouldExit();
    notify();
    {
        const std::lock_guard<std::mutex> hold(streamLock);
        if (openStream != nullptr)
            openStream->cancel();
    }
    // With its transfer cancelled the thread ends within one network step; it is never killed.
    if (! waitForThreadToExit(stopTimeoutMs))
        waitForThreadToExit(-1);
}

std::optional<Campaign> Client::menu(const juce::String& product, juce::Time now) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return selectCampaign(campaigns, product, now, hasMenuEntry);
}

void Client::take(const juce::String& feed)
{
    // Parsed before locking, so menu() waits for no more than a move.
    auto parsed = parseCampaigns(feed);
    {
        const std::lock_guard<std::mutex> hold(mutex);
        campaigns = std::move(parsed);
    }
    // The message may be delivered after the client is gone, so the lambda touches this only once
    // the token proves it alive.
    juce::MessageManager::callAsync(
        [this, token = std::weak_ptr<std::atomic<bool>>(alive)]
        {
            const auto living = token.lock();
            if (living != nullptr && living->load() && onChange)
                onChange();
        });
}

std::optional<juce::String> Client::fetch()
{
    auto stream = std::make_unique<juce::WebInputStream>(settings.feed, false);
    // A redirect is not followed and ends as a status other than 200, so the address that
    // isFetchableFeed approved is the one that answers.
    stream->withConnectionTimeout(connectTimeoutMs).withNumRedirectsToFollow(0);
    {
        const std::lock_guard<std::mutex> hold(streamLock);
        if (threadShouldExit())
            return std::nullopt;
        openStream = stream.get();
    }
    std::optional<juce::String> feed;
    if (stream->connect(nullptr) && stream->getStatusCode() == 200)
        feed = readFeedResponse(*stream, [this] { return threadShouldExit(); });
    {
        // Unregistered under the lock before the stream is destroyed on return; otherwise the
        // destructor could cancel a dead object.
        const std::lock_guard<std::mutex> hold(streamLock);
        openStream = nullptr;
    }
    return feed;
}

void Client::run()
{
    // A cache write cut short (a kill) left its temporary file beside the cache; a write of another process going
    // on now holds its lock and is left alone.
    if (settings.cache != juce::File())
        platform::removeStaleTemporaries(settings.cache.getParentDirectory().getFullPathName().toStdString());
    if (const auto feed = readFeedCache(settings.cache))
        take(*feed);

    while (! threadShouldExit())
    {
        if (isFetchableFeed(settings.feed))
            if (const auto feed = fetch(); feed && ! threadShouldExit())
            {
                take(*feed);
                if (settings.cache != juce::File())
                {
                    juce::MemoryOutputStream packed;
                    {
                        // The inner scope matters: destroying the compressor writes its last block
                        // into packed, which is read afterwards.
                        juce::GZIPCompressorOutputStream zip(packed, 9);
                        zip.writeText(*feed, false, false, nullptr);
                    }
                    settings.cache.getParentDirectory().createDirectory();
                    platform::writeFileAtomically(
                        settings.cache.getFullPathName().toStdString(),
                        std::string_view((const char*)packed.getData(), packed.getDataSize()));
                }
            }
        // A negative timeout would wait forever and a larger number would not fit an int, hence
        // the range. Six hours are 21600000 ms; the destructor's notify() ends the wait early.
        wait((int)juce::jlimit<juce::int64>(1, std::numeric_limits<int>::max(), settings.interval.inMilliseconds()));
    }
}
} // namespace halvek::drums::promo
