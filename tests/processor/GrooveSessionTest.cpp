/*
 * Checks where a groove is read from and which source wins: its file, a member of a kit file, or
 * the copy kept in the session. Choosing a groove reads the file and stores a copy in the plug-in
 * state; setting the groove id in the state tries the copy first and the file after it. The tests
 * therefore write the copy before the id, because the id starts the load. All of them load a small
 * kit first, since a groove is read through the kit's note map; the last one does so without a
 * processor.
 */
#include "processor/GrooveSession.h"
#include "library/GrooveLibrary.h"
#include "platform/KnownFolders.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "tools/DemoKitWriter.h"
#include "tools/KitFileWriter.h"
#include "tools/StoreWriter.h"

#include "LoneSession.h"
#include "PrivateSettings.h"
#include "ProcessorLog.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace halvek::test
{
namespace
{
using drums::DrumProcessor;
using nlohmann::json;

// Binary mode keeps the bytes as they are on disk, which the comparisons with saved copies need. A
// file that cannot be opened gives an empty string.
std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Small demo kits (their "GM" map plays grooves), with a generated one-bar groove.
struct GrooveSessionTest : testing::Test
{
    GrooveSessionTest() { juce::MessageManager::getInstance(); }

    fixtures::DemoKit writeKit(const std::string& name)
    {
        auto small = fixtures::smallKitOptions(name, 0.05);
        return fixtures::writeDemoKit(dir.path().string(), small);
    }

    // The bar count is part of the file name, so lengths do not overwrite each other. The files
    // lie outside the kits' "grooves" folders and do not turn up in their lists.
    std::string grooveBytes(int bars = 1)
    {
        const auto path = dir.path().string() + "/groove-" + std::to_string(bars) + ".mid";
        fixtures::writeDemoGroove(path, bars, 120.0);
        return readBytes(path);
    }

    static std::unique_ptr<DrumProcessor> makeProcessor()
    {
        auto p = std::make_unique<DrumProcessor>(drums::tavuProduct());
        p->prepareToPlay(48000.0, 256);
        return p;
    }

    // A kit loads in the background, so this has to come between loadKit and the first use of a
    // groove. A failing ASSERT leaves this helper only, not the test that called it.
    static void waitForKit(DrumProcessor& p)
    {
        ASSERT_TRUE(p.waitUntilReady(60.0));
        ASSERT_TRUE(p.kitSession().isKitReady());
    }

    // Masking with 0xf0 drops the channel, so 0x99 counts as a note-on like 0x90. No groove counts
    // as 0.
    static int onsets(const drums::Groove* groove)
    {
        int n = 0;
        if (groove != nullptr)
            for (const auto& e : groove->events)
                n += (e.status & 0xf0) == 0x90 ? 1 : 0;
        return n;
    }

    // Plays the groove for a while and tells whether the kick sounded.
    static bool playsKick(DrumProcessor& p)
    {
        // 200 blocks of 256 samples are about 1.07 seconds at 48000 Hz. Comparing the count with
        // the one from before keeps hits of an earlier call out of the answer.
        p.parameters().groovePlay->setValueNotifyingHost(1.0f);
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        const auto before = p.playedCount(36);
        for (int i = 0; i < 200; ++i)
            p.processBlock(buffer, midi);
        p.parameters().groovePlay->setValueNotifyingHost(0.0f);
        return p.playedCount(36) > before;
    }

    static bool noticed(DrumProcessor& p, const char* id)
    {
        for (const auto& n : p.messageCenter().pendingNotices())
            if (n.id == id)
                return true;
        return false;
    }

    // Builds the state's form of a copy: the groove id, a newline, then JUCE's base64 text, which
    // itself starts with the number of bytes and a dot. The damaged copies further down are made
    // by spoiling these parts.
    static juce::String copyOf(const std::string& id, const std::string& bytes)
    {
        return juce::String(id) + "\n" + juce::MemoryBlock(bytes.data(), bytes.size()).toBase64Encoding();
    }

    PrivateSettings settings;
    TempDir dir;
};

TEST_F(GrooveSessionTest, ASessionKeepsItsGrooveWhenTheFileIsDeleted)
{
    const auto kit = writeKit("Session Kit");
    // The dot inside "Beat 1.5" tells the two ways of naming apart: read from the file the groove
    // is "Beat 1", restored from the copy it is "Beat 1.5".
    const auto file = juce::File(kit.description).getSiblingFile("grooves").getChildFile("Rock/Beat 1.5.mid");
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    // Two bars, so that the one-bar file written later can be told from this copy by its smaller
    // number of onsets.
    const auto bytes = grooveBytes(2);
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));

    // The first processor lives only in the block below, so the second one knows nothing but these
    // saved bytes.
    juce::MemoryBlock saved;
    int heardOnsets = 0;
    {
        auto p = makeProcessor();
        p->kitSession().loadKit(juce::String(kit.description));
        waitForKit(*p);
        p->grooveSession().chooseGroove("Rock/Beat 1.5.mid");
        ASSERT_NE(p->grooveSession().currentGroove(), nullptr);
        heardOnsets = onsets(p->grooveSession().currentGroove());
        EXPECT_EQ(p->kitSurface().grooveName, "Beat 1"); // a file's name ends at its first dot
        EXPECT_FALSE(p->kitSurface().grooveMissing);
        // The session holds its own copy of the file.
        EXPECT_EQ(p->pluginState().grooveData.get(), copyOf("Rock/Beat 1.5.mid", bytes));
        EXPECT_EQ(p->grooveSession().savedGrooveBytes(), juce::MemoryBlock(bytes.data(), bytes.size()));
        p->getStateInformation(saved);
    }
    // Deleted before the state is restored, which leaves the copy as the only source.
    ASSERT_TRUE(file.deleteFile());

    auto q = makeProcessor();
    q->setStateInformation(saved.getData(), (int)saved.getSize());
    waitForKit(*q);
    ASSERT_NE(q->grooveSession().currentGroove(), nullptr);
    EXPECT_EQ(onsets(q->grooveSession().currentGroove()), heardOnsets);
    auto& k = q->kitSurface();
    EXPECT_EQ(k.grooveName, "Beat 1.5"); // a copy is named after its id
    EXPECT_TRUE(k.grooveMissing);
    EXPECT_EQ(k.currentGroove, "Rock/Beat 1.5.mid");
    // A missing file with a usable copy is no error, so no notice is raised.
    EXPECT_FALSE(noticed(*q, "groove-load"));
    // The groove stays listed, marked as missing, and plays.
    const auto listed = k.grooves();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "Rock/Beat 1.5.mid");
    EXPECT_EQ(k.grooveLibrary().missing.count("Rock/Beat 1.5.mid"), 1u);
    EXPECT_TRUE(playsKick(*q));

    // Picking it again while its file is gone keeps the copy; once the file is back, it is read again.
    const auto generation = k.grooveListGeneration;
    q->grooveSession().chooseGroove("Rock/Beat 1.5.mid");
    EXPECT_TRUE(k.grooveMissing);
    EXPECT_EQ(q->pluginState().grooveData.get(), copyOf("Rock/Beat 1.5.mid", bytes));
    const auto oneBar = grooveBytes(1);
    ASSERT_TRUE(file.replaceWithData(oneBar.data(), oneBar.size()));
    q->grooveSession().chooseGroove("Rock/Beat 1.5.mid");
    EXPECT_FALSE(k.grooveMissing);
    // The groove was listed as missing and is now an ordinary entry; the counter has to move on so
    // that a shown list can tell it is out of date.
    EXPECT_GT(k.grooveListGeneration, generation);
    EXPECT_LT(onsets(q->grooveSession().currentGroove()), heardOnsets);
    EXPECT_EQ(q->pluginState().grooveData.get(), copyOf("Rock/Beat 1.5.mid", oneBar));

    // No groove, no copy.
    q->grooveSession().chooseGroove("");
    EXPECT_EQ(q->grooveSession().currentGroove(), nullptr);
    EXPECT_TRUE(q->pluginState().grooveData.get().isEmpty());
}

