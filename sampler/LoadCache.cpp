/*
 * Keeps audio file properties by path in memory and in one binary file, so that a lookup can be
 * answered while size and modification time still match. The constructor loads the file, lookups
 * and puts work on the map under a mutex, and save writes it back only after a put. The load and
 * save code must agree on field order and widths; a changed layout needs a new version, since load
 * ignores files of another one.
 */
#include "sampler/LoadCache.h"

#include "platform/FileHelpers.h"
#include "platform/Files.h"
#include "sampler/LittleEndian.h"

#include <cstdio>
#include <cstring>

namespace halvek::drums
{
namespace
{
namespace le = sampler::le;

constexpr std::uint64_t cacheNameBasis = 0x14650FB0739D0383ull;
// The fields after the key, 45 bytes in the order save appends them: size, modified, sample rate,
// frames, channels, bits, float flag, data offset.
constexpr std::size_t entryFixedBytes = 8 + 8 + 8 + 4 + 4 + 4 + 1 + 8;

// A cursor that fails once and stays failed.
struct Reader
{
    const std::string& bytes;
    std::size_t at = 0;

    const char* take(std::size_t n)
    {
        // The cursor never exceeds the size, so the subtraction cannot wrap, even for a huge n.
        if (bytes.size() - at < n)
            return nullptr;
        const char* p = bytes.data() + at;
        at += n;
        return p;
    }
};

} // namespace

LoadCache::LoadCache(std::string filePath) : file(std::move(filePath))
{
    load();
}

void LoadCache::load()
{
    detail::FileHandle f(detail::openFile(file, "rb"));
    if (! f)
        return;
    const auto size = platform::regularFileSize(f.get());
    if (! size)
        return;
    const auto bytes = detail::readBytesAt(f.get(), 0, *size);
    f.reset();
    if (! bytes)
        return;

    Reader in{*bytes};
    const char* head = in.take(12);
    if (head == nullptr || std::memcmp(head, "HKLC", 4) != 0 || le::read<std::uint32_t>(head + 4) != version)
        return;
    const auto count = le::read<std::uint32_t>(head + 8);

    // Parsed aside and moved in only when every record was read; a file cut short anywhere leaves
    // the entries untouched.
    std::map<std::string, Entry> fresh;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const char* lengthBytes = in.take(4);
        if (lengthBytes == nullptr)
            return;
        const auto keyLength = le::read<std::uint32_t>(lengthBytes);
        if (keyLength > maxKeyLength)
            return;
        const char* key = in.take(keyLength);
        const char* p = key != nullptr ? in.take(entryFixedBytes) : nullptr;
        if (p == nullptr)
            return;
        Entry e;
        e.size = le::read<std::uint64_t>(p);
        e.modified = le::read<std::int64_t>(p + 8);
        e.sampleRate = le::readDouble(p + 16);
        e.frames = le::read<std::int32_t>(p + 24);
        e.channels = le::read<std::int32_t>(p + 28);
        e.bits = le::read<std::int32_t>(p + 32);
        e.isFloat = p[36] != 0;
        e.dataOffset = le::read<std::int64_t>(p + 37);
        // A key that occurs twice keeps its last record.
        fresh[std::string(key, keyLength)] = e;
    }

    std::lock_guard<std::mutex> lock(mutex);
    entries = std::move(fresh);
}

std::optional<LoadCache::Entry> LoadCache::find(const std::string& path, std::uint64_t size, std::int64_t modified)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = entries.find(path);
    // An entry for a file that has since changed counts as a miss, but stays until a put replaces
    // it.
    if (it == entries.end() || it->second.size != size || it->second.modified != modified)
        return std::nullopt;
    hitCount.fetch_add(1, std::memory_order_relaxed);
    return it->second;
}

bool LoadCache::holds(const std::string& path, std::uint64_t size, std::int64_t modified) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = entries.find(path);
    // The same test as find, but without counting a hit.
    return it != entries.end() && it->second.size == size && it->second.modified == modified;
}

void LoadCache::put(const std::string& path, const Entry& entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    entries[path] = entry;
    dirty = true;
}

std::size_t LoadCache::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

bool LoadCache::changed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return dirty;
}

bool LoadCache::save()
{
    // Held through the file write, so a put made meanwhile waits and sets the flag after it is
    // cleared below, not before.
    std::lock_guard<std::mutex> lock(mutex);
    if (! dirty)
        return true;

    std::string out = "HKLC";
    le::append(out, version);
    le::append(out, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [key, e] : entries)
    {
        le::append(out, static_cast<std::uint32_t>(key.size()));
        out += key;
        le::append(out, e.size);
        le::append(out, e.modified);
        le::appendDouble(out, e.sampleRate);
        le::append(out, e.frames);
        le::append(out, e.channels);
        le::append(out, e.bits);
        le::append(out, static_cast<std::uint8_t>(e.isFloat ? 1 : 0));
        le::append(out, e.dataOffset);
    }

    // Through the checked writer: a write cut short never replaces the cache, and what a crash left behind is
    // hidden and goes at the next prune of the cache folder.
    if (! detail::writeFileAtomically(file, out))
        return false;
    // Cleared only after a successful write, so a failed save is tried again by the next call.
    dirty = false;
    return true;
}

std::unique_ptr<LoadCache> makeLoadCache(const std::string& filePath)
{
    return std::make_unique<LoadCache>(filePath);
}

std::string loadCacheFileName(const std::string& kitPath)
{
    // Sixteen hex digits, ".cache" and the terminator take 23 of the 32 characters.
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.cache",
                  static_cast<unsigned long long>(detail::fnv1a64(kitPath, cacheNameBasis)));
    return name;
}
} // namespace halvek::drums
