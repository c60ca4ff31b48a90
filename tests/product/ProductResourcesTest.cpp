// The product's embedded data as the product finds it: variant previews, the factory presets and the manual.
#include "product/ProductResources.h"

#include "library/PresetSpec.h"
#include "platform/KnownFolders.h"
#include "product/TavuProduct.h"

#include "support/RecordingShell.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace halvek::test
{
namespace
{
// Kit and variant are compared whole and case by case. A miss gives null data and no size, so both
// members are checked for each pair.
TEST(ProductResources, APreviewIsFoundOnlyByItsExactKitAndVariant)
{
    struct Case
    {
        const char* kit;
        const char* variant;
        bool found;
    };
    // Rudestack exists for DorvGrande but not for DorvGroove, so a variant must not be found
    // through another kit. The last case passes the joined text "DorvGrande.Bell" as the kit with
    // no variant, which must not match the pair it spells.
    for (const auto& c : {Case{"DorvGrande", "Bell", true}, Case{"dorvgrande", "Bell", false},
                          Case{"DorvGrande", "bell", false}, Case{"DorvGrande", "Rudestack", true},
                          Case{"DorvGroove", "Rudestack", false}, Case{"DorvGroove", "Maple", true},
                          Case{"DorvGrande", "", false}, Case{"", "Bell", false}, Case{"DorvGrande.Bell", "", false}})
    {
        const auto sample = tavu::findPreviewSample(c.kit, c.variant);
        EXPECT_EQ(sample.data != nullptr, c.found) << c.kit << "." << c.variant;
        EXPECT_EQ(sample.size > 0, c.found) << c.kit << "." << c.variant;
    }
}

// The recordings read through the program's audio formats: stereo ones and mono ones.
TEST(ProductResources, PreviewRecordingsDecodeAsOggVorbis)
{
    struct Case
    {
        const char* kit;
        const char* variant;
        unsigned channels;
    };
    for (const auto& c : {Case{"DorvGrande", "Bell", 2}, Case{"DorvGroove", "Maple", 1}})
    {
        const auto sample = tavu::findPreviewSample(c.kit, c.variant);
        const auto reader = tavu::openPreview(sample);
        ASSERT_NE(reader, nullptr) << c.kit;
        EXPECT_EQ(reader->numChannels, c.channels) << c.kit;
        EXPECT_EQ(reader->sampleRate, 44100.0) << c.kit;
        // The fixed offsets below need a recording of some length; the last read reaches up to
        // sample 5300.
        ASSERT_GT(reader->lengthInSamples, 1000) << c.kit;
        juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
        ASSERT_TRUE(reader->read(&audio, 0, audio.getNumSamples(), 0, true, true));
        // A peak above 0.05 in the first 2000 samples, about 45 ms at 44100 Hz, tells real
        // decoding from a buffer left silent.
        EXPECT_GT(audio.getMagnitude(0, 0, 2000), 0.05f) << c.kit;

        // Reading from the middle gives the same samples as reading through.
        juce::AudioBuffer<float> part((int)reader->numChannels, 300);
        // The arguments are the buffer, its start, the count and the position in the recording, so
        // part[i] must equal audio[5000 + i]. Every 37th sample is compared, from 0 to 296.
        ASSERT_TRUE(reader->read(&part, 0, 300, 5000, true, true));
        for (int i = 0; i < 300; i += 37)
            EXPECT_FLOAT_EQ(part.getSample(0, i), audio.getSample(0, 5000 + i)) << c.kit << " " << i;
    }
    // A damaged or cut recording gives no reader.
    const auto bell = tavu::findPreviewSample("DorvGrande", "Bell");
    // The embedded bytes are constant, so the damage is done to a copy. Overwriting the first four
    // bytes breaks the "OggS" mark that opens an Ogg page while the size stays the same.
    std::string damaged(bell.data, bell.size);
    damaged.replace(0, 4, "Oggx");
    EXPECT_EQ(tavu::openPreview({damaged.data(), damaged.size()}), nullptr);
    // 40 bytes end inside the first Ogg page, before the Vorbis identification header is complete.
    EXPECT_EQ(tavu::openPreview({bell.data, 40}), nullptr);
    // An empty sample is what a failed lookup hands on, so it has to give a null reader as well.
    EXPECT_EQ(tavu::openPreview({}), nullptr);
}

// The order is part of what is checked: indices 0 to 17 belong to DorvGrande and 18 to 34 to
// DorvGroove.
TEST(ProductResources, TheFactoryPresetsAre18OfDorvGrandeThen17OfDorvGrooveAndAllRead)
{
    const auto presets = tavu::factoryPresets();
    ASSERT_EQ(presets.size(), 35u);
    const auto spec = drums::tavuProduct().spec;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        EXPECT_EQ(preset.kitName, i < 18 ? "DorvGrande" : "DorvGroove") << i;
        EXPECT_TRUE(preset.title.isNotEmpty()) << i;
        const auto read = spec.parsePreset(preset.text.data(), preset.text.size());
        EXPECT_EQ(read.status, 0) << preset.title;
        // The kit is named twice, in the list entry and inside the preset text, and the two must
        // agree.
        EXPECT_EQ(read.body.getChildWithName("FIELDS")["kitName"].toString(), preset.kitName) << preset.title;
    }
    // Titles are unique within a kit.
    std::set<std::pair<juce::String, juce::String>> seen;
    // The key is the pair of kit and title, so two kits may share a title; insert reports false
    // for a repeated pair.
    for (const auto& preset : presets)
        EXPECT_TRUE(seen.insert({preset.kitName, preset.title}).second) << preset.title;
}

// TMPDIR points into dir while a test runs, so the private temporary folder is made there. dir is
// declared before tmp because the constructor reads its path, and it is therefore also destroyed
// after tmp.
class ManualTest : public ::testing::Test
{
protected:
    ManualTest() : tmp("TMPDIR", dir.path().c_str()) {}

    juce::File installed() const { return sharedDataFolder("Tavu Drums").getChildFile("Tavu Drums - User Manual.pdf"); }
    juce::File temporaryCopy() const
    {
        return juce::File(juce::String(platform::privateTemporaryFolder()))
            .getChildFile("Tavu Drums - User Manual.pdf");
    }

    TempDir dir;
    ScopedEnv tmp;
    RecordingShell shell;
    const std::string manual = "%PDF-1.4 the manual";
};

// Whether the copy was rewritten is read from its modification time and its contents, while
// shell.opened counts the openings.
TEST_F(ManualTest, TheEmbeddedManualIsCopiedOnceIntoThePrivateTemporaryFolder)
{
    ASSERT_TRUE(drums::openManual("Tavu Drums", manual.data(), manual.size()));
    const auto copy = temporaryCopy();
    EXPECT_EQ(shell.opened, juce::StringArray(copy.getFullPathName()));
    EXPECT_EQ(copy.loadFileAsString(), juce::String(manual));
    EXPECT_TRUE(copy.getFullPathName().startsWith(juce::String(dir.path().string()) + "/halvek-"));

    // The same bytes: used as they are.
    const auto stamp = juce::Time(1000000000000);
    // The stamp lies in 2001, so any rewrite would move the time to the present and show in the
    // check below.
    copy.setLastModificationTime(stamp);
    ASSERT_TRUE(drums::openManual("Tavu Drums", manual.data(), manual.size()));
    EXPECT_EQ(copy.getLastModificationTime(), stamp);

    // Other bytes of the same size, or another size: written anew before it opens.
    for (const char* other : {"%PDF-1.4 xxx manual", "short"})
    {
        // The first text has 19 characters, just as the manual has, so a comparison by size alone
        // would keep it. "short" differs in size too.
        copy.replaceWithText(other);
        ASSERT_TRUE(drums::openManual("Tavu Drums", manual.data(), manual.size()));
        EXPECT_EQ(copy.loadFileAsString(), juce::String(manual)) << other;
    }
    // One first opening, one with the copy kept and two after a rewrite: each call reaches the
    // shell, whether or not it wrote.
    EXPECT_EQ(shell.opened.size(), 4);
}

TEST_F(ManualTest, ALinkInPlaceOfTheCopyIsReplacedNotFollowed)
{
    const auto victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    const auto copy = temporaryCopy();
    // The link stands under the exact name of the copy, and its folder must already exist here.
    // Writing through the link would put the manual's bytes into victim.txt.
    std::filesystem::create_symlink(victim, copy.getFullPathName().toStdString());
    ASSERT_TRUE(drums::openManual("Tavu Drums", manual.data(), manual.size()));
    EXPECT_EQ(juce::File(victim.string()).loadFileAsString(), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(copy.getFullPathName().toStdString()));
    EXPECT_EQ(copy.loadFileAsString(), juce::String(manual));
}

TEST_F(ManualTest, AnInstalledManualWinsOverTheTemporaryCopy)
{
    ASSERT_TRUE(drums::openManual("Tavu Drums", manual.data(), manual.size())); // leaves a copy
    // This file is created empty, so the installed manual is chosen because it is there, without
    // comparing it with the bytes passed in.
    ASSERT_TRUE(installed().create().wasOk());
    shell.opened.clear();
    ASSERT_TRUE(drums::openManual("Tavu Drums", manual.data(), manual.size()));
    EXPECT_EQ(shell.opened, juce::StringArray(installed().getFullPathName()));
    // The fixture does not redirect the shared folder, so a file left there could be picked up by
    // the tests that expect the temporary copy.
    ASSERT_TRUE(installed().deleteFile());
}

TEST_F(ManualTest, WithoutBytesOnlyAnInstalledManualOpens)
{
    // With neither bytes nor an installed file the call fails before it touches the shell or
    // leaves a file behind.
    EXPECT_FALSE(drums::openManual("Tavu Drums", nullptr, 0));
    EXPECT_TRUE(shell.opened.isEmpty());
    EXPECT_FALSE(temporaryCopy().exists());

    // The product's own manual is embedded.
    tavu::openUserManual();
    ASSERT_EQ(shell.opened.size(), 1);
    EXPECT_TRUE(temporaryCopy().loadFileAsString().startsWith("%PDF-"));
}
} // namespace
} // namespace halvek::test
