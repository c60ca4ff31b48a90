/*
 * Converts drum maps between note entries, rows with two note slots per trigger, and text with one
 * id=notes line per trigger. parseNoteList reads the text through splitLines and noteOf, then
 * takes triggers the text does not mention from one of the kit's mappings. fromKit spreads entries
 * over the rows, and mapText writes rows out as text. A note of -1 marks an empty slot in a row.
 */
#include "kits/DrumMap.h"

#include "kits/KitModel.h"

namespace halvek::drums
{
std::vector<MapRow> DrumMap::fromKit(const KitModel& kit, const std::vector<NoteEntry>& entries)
{
    std::vector<MapRow> rows;
    rows.reserve(kit.triggers.size());
    for (const auto& trigger : kit.triggers)
        rows.push_back({trigger.id, {-1, -1}});
    for (const auto& entry : entries)
    {
        if (entry.trigger < 0 || entry.trigger >= static_cast<int>(rows.size()))
            continue;
        auto& row = rows[static_cast<std::size_t>(entry.trigger)];
        // A later entry for the same trigger replaces the earlier one completely, including its
        // second note.
        row.notes = {-1, -1};
        for (std::size_t j = 0; j < 2 && j < entry.notes.size(); ++j)
            row.notes[j] = entry.notes[j];
    }
    return rows;
}

juce::StringArray splitLines(const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines(text);
    // A closing line break leaves an empty last line, which is dropped; other blank lines stay.
    if (! lines.isEmpty() && lines[lines.size() - 1].isEmpty() && (text.endsWithChar('\n') || text.endsWithChar('\r')))
        lines.remove(lines.size() - 1);
    return lines;
}

int noteOf(const juce::String& piece)
{
    const auto token = piece.trim();
    if (token.isEmpty() || ! token.containsOnly("0123456789"))
        return -1;
    // Saturating, so that a long run of digits cannot wrap into range.
    int value = 0;
    for (auto c : token)
    {
        // For 128 the value runs 1, 12, 128 and the last step is refused; 007 gives 7.
        value = value * 10 + static_cast<int>(c - '0');
        if (value > 127)
            return -1;
    }
    return value;
}

std::vector<NoteEntry> parseNoteList(const KitModel& kit, int mappingIndex, const juce::String& text)
{
    const auto triggerCount = kit.triggers.size();
    std::vector<bool> seen(triggerCount, false);
    std::array<bool, 128> used{};
    std::vector<NoteEntry> entries;

    for (const auto& line : splitLines(text))
    {
        const int eq = line.indexOfChar('=');
        const auto id = (eq < 0 ? line : line.substring(0, eq)).trim();
        const int trigger = kit.triggerIndex(id.toStdString());
        // Unknown ids are passed over, and the first line for a trigger wins over later ones.
        if (trigger < 0 || seen[static_cast<std::size_t>(trigger)])
            continue;
        seen[static_cast<std::size_t>(trigger)] = true;

        NoteEntry entry{trigger, {}};
        if (eq >= 0)
        {
            juce::StringArray pieces;
            pieces.addTokens(line.substring(eq + 1), ",", {});
            for (const auto& piece : pieces)
            {
                // Pieces that are no note do not use up a slot: 38,x,40,41 gives 38 and 40.
                if (entry.notes.size() >= 2)
                    break;
                const int note = noteOf(piece);
                if (note < 0)
                    continue;
                entry.notes.push_back(note);
                used[static_cast<std::size_t>(note)] = true;
            }
        }
        // Stored even without notes: the trigger is marked as seen, so the mapping below does not
        // give it its old notes back.
        entries.push_back(std::move(entry));
    }

    // Triggers the text left out keep their mapping notes, except those the text has used
    // elsewhere; an index out of range skips this step.
    if (mappingIndex >= 0 && mappingIndex < static_cast<int>(kit.mappings.size()))
    {
        for (const auto& mapped : kit.mappings[static_cast<std::size_t>(mappingIndex)].entries)
        {
            if (mapped.trigger < 0 || mapped.trigger >= static_cast<int>(triggerCount) ||
                seen[static_cast<std::size_t>(mapped.trigger)])
                continue;
            NoteEntry entry{mapped.trigger, {}};
            for (int note : mapped.notes)
            {
                if (entry.notes.size() >= 2)
                    break;
                // A negative note is no note: taking it would only use up one of the two slots.
                if (note >= 0 && note <= 127 && ! used[static_cast<std::size_t>(note)])
                    entry.notes.push_back(note);
            }
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

juce::String mapText(const std::vector<MapRow>& rows)
{
    juce::String text;
    for (const auto& row : rows)
    {
        text << juce::String(row.triggerId) << "=";
        juce::String notes;
        for (int note : row.notes)
            if (note >= 0)
                notes << (notes.isEmpty() ? "" : ",") << note;
        // The dash is no digit, so parseNoteList reads such a line as a trigger without notes.
        text << (notes.isEmpty() ? juce::String("-") : notes) << "\n";
    }
    return text;
}
} // namespace halvek::drums
