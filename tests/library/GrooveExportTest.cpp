/*
 * Tests groove export in three stages: changing the speed of a MIDI file, translating its notes
 * through a table, and writing the result to disk. Most tests build their input with groove(), run
 * one stage, and reduce the resulting tracks with notesOf() and endsOf() to plain values that
 * compare exactly. Speed changes need the bar length from grooveBarTicks(), so it is measured on
 * the source before the speed is applied. The last two tests run exportGroove() from bytes in
 * memory to a file in a temporary folder, and also check what is left in that folder.
 */
#include "library/GrooveExport.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvek::test
{
namespace
{
using namespace drums;

// What one track of a written file holds: times and bytes of its channel events, its meta events by type.
struct Event
{
    double time;
    // The status has its channel bits cleared, so a note-on on channel 10 (0x99) is held as 0x90
    // and its note-off as 0x80.
    int status, note;
    bool operator==(const Event&) const = default;
};

std::vector<Event> notesOf(const juce::MidiMessageSequence& track)
{
    std::vector<Event> out;
    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto& m = track.getEventPointer(i)->message;
        if (m.isNoteOnOrOff())
            out.push_back({m.getTimeStamp(), m.getRawData()[0] & 0xf0, m.getNoteNumber()});
    }
    return out;
}

// Returns a list rather than one time, so that comparing it with a single value fails both for a
// missing end-of-track and for a second one, such as one left in the middle by repeating a bar.
std::vector<double> endsOf(const juce::MidiMessageSequence& track)
{
    std::vector<double> out;
    for (int i = 0; i < track.getNumEvents(); ++i)
        if (track.getEventPointer(i)->message.isEndOfTrackMetaEvent())
            out.push_back(track.getEventPointer(i)->message.getTimeStamp());
    return out;
}

// A one-track groove: a kick at 0 and a snare on beat 3 of every bar, in 4/4 unless told otherwise.
juce::MidiFile groove(int ticksPerQuarter, int bars, int numerator = 4, int denominator = 4)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarter);
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::timeSignatureMetaEvent(numerator, denominator).withTimeStamp(0));
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000).withTimeStamp(0));
    // Bar length in ticks, in quarter notes times the division: 7/8 at 480 gives 4 * 480 * 7 / 8 =
    // 1680. The leading 4.0 keeps the whole calculation in floating point.
    const double bar = 4.0 * ticksPerQuarter * numerator / denominator;
    for (int b = 0; b < bars; ++b)
    {
        track.addEvent(juce::MidiMessage::noteOn(10, 36, (juce::uint8)100).withTimeStamp(b * bar));
        track.addEvent(juce::MidiMessage::noteOff(10, 36).withTimeStamp(b * bar + 10));
        track.addEvent(juce::MidiMessage::noteOn(10, 38, (juce::uint8)90).withTimeStamp(b * bar + bar / 2));
        track.addEvent(juce::MidiMessage::noteOff(10, 38).withTimeStamp(b * bar + bar / 2 + 10));
    }
    // The controller, like the tempo event above, gives the translation test something that must
    // be dropped.
    track.addEvent(juce::MidiMessage::controllerEvent(10, 4, 64).withTimeStamp(5));
    // The end lies on the bar line, well after the last note-off (1920 against 970 for one 4/4 bar
    // at 480), so tests can tell whether the full bar length survives.
    track.addEvent(juce::MidiMessage::endOfTrack().withTimeStamp(bars * bar));
    track.updateMatchedPairs();
    file.addTrack(track);
    return file;
}

GrooveNoteTable identity()
{
    GrooveNoteTable table;
    for (int n = 0; n < 128; ++n)
        table.notes[(size_t)n] = n;
    // Filling the notes is not enough: exportGroove refuses a table that is not marked valid.
    table.valid = true;
    return table;
}