TEST_F(GrooveSessionTest, TheSessionsCopyWinsOverAChangedFileUntilTheGrooveIsPickedAgain)
{
    const auto kit = writeKit("Edited Kit");
    const auto file = juce::File(kit.description).getSiblingFile("grooves").getChildFile("Beat.mid");
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    // The file gets one bar and the copy two, so the number of onsets tells which of them was
    // read.
    const auto twoBars = grooveBytes(2), oneBar = grooveBytes(1);
    ASSERT_TRUE(file.replaceWithData(oneBar.data(), oneBar.size()));

    auto p = makeProcessor();
    p->kitSession().loadKit(juce::String(kit.description));
    waitForKit(*p);
    auto& s = p->pluginState();
    // The copy goes in first: setting the id starts the load, which uses the copy it finds at that
    // moment.
    s.grooveData.set(copyOf("Beat.mid", twoBars));
    s.groove.set("Beat.mid");
    ASSERT_NE(p->grooveSession().currentGroove(), nullptr);
    const int fromCopy = onsets(p->grooveSession().currentGroove());
    EXPECT_FALSE(p->kitSurface().grooveMissing); // the file is there, only different
    EXPECT_EQ(s.grooveData.get(), copyOf("Beat.mid", twoBars));

    // A copy made for another groove id is not used.
    s.grooveData.set(copyOf("Other.mid", twoBars));
    // The first line of a copy must match the current groove id. Otherwise a copy left from
    // another groove would play under this one's name.
    EXPECT_EQ(p->grooveSession().savedGrooveBytes().getSize(), 0u);
    s.grooveData.set(copyOf("Beat.mid", twoBars));

    // Picking by hand reads the file again, unlike setting the id, and the copy follows it from
    // two bars to one.
    p->grooveSession().chooseGroove("Beat.mid");
    EXPECT_LT(onsets(p->grooveSession().currentGroove()), fromCopy);
    EXPECT_EQ(s.grooveData.get(), copyOf("Beat.mid", oneBar));
}

