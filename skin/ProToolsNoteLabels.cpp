/*
 * Writes a map's note names as a Pro Tools note-label preset. proToolsNoteLabelsData() builds the
 * bytes in memory from nested blocks, and saveProToolsNoteLabels() checks the input and the
 * folder, then stores them through an atomic write. Integers are big-endian in the inner blocks
 * and little-endian in the outer ones, so the two helpers can't be swapped.
 */
#include "skin/ProToolsNoteLabels.h"

#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"

#include <algorithm>
#include <initializer_list>

namespace halvek::drums::skin
{
namespace
{
using Bytes = juce::MemoryOutputStream;

void put(Bytes& out, std::initializer_list<std::uint8_t> bytes)
{
    for (auto b : bytes)
        out.writeByte(static_cast<char>(b));
}

void bigEndian32(Bytes& out, std::size_t value)
{
    out.writeIntBigEndian(static_cast<int>(static_cast<std::uint32_t>(value)));
}

void littleEndian32(Bytes& out, std::size_t value)
{
    out.writeInt(static_cast<int>(static_cast<std::uint32_t>(value)));
}

void append(Bytes& out, const Bytes& block)
{
    out.write(block.getData(), block.getDataSize());
}

// The innermost block: "HG", the label count, the records and the fixed tail. Counts and lengths big-endian.
void labelBlock(Bytes& out, const std::vector<NoteLabel>& sorted)
{
    put(out, {0x48, 0x47});
    bigEndian32(out, sorted.size());
    for (const auto& entry : sorted)
    {
        // A note outside the MIDI range is clamped, so 130 is stored as 127.
        out.writeByte(static_cast<char>(std::clamp(entry.note, 0, 127)));
        const auto* text = entry.label.toRawUTF8();
        // The length counts UTF-8 bytes, not characters, and no terminator is written. Note 36
        // with the label "Kick" becomes 24, 00 00 00 04, 4B 69 63 6B in hex.
        const auto length = entry.label.getNumBytesAsUTF8();
        bigEndian32(out, length);
        out.write(text, length);
    }
    put(out, {0x5A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1E, 0x48, 0x49, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x10});
    for (int i = 0; i < 19; ++i)
        out.writeByte(0);
    out.writeByte(0x20);
}
} // namespace

// Returns an empty file when the documents folder is unknown; saveProToolsNoteLabels() turns that
// into a failure.
juce::File proToolsNoteLabelsFolder()
{
    const auto documents = platform::knownFolder(platform::KnownFolder::documents);
    if (documents.empty())
        return {};
    return platform::fileOfPath(documents)
        .value_or(juce::File())
        .getChildFile("Pro Tools")
        .getChildFile("Pro Tools Presets")
        .getChildFile("MIDI Custom Settings")
        .getChildFile("Note Labels");
}

juce::MemoryBlock proToolsNoteLabelsData(const std::vector<NoteLabel>& labels)
{
    auto sorted = labels;
    // The stable sort keeps labels that share a note in the order they came in.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const NoteLabel& a, const NoteLabel& b) { return a.note < b.note; });

    // The blocks are built from the inside out, because each one is preceded by the size of the
    // finished block it wraps.
    Bytes a, b, c, d, file;
    labelBlock(a, sorted);
    put(b, {0x5A, 0x00, 0x02});
    bigEndian32(b, a.getDataSize());
    append(b, a);
    put(c, {0x02, 0x45, 0x0A, 0x00});
    littleEndian32(c, b.getDataSize());
    append(c, b);
    put(d, {0x5A, 0x01, 0x00});
    littleEndian32(d, c.getDataSize());
    append(d, c);

    put(file, {0x03, 0x30, 0x30, 0x31, 0x30, 0x31, 0x31, 0x31, 0x31, 0x30, 0x30, 0x31, 0x30, 0x31, 0x30, 0x31, 0x31,
               0x00, 0x00});
    put(file, {0x5A, 0x01, 0x00});
    littleEndian32(file, 4);
    // The 30 equals the bytes in front of d: 19 + 3 + 4 + 4. The sum is therefore the position
    // where the closing block starts, and it must change if anything before d grows or shrinks.
    littleEndian32(file, d.getDataSize() + 30);
    append(file, d);
    put(file, {0x5A, 0x02, 0x00, 0x28, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
               0x00, 0x02, 0x45, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
               0x01, 0x04, 0x00, 0x01, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    return file.getMemoryBlock();
}

// Each check returns before anything is written, and `written` is set on success alone, so after a
// failure it still holds what the caller put there.
juce::Result saveProToolsNoteLabels(const juce::File& folder, const juce::String& name, const juce::String& qualifier,
                                    const std::vector<NoteLabel>& labels, juce::File& written)
{
    if (labels.empty())
        return juce::Result::fail("This map has no drums on any keys yet.");
    if (folder == juce::File())
        return juce::Result::fail("The folder couldn't be created.");
    if (auto created = folder.createDirectory(); created.failed())
        return created;
    // Kit "Studio" with map "Rock" gives "Studio - Rock.ptpreset"; without a qualifier it is
    // "Studio.ptpreset".
    auto base = name;
    if (qualifier.isNotEmpty())
        base << " - " << qualifier;
    const auto file = folder.getChildFile(juce::File::createLegalFileName(base) + ".ptpreset");
    const auto bytes = proToolsNoteLabelsData(labels);
    // The file must sit directly in the folder; a name that resolves to another place is refused
    // before the cleanup and the write.
    if (file.getParentDirectory() != folder)
        return juce::Result::fail("The file couldn't be saved.");
    // Through the checked writer: a full disk or a folder without write access keeps an earlier export whole and
    // says why. What an export cut short by a crash left goes first.
    platform::removeStaleTemporaries(folder.getFullPathName().toStdString());
    const auto result =
        platform::writeFileAtomically(file.getFullPathName().toStdString(),
                                      std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()));
    if (! result)
        return juce::Result::fail("The file couldn't be saved (" +
                                  platform::shownText(platform::writeFailureReason(result.error)) + ").");
    written = file;
    return juce::Result::ok();
}
} // namespace halvek::drums::skin
