#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace halvek::drums::skin
{
// One key's name in a note-label preset: a MIDI note and the UTF-8 text the editor shows on that key.
struct NoteLabel
{
    int note = 0;
    juce::String label;
};

// Where Pro Tools keeps note-label presets: "Pro Tools/Pro Tools Presets/MIDI Custom Settings/Note Labels" in
// the user's documents folder. Only the path; nothing is created. Empty without a documents folder.
juce::File proToolsNoteLabelsFolder();

// The bytes of a ".ptpreset" note-label file: the labels sorted by note (equal notes keep their order), each
// note clamped to 0..127.
juce::MemoryBlock proToolsNoteLabelsData(const std::vector<NoteLabel>& labels);

// Writes the labels as "<name> - <qualifier>.ptpreset" (the name alone for an empty qualifier, made a legal file
// name) into the folder, created when missing, replacing a file of that name. The file is set only on success.
// Message thread.
juce::Result saveProToolsNoteLabels(const juce::File& folder, const juce::String& name, const juce::String& qualifier,
                                    const std::vector<NoteLabel>& labels, juce::File& written);
} // namespace halvek::drums::skin
