#pragma once

#include "library/GrooveLoading.h"

#include <juce_audio_basics/juce_audio_basics.h>

// A groove written out as a Standard MIDI File for dragging into a host's timeline: its notes translated to the kit
// and the note map in effect, its timing following the "Groove Speed" choice. Any thread; no state.
namespace halvek::drums
{
// The choices of "Groove Speed", by index.
enum GrooveSpeed
{
    grooveHalfSpeed = 0,   // "x1/2"
    grooveNormalSpeed = 1, // "x1"
    grooveDoubleSpeed = 2, // "x2"
};

// A bar in ticks: 4 × ticks per quarter × numerator ÷ denominator of the first time signature (tracks in order,
// events in order) whose numerator and denominator are both above 0; 4/4 without one. 0 when the file's time is
// not counted in ticks per quarter.
double grooveBarTicks(const juce::MidiFile& file);

// A groove file's notes under the note table, in the source's time format: per source track a track that starts
// with the track name `name`, holds the note-ons and note-offs whose notes the table plays, renumbered, and ends
// where the source track ends. Everything else (tempo, controllers, other meta events) is left out.
juce::MidiFile translateGroove(const juce::MidiFile& source, const GrooveNoteTable& table, const juce::String& name);

// The speed choice applied to a file. "x1/2" doubles every time. "x2" halves them, by doubling the ticks per
// quarter where the time format allows it; a groove of an odd number of whole bars is then written twice in a row
// (meta events once, end-of-track at the end) so that it still spans whole bars. Any other index: an unchanged copy.
juce::MidiFile applyGrooveSpeed(const juce::MidiFile& source, int speedIndex, double barTicks);

// The bytes of a groove file translated, sped and written to target, replacing it through a temporary file beside
// it: type 1 when it has other than one track, else type 0. False, with target untouched, when the bytes are no
// MIDI file or the file cannot be written.
bool exportGroove(const std::string& bytes, const GrooveNoteTable& table, int speedIndex, const juce::File& target);
} // namespace halvek::drums
