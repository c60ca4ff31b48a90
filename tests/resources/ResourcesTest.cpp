// The embedded data as the program finds it: the palette's exact bytes, every row reachable by its identifier,
// and each stand-in a file of its kind that the framework can read.
#include <BinaryData.h>
#include <FactoryPresetData.h>

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>

namespace halvek::test
{
namespace
{
// The names keep the table's order, so a position in this list is also the row number in
// BinaryData::namedResourceList; the identifier lookups below depend on that.
juce::StringArray sourceNames()
{
    juce::StringArray names;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        names.add(BinaryData::originalFilenames[i]);
    return names;
}

// Copies the data into its own block. An unknown identifier gives an empty block instead of a null
// pointer, so a missing row shows up as a size of 0.
juce::MemoryBlock bytesOf(const char* identifier)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource(identifier, size);
    return data == nullptr ? juce::MemoryBlock() : juce::MemoryBlock(data, (size_t)size);
}

TEST(Resources, ThePaletteIsTheExact132ByteFile)
{
    const auto palette = bytesOf("palette_json");
    // Stops the test on a wrong size, because the last two of the 132 bytes, 130 and 131, are
    // indexed next.
    ASSERT_EQ(palette.getSize(), 132u);
    const auto* bytes = static_cast<const char*>(palette.getData());
    EXPECT_EQ(bytes[130], '\r');
    EXPECT_EQ(bytes[131], '\n');
}

TEST(Resources, EveryRowIsFoundByItsIdentifierAndUnknownOnesByNone)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // Starts below zero so that a size above 0 can only have come from the lookup itself.
        int size = -1;
        EXPECT_NE(BinaryData::getNamedResource(BinaryData::namedResourceList[i], size), nullptr)
            << BinaryData::originalFilenames[i];
        EXPECT_GT(size, 0) << BinaryData::originalFilenames[i];
    }
    struct Case
    {
        const char* identifier;
        const char* source;
    };
    // Dots and spaces become underscores while a hyphen is dropped: "Drums - User" keeps the
    // underscores of both its spaces and gives "Drums__User".
    for (const auto& c :
         {Case{"grooves_zip", "grooves.zip"}, Case{"Tavu_Drums__User_Manual_pdf", "Tavu Drums - User Manual.pdf"},
          Case{"DorvGrande_Bell_ogg", "DorvGrande.Bell.ogg"},
          Case{"kit_view_dorvgrande_jpg", "kit_view_dorvgrande.jpg"}})
    {
        const auto index = sourceNames().indexOf(c.source);
        // indexOf gives -1 for an absent name, which must not reach the array below.
        ASSERT_GE(index, 0) << c.source;
        EXPECT_STREQ(BinaryData::namedResourceList[index], c.identifier);
    }
    int size = 0;
    EXPECT_EQ(BinaryData::getNamedResource("no_such_json", size), nullptr);
    EXPECT_EQ(BinaryData::getNamedResource("", size), nullptr);
}

TEST(Resources, TheTableHoldsEachKindOfAsset)
{
    const auto names = sourceNames();
    const auto count = [&](const juce::String& prefix, const juce::String& suffix)
    {
        int n = 0;
        // The && binds before the ?:, so a name adds 1 only when both its start and its end match.
        for (const auto& name : names)
            n += name.startsWith(prefix) && name.endsWith(suffix) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count("kit_", ".jpg"), 4);
    EXPECT_EQ(count("DorvGrande.", ".ogg"), 27);
    EXPECT_EQ(count("DorvGroove.", ".ogg"), 22);
    EXPECT_TRUE(names.contains("DorvGrande.Rudestack.ogg"));
    EXPECT_FALSE(names.contains("DorvGroove.Rudestack.ogg"));
    EXPECT_TRUE(names.contains("grooves.zip"));
    EXPECT_TRUE(names.contains("Tavu Drums - User Manual.pdf"));
}

TEST(Resources, StandInsAreFilesOfTheirKind)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name = BinaryData::originalFilenames[i];
        const auto bytes = bytesOf(BinaryData::namedResourceList[i]);
        const auto* data = static_cast<const char*>(bytes.getData());
        if (name.endsWith(".jpg"))
        {
            // The stream reads the block in place, without a copy, so bytes has to outlive it.
            juce::MemoryInputStream in(bytes, false);
            juce::JPEGImageFormat jpeg;
            EXPECT_TRUE(jpeg.canUnderstand(in)) << name;
            // Recognising the format has already consumed the first bytes; decoding needs the
            // image from its start.
            in.setPosition(0);
            EXPECT_TRUE(jpeg.decodeImage(in).isValid()) << name;
        }
        else if (name.endsWith(".ogg"))
        {
            // Only the signature that opens an Ogg page is compared; the audio is not decoded.
            EXPECT_EQ(std::memcmp(data, "OggS", 4), 0) << name;
        }
        else if (name.endsWith(".pdf"))
        {
            EXPECT_EQ(std::memcmp(data, "%PDF-", 5), 0) << name;
        }
    }

    // The factory grooves: Standard MIDI Files in style folders under "grooves/".
    const auto grooves = bytesOf("grooves_zip");
    // The archive reads through this stream and the stream through grooves, neither holding a
    // copy, so the three must be declared in this order.
    juce::MemoryInputStream zipped(grooves, false);
    juce::ZipFile archive(zipped);
    // An empty archive would otherwise pass, as the loop would check nothing.
    ASSERT_GT(archive.getNumEntries(), 0);
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry(i);
        EXPECT_TRUE(entry->filename.startsWith("grooves/") && entry->filename.endsWith(".mid")) << entry->filename;
        // The caller owns the stream that the archive creates for an entry.
        std::unique_ptr<juce::InputStream> in(archive.createStreamForEntry(i));
        ASSERT_NE(in, nullptr);
        juce::MidiFile midi;
        EXPECT_TRUE(midi.readFrom(*in)) << entry->filename;
        EXPECT_GT(midi.getNumTracks(), 0) << entry->filename;
    }
}

TEST(Resources, TheFactoryPresetIndexNamesEveryPresetText)
{
    int size = 0;
    const char* index = FactoryPresetData::getNamedResource("index_txt", size);
    ASSERT_NE(index, nullptr);
    // Trimmed first, since a line break at the end would add an empty line to the 35.
    const auto lines = juce::StringArray::fromLines(juce::String::fromUTF8(index, size).trim());
    EXPECT_EQ(lines.size(), 35);
    for (const auto& line : lines)
    {
        juce::StringArray fields;
        fields.addTokens(line, "\t", "");
        // Empty fields count too, so three fields mean exactly two tabs in the line.
        ASSERT_EQ(fields.size(), 3) << line;
        // The third field is a file name; its dots become underscores as in the table's
        // identifiers, the way "index.txt" is found as "index_txt".
        const auto identifier = fields[2].replaceCharacter('.', '_');
        int bytes = 0;
        EXPECT_NE(FactoryPresetData::getNamedResource(identifier.toRawUTF8(), bytes), nullptr) << line;
    }
}
} // namespace
} // namespace halvek::test
