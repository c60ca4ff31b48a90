/*
 * Spreads the applied note map to what depends on it. A refresh fills the live engine's table from
 * MIDI note to trigger, checks whether the map has keys at all, renews the note names the host
 * reads, and then runs the remaining hooks. The free functions for triggers, colours and kinds
 * work from their arguments alone. Two things cross threads: the note table, through one atomic
 * per note, and the names, under a spin lock.
 */
#include "kithost/NoteMapRefresh.h"

#include "kithost/KitSurface.h"
#include "kits/KitModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace halvek::drums
{
int pieceColour(const std::string& typeWord, const std::string& pieceId)
{
    const auto has = [&](const char* part) { return pieceId.find(part) != std::string::npos; };
    if (typeWord == "kick")
        return 1;
    if (typeWord == "snare")
        return 4;
    if (typeWord == "tom")
        return 2;
    if (typeWord == "ride")
        return 15;
    if (typeWord == "hihat")
        return has("xhat") ? 6 : 7;
    if (typeWord == "cymbal")
    {
        // The first part found in the id wins, so an id holding both "china" and "stack" gives 13,
        // not 9.
        if (has("china"))
            return 13;
        if (has("splash"))
            return 10;
        if (has("stack"))
            return 9;
        if (has("bell"))
            return 12;
        if (has("gong"))
            return 8;
        return 11;
    }
    // keyLightColours also reads 0 as "no colour yet", so a piece of an unknown type leaves its
    // keys open to a later entry.
    return 0;
}

void writeNoteTable(NoteTable& table, const std::vector<NoteEntry>& rows)
{
    // Built aside so that a reader never finds a note silenced for a moment that both maps play.
    // During the copy it can meet new entries beside old ones. Rows giving note 36 first trigger 5
    // and then 7 store 7.
    std::array<std::int32_t, 128> built;
    built.fill(-1);
    for (const auto& row : rows)
        for (int note : row.notes)
            if (note >= 0 && note <= 127)
                built[static_cast<std::size_t>(note)] = row.trigger;
    for (std::size_t i = 0; i < built.size(); ++i)
        table[i].store(built[i], std::memory_order_relaxed);
}

std::vector<NoteEntry> playedNotes(const KitModel& kit, std::vector<NoteEntry> mapped,
                                   const std::function<int(int trigger)>& resolveTrigger,
                                   const std::function<bool(int piece)>& isPlaying)
{
    const int count = static_cast<int>(kit.triggers.size());
    for (auto& entry : mapped)
    {
        int trigger = resolveTrigger ? resolveTrigger(entry.trigger) : entry.trigger;
        // Checked after the fallback: if trigger 4 resolves to 2 and the piece of 2 is not
        // playing, the entry becomes -1, which writeNoteTable stores as silence. A trigger outside
        // the kit's list passes through as resolved.
        if (trigger >= 0 && trigger < count)
        {
            const int piece = kit.triggers[static_cast<std::size_t>(trigger)].piece;
            if (piece >= 0 && isPlaying && ! isPlaying(piece))
                trigger = -1;
        }
        entry.trigger = trigger;
    }
    return mapped;
}

std::array<std::uint8_t, 128> keyLightColours(const std::vector<AssignTarget>& targets,
                                              const std::vector<PieceRow>& pieces,
                                              const std::vector<NoteEntry>& entries,
                                              const std::map<std::string, int>& overrides)
{
    std::array<std::uint8_t, 128> out{};
    for (const auto& entry : entries)
    {
        if (entry.trigger < 0 || entry.trigger >= static_cast<int>(targets.size()))
            continue;
        const auto& target = targets[static_cast<std::size_t>(entry.trigger)];
        // Each later source replaces the earlier: a kick starts at 1, an override of 5 for its
        // piece makes it 5, and one of 9 for the trigger makes it 9.
        int code = 0;
        if (target.pieceId.empty())
            code = 8;
        else
        {
            const auto row =
                std::find_if(pieces.begin(), pieces.end(), [&](const PieceRow& p) { return p.id == target.pieceId; });
            if (row != pieces.end())
                code = pieceColour(row->type, row->id);
        }
        if (const auto o = overrides.find(target.pieceId); o != overrides.end())
            code = o->second;
        if (const auto o = overrides.find(target.triggerId); o != overrides.end())
            code = o->second;
        for (int note : entry.notes)
            if (note >= 0 && note <= 127 && out[static_cast<std::size_t>(note)] == 0)
                out[static_cast<std::size_t>(note)] = static_cast<std::uint8_t>(code);
    }
    return out;
}

std::array<int, 128> noteKinds(const std::vector<AssignTarget>& targets, const std::vector<NoteEntry>& entries)
{
    std::array<int, 128> kinds{};
    // Kept apart from the kinds because 0 cannot mark a free note there: a first entry of kind 0
    // still claims its note.
    std::array<bool, 128> named{};
    for (const auto& entry : entries)
    {
        if (entry.trigger < 0 || entry.trigger >= static_cast<int>(targets.size()))
            continue;
        for (int note : entry.notes)
            if (note >= 0 && note <= 127 && ! named[static_cast<std::size_t>(note)])
            {
                named[static_cast<std::size_t>(note)] = true;
                kinds[static_cast<std::size_t>(note)] = targets[static_cast<std::size_t>(entry.trigger)].kind;
            }
    }
    return kinds;
}

void tellHostNoteNamesChanged(HostThread& host)
{
    host.displayChanged(juce::AudioProcessorListener::ChangeDetails{}.withProgramChanged(true));
}

Notice NoteMapRefresh::silentNotice()
{
    Notice notice;
    notice.kind = 1;
    notice.id = "map-silent";
    notice.title = "This map plays nothing";
    notice.text = "Pick another map, or assign keys on the Settings page.";
    notice.seenScope = 0;
    return notice;
}

void NoteMapRefresh::refresh()
{
    // Without a live kit the note table and the silent latch stay as they were, but the names and
    // hooks below are still handled.
    if (auto* kit = currentKit ? currentKit() : nullptr)
    {
        writeNoteTable(kit->noteTable(), playedNotes ? playedNotes() : std::vector<NoteEntry>{});
        const auto entries = mappedRows ? mappedRows() : std::vector<NoteEntry>{};
        const bool plays =
            std::any_of(entries.begin(), entries.end(), [](const NoteEntry& e) { return ! e.notes.empty(); });
        // Latched so that the notice comes once per silent spell: refreshes that find no keys, no
        // keys, keys, no keys report twice, at the first and the last.
        if (plays)
            silent = false;
        else if (! silent)
        {
            silent = true;
            if (report)
                report(silentNotice());
        }
    }

    std::array<juce::String, 128> fresh;
    if (noteNames)
        for (const auto& [note, name] : noteNames())
            if (note >= 0 && note <= 127)
                fresh[static_cast<std::size_t>(note)] = name;
    bool changed = false;
    {
        const juce::SpinLock::ScopedLockType hold(lock);
        if (fresh != names)
        {
            names = std::move(fresh);
            changed = true;
        }
    }
    // Called with the lock released: a host that asks for noteName from inside this call would
    // otherwise spin for ever, as juce::SpinLock is not re-entrant.
    if (changed && hostNamesChanged)
        hostNamesChanged();
    if (reloadGroove)
        reloadGroove();
    if (sendKeyColours)
        sendKeyColours();
    if (noteNamesChanged)
        noteNamesChanged();
}

juce::String NoteMapRefresh::noteName(int note) const
{
    if (note < 0 || note > 127)
        return {};
    // The copy is made under the lock, as refresh may be replacing the array.
    const juce::SpinLock::ScopedLockType hold(lock);
    return names[static_cast<std::size_t>(note)];
}
} // namespace halvek::drums