TEST_F(GrooveSessionTest, DamagedOrOversizedCopiesAreRefusedAndLoseNothing)
{
    const auto kit = writeKit("Damage Kit");
    const auto file = juce::File(kit.description).getSiblingFile("grooves").getChildFile("Beat.mid");
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    const auto bytes = grooveBytes(1);
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    const auto good = copyOf("Beat.mid", bytes);
    // The base64 text with its leading size; body below is the same text without the size and the
    // dot.
    const juce::String encoded = good.fromFirstOccurrenceOf("\n", false, false);
    // One byte more than a groove may have.
    const std::string huge(drums::maxGrooveBytes + 1, '\0');
    const auto body = encoded.fromFirstOccurrenceOf(".", false, false);

    struct Case
    {
        const char* what;
        juce::String data;
        // Whether bytes come out of the copy at all. They can still fail to be a groove, as the
        // 200 letters in the last case do.
        bool decodes;
    };
    // Half the text no longer matches the size in front of it, and 99999999999 does not even fit
    // in 32 bits. Only the last case is a well-formed copy, with the wrong content.
    const std::vector<Case> cases{
        {"cut short", "Beat.mid\n" + encoded.dropLastCharacters(encoded.length() / 2), false},
        {"no size", "Beat.mid\n" + body, false},
        {"size not a number", "Beat.mid\n12x4." + body, false},
        {"larger than a groove may be", copyOf("Beat.mid", huge), false},
        {"declared larger", "Beat.mid\n99999999999." + body, false},
        {"not a MIDI file", copyOf("Beat.mid", std::string(200, 'x')), true},
    };

    auto p = makeProcessor();
    p->kitSession().loadKit(juce::String(kit.description));
    waitForKit(*p);
    auto& s = p->pluginState();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // With the file there, the groove plays from it and its copy replaces the bad one.
        s.groove.set({});
        // The empty id above dropped the groove of the case before, so a groove found below must
        // come from this case's load.
        s.grooveData.set(c.data);
        s.groove.set("Beat.mid");
        ASSERT_NE(p->grooveSession().currentGroove(), nullptr);
        EXPECT_FALSE(p->kitSurface().grooveMissing);
        EXPECT_EQ(s.grooveData.get(), good);
    }

    // With the file gone, a bad copy is an error: the groove is reported and the copy stays as it was.
    ASSERT_TRUE(file.deleteFile());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        s.groove.set({});
        // The log grows from case to case, so each case compares with the count just before it and
        // expects exactly one more line.
        const int failures = countContaining(logLines(*p), "groove failed");
        s.grooveData.set(c.data);
        s.groove.set("Beat.mid");
        // This tells the two stages apart: most cases stop at decoding, while the letters decode
        // and are refused only as MIDI.
        EXPECT_EQ(p->grooveSession().savedGrooveBytes().getSize() > 0, c.decodes);
        EXPECT_EQ(p->grooveSession().currentGroove(), nullptr);
        EXPECT_EQ(countContaining(logLines(*p), "groove failed"), failures + 1);
        EXPECT_TRUE(noticed(*p, "groove-load"));
        EXPECT_EQ(s.grooveData.get(), c.data);
    }

    // A good copy still plays.
    s.groove.set({});
    s.grooveData.set(good);
    s.groove.set("Beat.mid");
    EXPECT_NE(p->grooveSession().currentGroove(), nullptr);
    EXPECT_TRUE(p->kitSurface().grooveMissing);
}

