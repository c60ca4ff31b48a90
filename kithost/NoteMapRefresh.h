#pragma once

#include "kits/DrumMap.h"
#include "kits/LiveKit.h"
#include "platform/Notice.h"
#include "state/HostThread.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace juce
{
class AudioProcessor;
}

namespace halvek::drums
{
struct AssignTarget;
struct KitModel;
struct PieceRow;

// Key-light colour code of a piece from its type word and id (an index of the key-light palette, 0 off).
int pieceColour(const std::string& typeWord, const std::string& pieceId);

// Writes a render engine's note table: every note of every row plays the row's trigger (a later row wins,
// a -1 trigger silences the note); notes no row names play nothing. One 32-bit store per entry, no lock.
void writeNoteTable(NoteTable& table, const std::vector<NoteEntry>& rows);

// The applied map's entries with each trigger replaced by the one that really plays it after the kit's
// fallbacks, or -1 when that trigger's piece plays nothing.
std::vector<NoteEntry> playedNotes(const KitModel& kit, std::vector<NoteEntry> mapped,
                                   const std::function<int(int trigger)>& resolveTrigger,
                                   const std::function<bool(int piece)>& isPlaying);

// The 128 key colours of the applied map: per entry the colour of its trigger's piece (8 for a trigger
// without a piece), overridden by the kit's colours for the piece id and then for the trigger id; the first
// entry that gives a note a colour keeps it.
std::array<std::uint8_t, 128> keyLightColours(const std::vector<AssignTarget>& targets,
                                              const std::vector<PieceRow>& pieces,
                                              const std::vector<NoteEntry>& entries,
                                              const std::map<std::string, int>& overrides);

// The key-assign kind of the trigger each note plays under the applied map (AssignTarget::kind); the first
// entry that names a note decides; 0 for notes no entry names.
std::array<int, 128> noteKinds(const std::vector<AssignTarget>& targets, const std::vector<NoteEntry>& entries);

// Tells the host that the names of the MIDI notes changed. The framework's change record has no flag for
// note names; the program flag is the nearest, since plug-in formats keep note names per program. Told on the
// host's thread, at once or from its next call.
void tellHostNoteNamesChanged(HostThread& host);

// Pushes the applied note map to what depends on it: the live engine's note table, the "map-silent" notice,
// the 128 note names the host shows, the playing groove and the key lights. The processor owns one and calls
// refresh when the "noteMap" field changes and when a kit has loaded.
// Thread contract: refresh on the message thread; noteName from any thread (the host asks from its own).
class NoteMapRefresh
{
public:
    // Hooks filled by the processor; an empty hook is skipped.
    std::function<LiveKit*()> currentKit;                                 // the kit published for playback
    std::function<std::vector<NoteEntry>()> playedNotes;                  // see drums::playedNotes
    std::function<std::vector<NoteEntry>()> mappedRows;                   // the applied map against the kit
    std::function<std::vector<std::pair<int, juce::String>>()> noteNames; // DrumMaps::noteNames
    std::function<void(const Notice&)> report;
    std::function<void()> hostNamesChanged;
    std::function<void()> reloadGroove;
    std::function<void()> sendKeyColours;
    std::function<void()> noteNamesChanged;

    void refresh();
    // The host's name of a note; empty for an unmapped note or one above 127.
    juce::String noteName(int note) const;
    bool silentLatched() const { return silent; }

    static Notice silentNotice();

private:
    mutable juce::SpinLock lock;
    std::array<juce::String, 128> names;
    bool silent = false; // message thread only
};
} // namespace halvek::drums
