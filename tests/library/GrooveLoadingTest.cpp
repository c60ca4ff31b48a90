/*
 * Checks the way from the bytes of a MIDI file to a playable groove. Smf, ev() and endOfTrack()
 * assemble small files byte by byte, so that a test can state exact ticks and also produce broken
 * input. The reader tests cover refusals, time order, running status and numbering. The
 * GrooveFixture tests then cover the two-step note mapping, where the kit's named map turns a
 * file's note into a trigger and the user's map turns that trigger into the note played, and the
 * rounding of the loop length.
 */
#include "library/GrooveLoading.h"
#include "kits/KitModel.h"
#include "library/MidiFileReader.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

namespace halvek::test
{
namespace
{
using namespace drums;

// Builds Standard MIDI File bytes.
struct Smf
{
    // Holds the finished track chunks; the file header is put in front of them only when file() is
    // called.
    std::string bytes;
    int tracks = 0;
    int division = 480;

    // Big-endian number of n bytes, as MIDI chunk lengths and header fields need it: be(480, 2)
    // gives 01 e0.
    static std::string be(std::uint32_t v, int n)
    {
        std::string out;
        for (int i = n - 1; i >= 0; --i)
            out += (char)((v >> (8 * i)) & 0xff);
        return out;
    }
    // Variable-length quantity: groups of 7 bits, highest first, with the top bit set on all bytes
    // but the last. For 240 the low group is 70 and the rest is 1, which gives 81 70.
    static std::string vlq(std::uint32_t v)
    {
        std::string out(1, (char)(v & 0x7f));
        while ((v >>= 7) != 0)
            out.insert(out.begin(), (char)(0x80 | (v & 0x7f)));
        return out;
    }
    // Appends one chunk whose length is taken from the events, so it is right even when they are
    // cut short or lack an end of track. The name must have at least four characters, because four
    // are read. Returns itself so that tracks can be chained.
    Smf& track(const std::string& events, const char* name = "MTrk")
    {
        bytes += std::string(name, 4) + be((std::uint32_t)events.size(), 4) + events;
        ++tracks;
        return *this;
    }
    // Format 1 header followed by the tracks. A negative argument writes the true number of
    // tracks; another value lets the header announce a different one.
    std::string file(int announcedTracks = -1) const
    {
        return "MThd" + be(6, 4) + be(1, 2) + be((std::uint32_t)(announcedTracks < 0 ? tracks : announcedTracks), 2) +
               be((std::uint32_t)division, 2) + bytes;
    }
};

// One event: the delta time, then its bytes as given. Leaving out the status byte produces running
// status.
std::string ev(std::uint32_t delta, std::initializer_list<int> data)
{
    std::string out = Smf::vlq(delta);
    for (int d : data)
        out += (char)d;
    return out;
}
std::string endOfTrack(std::uint32_t delta)
{
    return ev(delta, {0xff, 0x2f, 0x00});
}

TEST(MidiFileReader, RejectsWhatIsNoStandardMidiFile)
{
    struct Case
    {
        std::string bytes;
        const char* reason;
    };
    Smf smpte;
    // The top bit marks SMPTE time: e7 is -25 as a signed byte, for 25 frames a second, and 28 is
    // 40 ticks a frame. A division of 0 is refused with the same reason.
    smpte.division = 0xe728;
    Smf zero;
    zero.division = 0;
    Smf badSecond;
    // The first track is good, so this shows that one bad chunk fails the whole file and no
    // partial result is returned as ok.
    badSecond.track(ev(0, {0x90, 36, 100}) + endOfTrack(10)).track(endOfTrack(0), "XTrk");
    // Five bytes of delta time, or of a meta event's length, after a good first track.
    Smf longDelta;
    longDelta.track(ev(0, {0x90, 36, 100})).track(std::string("\x81\x80\x80\x80\x00\x90\x24\x40", 8));
    Smf longLength;
    longLength.track(std::string("\x00\xff\x01\x81\x80\x80\x80\x00", 8));
    // The 13 bytes are one short of the smallest header: 4 for the name, 4 for the length and 6
    // for the fields. The RIFF case is long enough and fails on its name.
    for (const auto& c :
         {Case{std::string(13, 'M'), "not a standard MIDI file"},
          Case{"RIFF" + std::string(20, '\0'), "not a standard MIDI file"},
          Case{smpte.file(), "SMPTE time is not supported"}, Case{zero.file(), "SMPTE time is not supported"},
          Case{badSecond.file(), "bad track header"}, Case{longDelta.file(), "bad variable-length quantity"},
          Case{longLength.file(), "bad variable-length quantity"}})
    {
        std::string reason;
        EXPECT_FALSE(parseMidiFile(c.bytes, &reason).ok);
        EXPECT_EQ(reason, c.reason);
    }

    TempDir dir;
    std::string error;
    EXPECT_FALSE(readMidiFile(dir.path().string() + "/none.mid", &error).ok);
    // Reading from disk puts the path in front of the reason, while parseMidiFile() gives the bare
    // reason.
    EXPECT_EQ(error, dir.path().string() + "/none.mid: cannot open");
}

TEST(MidiFileReader, AFourByteDeltaIsTheLongestThatReads)
{
    Smf smf;
    // 0x0fffffff fills the 28 bits that four groups of 7 can hold and is written as ff ff ff 7f.
    // One more bit would need a fifth byte, which the reader refuses.
    smf.track(ev(0x0fffffff, {0x99, 36, 100}) + endOfTrack(0));
    const auto file = parseMidiFile(smf.file(), nullptr);
    ASSERT_TRUE(file.ok);
    ASSERT_EQ(file.events.size(), 1u);
    EXPECT_EQ(file.events[0].tick, 0x0fffffffu);
    EXPECT_EQ(file.lengthTicks, 0x0fffffffu);
}

TEST(MidiFileReader, ReadsEventsInTimeOrderWithRunningStatusAndTheFirstSignature)
{
    Smf smf;
    smf.track(ev(0, {0xff, 0x58, 4, 3, 2, 24, 8}) + // 3/4 wins
              ev(0, {0xff, 0x58, 4, 7, 9, 24, 8}) + // ignored
              ev(0, {0x99, 36, 100}) + ev(240, {0xff, 0x51, 3, 0x07, 0xa1, 0x20}) +
              ev(0, {38, 90}) + // running status after a meta event
              ev(0, {0xc9, 5}) + endOfTrack(1680));
    // A tempo of 400000 at tick 240, the same tick as the first track's tempo of 500000 and its
    // second note. The end of track falls at 240 + 3600 = 3840.
    smf.track(ev(240, {0xff, 0x51, 3, 0x06, 0x1a, 0x80}) + ev(3600, {0xff, 0x2f, 0}) + ev(0, {0x89, 36}));
    std::string reason;
    const auto file = parseMidiFile(smf.file(), &reason);
    ASSERT_TRUE(file.ok) << reason;
    EXPECT_EQ(file.ticksPerQuarter, 480);
    EXPECT_EQ(file.numerator, 3);
    // The file stores the denominator as a power of two: 2 stands for 4.
    EXPECT_EQ(file.denominator, 4);
    // The longest track decides: the first ends at 240 + 1680 = 1920, the second at 3840.
    EXPECT_EQ(file.lengthTicks, 3840u);
    ASSERT_EQ(file.events.size(), 5u); // the truncated note-off at the end is dropped
    EXPECT_EQ(file.events[0].status, 0x99);
    // Both tempo events come before the note at tick 240, whatever their tracks.
    EXPECT_EQ(file.events[1].kind, 1);
    EXPECT_EQ(file.events[1].tempo, 500000u);
    EXPECT_EQ(file.events[2].kind, 1);
    EXPECT_EQ(file.events[2].tempo, 400000u);
    EXPECT_EQ(file.events[3].status, 0x99);
    EXPECT_EQ(file.events[3].data1, 38);
    EXPECT_EQ(file.events[4].status, 0xc9);
    // A program change carries one data byte, so the second reads as 0.
    EXPECT_EQ(file.events[4].data2, 0);

    Smf none;
    // A header without tracks is a valid, empty file, and without a time signature the numerator
    // is 4.
    const auto empty = parseMidiFile(none.file(0), &reason);
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.events.empty());
    EXPECT_EQ(empty.numerator, 4);
    EXPECT_EQ(empty.lengthTicks, 0u);

