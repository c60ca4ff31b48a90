// The news feed as a response and as the cache file every processor reads at start, and the campaigns chosen
// from it.
#include "FuzzInput.h"
#include "content/PromoClient.h"

using namespace halvek::drums;

namespace
{
void choose(const std::optional<juce::String>& feed)
{
    if (! feed)
        return;
    const auto campaigns = promo::parseCampaigns(*feed);
    promo::selectCampaign(campaigns, "tavu-drums", juce::Time(2024, 5, 1, 12, 0), nullptr);
    promo::selectCampaign(campaigns, "tavu-drums", juce::Time(2024, 5, 1, 12, 0),
                          [](const promo::Campaign& c) { return c.menuText.isNotEmpty(); });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream response(data, size, false);
    const auto fetched = promo::readFeedResponse(response, [] { return false; });
    choose(fetched);
    const auto cached =
        promo::readFeedCache(juce::File(halvek::fuzz::scratchFile("news.dat", halvek::fuzz::text(data, size))));
    choose(cached);
    halvek::fuzz::report(fetched || cached ? "a feed" : "no feed");
    return 0;
}