TEST_F(GrooveSessionTest, CraftedIdsAndOversizedFilesLoadNothing)
{
    const auto kit = writeKit("Crafted Kit");
    const auto grooves = juce::File(kit.description).getSiblingFile("grooves");
    ASSERT_TRUE(grooves.createDirectory().wasOk());
    // All the files below start with this good groove, so a refusal can only be due to the path or
    // the size.
    const auto beat = grooveBytes(1);
    // A groove outside the groove folder, and a good groove padded past the largest a groove file may be.
    ASSERT_TRUE(grooves.getSiblingFile("Outside.mid").replaceWithData(beat.data(), beat.size()));
    auto padded = beat;
    // One byte over the limit. The zeros follow a complete MIDI file and do not stop it from being
    // read, as the file of exactly the largest size shows at the end: the limit itself is allowed.
    padded.resize(drums::maxGrooveBytes + 1, '\0');
    ASSERT_TRUE(grooves.getChildFile("Huge.mid").replaceWithData(padded.data(), padded.size()));
    padded.resize(drums::maxGrooveBytes);
    ASSERT_TRUE(grooves.getChildFile("Largest.mid").replaceWithData(padded.data(), padded.size()));

    auto p = makeProcessor();
    p->kitSession().loadKit(juce::String(kit.description));
    waitForKit(*p);
    auto& s = p->pluginState();
    const auto outside = grooves.getSiblingFile("Outside.mid").getFullPathName();
    // Four ways to name the file beside the groove folder: straight up, up again after going into
    // a folder, by full path and with a backslash. "Rock/../../Outside.mid" comes to the same
    // place as "../Outside.mid". The fifth id stays inside the folder and fails by size.
    for (const auto& id :
         juce::StringArray{"../Outside.mid", "Rock/../../Outside.mid", outside, "..\\Outside.mid", "Huge.mid"})
    {
        SCOPED_TRACE(id);
        s.groove.set({});
        const int failures = countContaining(logLines(*p), "groove failed");
        s.groove.set(id);
        EXPECT_EQ(p->grooveSession().currentGroove(), nullptr);
        EXPECT_EQ(countContaining(logLines(*p), "groove failed"), failures + 1);
        // A refused id must not leave a copy either, or the session would carry the bytes along
        // and load them next time.
        EXPECT_TRUE(s.grooveData.get().isEmpty());
    }
    s.groove.set("Largest.mid");
    EXPECT_NE(p->grooveSession().currentGroove(), nullptr);
}