    Smf deep;
    // The exponent 9 would mean a denominator of 512; the reader stops at 64.
    deep.track(ev(0, {0xff, 0x58, 4, 7, 9, 24, 8}) + endOfTrack(0));
    EXPECT_EQ(parseMidiFile(deep.file(), &reason).denominator, 64);
}

TEST(MidiFileReader, EventsKeepTheirReadingNumberAndTheNotesOfAFileDropTheTempoChanges)
{
    Smf smf;
    smf.track(ev(0, {0xff, 0x58, 4, 3, 2, 24, 8}) + // a time signature takes no number
              ev(0, {0x99, 36, 100}) + ev(240, {0xff, 0x51, 3, 0x07, 0xa1, 0x20}) + ev(0, {38, 90}) + ev(0, {0xc9, 5}) +
              endOfTrack(1680));
    smf.track(ev(240, {0xff, 0x51, 3, 0x06, 0x1a, 0x80}) + endOfTrack(0) + ev(0, {0x89, 36})); // cut note-off
    const auto parsed = parseMidiFile(smf.file(), nullptr);
    ASSERT_TRUE(parsed.ok);
    // Numbers run on across tracks: the first takes 0 for the note, 1 for the tempo, 2 for the
    // second note and 3 for the program change, and the second track's tempo gets 4. Sorting by
    // tick with tempo first gives 0, 1, 4, 2, 3.
    std::vector<int> order;
    for (const auto& e : parsed.events)
        order.push_back(e.sequence);
    // Both tempo changes at tick 240 come first there, then the notes of that tick in reading order.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 4, 2, 3}));

    TempDir dir;
    const auto path = dir.path().string() + "/Beat.mid";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is read.
    std::ofstream(path, std::ios::binary) << smf.file();
    std::string error;
    const auto notes = readMidiNotes(path, &error);
    ASSERT_TRUE(notes.ok) << error;
    EXPECT_EQ(notes.ticksPerQuarter, 480);
    EXPECT_EQ(notes.numerator, 3);
    EXPECT_EQ(notes.lengthTicks, 1920u);
    // Status and first data byte are packed into one number: 0x99 with note 36 is 0x9924. The
    // program change 0xc905 is in the list too, so just the tempo changes were dropped.
    std::vector<std::pair<std::uint64_t, int>> heard;
    for (const auto& n : notes.notes)
        heard.emplace_back(n.tick, (n.status << 8) | n.data1);
    EXPECT_EQ(heard, (std::vector<std::pair<std::uint64_t, int>>{{0, 0x9924}, {240, 0x9926}, {240, 0xc905}}));

    struct Failure
    {
        std::string name, bytes, reason;
    };
    // A case without bytes writes no file, which is how the first one comes to fail on opening.
    for (const auto& c : {Failure{"none.mid", {}, "cannot open"},
                          Failure{"riff.mid", "RIFF" + std::string(20, '\0'), "not a standard MIDI file"}})
    {
        const auto at = dir.path().string() + "/" + c.name;
        if (! c.bytes.empty())
            std::ofstream(at, std::ios::binary) << c.bytes;
        error.clear();
        EXPECT_FALSE(readMidiNotes(at, &error).ok) << c.name;
        EXPECT_EQ(error, at + ": " + c.reason);
        // The error text is optional; passing null must still just fail.
        EXPECT_FALSE(readMidiNotes(at, nullptr).ok);
    }
}

// A kit with two triggers and two maps. The file's notes are looked up in the kit's "GM" map and
// come out as the first note of the same trigger in userMap: 36 is trigger 0 and becomes 24, and
// 38 is trigger 1 and becomes 26, not 27.
struct GrooveFixture : testing::Test
{
    GrooveFixture()
    {
        // kick (trigger 0) and snare (trigger 1); the "GM" map gives the kick 35,36 and the snare 38,40.
        kit.triggers.resize(2);
        kit.mappings.push_back({"GM", {{0, {35, 36}}, {1, {38, 40}}}});
    }

