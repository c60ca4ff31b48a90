/*
 * Maintains a kit file that grows by appending, and reads its parts table for others. Part bytes
 * go behind the last table and are known only in memory until new tables follow them and the
 * header at the start of the file is rewritten to name those tables. An interruption before that
 * rewrite leaves the old header with its old tables. The writing side throws on failure; the
 * reading side opens its own read-only handle, gives nothing on failure and caches results by
 * path, time and size.
 */
#include "content/PartsFile.h"

#include "platform/FileFacts.h"
#include "sampler/LittleEndian.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace halvek::drums::content
{
namespace
{
[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// A version-2 store header that names a parts table, and a name table
// whenever it names an index.
bool isAssembledKit(const sampler::SamplesFile::Header& h)
{
    return h.version == 2 && h.partsTableSize > 0 && (h.indexSize == 0 || h.kitDirectorySize > 0);
}

std::optional<sampler::SamplesFile::Header> readKitHeader(std::FILE* f)
{
    const auto head = detail::readBytesAt(f, 0, sampler::SamplesFile::headerSize);
    if (! head)
        return std::nullopt;
    auto header = sampler::SamplesFile::readHeader(*head);
    if (! header || ! isAssembledKit(*header))
        return std::nullopt;
    return header;
}

std::array<std::uint8_t, 16> randomId()
{
    std::random_device source;
    std::array<std::uint8_t, 16> id{};
    for (std::size_t i = 0; i < id.size(); i += 4)
    {
        const auto word = source();
        for (std::size_t b = 0; b < 4; ++b)
            id[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return id;
}
} // namespace

PartsFile PartsFile::create(const std::string& path, const std::string& kitName)
{
    PartsFile f;
    f.filePath = path;
    // Mode w+b empties an existing file; the + is needed because writeTables reads stored parts
    // back through the same handle.
    f.file.reset(detail::openFile(path, "w+b"));
    if (! f.file)
        fail(path + ": cannot write");
    auto& h = f.fields;
    h.version = 2;
    h.id = randomId();
    h.nameBlockOffset = headerSize;
    h.nameBlockSize = static_cast<std::uint32_t>(kitName.size());
    h.dataOffset = headerSize + kitName.size();
    f.appendAt = h.dataOffset;
    f.writeHeader();
    f.writeAt(headerSize, kitName);
    f.sync();
    return f;
}

PartsFile PartsFile::open(const std::string& path)
{
    PartsFile f;
    f.filePath = path;
    f.file.reset(detail::openFile(path, "r+b"));
    if (! f.file)
        fail(path + ": cannot open");
    const auto header = readKitHeader(f.file.get());
    if (! header)
        fail(path + ": not a kit file assembled from parts");
    f.fields = *header;
    const auto table = detail::readBytesAt(f.file.get(), header->partsTableOffset, header->partsTableSize);
    if (! table)
        fail(path + ": damaged parts table");
    f.records = parsePartsTable(*table);
    // Bytes behind this table are not named by the header, such as parts of an interrupted run;
    // new parts overwrite them.
    f.appendAt = header->partsTableOffset + header->partsTableSize;
    return f;
}

bool PartsFile::hasPart(std::string_view id) const
{
    return std::any_of(records.begin(), records.end(), [&](const StoredPart& p) { return p.id == id; });
}

void PartsFile::appendPart(const std::string& id, std::string_view bytes)
{
    if (hasPart(id))
        return;
    if (bytes.size() > static_cast<std::uint64_t>(maxPartBytes))
        fail(id + ": too large");
    std::string error;
    if (! parsePart(bytes, error))
        fail(id + ": " + error);
    writeAt(appendAt, bytes);
    // Recorded after the write, so a failed write changes neither the records nor appendAt, and a
    // retry uses the same place.
    records.push_back({id, appendAt, bytes.size(), false});
    appendAt += bytes.size();
}

// A finishing write merges the indexes of the parts in ids into one index and one name table.
// Otherwise ids is ignored, the header keeps its present index and just a new parts table is
// written. Throws when a listed part is not stored, cannot be read or is damaged.
void PartsFile::writeTables(bool finishing, const std::vector<std::string>& ids)
{
    // Copies, so that an exception before the header moves leaves the object as it was.
    auto next = fields;
    auto nextRecords = records;
    std::uint64_t position = appendAt;

    if (finishing)
    {
        std::map<std::string, sampler::SamplesFile::Entry> entries;
        std::map<std::string, NamedBlock> blocks;
        for (const auto& id : ids)
        {
            const auto record = std::find_if(records.begin(), records.end(), [&](auto& p) { return p.id == id; });
            if (record == records.end())
                fail(filePath + ": does not store part " + id);
            const auto bytes = detail::readBytesAt(file.get(), record->offset, record->length);
            if (! bytes)
                fail(filePath + ": part " + id + ": cannot read");
            std::string error;
            auto index = parsePart(*bytes, error);
            if (! index)
                fail(filePath + ": part " + id + ": " + error);
            if (record->offset < fields.dataOffset)
                fail(filePath + ": part " + id + ": damaged part");
            // Entry offsets count from the store's data start, named blocks from the start of the
            // file. With data at 100 and a part at 500, the shift is 400: an entry at 20 becomes
            // 420, a named block at 20 becomes 520. Both mean byte 520 of the file.
            const auto shift = record->offset - fields.dataOffset;
            for (auto& e : index->entries)
            {
                e.dataOffset += shift;
                // The key is copied first, since the entry holding it is moved in the same call.
                // When two parts share a name, the one later in ids wins.
                auto name = e.name;
                entries.insert_or_assign(std::move(name), std::move(e));
            }
            for (auto& b : index->blocks)
            {
                b.offset += record->offset;
                auto name = b.name;
                blocks.insert_or_assign(std::move(name), std::move(b));
            }
        }

        std::string index;
        sampler::le::append(index, static_cast<std::uint32_t>(entries.size()));
        for (const auto& [name, e] : entries)
            index += sampler::SamplesFile::writeEntry(e);
        std::vector<NamedBlock> named;
        named.reserve(blocks.size());
        for (auto& [name, b] : blocks)
            named.push_back(b);
        const auto nameTable = writeNameTable(named);

        writeAt(position, index);
        next.indexOffset = position;
        next.indexSize = index.size();
        // Covers everything up to the index, including older tables and parts not in ids that lie
        // between.
        next.dataSize = position - fields.dataOffset;
        position += index.size();
        writeAt(position, nameTable);
        next.kitDirectoryOffset = position;
        next.kitDirectorySize = nameTable.size();
        position += nameTable.size();
        // Parts left out of ids lose the mark too, so a later dropUnfinished forgets them.
        for (auto& r : nextRecords)
            r.inKit = std::find(ids.begin(), ids.end(), r.id) != ids.end();
    }

    const auto table = writePartsTable(nextRecords);
    writeAt(position, table);
    next.partsTableOffset = position;
    next.partsTableSize = table.size();
    sync();

    // Only now, with every block it names on the disk, does the header move.
    const auto previous = fields;
    fields = next;
    try
    {
        writeHeader();
        sync();
    }
    catch (...)
    {
        // The records and appendAt are set only after success, so restoring fields puts all three
        // back in step.
        fields = previous;
        throw;
    }
    records = std::move(nextRecords);
    appendAt = next.partsTableOffset + next.partsTableSize;
}

void PartsFile::dropUnfinished()
{
    // Forgets the records only; the bytes stay in the file, and the non-finishing write keeps the
    // index and name table.
    records.erase(std::remove_if(records.begin(), records.end(), [](const StoredPart& p) { return ! p.inKit; }),
                  records.end());
    writeTables(false, {});
}

void PartsFile::writeAt(std::uint64_t offset, std::string_view bytes)
{
    // The file offset type is signed, hence the upper bound. The bytes may stay in the stream's
    // buffer until sync().
    if (! file || offset > static_cast<std::uint64_t>(INT64_MAX) ||
        ::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        cannotWrite();
}

void PartsFile::sync()
{
    // The flush must come first: fsync covers just what has already left the stream's buffer.
    if (! file || std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0)
        cannotWrite();
}

void PartsFile::cannotWrite() const
{
    fail(filePath + ": cannot write");
}

void PartsFile::writeHeader()
{
    writeAt(0, sampler::SamplesFile::writeHeader(fields));
}

std::optional<std::vector<StoredPart>> readPartsTable(const std::string& path)
{
    detail::FileHandle f(detail::openFile(path, "rb"));
    if (! f)
        return std::nullopt;
    const auto header = readKitHeader(f.get());
    if (! header)
        return std::nullopt;
    const auto table = detail::readBytesAt(f.get(), header->partsTableOffset, header->partsTableSize);
    if (! table)
        return std::nullopt;
    try
    {
        return parsePartsTable(*table);
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

namespace
{
struct CachedTable
{
    juce::int64 modified = 0;
    juce::int64 size = 0;
    bool settled = false; // false: the file may change again under the same time and size
    std::optional<std::vector<StoredPart>> table;
};

// A file's modification time moves in steps of the system's clock tick (milliseconds, up to seconds on some file
// systems): a header rewritten in place within the step of the read keeps both time and size. A table read while
// its file was that young is read again at the next ask.
constexpr juce::int64 settleMs = 2000;

// Process-wide; the mutex is never held while the disk is read.
struct PartsTableCache
{
    std::mutex mutex;
    std::map<juce::String, CachedTable> entries;
};

PartsTableCache& partsTableCache()
{
    static PartsTableCache cache;
    return cache;
}
} // namespace

std::optional<std::vector<StoredPart>> cachedPartsTable(const juce::File& file)
{
    const auto path = file.getFullPathName();
    // Taken before the read, so a file that changes during it is stored under its older time and
    // size.
    const auto facts = FileFacts::instance().get(path);
    auto& cache = partsTableCache();
    {
        const std::lock_guard<std::mutex> hold(cache.mutex);
        const auto found = cache.entries.find(path);
        // A file without a usable table is cached as well, as an empty optional, so once settled
        // it is not opened at each ask.
        if (found != cache.entries.end() && found->second.settled && found->second.modified == facts.modified &&
            found->second.size == facts.size)
            return found->second.table;
    }
    // A file changed 1500 ms ago is not settled and is read again next time; one changed 2001 ms
    // ago can be served from the cache.
    const bool settled = juce::Time::currentTimeMillis() - facts.modified > settleMs;
    auto table = facts.exists && ! facts.isFolder ? readPartsTable(path.toStdString()) : std::nullopt;
    const std::lock_guard<std::mutex> hold(cache.mutex);
    cache.entries[path] = {facts.modified, facts.size, settled, table};
    return table;
}

std::vector<StoredPart> cachedPartsList(const juce::File& file)
{
    auto table = cachedPartsTable(file);
    return table ? std::move(*table) : std::vector<StoredPart>{};
}

juce::File workingFile(const juce::File& target)
{
    if (cachedPartsTable(target))
        return target;
    // For a target Kit.bin not yet assembled from parts this gives Kit.bin.part beside it; nothing
    // is created here.
    return target.getSiblingFile(target.getFileName() + ".part");
}
} // namespace halvek::drums::content