TEST_F(GrooveSessionTest, AGrooveIsExportedForTheHostAtTheChosenSpeed)
{
    const auto kit = writeKit("Export Kit");
    const auto file = juce::File(kit.description).getSiblingFile("grooves").getChildFile("Rock/Beat 1.mid");
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    const auto bytes = grooveBytes(1);
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));

    auto p = makeProcessor();
    EXPECT_EQ(p->grooveMidiFile("Rock/Beat 1.mid"), juce::File()); // no kit yet
    p->kitSession().loadKit(juce::String(kit.description));
    waitForKit(*p);
    // Moves the kick from note 36 to 24. The export has to follow the chosen map, which the two
    // note counts below check from both sides.
    p->chooseNoteMap("kick=24\n", "Mine", true);
    // The host sees a choice parameter as 0 to 1, so 1.0 picks the last choice.
    p->parameters().grooveSpeed->setValueNotifyingHost(1.0f); // "x2"

    const auto exported = p->grooveMidiFile("Rock/Beat 1.mid");
    const auto folder = juce::File(juce::String(platform::privateTemporaryFolder())).getChildFile("Tavu Drums MIDI");
    EXPECT_EQ(exported, folder.getChildFile("Beat 1.mid"));
    juce::FileInputStream in(exported);
    juce::MidiFile written;
    ASSERT_TRUE(written.readFrom(in, true));
    juce::MemoryInputStream sourceIn(bytes.data(), bytes.size(), false);
    juce::MidiFile source;
    ASSERT_TRUE(source.readFrom(sourceIn));
    // The speed lies in the time format and not in the events: with twice the ticks per beat, the
    // same ticks last half as long. At 480 ticks per beat, tick 480 is one beat in; at 960 it is
    // half a beat.
    EXPECT_EQ(written.getTimeFormat(), 2 * source.getTimeFormat()); // "x2"
    int kicks = 0, oldKicks = 0;
    for (int t = 0; t < written.getNumTracks(); ++t)
    {
        const auto& track = *written.getTrack(t);
        ASSERT_GT(track.getNumEvents(), 0);
        // Each track has to open with a text event that carries the groove's name.
        EXPECT_EQ(track.getEventPointer(0)->message.getTextFromTextMetaEvent(), "Beat 1");
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto& m = track.getEventPointer(i)->message;
            kicks += m.isNoteOn() && m.getNoteNumber() == 24 ? 1 : 0;
            oldKicks += m.isNoteOn() && m.getNoteNumber() == 36 ? 1 : 0;
        }
    }
    EXPECT_GT(kicks, 0);
    EXPECT_EQ(oldKicks, 0);

    // The loaded groove's saved copy stands in for its deleted file; other ids give nothing.
    p->grooveSession().chooseGroove("Rock/Beat 1.mid");
    ASSERT_TRUE(file.deleteFile());
    // The first export goes as well, so that the file found afterwards must have been written
    // anew, from the saved copy.
    ASSERT_TRUE(exported.deleteFile());
    EXPECT_EQ(p->grooveMidiFile("Rock/Beat 1.mid"), folder.getChildFile("Beat 1.mid"));
    EXPECT_TRUE(exported.existsAsFile());
    EXPECT_EQ(p->grooveMidiFile("Rock/Gone.mid"), juce::File());
    EXPECT_EQ(p->grooveMidiFile("../Export Kit.json"), juce::File());
}

