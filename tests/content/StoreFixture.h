#pragma once

#include "content/StoreManifest.h"
#include "support/FakeStore.h"
#include "support/TempDir.h"
#include "tools/PartWriter.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace halvek::test
{
// A content store on the fake server: parts served under "/store/parts/",
// the manifest at "/store/manifest.json", and a download folder.
struct StoreFixture
{
    struct KitSpec
    {
        std::string name;
        std::string file;
        std::vector<int> parts; // indices into `parts`
        int version = 24;
        std::string label = "1.0";
    };

    StoreFixture() = default;
    // A store that serves for as long as a test of two program runs needs.
    explicit StoreFixture(std::chrono::seconds lifetime) : store(lifetime) {}

    TempDir dir;
    FakeStore store;
    std::vector<fixtures::BuiltPart> parts;

    // Builds count more parts (each a little different) and serves them.
    void addParts(int count, int frames = 3000)
    {
        for (int i = 0; i < count; ++i)
        {
            const int n = static_cast<int>(parts.size());
            parts.push_back(fixtures::simplePart("piece" + std::to_string(n), frames + 37 * n, n));
            store.serve(partPath(n), parts.back().bytes);
        }
    }

    std::string partPath(int index) const
    {
        return "/store/parts/" + parts[static_cast<std::size_t>(index)].id + ".hpart";
    }
    std::string manifestUrl() const { return store.url("/store/manifest.json"); }
    juce::File folder() const { return juce::File(dir.file("Kits")); }

    std::string manifestText(const std::vector<KitSpec>& kits, const std::string& extra = {}) const
    {
        std::string json = "{\"format\": 2" + extra + ", \"kits\": [";
        for (std::size_t k = 0; k < kits.size(); ++k)
        {
            const auto& kit = kits[k];
            json += std::string(k > 0 ? ", " : "") + "{\"name\": \"" + kit.name + "\", \"file\": \"" + kit.file +
                    "\", \"label\": \"" + kit.label + "\", \"version\": " + std::to_string(kit.version) +
                    ", \"parts\": [";
            for (std::size_t i = 0; i < kit.parts.size(); ++i)
            {
                const auto& part = parts[static_cast<std::size_t>(kit.parts[i])];
                json += std::string(i > 0 ? ", " : "") + "{\"id\": \"" + part.id +
                        "\", \"bytes\": " + std::to_string(part.bytes.size()) + "}";
            }
            json += "]}";
        }
        return json + "]}";
    }

    void serveManifest(const std::vector<KitSpec>& kits, const std::string& extra = {})
    {
        store.serve("/store/manifest.json", manifestText(kits, extra));
    }

    // The kit as the manifest reader makes it.
    drums::content::StoreKit storeKit(const KitSpec& kit) const
    {
        const auto kits = drums::content::parseStoreManifest(manifestText({kit}), juce::URL(manifestUrl()));
        if (kits.size() != 1)
            throw std::runtime_error("fixture manifest not usable");
        return kits.front();
    }
};

// Polls a condition every few milliseconds for at most the limit.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
} // namespace halvek::test
