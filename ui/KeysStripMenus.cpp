// The keys strip's two menus: assigning a key to a trigger's note slot, and choosing the drum map.
#include "platform/FileNames.h"
#include "ui/KeysStrip.h"

#include "kithost/KitSurface.h"
#include "processor/DrumProcessor.h"
#include "ui/Menu.h"

namespace halvek::drums
{
namespace
{
// Builds both menus from the processor's drum maps, with the change to make stored in the row
// itself as a function; the show methods pass this helper to run the chosen row's function,
// skipping an empty one. Those functions run after the builder has returned, so they hold copies
// of ids, slots and names and a reference only to the maps object, which must outlive the menu.
// Ticks and notes are read while building, so a menu is built afresh for each opening.
void run(const std::function<void()>& action)
{
    if (action)
        action();
}
} // namespace

// Rows keep the order of targets within a group, and a piece without rows gets no group. With a
// kick and two hi-hats, a trigger of no piece lands in the first hi-hat's group alone. A target
// whose piece id matches none of the pieces is left out.
std::vector<AssignGroup> groupAssignTargets(const std::vector<PieceRow>& pieces,
                                            const std::vector<AssignTarget>& targets,
                                            const std::function<std::array<int, 2>(const std::string&)>& notesOf)
{
    const auto rowsOf = [&](const std::string& pieceId)
    {
        std::vector<AssignRow> rows;
        for (const auto& target : targets)
            if (target.pieceId == pieceId)
                rows.push_back({target.triggerId, target.triggerName, notesOf(target.triggerId)});
        return rows;
    };

    std::vector<AssignGroup> groups;
    bool loneTaken = false;
    for (const auto& piece : pieces)
    {
        auto rows = rowsOf(piece.id);
        // The flag is set even if there was nothing to add, so later hi-hats get only their own
        // triggers and the fallback group below is skipped.
        if (piece.type == "hihat" && ! loneTaken)
        {
            // Triggers of no piece (the pedal controller's) belong with the first hi-hat.
            loneTaken = true;
            for (auto& row : rowsOf({}))
                rows.push_back(std::move(row));
        }
        if (! rows.empty())
            groups.push_back({piece.name, std::move(rows)});
    }
    if (! loneTaken)
        if (auto rows = rowsOf({}); ! rows.empty())
            groups.push_back({"Hi-Hat", std::move(rows)});
    return groups;
}

void KeysStrip::showAssignMenu(int note)
{
    assignMenu(note).show(&keyboard, run);
}

void KeysStrip::showMapMenu()
{
    mapMenu().show(&mapButton, run);
}

// Offers removal from the slots that hold the note now, then a sub menu for each trigger where
// either slot can take it.
KeysStrip::ActionMenu KeysStrip::assignMenu(int note)
{
    auto& surface = processor.kitSurface();
    auto& maps = surface.drumMaps();
    const auto targets = surface.assignTargets();
    const auto notesOf = [&maps](const std::string& id) { return maps.noteForPiece(platform::shownText(id)); };

    ActionMenu menu;
    menu.atMouse = true;
    menu.tickFolders = true;
    auto heading = keyNoteName(note);
    if (note >= 0 && note < 128 && ! noteLabels[(std::size_t)note].empty())
        heading << juce::String::fromUTF8(" \xc2\xb7 ") << platform::shownText(noteLabels[(std::size_t)note]);
    menu.addHeading(heading);

    // Pairs of trigger and slot, not just triggers: one that has this note in both slots gets two
    // removal rows, each clearing its own slot.
    std::vector<std::pair<std::string, int>> held;
    for (const auto& target : targets)
    {
        const auto notes = notesOf(target.triggerId);
        for (int slot = 0; slot < 2; ++slot)
            if (notes[(std::size_t)slot] == note)
                held.emplace_back(target.triggerId, slot);
    }
    for (const auto& [id, slot] : held)
        for (const auto& target : targets)
            if (target.triggerId == id)
                menu.addValue("Remove from " + platform::shownText(target.triggerName),
                              [&maps, id = platform::shownText(id), slot = slot] { maps.assignNote(id, slot, -1); });
    menu.addSeparator();

    for (const auto& group : groupAssignTargets(surface.pieces(), targets, notesOf))
    {
        auto& groupMenu = menu.addSubMenu(platform::shownText(group.name));
        for (const auto& row : group.rows)
        {
            auto& rowMenu = groupMenu.addSubMenu(platform::shownText(row.label));
            const auto id = platform::shownText(row.id);
            for (int slot = 0; slot < 2; ++slot)
            {
                // The row shows what the slot holds now, while choosing it writes the clicked note
                // over that. For key 38 on a trigger with notes 38 and -1 the rows read "Note 1:
                // D1", ticked, and "Note 2: ----".
                const int current = row.notes[(std::size_t)slot];
                rowMenu.addValue(
                    "Note " + juce::String(slot + 1) + ": " + keyNoteName(current),
                    [&maps, id, slot, note] { maps.assignNote(id, slot, note); }, current == note);
            }
        }
    }
    return menu;
}

KeysStrip::ActionMenu KeysStrip::mapMenu()
{
    auto& maps = processor.kitSurface().drumMaps();
    const auto current = maps.currentName();
    // A kit map and a user file may share a name, so the tick needs this flag as well as the name.
    const bool user = maps.currentKind();

    ActionMenu menu;
    bool any = false;
    for (const auto& name : maps.kitMapNames())
    {
        any = true;
        // Name is copied twice, into the row's function and again into the one handed to
        // whenAllowed, so neither refers to the loop's string.
        menu.addValue(
            DrumMaps::mapDisplayName(name), [&maps, name] { maps.whenAllowed([&maps, name] { maps.select(name); }); },
            ! user && name == current);
    }
    if (const auto files = maps.userMapFiles(); ! files.empty())
    {
        menu.addHeading("User maps");
        for (const auto& name : files)
        {
            any = true;
            menu.addValue(
                name,
                [&maps, name]
                {
                    maps.whenAllowed(
                        [&maps, name]
                        {
                            // The file is read when the row is chosen, not when the menu is built;
                            // if reading gives no map, the current one stays.
                            if (const auto map = maps.readMapFile(maps.fileFor(name)))
                                maps.apply(*map, name, true);
                        });
                },
                user && name == current);
        }
    }
    // Reached with both lists empty: a disabled row without an action, so the menu still has
    // something to show.
    if (! any)
        menu.addItem("No kit loaded", {}, false);
    return menu;
}
} // namespace halvek::drums
