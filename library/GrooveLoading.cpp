/*
 * Turns a MIDI groove into a loop of hits that the user's current drum map can play. A note table
 * comes first, leading from the kit's named map to the current one; without that map the builders
 * stop before any MIDI is parsed. The file's channel messages then pass through the table, are
 * wrapped into a loop of whole beats and sorted, and the groove is named after its path. The two
 * builders share these steps and differ in where the bytes come from. No state is kept between
 * calls.
 */
#include "library/GrooveLoading.h"

#include "kits/KitModel.h"
#include "library/GrooveLibrary.h"
#include "library/MidiFileReader.h"

#include <algorithm>

namespace halvek::drums
{
GrooveNoteTable grooveNoteTable(const KitModel& kit, const std::vector<NoteEntry>& current, const std::string& mapName)
{
    GrooveNoteTable table;
    table.notes.fill(-1);
    const KitMap* map = nullptr;
    // No break here: a later map of the same name replaces an earlier one.
    for (const auto& m : kit.mappings)
        if (m.name == mapName)
            map = &m;
    if (map == nullptr)
        return table;
    // Joined by trigger: if the kit's entry has notes 35 and 36 and the current row for that
    // trigger starts with 24, both 35 and 36 become 24. Unmatched notes keep -1, which grooveOf
    // drops.
    for (const auto& entry : map->entries)
        for (const auto& row : current)
        {
            if (row.trigger != entry.trigger || row.notes.empty())
                continue;
            for (int n : entry.notes)
                if (n >= 0 && n <= 127)
                    table.notes[(size_t)n] = row.notes.front();
        }
    table.valid = true;
    return table;
}

namespace
{
// The hits of a read file under the note table, looped over whole beats.
Groove grooveOf(const MidiNotes& file, const GrooveNoteTable& table)
{
    Groove groove;
    groove.ticksPerBeat = file.ticksPerQuarter;

    struct Hit
    {
        std::uint64_t tick;
        std::uint8_t status, note, velocity;
    };
    std::vector<Hit> hits;
    bool anyOn = false;
    std::uint64_t lastOn = 0;
    for (const auto& m : file.notes)
    {
        const int kind = m.status & 0xf0;
        if (kind != 0x90 && kind != 0x80)
            continue;
        const int mapped = table.notes[(size_t)(m.data1 & 0x7f)];
        if (mapped < 0)
            continue;
        // A note-on with velocity 0 is a release in MIDI, so it takes the other branch and is
        // stored as a note-off on the same channel.
        if (kind == 0x90 && m.data2 > 0)
        {
            hits.push_back({m.tick, m.status, (std::uint8_t)mapped, m.data2});
            lastOn = std::max(lastOn, m.tick);
            anyOn = true;
        }
        else
            hits.push_back({m.tick, (std::uint8_t)(0x80 | (m.status & 0x0f)), (std::uint8_t)mapped, 0});
    }

    // Ticks of one beat as the time signature counts it: 480 ticks per quarter in x/8 give 4 * 480
    // / 8 = 240. At least 1, because it divides below.
    const std::uint64_t beat = std::max<std::uint64_t>(1, (std::uint64_t)(4 * file.ticksPerQuarter) /
                                                              (std::uint64_t)std::max(1, file.denominator));
    std::uint64_t length = file.lengthTicks;
    // The file's own length holds if it is a whole number of beats and ends after the last hit.
    // Otherwise the loop ends with the beat of that hit: at 480 ticks a beat, a last hit at 1900
    // gives 1440 + 480 = 1920. Without hits it is one beat.
    if (length == 0 || length % beat != 0 || (anyOn && lastOn >= length))
        length = (anyOn ? lastOn / beat * beat : 0) + beat;

    // A release at or past the loop's end wraps to its start, which is why sorting has to come
    // after this step.
    for (auto& hit : hits)
        hit.tick %= length;
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& x, const Hit& y)
                     {
                         if (x.tick != y.tick)
                             return x.tick < y.tick;
                         // Releases go first within a tick, so that one wrapped onto a new hit of
                         // the same note does not cut it off.
                         return (x.status & 0xf0) == 0x80 && (y.status & 0xf0) != 0x80;
                     });
    groove.loopTicks = length;
    groove.events.reserve(hits.size());
    for (const auto& hit : hits)
        groove.events.push_back({(double)hit.tick, hit.status, hit.note, hit.velocity});
    return groove;
}

std::optional<GrooveNoteTable> tableOrError(const KitModel& kit, const std::vector<NoteEntry>& current,
                                            std::string* error, const std::string& mapName)
{
    auto table = grooveNoteTable(kit, current, mapName);
    if (table.valid)
        return table;
    if (error != nullptr)
        *error = "the kit has no " + mapName + " mapping";
    return std::nullopt;
}

// The groove of a file's notes under a valid table, named after the file at path.
Groove grooveFromNotes(const MidiNotes& file, const std::string& path, const GrooveNoteTable& table)
{
    auto groove = grooveOf(file, table);
    const auto slash = path.find_last_of("/\\");
    const auto base = slash == std::string::npos ? path : path.substr(slash + 1);
    groove.name = base.substr(0, base.find('.'));
    return groove;
}

// The groove of a file's bytes under a valid table; errors name the file at path.
std::optional<Groove> grooveFromBytes(const std::string& bytes, const std::string& path, const GrooveNoteTable& table,
                                      std::string* error)
{
    std::string reason;
    const auto file = parseMidiNotes(bytes, &reason);
    if (! file.ok)
    {
        if (error != nullptr)
            *error = path + ": " + reason;
        return std::nullopt;
    }
    return grooveFromNotes(file, path, table);
}
} // namespace

std::optional<Groove> buildGroove(const std::string& path, const KitModel& kit, const std::vector<NoteEntry>& current,
                                  std::string* error, const std::string& mapName)
{
    // Checked before the file is read, so a missing mapping is the error reported even if the file
    // is unreadable too.
    const auto table = tableOrError(kit, current, error, mapName);
    if (! table)
        return std::nullopt;
    const auto file = readMidiNotes(path, error);
    if (! file.ok)
        return std::nullopt;
    return grooveFromNotes(file, path, *table);
}

std::optional<Groove> buildGrooveFromBytes(const std::string& bytes, const std::string& path, const KitModel& kit,
                                           const std::vector<NoteEntry>& current, std::string* error,
                                           const std::string& mapName)
{
    const auto table = tableOrError(kit, current, error, mapName);
    if (! table)
        return std::nullopt;
    return grooveFromBytes(bytes, path, *table, error);
}

std::string savedGrooveName(const std::string& id)
{
    const auto slash = id.find_last_of('/');
    auto name = slash == std::string::npos ? id : id.substr(slash + 1);
    // The folder is cut off first, so a dot in a folder name does not count. A name without a dot
    // stays whole.
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos)
        name.resize(dot);
    return name;
}
} // namespace halvek::drums
