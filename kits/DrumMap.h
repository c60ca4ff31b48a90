#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <string>
#include <vector>

namespace halvek::drums
{
struct KitModel;

// One trigger's assignment: up to two independent note slots, each 0 .. 127 or -1 for none.
struct MapRow
{
    std::string triggerId;
    std::array<int, 2> notes{-1, -1};

    bool operator==(const MapRow&) const = default;
};

// One element of a parsed note list: a trigger index and the notes found for it (at most two, 0 .. 127).
struct NoteEntry
{
    int trigger = -1;
    std::vector<int> notes;

    bool operator==(const NoteEntry&) const = default;
};

// A whole drum (note) map read against the loaded kit: one row per kit trigger in kit order.
// Passed around as an optional; having no map is an ordinary result.
struct DrumMap
{
    std::vector<MapRow> rows;
    int hihatCC = 4; // MIDI controller of the hi-hat pedal, 0 .. 127
    bool invertCC = false;
    juce::String name;
    std::vector<juce::String> unknown; // trigger ids that a map file named but the kit lacks, in file order

    // One row per trigger of the kit with both notes -1, then each entry with a valid trigger index copies
    // its first two notes into its trigger's row (a later entry overwrites an earlier one).
    static std::vector<MapRow> fromKit(const KitModel& kit, const std::vector<NoteEntry>& entries);
};

// Reads a map text ("id=note,note" lines; CR, LF and CR LF all end a line) against the kit. The first line
// naming a trigger counts; notes are trimmed, digits only, at most 127, at most two per line. When
// mappingIndex names one of the kit's mappings, triggers the text does not name take that mapping's notes
// that the text does not use.
std::vector<NoteEntry> parseNoteList(const KitModel& kit, int mappingIndex, const juce::String& text);

// The map text of rows: "id=n,n\n", or "id=-\n" for a row without notes (so that no fallback fills it).
juce::String mapText(const std::vector<MapRow>& rows);

// The lines of a text split at CR LF, CR or LF; a final line end adds no empty line.
juce::StringArray splitLines(const juce::String& text);

// A note text piece that counts as a note: trimmed, non-empty, digits only and at most 127; else -1.
int noteOf(const juce::String& piece);
} // namespace halvek::drums
