#pragma once

#include "kits/DrumMap.h"
#include "library/Groove.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace halvek::drums
{
struct KitModel;

// Which note plays a groove's (General MIDI) note under the user's map: -1 for none. Valid only when the
// kit has a map of the groove map's name.
struct GrooveNoteTable
{
    std::array<int, 128> notes{};
    bool valid = false;
};

// Per trigger of the kit's map named mapName (the last of that name), each of its notes plays the first
// note that the current map gives the same trigger.
GrooveNoteTable grooveNoteTable(const KitModel& kit, const std::vector<NoteEntry>& current, const std::string& mapName);

// A groove file turned into a loop of hits under the current map; nullopt with *error on failure.
std::optional<Groove> buildGroove(const std::string& path, const KitModel& kit, const std::vector<NoteEntry>& current,
                                  std::string* error, const std::string& mapName);
// The same from the bytes of the file at path, already read (or kept elsewhere): named and reported as that file.
std::optional<Groove> buildGrooveFromBytes(const std::string& bytes, const std::string& path, const KitModel& kit,
                                           const std::vector<NoteEntry>& current, std::string* error,
                                           const std::string& mapName);
// The name of a groove played from a saved copy of its file: the id's last component without its extension
// ("Rock/Beat 1.5.mid" gives "Beat 1.5").
std::string savedGrooveName(const std::string& id);
} // namespace halvek::drums
