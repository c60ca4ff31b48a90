/*
 * Turns images of kits into file bytes held in strings. buildDirectory writes the member records,
 * and both builders give it the absolute position where the first member's bytes will land.
 * buildTrailerKit knows that position from its prefix, while buildStoreKit builds the store once
 * to learn it and a second time with the finished directory.
 */
#include "tools/KitFileWriter.h"

namespace halvek::fixtures
{
namespace
{
// Appends the value low byte first, whatever the machine's own byte order, in as many bytes as T
// has: a std::uint16_t of 0x0102 becomes 02 01. The type passed therefore fixes the width of the
// field.
template <typename T> void put(std::string& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
}

std::string memberBytes(const KitDirectoryImage& directory)
{
    std::string out;
    for (const auto& m : directory.members)
        out += m.bytes;
    return out;
}

std::string trailer(std::uint64_t offset, std::uint64_t size, const std::string& magic)
{
    std::string out;
    put(out, offset);
    put(out, size);
    out += magic;
    // The two 8-byte numbers leave 8 bytes for the magic: a shorter one is padded with zeros and a
    // longer one is cut, so the trailer stays 24 bytes.
    out.resize(24, '\0');
    return out;
}
} // namespace

std::string buildDirectory(const KitDirectoryImage& directory, std::uint64_t firstMemberOffset)
{
    std::string out;
    put(out, directory.count.value_or(static_cast<std::uint32_t>(directory.members.size())));
    std::uint64_t at = firstMemberOffset;
    for (const auto& m : directory.members)
    {
        put(out, m.nameLength.value_or(static_cast<std::uint16_t>(m.name.size())));
        out += m.name;
        put(out, m.offset.value_or(at));
        put(out, m.size.value_or(m.bytes.size()));
        // Advances by the real byte count, not by an overridden size, so a damaged record leaves
        // the offsets of later members right.
        at += m.bytes.size();
    }
    return out + directory.tail;
}

std::string buildTrailerKit(const TrailerKitImage& image)
{
    const std::string members = memberBytes(image.directory);
    const std::string dir = buildDirectory(image.directory, image.prefix.size());
    const std::uint64_t dirOffset = image.prefix.size() + members.size();
    return image.prefix + members + dir +
           trailer(image.directoryOffset.value_or(dirOffset), image.directorySize.value_or(dir.size()), image.magic);
}

std::string buildStoreKit(const StoreKitImage& image)
{
    StoreImage store = image.store;
    store.afterData = memberBytes(image.directory);
    // The member area starts right after the data section; its place depends
    // only on what comes before it, so one dry run finds it.
    store.kitDirectory = "x";
    const auto dryRun = buildStore(store);
    store.kitDirectory = buildDirectory(image.directory, dryRun.afterDataOffset);
    std::string bytes = buildStore(store).bytes;

    if (image.trailerDirectory)
    {
        const std::string members = memberBytes(*image.trailerDirectory);
        const std::uint64_t first = bytes.size();
        const std::string dir = buildDirectory(*image.trailerDirectory, first);
        bytes += members;
        const std::uint64_t dirOffset = bytes.size();
        bytes += dir + trailer(dirOffset, dir.size(), "HKITFILE");
    }
    return bytes;
}
} // namespace halvek::fixtures
