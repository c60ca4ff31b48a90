/*
 * Exercises how a KitSurface takes in outside files and plays single hits: impulse responses for
 * reverb inserts, sample files for user pieces, auditioned triggers and copied grooves. The
 * impulse response tests go through AssetRig, where a load can be checked in three places: the
 * binding on the insert, the record in the AssetStore and the undo history. The user sample and
 * audition tests use UserPieceRig, a surface over a fake kit host whose callbacks record what the
 * surface sends out. Grooves are copied by a job that the surface posts; the test runs it by hand
 * and then pumps messages until the result arrives.
 */
#include "kithost/KitSurface.h"

#include "ControlsRig.h"
#include "kits/FakeKitHost.h"
#include "support/MessagePump.h"
#include "support/TempDir.h"
#include "tools/FlacWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace halvek::drums
{
namespace
{
// A short tone written by the framework's writer of the format.
void writeAudio(juce::AudioFormat& format, const juce::File& file, int frames = 480)
{
    // An output stream opened on an existing file appends to it, so a leftover file would put the
    // new header behind old bytes.
    file.deleteFile();
    // The writer owns the stream once it is created, and its destructor completes the file, so the
    // file can be loaded only after this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 16, {}, 0));
    // A fatal assertion leaves only this helper; the calling test carries on after it.
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> tone(1, frames);
    // At 48 kHz a step of 0.03 radians a frame is a tone of about 229 Hz, and the peak of 0.5
    // stays clear of clipping in 16 bits.
    for (int i = 0; i < frames; ++i)
        tone.setSample(0, i, 0.5f * std::sin(0.03f * (float)i));
    writer->writeFromAudioSampleBuffer(tone, 0, frames);
}

// Adds a file store and a scratch folder to the shared rig, with two ir_reverb inserts that take a
// file under the key "ir" and a bus_comp that has no such slot.
struct AssetRig : test::ControlsRig
{
    AssetStore store;
    test::TempDir dir;
    // Built from dir, so dir has to be declared first: members are initialised in the order of
    // their declaration.
    juce::File folder{juce::String(dir.path().string())};

    AssetRig()
    {
        // The host only points at the store. With this pointer null, loadAsset refuses and
        // assetName answers with an empty text, as the refusal test shows at its end.
        inserts.assetStore = &store;
        inserts.addInsert("return:hall", 0, "ir_reverb");
        inserts.addInsert("return:room", 0, "ir_reverb");
        inserts.addInsert("bus:kick", 0, "bus_comp");
    }

    juce::File file(const char* name) const { return folder.getChildFile(name); }
    // Compared before and after a refused load, so steps left on the slot by earlier edits do not
    // matter.
    int undoSteps() { return mix.state.undoNames(mix.state.historySlot()).size(); }
};

// Copy.wav has the same bytes as Hall.wav, so both reverbs must end up with one id and one record.
// The record keeps the name it was first stored under, which is why the second reverb shows a file
// name it was never given.
TEST(KitSurfaceAssets, OneFileInTwoReverbsIsStoredOnceUnderItsFirstName)
{
    AssetRig rig;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    writeAudio(wav, rig.file("Hall.wav"));
    ASSERT_TRUE(rig.file("Hall.wav").copyFileTo(rig.file("Copy.wav")));
    writeAudio(aiff, rig.file("Room.aiff"));

    ASSERT_TRUE(rig.surface.loadAsset("return:hall", 0, "ir", rig.file("Hall.wav")));
    ASSERT_TRUE(rig.surface.loadAsset("return:room", 0, "ir", rig.file("Copy.wav")));
    const auto id = rig.inserts.assetOf("return:hall", 0, "ir");
    EXPECT_EQ(rig.inserts.assetOf("return:room", 0, "ir"), id);
    EXPECT_EQ(rig.store.assets.size(), 1u);
    EXPECT_EQ(rig.surface.assetName("return:room", 0, "ir"), "Hall.wav") << "the copy keeps the first name";
    // The newest step is the last in the list, so this is the name left by the load into the room
    // reverb.
    const auto names = rig.mix.state.undoNames(rig.mix.state.historySlot());
    EXPECT_EQ(names[names.size() - 1], "Load impulse response");

    // Giving one reverb another file must not touch the other: room moves to a second record while
    // hall still resolves to the first.
    ASSERT_TRUE(rig.surface.loadAsset("return:room", 0, "ir", rig.file("Room.aiff")));
    EXPECT_EQ(rig.surface.assetName("return:room", 0, "ir"), "Room.aiff");
    EXPECT_EQ(rig.surface.assetName("return:hall", 0, "ir"), "Hall.wav");
    EXPECT_EQ(rig.store.assets.size(), 2u);
}

// A FLAC impulse response loads as a WAV one does, and the reverb gets the same audio from it.
TEST(KitSurfaceAssets, FlacImpulseResponsesLoadAndDecodeAsWavOnesDo)
{
    AssetRig rig;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    writeAudio(wav, rig.file("Hall.wav"));
    writeAudio(flac, rig.file("Hall.flac"));

    ASSERT_TRUE(rig.surface.loadAsset("return:hall", 0, "ir", rig.file("Hall.wav")));
    ASSERT_TRUE(rig.surface.loadAsset("return:room", 0, "ir", rig.file("Hall.flac")));
    const auto wavId = rig.inserts.assetOf("return:hall", 0, "ir");
    const auto flacId = rig.inserts.assetOf("return:room", 0, "ir");
    // Ids follow the file and not the sound: the FLAC file holds the same samples but becomes an
    // asset of its own.
    EXPECT_NE(wavId, flacId);
    EXPECT_EQ(rig.surface.assetName("return:room", 0, "ir"), "Hall.flac");
    const auto names = rig.mix.state.undoNames(rig.mix.state.historySlot());
    EXPECT_EQ(names[names.size() - 1], "Load impulse response");

    // Both formats keep the 16-bit samples without loss, and both are asked for at the rate they
    // were written with, so the comparison can be exact instead of within a tolerance.
    const auto fromWav = rig.store.decoded(wavId, 48000.0);
    const auto fromFlac = rig.store.decoded(flacId, 48000.0);
    ASSERT_NE(fromWav, nullptr);
    ASSERT_NE(fromFlac, nullptr);
    // One channel of 480 frames is what writeAudio wrote; checking it first rules out two empty
    // results that would also compare equal.
    ASSERT_EQ(fromFlac->channels.size(), 1u);
    ASSERT_EQ(fromFlac->channels[0].size(), 480u);
    EXPECT_EQ(fromFlac->channels, fromWav->channels);
}

// A good file is bound first, so that a refused load has something to lose: after each case the
// undo count and the id on the hall reverb have to be what they were before.
TEST(KitSurfaceAssets, WhatIsNotAnAudioFileLosesNothing)
{
    AssetRig rig;
    juce::WavAudioFormat wav;
    writeAudio(wav, rig.file("Hall.wav"));
    ASSERT_TRUE(rig.surface.loadAsset("return:hall", 0, "ir", rig.file("Hall.wav")));
    const auto id = rig.inserts.assetOf("return:hall", 0, "ir");

    // A check of the extension alone would let this file through.
    rig.file("Notes.wav").replaceWithText("This is a text file with a name that ends in .wav\n");
    rig.file("Folder.wav").createDirectory();
    // Larger than the embedded-asset limit: refused from its size, before a byte is read.
    const auto huge = rig.file("Huge.wav");
    {
        // Opening and dropping the stream leaves an empty file, which has to exist because
        // resize_file does not create one.
        std::ofstream(huge.getFullPathName().toStdString());
    }
    // One byte past the limit is the smallest size that must be refused, and growing the file this
    // way spares the test from writing out its content.
    std::filesystem::resize_file(huge.getFullPathName().toStdString(), (std::uintmax_t)maxAssetBytes + 1);
    std::filesystem::create_symlink(rig.folder.getChildFile("Folder.wav").getFullPathName().toStdString(),
                                    rig.file("Linked.wav").getFullPathName().toStdString());
    // With 960 frames instead of 480 this good file differs from Hall.wav, so binding it by
    // mistake would change the id that the loop compares.
    writeAudio(wav, rig.file("Other.wav"), 960);
    // A FLAC file whose stream information claims four billion frames in a few hundred bytes.
    auto claiming = fixtures::makeFlac(fixtures::decayingTone(1, 480, 48000.0), 48000.0);
    // Buffers sized from this claim would need 16 GB for one channel of floats, while the stream
    // really holds 480 frames.
    fixtures::setFlacTotalFrames(claiming, 4000000000u);
    ASSERT_TRUE(rig.file("Claims.flac").replaceWithData(claiming.data(), claiming.size()));

    struct Case
    {
        const char* what;
        std::string node;
        int position;
        std::string key;
        juce::File file;
    };
    // The first six cases fail because of the file. The last three use good audio, so there it is
    // the address that is refused: a module without the slot, a position past the insert at 0 and
    // a chain that is not there.
    const Case cases[] = {
        {"a text file named .wav", "return:hall", 0, "ir", rig.file("Notes.wav")},
        {"a folder", "return:hall", 0, "ir", rig.file("Folder.wav")},
        {"a link to a folder", "return:hall", 0, "ir", rig.file("Linked.wav")},
        {"a missing file", "return:hall", 0, "ir", rig.file("Gone.wav")},
        {"a file over 64 MiB", "return:hall", 0, "ir", huge},
        {"a FLAC file claiming more than it can hold", "return:hall", 0, "ir", rig.file("Claims.flac")},
        {"a module without the slot", "bus:kick", 0, "ir", rig.file("Other.wav")},
        {"a position outside the chain", "return:hall", 1, "ir", rig.file("Other.wav")},
        {"a chain that does not exist", "bus:oh", 0, "ir", rig.file("Other.wav")},
    };
    for (const auto& c : cases)
    {
        const int steps = rig.undoSteps();
        EXPECT_FALSE(rig.surface.loadAsset(c.node, c.position, c.key, c.file)) << c.what;
        EXPECT_EQ(rig.undoSteps(), steps) << c.what << ": no undo step";
        EXPECT_EQ(rig.inserts.assetOf("return:hall", 0, "ir"), id) << c.what << ": the binding stays";
    }
    // The refused slot's file was audio and is kept: a store only grows. Text and huge files never get in.
    EXPECT_LE(rig.store.assets.size(), 2u);
    for (const auto& [key, record] : rig.store.assets)
        EXPECT_NE(record.name, "Notes.wav");

    KitSurface bare{rig.kits, [](int, int) {}, [](const juce::String&) {}};
    EXPECT_FALSE(bare.loadAsset("return:hall", 0, "ir", rig.file("Hall.wav"))) << "no insert host";
    rig.inserts.assetStore = nullptr;
    EXPECT_FALSE(rig.surface.loadAsset("return:hall", 0, "ir", rig.file("Other.wav"))) << "no store";
    // The name is read from the record in the store and not from the insert, so without a store
    // there is none to give.
    EXPECT_EQ(rig.surface.assetName("return:hall", 0, "ir"), "");
}

// A kit of one kick piece and two user pieces, with a surface that has no insert host. Its
// triggers are kick at index 0 and snare at index 1, the numbers the audition test expects to see
// queued.
struct UserPieceRig
{
    // Declared before the surface that is built from it, so it also outlives that surface.
    test::FakeKitHost host;
    KitSurface surface{host, [](int, int) {}, [](const juce::String&) {}};
    std::vector<juce::String> written;

    UserPieceRig()
    {
        host.live = std::make_shared<test::FakeLiveKit>(
            test::makeKit({{"kick", PieceType::kick}, {"mine", PieceType::user}, {"yours", PieceType::user}},
                          {{"kick", "kick"}, {"snare", ""}}));
        // A request for a user sound fails with the path as its message. The tests therefore
        // cannot come to rely on decoded audio, and the /x paths need not exist.
        host.live->onUserSound = [](int, const std::string& file) -> UserSound { throw std::runtime_error(file); };
        // Plays the owner of the setting: it records the text the surface produced and hands it
        // straight back to be applied.
        surface.setUserSamples = [this](const juce::String& text)
        {
            written.push_back(text);
            surface.applyUserSamples(text);
        };
    }
};

// The text holds one line of piece=path for each sample and is written as a whole, so a change to
// one piece has to carry the lines of the others along unchanged.
TEST(KitSurfaceAssets, UserSamplesChangeOnlyTheirOwnPiecesLine)
{
    UserPieceRig rig;
    rig.surface.setUserSample("mine", "/x/a.wav");
    rig.surface.setUserSample("yours", "/x/b.wav");
    ASSERT_EQ(rig.written.size(), 2u);
    EXPECT_EQ(rig.written[0], "mine=/x/a.wav\n");
    EXPECT_EQ(rig.written[1], "mine=/x/a.wav\nyours=/x/b.wav\n");

    // The file a piece already plays is read again without a new text.
    rig.surface.setUserSample("yours", "/x/b.wav");
    EXPECT_EQ(rig.written.size(), 2u);
    // In the rig's kit yours is the piece at index 2, after kick and mine. Work is waiting for it
    // although no new text was written.
    EXPECT_TRUE(rig.surface.hasWorkFor(2));

    // The first call names a piece of another kind, the second no piece at all; neither may reach
    // the callback.
    rig.surface.setUserSample("kick", "/x/c.wav");
    rig.surface.setUserSample("nothing", "/x/c.wav");
    EXPECT_EQ(rig.written.size(), 2u) << "only pieces of kind user take a sample";

    // An empty path takes the piece's line out of the text instead of leaving "mine=" behind.
    rig.surface.setUserSample("mine", "");
    ASSERT_EQ(rig.written.size(), 3u);
    EXPECT_EQ(rig.written[2], "yours=/x/b.wav\n");
}

// An audition looks its text up as a trigger, clamps the velocity to 1 to 127, offers both to
// auditionTrigger and reports the mapped note only if the trigger was taken. Here 300 becomes 127
// and -4 becomes 1; the floor is not 0, which in MIDI stands for a note off.
TEST(KitSurfaceAssets, AuditionsFindTheTriggerByNameAndClampTheVelocity)
{
    UserPieceRig rig;
    std::vector<std::pair<int, int>> queued;
    std::vector<int> shown;
    bool room = true;
    // Plays the part of the engine's queue: false means that the hit was not taken, and then
    // nothing is recorded.
    rig.surface.auditionTrigger = [&](int trigger, int velocity)
    {
        if (room)
            queued.emplace_back(trigger, velocity);
        return room;
    };
    rig.surface.countPlayedNote = [&](int note) { shown.push_back(note); };
    // Trigger 0 gets note 36 and trigger 1 gets note 38, so auditioning the snare and then the
    // kick shows 38 and then 36.
    test::addMapping(*rig.host.live->kit, "Default", {{"kick", {36}}, {"snare", {38}}});
    rig.host.live->mapping = 0;

    EXPECT_TRUE(rig.surface.audition("snare name", 300));
    EXPECT_TRUE(rig.surface.audition("kick", -4)) << "an id answers when no name matches";
    EXPECT_FALSE(rig.surface.audition("", 100));
    EXPECT_FALSE(rig.surface.audition("Cowbell", 100));
    EXPECT_EQ(queued, (std::vector<std::pair<int, int>>{{1, 127}, {0, 1}}));
    EXPECT_EQ(shown, (std::vector<int>{38, 36}));

    room = false;
    EXPECT_FALSE(rig.surface.audition("kick", 100)) << "a full queue drops it";
    // The note is counted only for a hit that was queued, so the dropped one leaves the two
    // earlier entries alone.
    EXPECT_EQ(shown.size(), 2u);
    rig.surface.resolveTrigger = [](int) { return -1; };
    // There is room again, so the refusal that follows comes from the -1 of resolveTrigger and not
    // from a full queue.
    room = true;
    EXPECT_FALSE(rig.surface.audition("kick", 100)) << "a trigger the engine does not play";

    rig.host.swapTo(nullptr);
    EXPECT_FALSE(rig.surface.audition("kick", 100));
}

// The copy takes two hops: postCopy receives the job, and once that has run, the list of new files
// comes back through the message loop. Sources that are not taken are skipped without stopping the
// rest.
TEST(KitSurfaceAssets, CopiedGroovesTakeTheFirstFreeName)
{
    // Creates the message manager on this thread, so that pumpUntil can deliver the callback here.
    juce::MessageManager::getInstance();
    test::TempDir dir;
    const juce::File root(juce::String(dir.path().string()));
    const auto user = root.getChildFile("User Grooves");
    const auto source = root.getChildFile("Source");
    ASSERT_TRUE(source.getChildFile("Set").createDirectory());
    // These four letters open a MIDI file, and they are content enough for the copy to take the
    // file.
    source.getChildFile("Funk.mid").replaceWithText("MThd");
    // The upper-case extension still counts as MIDI, and the copy comes out as Loud.mid.
    source.getChildFile("Loud.MID").replaceWithText("MThd");
    source.getChildFile("Notes.txt").replaceWithText("no");
    // Just over the groove limit: neither counted nor copied.
    juce::MemoryBlock big(maxGrooveBytes + 1, true);
    source.getChildFile("Big.mid").replaceWithData(big.getData(), big.getSize());
    const auto set = source.getChildFile("Set");
    // create() makes the folder A as well, so that the text can then be written into it.
    set.getChildFile("A/One.mid").create();
    set.getChildFile("A/One.mid").replaceWithText("MThd");
    set.getChildFile("Two.mid").replaceWithText("MThd");
    set.getChildFile("Big.mid").replaceWithData(big.getData(), big.getSize());
    // A link back to the folder itself: walked once.
    std::filesystem::create_symlink(set.getFullPathName().toStdString(),
                                    set.getChildFile("Loop").getFullPathName().toStdString());
    // Funk.mid and Funk (2).mid are taken, which leaves Funk (3).mid as the first free name. The
    // folder Set is taken too, so the copied folder becomes Set (2).
    user.getChildFile("Live/Funk.mid").create();
    user.getChildFile("Live/Funk (2).mid").create();
    user.getChildFile("Live/Set").createDirectory();

    test::FakeKitHost host;
    KitSurface surface{host, [](int, int) {}, [](const juce::String&) {}};
    surface.userGroovesFolder = user;
    std::vector<std::function<void()>> jobs;
    // Jobs are kept instead of run, so the test can look at the disk before any copying is done.
    surface.postCopy = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    // Empty until the callback comes, which tells an answer with no files apart from no answer
    // yet.
    std::optional<std::vector<juce::File>> made;
    // The last argument names the folder below User Grooves that receives the copies.
    surface.copyGrooves(
        {source.getChildFile("Funk.mid"), source.getChildFile("Loud.MID"), source.getChildFile("Notes.txt"),
         source.getChildFile("Big.mid"), set},
        [&](std::vector<juce::File> files) { made = std::move(files); }, "Live");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(user.getChildFile("Live/Funk (3).mid").exists()) << "nothing happens before the job runs";
    jobs.front()();
    ASSERT_TRUE(test::pumpUntil([&] { return made.has_value(); }));
    const auto live = user.getChildFile("Live");
    // One entry for each source that was taken, in the order given; a folder counts once, whatever
    // it holds. Notes.txt and Big.mid leave no entry.
    EXPECT_EQ(*made, (std::vector<juce::File>{live.getChildFile("Funk (3).mid"), live.getChildFile("Loud.mid"),
                                              live.getChildFile("Set (2)")}));
    EXPECT_TRUE(live.getChildFile("Set (2)/A/One.mid").existsAsFile());
    EXPECT_TRUE(live.getChildFile("Set (2)/Two.mid").existsAsFile());
    // The size limit also holds for files found inside a copied folder, not just for those named
    // directly.
    EXPECT_FALSE(live.getChildFile("Set (2)/Big.mid").exists());
    EXPECT_FALSE(live.getChildFile("Big.mid").exists());
    EXPECT_FALSE(live.getChildFile("Notes.txt").exists());
}
} // namespace
} // namespace halvek::drums
