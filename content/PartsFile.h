#pragma once

#include "content/PartFormat.h"
#include "platform/FileHelpers.h"
#include "sampler/SamplesFile.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::drums::content
{
// A kit file assembled from parts, open for appending: a ".hsamples" store of
// version 2 whose data section holds whole part files, each followed by the
// parts table written after it. Parts are only ever appended and the header is
// written last, after the blocks it names reached the disk, so a reader sees
// either the previous state or the new one, and a kit in use can be updated in
// place. Every failure throws std::runtime_error with the path or part id.
// Thread contract: one thread at a time; movable between threads.
class PartsFile
{
public:
    static constexpr std::uint64_t headerSize = sampler::SamplesFile::headerSize;

    // Creates or truncates the file: header and kit name, no parts yet.
    static PartsFile create(const std::string& path, const std::string& kitName);
    // Opens an existing kit file assembled from parts for reading and writing.
    static PartsFile open(const std::string& path);

    PartsFile(PartsFile&&) noexcept = default;
    PartsFile& operator=(PartsFile&&) noexcept = default;

    bool hasPart(std::string_view id) const;
    // Checks the part and appends it unrecorded (writeTables records it); a
    // part whose id is recorded already is skipped.
    void appendPart(const std::string& id, std::string_view bytes);
    // Writes the parts table and, when finishing, first the merged index and
    // the name table of the given parts in that order; then the header.
    void writeTables(bool finishing, const std::vector<std::string>& ids);
    // Forgets the parts that the last finishing write did not include.
    void dropUnfinished();

    void writeAt(std::uint64_t offset, std::string_view bytes);
    // Flushes to the operating system and commits to the disk.
    void sync();
    void close() { file.reset(); }

    const std::string& path() const { return filePath; }
    const sampler::SamplesFile::Header& header() const { return fields; }
    const std::vector<StoredPart>& parts() const { return records; }
    std::uint64_t appendPosition() const { return appendAt; }

private:
    PartsFile() = default;
    [[noreturn]] void cannotWrite() const;
    void writeHeader();

    std::string filePath;
    detail::FileHandle file;
    sampler::SamplesFile::Header fields;
    std::uint64_t appendAt = 0;
    std::vector<StoredPart> records;
};

// The parts table of a kit file assembled from parts; nothing for any other
// file, or when the table cannot be read whole.
std::optional<std::vector<StoredPart>> readPartsTable(const std::string& path);

// readPartsTable through a process-wide cache keyed by the file's modification
// time and size (file facts). Any thread.
std::optional<std::vector<StoredPart>> cachedPartsTable(const juce::File& file);
// The same, empty when there is nothing.
std::vector<StoredPart> cachedPartsList(const juce::File& file);

// Where a download for the target collects its parts: the target itself when
// it already is a kit file assembled from parts, else "<target name>.part"
// beside it.
juce::File workingFile(const juce::File& target);
} // namespace halvek::drums::content
