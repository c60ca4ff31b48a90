/*
 * Reads a store's JSON manifest into kits with their parts, decides which addresses may be used,
 * and compares a kit with what its target file already holds. The text is limited in size and
 * decoded, then parsed, then the document's frame is checked; after that a bad kit is left out by
 * itself, with a note giving the reason. The questions about the disk compare part ids with the
 * cached parts table, where inKit separates the parts of the finished kit from those of a download
 * under way.
 */
#include "content/StoreManifest.h"

#include "content/PartFormat.h"
#include "content/PartsFile.h"
#include "kits/KitDocument.h"
#include "platform/FileFacts.h"
#include "platform/JsonGuard.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

namespace halvek::drums::content
{
namespace
{
bool hasControlCharacter(const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7F)
            return true;
    return false;
}

bool hasSeparatorOrColon(const juce::String& text)
{
    return text.containsAnyOf("/\\:");
}

// A whole number, however the document wrote it: JSON has one kind of number, so 781957.0 and 7.81957e5 are
// 781957. None for a fraction, a value outside 64 bits or anything that is not a number.
std::optional<std::int64_t> integerValue(const juce::var& v)
{
    if (v.isInt() || v.isInt64())
        return static_cast<std::int64_t>(static_cast<juce::int64>(v));
    if (! v.isDouble())
        return std::nullopt;
    const auto d = static_cast<double>(v);
    // 2^63 itself is out of range; every double below it converts exactly.
    if (! std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// A number read as an integer (a fraction is cut off).
std::optional<std::int64_t> numberAsInteger(const juce::var& v)
{
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined. 2.9 gives 2, while infinities and NaN give none.
    if (v.isDouble())
        return std::isfinite(static_cast<double>(v)) ? std::optional<std::int64_t>(static_cast<std::int64_t>(
                                                           std::clamp(static_cast<double>(v), -1e18, 1e18)))
                                                     : std::nullopt;
    return integerValue(v);
}

bool isLowerHexId(const juce::String& id)
{
    return id.length() == 64 && id.containsOnly("0123456789abcdef");
}

// The kit of one element of "kits", or none with the reason it is left out.
std::optional<StoreKit> readKit(const juce::var& object, std::set<juce::String>& files, juce::String& reason)
{
    // The reason is set ahead of the checks it belongs to, so an early return leaves the right
    // text behind; success clears it. A new check needs its own reason set before it.
    reason = "its name or file name is not usable";
    if (! object.isObject())
        return std::nullopt;
    StoreKit kit;
    const auto name = object.getProperty("name", {});
    const auto file = object.getProperty("file", {});
    if (! name.isString() || ! file.isString())
        return std::nullopt;
    kit.name = name.toString();
    kit.file = file.toString();
    if (! isUsableKitName(kit.name) || ! isUsableKitFileName(kit.file))
        return std::nullopt;
    if (const auto label = object.getProperty("label", {}); label.isString())
        kit.label = label.toString();
    // A missing or fractional version leaves the field's default; one beyond the range of int is
    // clamped instead of wrapping.
    if (const auto version = integerValue(object.getProperty("version", {})))
        kit.version = static_cast<int>(std::clamp<std::int64_t>(*version, INT_MIN, INT_MAX));

    const auto* parts = object.getProperty("parts", {}).getArray();
    reason = "it has no parts";
    if (parts == nullptr || parts->isEmpty())
        return std::nullopt;
    for (const auto& p : *parts)
    {
        reason = "a part's id is not 64 hexadecimal digits";
        if (! p.isObject() || ! p.getProperty("id", {}).isString())
            return std::nullopt;
        StorePart part;
        // Lower-cased before the check, because ids are later compared as plain strings and also
        // form the part's address.
        part.id = p.getProperty("id", {}).toString().toLowerCase();
        if (! isLowerHexId(part.id))
            return std::nullopt;
        const auto bytes = integerValue(p.getProperty("bytes", {}));
        reason = "a part's size is not a whole number above 0";
        if (! bytes || *bytes <= 0)
            return std::nullopt;
        // A part is held whole in memory while it downloads and is checked, and a kit file records no part above
        // the limit (the parts-table reader takes a larger one for damage), so such a kit could never be stored.
        reason = "a part is larger than 256 MiB";
        if (*bytes > maxPartBytes)
            return std::nullopt;
        part.bytes = *bytes;
        reason = "its size is above 2^63 bytes";
        // Compared by subtraction, since the sum itself could overflow. The part's size is already
        // known to be above 0, so the subtraction cannot.
        if (kit.total > INT64_MAX - part.bytes)
            return std::nullopt;
        kit.total += part.bytes;
        kit.parts.push_back(std::move(part));
    }
    // Two kits must never share one target file.
    reason = "its file is another kit's";
    // Done last, so a kit rejected for another reason does not reserve its file name. Lower case
    // makes "Rock.hkit" and "rock.hkit" clash, as they would on a file system that ignores case;
    // the first kit in the list keeps the file.
    if (! files.insert(kit.file.toLowerCase()).second)
        return std::nullopt;
    reason.clear();
    return kit;
}

// How a log line names a kit of the list: its name when it is fit to print, else its place (from 1).
juce::String kitLabel(const juce::var& object, int index)
{
    const auto name = object.getProperty("name", {});
    if (name.isString() && isUsableKitName(name.toString()) && name.toString().length() <= 64)
        return "\"" + name.toString() + "\"";
    return juce::String(index + 1);
}

// Ids of the stored parts; only those of the finished kit when asked.
std::set<std::string> storedIds(const std::vector<StoredPart>& stored, bool finishedOnly)
{
    std::set<std::string> ids;
    for (const auto& s : stored)
        if (s.inKit || ! finishedOnly)
            ids.insert(s.id);
    return ids;
}

std::int64_t bytesAmong(const std::vector<StorePart>& parts, const std::set<std::string>& ids)
{
    std::int64_t sum = 0;
    // Sums over the kit's parts, not over the ids, so stored parts that the kit does not list add
    // nothing. A part listed twice counts twice, just as it does in the kit's total.
    for (const auto& part : parts)
        if (ids.count(part.id.toStdString()) > 0)
            sum += part.bytes;
    return sum;
}

// "scheme://authority" of an address, or empty when it has none.
juce::String rootOf(const juce::String& address)
{
    const auto schemeEnd = address.indexOf("://");
    if (schemeEnd < 0)
        return {};
    const auto pathStart = address.indexOfChar(schemeEnd + 3, '/');
    return pathStart < 0 ? address : address.substring(0, pathStart);
}

bool isLoopbackHost(juce::String host)
{
    host = host.toLowerCase();
    if (host == "localhost" || host == "[::1]")
        return true;
    juce::StringArray numbers;
    numbers.addTokens(host, ".", {});
    // Four groups are required, so a host name that merely begins with "127." does not pass unless
    // it is a complete numeric address.
    if (numbers.size() != 4 || numbers[0] != "127")
        return false;
    for (const auto& n : numbers)
        if (n.isEmpty() || n.length() > 3 || ! n.containsOnly("0123456789") || n.getIntValue() > 255)
            return false;
    return true;
}
} // namespace

bool isBrowserAddress(const juce::URL& address)
{
    return address.getScheme() == "https" && address.getDomain().isNotEmpty();
}

bool isUsableKitName(const juce::String& name)
{
    return name.isNotEmpty() && ! hasControlCharacter(name) && ! hasSeparatorOrColon(name) && ! name.startsWith(".");
}

bool isUsableKitFileName(const juce::String& file)
{
    // Without separators or a leading dot the name stays a single visible entry of its folder:
    // "../a.hkit" is refused. The ending ignores case, so "A.HKIT" passes.
    return file.isNotEmpty() && ! hasControlCharacter(file) && ! hasSeparatorOrColon(file) && ! file.startsWith(".") &&
           file.endsWithIgnoreCase(".hkit");
}

juce::URL StoreKit::partAddress(const StorePart& part) const
{
    return store.getChildURL(part.id + ".hpart");
}

std::int64_t StoreKit::bytesPresent(const juce::File& target) const
{
    // Counts recorded parts whether finished or not, in the file where a download collects them:
    // the target itself or the ".part" file beside it.
    return bytesAmong(parts, storedIds(cachedPartsList(workingFile(target)), false));
}

std::int64_t StoreKit::reusableBytes(const juce::File& target) const
{
    // There is something to reuse only when the target is itself assembled from parts and holds a
    // different set. If the kit wants parts of 10, 20 and 30 bytes and the finished kit has the
    // first two, the answer is 30.
    if (workingFile(target) != target || isInstalled(target))
        return 0;
    return bytesAmong(parts, storedIds(cachedPartsList(target), true));
}

bool StoreKit::isInstalled(const juce::File& target) const
{
    const auto finished = storedIds(cachedPartsList(target), true);
    std::set<std::string> wanted;
    for (const auto& part : parts)
        wanted.insert(part.id.toStdString());
    // The sets must be equal: a finished kit with one extra part is another version and not
    // installed. The order of the parts plays no role. The test for empty keeps a missing file
    // from matching a kit without parts.
    return ! finished.empty() && finished == wanted;
}

bool StoreKit::hasPartialDownload(const juce::File& target) const
{
    const auto partial = target.getSiblingFile(target.getFileName() + ".part").getFullPathName();
    // A ".part" file counts by its existence alone, whatever it contains.
    if (const auto facts = FileFacts::instance().get(partial); facts.exists && ! facts.isFolder)
        return true;
    if (isInstalled(target))
        return false;
    std::set<std::string> unfinished;
    for (const auto& s : cachedPartsList(target))
        if (! s.inKit)
            unfinished.insert(s.id);
    // Unfinished parts in the target count only if this kit lists them; those left from another
    // version do not. Parsed parts have more than 0 bytes, so one match is enough to make the sum
    // positive.
    return bytesAmong(parts, unfinished) > 0;
}

juce::String manifestText(const void* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(maxManifestBytes))
        return {};
    std::string_view bytes(static_cast<const char*>(data), size);
    // A leading byte order mark is read past, as the other text readers do.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // Oversized or undecodable data also ends as an empty text, so parseStoreManifest notes those
    // cases as an empty manifest.
    return platform::utf8Text(bytes).value_or(juce::String());
}

juce::var parseManifestJson(const juce::String& text)
{
    juce::var parsed;
    // A failure becomes a void value, which is no object and has no properties, so callers find it
    // with their ordinary type checks.
    if (platform::readJson(text, parsed, static_cast<std::size_t>(maxManifestBytes)).failed())
        return {};
    return parsed;
}

std::vector<StoreKit> parseStoreManifest(const juce::String& text, const juce::URL& manifestAddress,
                                         juce::StringArray* notes)
{
    const auto note = [notes](const juce::String& line)
    {
        if (notes != nullptr)
            notes->add(line);
    };
    const auto document = parseManifestJson(text);
    if (! document.isObject())
    {
        note(text.isEmpty() ? "store manifest is empty" : "store manifest is not a JSON object");
        return {};
    }
    const auto format = numberAsInteger(document.getProperty("format", {}));
    if (! format || *format != 2)
    {
        note("store manifest is not of format 2");
        return {};
    }
    const auto* kits = document.getProperty("kits", {}).getArray();
    if (kits == nullptr)
    {
        note("store manifest has no list of kits");
        return {};
    }
    const auto storeValue = document.getProperty("store", {});
    // Without a store entry the parts are expected in "parts/" beside the manifest.
    const auto store = resolveStoreUrl(manifestAddress, storeValue.isString() ? storeValue.toString() : "parts/");

    std::vector<StoreKit> result;
    std::set<juce::String> files;
    for (int i = 0; i < kits->size(); ++i)
    {
        juce::String reason;
        if (auto kit = readKit(kits->getReference(i), files, reason))
        {
            // Built then moved: the framework's copy assignment of an address copies an empty block from null.
            kit->store = juce::URL(store);
            result.push_back(std::move(*kit));
        }
        else
            note("store kit " + kitLabel(kits->getReference(i), i) + " left out: " + reason);
    }
    return result;
}

juce::URL resolveStoreUrl(const juce::URL& manifestAddress, const juce::String& storePath)
{
    const auto address = manifestAddress.toString(false);
    const auto root = rootOf(address);
    const auto cut = [&](const juce::String& s)
    {
        const auto slash = s.lastIndexOfChar('/');
        // Never above the address's root: "https://host" stays.
        return slash < root.length() ? root : s.substring(0, slash);
    };
    auto folder = cut(address);
    auto path = storePath;
    // Each leading "../" removes one folder: for a manifest at /a/b/m.json, "../parts/" leads to
    // /a/parts/. Surplus steps stay at the root.
    while (path.startsWith("../"))
    {
        folder = cut(folder);
        path = path.substring(3);
    }
    if (path.startsWith("./"))
        path = path.substring(2);
    // The path is appended even when it is written like a full address, so scheme and host remain
    // those of the manifest.
    return juce::URL(folder + "/" + path);
}

bool isAllowedAddress(const juce::URL& address)
{
    const auto text = address.toString(false);
    const auto scheme = address.getScheme().toLowerCase();
    auto authority = rootOf(text).fromFirstOccurrenceOf("://", false, false);
    if (scheme == "https")
        return authority.isNotEmpty();
    if (scheme != "http" && scheme != "file")
        return false;
    // With user info, the text before the first colon would not be the host, and the test below
    // would judge the wrong name.
    if (authority.containsChar('@'))
        return false;
    // A file address without a host names a local path. With a host it must pass the same loopback
    // test as http.
    if (scheme == "file" && authority.isEmpty())
        return true;
    // An IPv6 host contains colons, so it is cut after its bracket, which isLoopbackHost expects
    // to be kept; any other host is cut before the port.
    const auto host = authority.startsWithChar('[') ? authority.upToFirstOccurrenceOf("]", true, false)
                                                    : authority.upToFirstOccurrenceOf(":", false, false);
    return isLoopbackHost(host);
}
} // namespace halvek::drums::content
