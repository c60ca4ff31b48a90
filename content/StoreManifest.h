#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace halvek::drums::content
{
// The largest store manifest read, in bytes; a longer one counts as unreadable.
inline constexpr int maxManifestBytes = 4 * 1024 * 1024;

struct StorePart
{
    juce::String id; // the SHA-256 of the part's bytes: 64 lower-case hexadecimal digits
    std::int64_t bytes = 0;
};

// One kit of the store manifest. The questions about a target kit file read
// it only through the parts-table cache, so they are cheap to repeat; any
// thread.
struct StoreKit
{
    juce::String name, file, label;
    int version = 0;
    std::int64_t total = 0; // sum of the part sizes
    std::vector<StorePart> parts;
    juce::URL store; // the part store: a part lies at store + "/" + id + ".hpart"

    juce::URL partAddress(const StorePart& part) const;

    // Bytes of this kit's parts that the target's working file records.
    std::int64_t bytesPresent(const juce::File& target) const;
    // Bytes of this kit's parts that an installed older version in the target
    // already holds (0 when the target is not updated in place).
    std::int64_t reusableBytes(const juce::File& target) const;
    // The target's finished parts are exactly this kit's parts.
    bool isInstalled(const juce::File& target) const;
    // A ".part" file exists beside the target, or the target holds unfinished
    // parts of this kit.
    bool hasPartialDownload(const juce::File& target) const;
};

// The usable kits of a store manifest in manifest order; never fails, an
// unreadable or wrong document gives no kits. When notes is given, it gets a
// line for the diagnostics log about a document that gives no kits and about
// each kit left out.
std::vector<StoreKit> parseStoreManifest(const juce::String& text, const juce::URL& manifestAddress,
                                         juce::StringArray* notes = nullptr);

// The manifest's folder (without query) joined with the store path; leading
// "../" climb one folder each, but never above the address's root.
juce::URL resolveStoreUrl(const juce::URL& manifestAddress, const juce::String& storePath);

// Whether the program may fetch from the address: https anywhere; http and
// file only on this machine (127.0.0.0/8, "localhost", [::1]).
bool isAllowedAddress(const juce::URL& address);

// Whether the program may hand the address to the web browser: https with a host, nothing else.
bool isBrowserAddress(const juce::URL& address);

// Fetched bytes as manifest text, after a leading UTF-8 byte order mark: empty
// unless they are valid UTF-8 of at most maxManifestBytes.
juce::String manifestText(const void* data, std::size_t size);

// The manifest's JSON as the guarded reader passes it to the parser: at most
// maxManifestBytes and a bounded nesting depth; a void var otherwise.
juce::var parseManifestJson(const juce::String& text);

// Kit names and kit file names as the store may give them.
bool isUsableKitName(const juce::String& name);
bool isUsableKitFileName(const juce::String& file);
} // namespace halvek::drums::content