TEST_F(GrooveSessionTest, AKitFilesGroovesAreListedPickedAndPlayed)
{
    const auto demo = writeKit("Packed Kit");
    auto doc = json::parse(readBytes(demo.description));
    const auto beat = grooveBytes(1);
    // The kit file is put together from the demo kit's store as its first bytes and a directory of
    // named members, with the kit description as the member "kit".
    fixtures::TrailerKitImage image;
    image.prefix = readBytes(demo.store);
    // "Beat 10" stands before "Beat 2" so that a list in stored order would show. The text file
    // must not be listed at all, while the empty groove is listed but cannot be loaded.
    image.directory.members = {{"kit", doc.dump(), {}, {}, {}},
                               {"grooves/Rock/Beat 10.mid", beat, {}, {}, {}},
                               {"grooves/Rock/Beat 2.mid", beat, {}, {}, {}},
                               {"grooves/Silent.mid", "", {}, {}, {}},
                               {"grooves/readme.txt", "hello", {}, {}, {}}};
    const auto path = dir.path().string() + "/Packed Kit.hkit";
    ASSERT_TRUE(fixtures::writeFile(path, fixtures::buildTrailerKit(image)));

    auto p = makeProcessor();
    p->kitSession().loadKit(juce::String(path));
    waitForKit(*p);
    auto& k = p->kitSurface();
    // Members get paths as if the kit file were a folder, so callers can treat both kinds of kit
    // alike.
    EXPECT_EQ(k.grooveFolder(), path + "/grooves");
    EXPECT_EQ(k.groovePath("Rock/Beat 2.mid"), path + "/grooves/Rock/Beat 2.mid");
    const auto listed = k.grooves();
    ASSERT_EQ(listed.size(), 3u);
    // Numbers in names sort by value: plain text order would put "Beat 10" before "Beat 2".
    EXPECT_EQ(listed[0].id, "Rock/Beat 2.mid");
    EXPECT_EQ(listed[1].id, "Rock/Beat 10.mid");
    EXPECT_EQ(listed[2].id, "Silent.mid");
    EXPECT_TRUE(k.isEmptyGroove("Silent.mid"));

    p->grooveSession().chooseGroove("Rock/Beat 2.mid");
    ASSERT_NE(p->grooveSession().currentGroove(), nullptr);
    EXPECT_EQ(k.grooveName, "Beat 2");
    EXPECT_FALSE(k.grooveMissing);
    EXPECT_EQ(p->pluginState().grooveData.get(), copyOf("Rock/Beat 2.mid", beat));
    EXPECT_TRUE(playsKick(*p));

    // Picking it again reads the member again; an empty member is not loaded and not reported.
    const auto* before = p->grooveSession().currentGroove();
    p->grooveSession().chooseGroove("Rock/Beat 2.mid");
    // The content is the same as before, so only a new object shows that the groove was built
    // again.
    EXPECT_NE(p->grooveSession().currentGroove(), before);
    p->grooveSession().chooseGroove("Silent.mid");
    EXPECT_EQ(p->grooveSession().currentGroove(), nullptr);
    EXPECT_FALSE(noticed(*p, "groove-load"));
}