    std::string write(const std::string& bytes, const std::string& name = "Beat 1.mid")
    {
        const auto path = dir.path().string() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    TempDir dir;
    KitModel kit;
    std::vector<NoteEntry> userMap{{0, {24}}, {1, {26, 27}}};
};

TEST_F(GrooveFixture, HitsFollowTheUsersMapAndDropWhatItLeavesOut)
{
    Smf smf;
    smf.track(ev(0, {0x99, 36, 100}) + ev(0, {0x99, 42, 100}) + ev(240, {0x99, 38, 0}) + ev(0, {0x89, 36, 64}) +
              endOfTrack(1680));
    std::string error;
    // The last argument names the kit map by which the file's notes are read; userMap decides what
    // is played.
    const auto groove = buildGroove(write(smf.file()), kit, userMap, &error, "GM");
    ASSERT_TRUE(groove) << error;
    EXPECT_EQ(groove->name, "Beat 1");
    EXPECT_EQ(groove->ticksPerBeat, 480);
    EXPECT_EQ(groove->loopTicks, 1920u);
    ASSERT_EQ(groove->events.size(), 3u); // note 42 has no GM trigger
    EXPECT_EQ(groove->events[0].data1, 24);
    EXPECT_EQ(groove->events[0].status, 0x99);
    // At tick 240 note-offs, in file order; a note-on at velocity 0 is a note-off on its channel.
    EXPECT_EQ(groove->events[1].status, 0x89);
    EXPECT_EQ(groove->events[1].data1, 26);
    EXPECT_EQ(groove->events[1].data2, 0);
    EXPECT_EQ(groove->events[2].data1, 24);

    // A current map without the snare drops its hits.
    const auto noSnare = buildGroove(write(smf.file()), kit, {{0, {24}}, {1, {}}}, &error, "GM");
    ASSERT_TRUE(noSnare);
    EXPECT_EQ(noSnare->events.size(), 2u);

    // A kit without the groove map reads no file.
    EXPECT_FALSE(buildGroove(dir.path().string() + "/none.mid", kit, userMap, &error, "General"));
    EXPECT_EQ(error, "the kit has no General mapping");
}

TEST_F(GrooveFixture, LoopLengthIsWholeBeatsCoveringTheLastNote)
{
    // A loop is a whole number of 480-tick beats and must reach past the last note-on. An end at
    // 1800 is rounded up to 1920, but a note-on exactly at 1920 needs another beat, 2400. A
    // note-off on the loop's end moves to tick 0, where the next pass begins. A single note at 0
    // still gets one beat.
    struct Case
    {
        std::uint32_t lastOn, end; // end 0: no end-of-track
        bool noteOffAtEnd;
        std::uint64_t length;
        double firstOffTick; // -1: none
    };
    for (const auto& c :
         {Case{1800, 1920, false, 1920, -1}, Case{1800, 1800, false, 1920, -1}, Case{1920, 1920, false, 2400, -1},
          Case{1800, 1920, true, 1920, 0}, Case{0, 0, false, 480, -1}})
    {
        std::string events = ev(c.lastOn, {0x99, 36, 100});
        if (c.noteOffAtEnd)
            events += ev(c.end - c.lastOn, {0x89, 36, 0});
        // Deltas count from the previous event, so after a note-off that already lies at the end
        // the distance is 0.
        if (c.end > 0)
            events += endOfTrack(c.noteOffAtEnd ? 0 : c.end - c.lastOn);
        Smf smf;
        smf.track(events);
        std::string error;
        const auto groove = buildGroove(write(smf.file()), kit, userMap, &error, "GM");
        ASSERT_TRUE(groove) << error;
        EXPECT_EQ(groove->loopTicks, c.length) << c.lastOn << " " << c.end;
        const double onTick = (double)c.lastOn;
        bool sawOn = false;
        for (const auto& e : groove->events)
        {
            if ((e.status & 0xf0) == 0x90)
            {
                EXPECT_EQ(e.time, onTick);
                sawOn = true;
            }
            else
                EXPECT_EQ(e.time, c.firstOffTick);
        }
        // Without this a groove that lost its note-on would pass, as the loop above would have
        // nothing to compare.
        EXPECT_TRUE(sawOn);
    }
}
TEST_F(GrooveFixture, BytesHeldInMemoryBuildTheSameGrooveAsTheirFile)
{
    Smf smf;
    smf.track(ev(0, {0x99, 36, 100}) + ev(240, {0x99, 38, 90}) + endOfTrack(1680));
    std::string error;
    const auto fromFile = buildGroove(write(smf.file(), "Rock.take 2.mid"), kit, userMap, &error, "GM");
    ASSERT_TRUE(fromFile) << error;
    // The path is not opened here; it serves for the name and for error texts.
    const auto fromBytes = buildGrooveFromBytes(smf.file(), "/x/Rock.take 2.mid", kit, userMap, &error, "GM");
    ASSERT_TRUE(fromBytes) << error;
    EXPECT_EQ(fromBytes->name, "Rock");
    EXPECT_EQ(fromBytes->loopTicks, fromFile->loopTicks);
    ASSERT_EQ(fromBytes->events.size(), fromFile->events.size());
    for (size_t i = 0; i < fromFile->events.size(); ++i)
    {
        EXPECT_EQ(fromBytes->events[i].time, fromFile->events[i].time);
        EXPECT_EQ(fromBytes->events[i].data1, fromFile->events[i].data1);
    }

    // Failures name where the bytes came from; the groove map is checked before them.
    EXPECT_FALSE(buildGrooveFromBytes("RIFF....", "Rock/Beat.mid", kit, userMap, &error, "GM"));
    EXPECT_EQ(error, "Rock/Beat.mid: not a standard MIDI file");
    EXPECT_FALSE(buildGrooveFromBytes(smf.file(), "Rock/Beat.mid", kit, userMap, &error, "General"));
    EXPECT_EQ(error, "the kit has no General mapping");
    EXPECT_FALSE(buildGroove(dir.path().string() + "/none.mid", kit, userMap, &error, "GM"));
    EXPECT_EQ(error, dir.path().string() + "/none.mid: cannot open");
}

TEST(GrooveLoading, SavedCopiesAreNamedAfterTheirId)
{
    struct Case
    {
        const char* id;
        const char* name;
    };
    // The name is the last part of the id without its .mid ending. Other dots in it stay, as in
    // Beat 1.5, and a dot in a folder name, as in Rock.v2, cuts nothing.
    for (const auto& c : {Case{"Beat 1.mid", "Beat 1"}, Case{"Rock/Beat 1.5.mid", "Beat 1.5"},
                          Case{"User Grooves/Live/Take", "Take"}, Case{"Rock.v2/Fill", "Fill"}})
        EXPECT_EQ(savedGrooveName(c.id), c.name) << c.id;
}
} // namespace
} // namespace halvek::test