TEST(GrooveExport, DoubleSpeedDoublesTheDivisionOrHalvesTimesAndRepeatsAnOddNumberOfBars)
{
    struct Case
    {
        const char* what;
        int ticksPerQuarter, bars, speed;
        int expectedFormat;
        std::vector<double> kicks; // times of the kick's note-ons
        double end;                // the one end-of-track
    };
    // Doubling the division leaves tick values alone: one bar of 1920 ticks at 480 becomes 960,
    // and its repeat starts at 1920 and ends at 3840. A MIDI division has 15 bits, at most 32767,
    // so 20000 cannot become 40000; instead the 80000-tick bar shrinks to 40000 and is then
    // repeated. Only double speed repeats, and only for an odd count of bars, so three bars become
    // six.
    const Case cases[] = {
        {"one bar at x2: division doubled, bar twice", 480, 1, grooveDoubleSpeed, 960, {0, 1920}, 3840},
        {"a division too large to double: times halved", 20000, 1, grooveDoubleSpeed, 20000, {0, 40000}, 80000},
        {"two bars at x2 are not repeated", 480, 2, grooveDoubleSpeed, 960, {0, 1920}, 3840},
        {"three bars at x2 are", 480, 3, grooveDoubleSpeed, 960, {0, 1920, 3840, 5760, 7680, 9600}, 11520},
        {"x1/2 doubles every time", 480, 1, grooveHalfSpeed, 480, {0}, 3840},
        {"x1 is the file itself", 480, 1, grooveNormalSpeed, 480, {0}, 1920},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto source = groove(c.ticksPerQuarter, c.bars);
        const auto sped = applyGrooveSpeed(source, c.speed, grooveBarTicks(source));
        EXPECT_EQ(sped.getTimeFormat(), c.expectedFormat);
        ASSERT_EQ(sped.getNumTracks(), 1);
        const auto& track = *sped.getTrack(0);
        std::vector<double> kicks;
        for (const auto& e : notesOf(track))
            if (e.status == 0x90 && e.note == 36)
                kicks.push_back(e.time);
        EXPECT_EQ(kicks, c.kicks);
        EXPECT_EQ(endsOf(track), std::vector<double>{c.end});
        // Every note-on keeps its note-off.
        for (int i = 0; i < track.getNumEvents(); ++i)
            if (track.getEventPointer(i)->message.isNoteOn())
            {
                // A repeated bar must have its own pairs, so the check covers the copied notes as
                // well as the first ones.
                EXPECT_NE(track.getEventPointer(i)->noteOffObject, nullptr);
            }
    }
}

TEST(GrooveExport, BarsFollowTheFirstUsableTimeSignature)
{
    EXPECT_EQ(grooveBarTicks(groove(480, 1, 3, 4)), 1440.0);
    EXPECT_EQ(grooveBarTicks(groove(480, 1, 7, 8)), 1680.0);
    juce::MidiFile none;
    none.setTicksPerQuarterNote(96);
    none.addTrack(juce::MidiMessageSequence());
    // Without a time signature the bar is taken as 4/4: 4 * 96 = 384 ticks.
    EXPECT_EQ(grooveBarTicks(none), 384.0);
    juce::MidiFile smpte;
    smpte.setSmpteTimeFormat(25, 40);
    // SMPTE ticks count fractions of a frame, not of a beat, so there is no bar length and the
    // result is 0.
    EXPECT_EQ(grooveBarTicks(smpte), 0.0);
    // Frames keep their format at x2; times halve.
    smpte.addTrack(groove(480, 1).getTrack(0)[0]);
    const auto sped = applyGrooveSpeed(smpte, grooveDoubleSpeed, 0.0);
    EXPECT_EQ(sped.getTimeFormat(), smpte.getTimeFormat());
    // The single bar's end moves from 1920 to 960 and stays there: with a bar length of 0 nothing
    // is repeated, though the same bar in quarter-note ticks would be.
    EXPECT_EQ(endsOf(*sped.getTrack(0)), std::vector<double>{960});
}