TEST_F(GrooveSessionTest, TheProductsGrooveFolderWinsOverTheKitsOwnWhileItExists)
{
    const auto kit = writeKit("Own Grooves Kit");
    const auto beat = grooveBytes(1);
    const auto own = juce::File(kit.description).getSiblingFile("grooves").getChildFile("Own.mid");
    ASSERT_TRUE(own.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(own.replaceWithData(beat.data(), beat.size()));
    const auto library = juce::File(dir.file("Product Grooves"));
    const auto fill = library.getChildFile("Fills/Fill.mid");
    ASSERT_TRUE(fill.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(fill.replaceWithData(beat.data(), beat.size()));

    // Set before the processor is made, and declared before it so that it outlives it.
    const ScopedEnv env("TAVU_DRUMS_GROOVES", library.getFullPathName().toRawUTF8());
    auto p = makeProcessor();
    p->kitSession().loadKit(juce::String(kit.description));
    waitForKit(*p);
    auto& k = p->kitSurface();
    EXPECT_EQ(k.grooveFolder(), library.getFullPathName().toStdString());
    const auto listed = k.grooves();
    // One entry, not two: the product's folder takes the place of the kit's own and is not merged
    // with it.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "Fills/Fill.mid");
    p->grooveSession().chooseGroove("Fills/Fill.mid");
    ASSERT_NE(p->grooveSession().currentGroove(), nullptr);
    EXPECT_EQ(k.grooveName, "Fill");
    EXPECT_TRUE(playsKick(*p));

    // Without the product's folder the kit's own grooves come back.
    ASSERT_TRUE(library.deleteRecursively());
    // Found without loading the kit again: the same processor turns to the kit's folder once the
    // product's has gone.
    EXPECT_EQ(k.grooveFolder(), own.getParentDirectory().getFullPathName().toStdString());
    ASSERT_EQ(k.grooves().size(), 1u);
    EXPECT_EQ(k.grooves()[0].id, "Own.mid");
}
TEST_F(GrooveSessionTest, GroovesAreReadThroughTheProductsGrooveMap)
{
    // The product's grooves are written in a map of its own, which plays the groove's snare notes on the kick.
    const auto kit = writeKit("Map Kit");
    auto doc = json::parse(readBytes(kit.description));
    // In "Studio" note 38 is the kick and no other note has a piece. A groove read through it
    // keeps only its snare notes, and they come out as kicks.
    doc["mappings"].push_back({{"name", "Studio"}, {"notes", {{"kick", {38}}}}});
    ASSERT_TRUE(juce::File(kit.description).replaceWithText(doc.dump()));
    const auto grooves = juce::File(kit.description).getSiblingFile("grooves");
    ASSERT_TRUE(grooves.createDirectory().wasOk());
    const auto path = grooves.getChildFile("Beat.mid").getFullPathName().toStdString();
    const auto written = fixtures::writeDemoGroove(path, 1, 120.0);
    // The generator returns the notes it wrote, so the expected number is taken from the groove
    // itself and not fixed here.
    const auto snares = std::count_if(written.begin(), written.end(), [](const auto& n) { return n.note == 38; });
    ASSERT_GT(snares, 0);

    // A changed copy of the product, which is why the processors in this test are not made with
    // makeProcessor.
    auto product = drums::tavuProduct();
    product.grooveMapName = "Studio";
    auto p = std::make_unique<DrumProcessor>(product);
    p->prepareToPlay(48000.0, 256);
    p->kitSession().loadKit(juce::String(kit.description));
    waitForKit(*p);
    p->grooveSession().chooseGroove("Beat.mid");
    const auto* groove = p->grooveSession().currentGroove();
    ASSERT_NE(groove, nullptr);
    long kicks = 0, others = 0;
    for (const auto& e : groove->events)
        if ((e.status & 0xf0) == 0x90)
            (e.data1 == 36 ? kicks : others) += 1;
    // The kick is on 36 in the map the kit plays, so each 38 has become a 36. Notes written on 36
    // must drop out, or the count would be too high.
    EXPECT_EQ(kicks, snares);
    EXPECT_EQ(others, 0);

    // A kit without that map plays no groove of the product's.
    auto r = std::make_unique<DrumProcessor>(product);
    r->prepareToPlay(48000.0, 256);
    const auto plain = writeKit("Plain Kit");
    const auto plainGrooves = juce::File(plain.description).getSiblingFile("grooves");
    ASSERT_TRUE(plainGrooves.createDirectory().wasOk());
    fixtures::writeDemoGroove(plainGrooves.getChildFile("Beat.mid").getFullPathName().toStdString(), 1, 120.0);
    r->kitSession().loadKit(juce::String(plain.description));
    waitForKit(*r);
    r->grooveSession().chooseGroove("Beat.mid");
    // There is no falling back to the kit's own map, which would play the groove on the wrong
    // pieces; the failure is reported instead.
    EXPECT_EQ(r->grooveSession().currentGroove(), nullptr);
    EXPECT_TRUE(noticed(*r, "groove-load"));
}

// A groove session with real parts and no processor: a lone kit session's parts, a groove-play switch of its own and
// the map rows the test gives it; "groove" reaches it as the processor wires it.
struct LoneGrooves
{
    explicit LoneGrooves(std::function<std::vector<drums::NoteEntry>()> rows)
        : grooves({lone.state, lone.kitHost, lone.surface, lone.renderer, play, lone.messages, lone.log},
                  std::move(rows))
    {
        // Setting the id loads the groove before set returns, so the test can look at the result
        // on the next line. The callback keeps this, so the object must stay where it was built.
        lone.state.groove.onChange = [this](juce::String) { grooves.loadGroove(); };
    }

    // The order of the members matters: grooves is given lone's parts and play, so both must be
    // built before it and destroyed after it.
    LoneSession lone;
    juce::AudioParameterBool play{juce::ParameterID{"groovePlay", 1}, "Groove Play", false};
    drums::GrooveSession grooves;
};

TEST_F(GrooveSessionTest, ALoneSessionPlaysTheGrooveThroughTheRowsItIsGiven)
{
    const auto kit = writeKit("Lone Kit");
    const auto grooves = juce::File(kit.description).getSiblingFile("grooves");
    ASSERT_TRUE(grooves.createDirectory().wasOk());
    const auto bytes = grooveBytes(1);
    ASSERT_TRUE(grooves.getChildFile("Beat.mid").replaceWithData(bytes.data(), bytes.size()));

    juce::String mapText;
    // Declared empty first so that the function below can refer to it. The rows may not be asked
    // for during construction, when made is still null.
    std::unique_ptr<LoneGrooves> made;
    made = std::make_unique<LoneGrooves>(
        [&]
        {
            // Runs each time rows are needed and reads mapText as it is then, so a later change to
            // the text takes effect with the next load.
            const auto* live = made->lone.kitHost.liveKit();
            return drums::parseNoteList(live->model(), live->defaultMapping(), mapText);
        });
    auto& g = *made;
    g.lone.session->loadKit(juce::String(kit.description));
    ASSERT_TRUE(g.lone.kitHost.waitUntilLoaded());
    ASSERT_TRUE(g.lone.session->isKitReady());

    // Goes straight through the current groove, so it may be called only while one is loaded.
    const auto notesAt = [&g](int note)
    {
        int n = 0;
        for (const auto& e : g.grooves.currentGroove()->events)
            n += (e.status & 0xf0) == 0x90 && e.data1 == note ? 1 : 0;
        return n;
    };
    g.lone.state.groove.set("Beat.mid");
    ASSERT_NE(g.grooves.currentGroove(), nullptr);
    const int kicks = notesAt(36);
    EXPECT_GT(kicks, 0);
    EXPECT_EQ(g.lone.state.grooveData.get(), copyOf("Beat.mid", bytes));

    // Other rows move the kick: the groove built again plays it where they put it.
    mapText = "kick=24\n";
    // The groove already built keeps its notes when the rows change; only loading it again applies
    // them.
    g.grooves.loadGroove();
    EXPECT_EQ(notesAt(36), 0);
    EXPECT_EQ(notesAt(24), kicks);

    // Play stays on while there is a groove, and while a kit loads; without a groove it goes off, once.
    const int changes = g.lone.surface.grooveChangeCounter;
    g.grooves.startGroove();
    // The argument tells whether a kit is still loading. A groove is loaded here, so play stays on
    // even with false.
    g.grooves.stopWithoutGroove(false);
    EXPECT_TRUE(g.play.get());
    g.lone.state.groove.set({});
    ASSERT_EQ(g.grooves.currentGroove(), nullptr);
    // There is no groove now, but one may come with the kit that loads, so play is kept on.
    g.grooves.stopWithoutGroove(true);
    EXPECT_TRUE(g.play.get());
    g.grooves.stopWithoutGroove(false);
    EXPECT_FALSE(g.play.get());
    g.grooves.stopWithoutGroove(false);
    // The counter was read before startGroove, yet it has moved by one only: the second stop finds
    // play already off and changes nothing.
    EXPECT_EQ(g.lone.surface.grooveChangeCounter, changes + 1);
}
} // namespace
} // namespace halvek::test
