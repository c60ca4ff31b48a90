/*
 * Converts a groove's MIDI bytes into a new MIDI file on disk. The bytes are parsed, the notes
 * renumbered through the note table, the times changed for the chosen speed, and the result is
 * written to memory before it goes to the target. The bar length has to come from the parsed
 * source, because the translated copy no longer has a time signature. The functions share no state
 * and pass whole files along by value.
 */
#include "library/GrooveExport.h"

#include "platform/Files.h"

#include <cmath>

namespace halvek::drums
{
namespace
{
void copyTimeFormat(const juce::MidiFile& source, juce::MidiFile& target)
{
    // A positive format is ticks per quarter note. Otherwise the high byte is the negated frame
    // rate and the low byte the ticks per frame: 0xE728 has the high byte -25, so it sets 25
    // frames and 40 ticks.
    const auto format = source.getTimeFormat();
    if (format > 0)
        target.setTicksPerQuarterNote(format);
    else
        target.setSmpteTimeFormat(-(int)(std::int8_t)(format >> 8), format & 0xff);
}

double endOf(const juce::MidiFile& file)
{
    double end = 0.0;
    for (int t = 0; t < file.getNumTracks(); ++t)
        end = std::max(end, file.getTrack(t)->getEndTime());
    return end;
}

// MIDI files store whole ticks, so a halved odd time is rounded: 5 x 0.5 = 2.5 becomes 3.
double tickAt(double time, double scale)
{
    return std::round(time * scale);
}
} // namespace

double grooveBarTicks(const juce::MidiFile& file)
{
    const int format = file.getTimeFormat();
    if (format <= 0)
        return 0.0;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto& track = *file.getTrack(t);
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto& m = track.getEventPointer(i)->message;
            if (! m.isTimeSignatureMetaEvent())
                continue;
            int numerator = 0, denominator = 0;
            m.getTimeSignatureInfo(numerator, denominator);
            // Starting with 4.0 keeps the division in floating point. For 6/8 at 480 ticks per
            // quarter: 4 x 480 x 6 / 8 = 1440.
            if (numerator > 0 && denominator > 0)
                return 4.0 * format * numerator / denominator;
        }
    }
    return 4.0 * format;
}

juce::MidiFile translateGroove(const juce::MidiFile& source, const GrooveNoteTable& table, const juce::String& name)
{
    juce::MidiFile out;
    copyTimeFormat(source, out);
    const auto nameEvent = juce::MidiMessage::textMetaEvent(3, name).withTimeStamp(0.0);
    for (int t = 0; t < source.getNumTracks(); ++t)
    {
        const auto& track = *source.getTrack(t);
        juce::MidiMessageSequence translated;
        translated.addEvent(nameEvent);
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            auto m = track.getEventPointer(i)->message;
            if (! m.isNoteOnOrOff())
                continue;
            // A note's on and off look up the same entry, so a note the table does not play loses
            // both together.
            const int mapped = table.notes[(size_t)(m.getNoteNumber() & 0x7f)];
            if (mapped < 0)
                continue;
            m.setNoteNumber(mapped);
            translated.addEvent(m);
        }
        // The source's own end-of-track event was dropped with the other meta events, so it is
        // written anew. Without it, silence after the last note would be lost and applyGrooveSpeed
        // would count too few bars.
        translated.addEvent(juce::MidiMessage::endOfTrack().withTimeStamp(track.getEndTime()));
        translated.updateMatchedPairs();
        out.addTrack(translated);
    }
    return out;
}

juce::MidiFile applyGrooveSpeed(const juce::MidiFile& source, int speedIndex, double barTicks)
{
    if (speedIndex != grooveHalfSpeed && speedIndex != grooveDoubleSpeed)
        return source;
    const bool faster = speedIndex == grooveDoubleSpeed;
    const int format = source.getTimeFormat();
    juce::MidiFile out;
    double scale = faster ? 0.5 : 2.0;
    // Doubling the ticks per quarter leaves the event times as they are, so nothing is rounded.
    // 16383 is the largest value whose double, 32766, still fits the 15 bits a MIDI file has for
    // it; above that the times are halved instead.
    if (faster && format > 0 && format <= 16383)
    {
        out.setTicksPerQuarterNote(2 * format);
        scale = 1.0;
    }
    else
        copyTimeFormat(source, out);

    const double end = endOf(source);
    // With no bar length the count stays 0, which rules out the second pass.
    const double bars = barTicks > 0.0 ? end / barTicks : 0.0;
    // At 96 ticks per quarter a 4/4 bar is 384 ticks, so an end of 1152 gives 3 bars and is
    // written twice; 960 gives 2.5 bars and is written once.
    const bool twice = faster && bars >= 1.0 && bars == std::floor(bars) && std::fmod(bars, 2.0) == 1.0;
    for (int t = 0; t < source.getNumTracks(); ++t)
    {
        const auto& track = *source.getTrack(t);
        juce::MidiMessageSequence sped;
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto& m = track.getEventPointer(i)->message;
            const double time = m.getTimeStamp();
            if (twice && m.isEndOfTrackMetaEvent())
            {
                sped.addEvent(m.withTimeStamp(tickAt(time + end, scale)));
                continue;
            }
            sped.addEvent(m.withTimeStamp(tickAt(time, scale)));
            // The second pass is shifted by the end of the longest track, not of this one, so the
            // tracks stay aligned.
            if (twice && ! m.isMetaEvent())
                sped.addEvent(m.withTimeStamp(tickAt(time + end, scale)));
        }
        sped.sort();
        sped.updateMatchedPairs();
        out.addTrack(sped);
    }
    return out;
}

bool exportGroove(const std::string& bytes, const GrooveNoteTable& table, int speedIndex, const juce::File& target)
{
    // The stream reads the caller's bytes in place without copying them.
    juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
    juce::MidiFile source;
    // A note table that is not valid also gives false, before anything is parsed.
    if (! table.valid || ! source.readFrom(in, true))
        return false;
    const auto translated = translateGroove(source, table, target.getFileNameWithoutExtension());
    const auto file = applyGrooveSpeed(translated, speedIndex, grooveBarTicks(source));

    juce::MemoryOutputStream out;
    if (! file.writeTo(out, file.getNumTracks() != 1 ? 1 : 0))
        return false;
    // Through the checked writer, whose hidden temporary file an export cut short leaves for the scan of the next
    // export to the folder, never a visible file beside the groove.
    platform::removeStaleTemporaries(target.getParentDirectory().getFullPathName().toStdString());
    return static_cast<bool>(
        platform::writeFileAtomically(target.getFullPathName().toStdString(),
                                      std::string_view(static_cast<const char*>(out.getData()), out.getDataSize())));
}
} // namespace halvek::drums