TEST(GrooveExport, TranslationKeepsOnlyPlayedNotesRenumberedUnderTheTrackName)
{
    auto source = groove(480, 1);
    juce::MidiMessageSequence second;
    second.addEvent(juce::MidiMessage::noteOn(10, 42, (juce::uint8)70).withTimeStamp(240));
    second.addEvent(juce::MidiMessage::noteOff(10, 42).withTimeStamp(250));
    second.addEvent(juce::MidiMessage::endOfTrack().withTimeStamp(1000));
    source.addTrack(second);

    GrooveNoteTable table;
    // -1 marks a note that nothing plays; its note-on and note-off are both left out.
    table.notes.fill(-1);
    table.notes[36] = 24; // the kick plays on 24, the snare nowhere, the hi-hat on 42
    table.notes[42] = 42;
    table.valid = true;
    const auto out = translateGroove(source, table, "Beat 1");
    EXPECT_EQ(out.getTimeFormat(), 480);
    ASSERT_EQ(out.getNumTracks(), 2);
    for (int t = 0; t < 2; ++t)
    {
        const auto& track = *out.getTrack(t);
        const auto& first = track.getEventPointer(0)->message;
        EXPECT_TRUE(first.isTrackNameEvent());
        EXPECT_EQ(first.getTextFromTextMetaEvent(), "Beat 1");
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto& m = track.getEventPointer(i)->message;
            // Index 0 is let through because it holds the track name checked above.
            EXPECT_TRUE(m.isNoteOnOrOff() || m.isEndOfTrackMetaEvent() || i == 0); // no tempo, no controllers
        }
    }
    EXPECT_EQ(notesOf(*out.getTrack(0)), (std::vector<Event>{{0, 0x90, 24}, {10, 0x80, 24}}));
    // Dropping the snare does not shorten the track, and the second track below keeps its own end
    // at 1000 instead of being stretched to match.
    EXPECT_EQ(endsOf(*out.getTrack(0)), std::vector<double>{1920});
    EXPECT_EQ(notesOf(*out.getTrack(1)), (std::vector<Event>{{240, 0x90, 42}, {250, 0x80, 42}}));
    EXPECT_EQ(endsOf(*out.getTrack(1)), std::vector<double>{1000});
}

TEST(GrooveExport, WrittenFilesReplaceTheOldOneAndRefuseWhatIsNoMidiFile)
{
    TempDir dir;
    const juce::File target(dir.path().string() + "/Beat 1.mid");
    ASSERT_TRUE(target.replaceWithText("an older export"));
    juce::MemoryOutputStream bytes;
    ASSERT_TRUE(groove(480, 1).writeTo(bytes, 1));
    // The length is passed explicitly because MIDI data contains zero bytes, which would cut the
    // string short.
    const std::string file((const char*)bytes.getData(), bytes.getDataSize());
    ASSERT_TRUE(exportGroove(file, identity(), grooveDoubleSpeed, target));
    juce::FileInputStream in(target);
    juce::MidiFile written;
    int type = -1;
    ASSERT_TRUE(written.readFrom(in, true, &type));
    // The source bytes were written as type 1, so type 0 shows that the export picks the type
    // itself.
    EXPECT_EQ(type, 0); // one track
    EXPECT_EQ(written.getTimeFormat(), 960);
    EXPECT_EQ(endsOf(*written.getTrack(0)), std::vector<double>{3840});
    EXPECT_EQ(written.getTrack(0)->getEventPointer(0)->message.getTextFromTextMetaEvent(), "Beat 1");

    juce::MemoryBlock before, after;
    ASSERT_TRUE(target.loadFileAsData(before));
    EXPECT_FALSE(exportGroove("not a MIDI file", identity(), grooveNormalSpeed, target));
    // The bytes are the ones accepted above, so only the table, not valid by default, can cause
    // this refusal.
    EXPECT_FALSE(exportGroove(file, GrooveNoteTable{}, grooveNormalSpeed, target));
    ASSERT_TRUE(target.loadFileAsData(after));
    EXPECT_EQ(after, before);
    // findFiles also counts hidden files, so a temporary file left by either the successful export
    // or a refused one would fail this.
    EXPECT_EQ(target.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles), 1);
}

// An export cut short by a kill leaves only the checked writer's hidden temporary file, never a visible file beside
// the groove, and the next export to the folder removes it; the old groove file stays whole meanwhile.
TEST(GrooveExport, AnExportCutShortLeavesNoVisibleFileAndTheNextExportClearsIt)
{
    TempDir dir;
    const juce::File target(dir.path().string() + "/Beat 1.mid");
    juce::MemoryOutputStream bytes;
    ASSERT_TRUE(groove(480, 1).writeTo(bytes, 1));
    const std::string file((const char*)bytes.getData(), bytes.getDataSize());
    // What a kill during a write leaves: its temporary file, its writer's lock gone with the process.
    const juce::File left(dir.path().string() + "/.Beat 1.mid.tmp-Ab3dE9");
    ASSERT_TRUE(left.replaceWithText("half a groove"));
    ASSERT_TRUE(exportGroove(file, identity(), grooveNormalSpeed, target));
    EXPECT_FALSE(left.exists());
    const auto files = target.getParentDirectory().findChildFiles(juce::File::findFiles, false);
    ASSERT_EQ(files.size(), 1);
    // The one remaining file must be the target, which rules out the leftover surviving in its
    // place.
    EXPECT_EQ(files[0], target);
}
} // namespace
} // namespace halvek::test
