/*
 * Builds the drum map menu and the note picker of a kit page and carries out what is picked in
 * them. Rows either run their own action or hand back a text value, which chooseMap() and
 * chooseNote() decode and pass on to the DrumMaps object that holds the map state. Selecting or
 * importing a map goes through switchMap(), which settles unsaved edits before the replacing step
 * runs; a save under a new name goes through askMapName(), which reopens itself until a name is
 * accepted or the user cancels. Callbacks that outlive a call carry a weak pointer to `alive` and
 * test it before touching the object, so a late answer finds nothing to do.
 */
#include "skin/MapMenus.h"

#include "kithost/KitSurface.h"
#include "kits/DrumMaps.h"
#include "platform/FileNames.h"
#include "platform/KnownFolders.h"
#include "platform/Shell.h"
#include "skin/ProToolsNoteLabels.h"
#include "ui/MenuPresentation.h"

#include <array>

namespace halvek::drums::skin
{
namespace
{
const std::array<const char*, 12> pitchNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

juce::String fromUtf8(const std::string& text)
{
    return platform::shownText(text);
}

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

juce::File documentsFolder()
{
    const auto folder = platform::knownFolder(platform::KnownFolder::documents);
    return folder.empty() ? juce::File() : juce::File(fromUtf8(folder));
}

// The leading whole number of a text (an optional sign, then digits), 0 when there is none; saturating.
int leadingInteger(const std::string& text)
{
    // "12abc" gives 12, "-1" gives -1, and "abc" or a lone "-" gives 0. noteMenu() and
    // chooseNote() rely on the sign, since -1 stands for no note.
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    long long value = 0;
    // Capping at 1000000000 after each digit keeps the next multiplication within long long and
    // the final cast within int, however many digits follow.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1000000000);
    return static_cast<int>(negative ? -value : value);
}

constexpr DialogOverlayOptions dialogOverlay{0.65f, false};
} // namespace

std::optional<MapBinding> parseMapBinding(const std::string& binding)
{
    if (binding.size() <= 3 || binding.rfind("map:", 0) != 0)
        return std::nullopt;
    // The first point splits the text: in "map:snare.1" it sits at index 9, so the trigger is the
    // 5 characters from index 4, "snare", and the slot is 1. A trigger name that contains a point
    // itself would be cut there.
    const auto point = binding.find('.');
    if (point == std::string::npos || point < 4)
        return std::nullopt;
    return MapBinding{binding.substr(4, point - 4), leadingInteger(binding.substr(point + 1))};
}

juce::String midiNoteName(int note)
{
    // A negative note has no name. It must leave here, because note % 12 would be negative too and
    // index outside the table.
    if (note < 0)
        return {};
    // Note 61 gives 61 % 12 = 1, "C#", and 61 / 12 - 2 = 3, so "C#3".
    return juce::String(pitchNames[static_cast<std::size_t>(note % 12)]) + juce::String(note / 12 - 2);
}

MapMenus::MapMenus(juce::Component& pageComponent, KitSurface& kitSurface, juce::Colour menuTextColour)
    : page(&pageComponent), surface(kitSurface), menuText(menuTextColour)
{
    // The page is looked up each time a dialog opens, not once here, because the safe pointer
    // turns null when the component is deleted.
    showDialog = [this](std::unique_ptr<Dialog> dialog, std::function<void(Dialog::Result)> onResult) {
        Dialog::showOverlay(presentationHost(page.getComponent()), std::move(dialog), std::move(onResult),
                            dialogOverlay);
    };
    // A named functor type is stored instead of a lambda so that the destructor can find it again
    // with target<SwitchGuard>() and compare its owner.
    maps().guard = SwitchGuard{this, alive};
}

MapMenus::~MapMenus()
{
    // Another page's menus may have taken the guard over since; theirs stays.
    if (const auto* installed = maps().guard.target<SwitchGuard>(); installed != nullptr && installed->owner == this)
        maps().guard = nullptr;
}

// Sends a map change started elsewhere through the same unsaved-edits question as the menu.
// `owner` is a raw pointer, so `alive` has to be tested first; once the menus are gone the action
// is dropped, not run.
void MapMenus::SwitchGuard::operator()(std::function<void()> action) const
{
    if (! alive.expired())
        owner->switchMap(std::move(action));
}

DrumMaps& MapMenus::maps()
{
    return surface.drumMaps();
}

// Lets a dialog's answer callback return before the next dialog opens. Steps may capture a bare
// `this`, because the weak pointer is tested when the message is delivered, not when it is posted.
void MapMenus::later(std::function<void()> step)
{
    juce::MessageManager::callAsync(
        [weak = std::weak_ptr<bool>(alive), step = std::move(step)]
        {
            if (! weak.expired())
                step();
        });
}

// ---- The map menu

Menu<std::string> MapMenus::mapMenu()
{
    // The state is read once, while the menu is built, so ticks and enabled rows show that moment.
    // The actions read the current map again when they run, apart from the name proposals, which
    // keep the name captured here.
    auto& m = maps();
    const bool user = m.currentKind();
    const auto current = m.currentName();
    const bool changed = m.isModified();

    Menu<std::string> menu;
    // A kit map's value is its plain name, while a user map's gets the "user:" prefix. That keeps
    // two maps of the same name apart, both in chooseMap() and in the tick, which needs the kind
    // to match as well as the name.
    for (const auto& name : m.kitMapNames())
        menu.addValue(DrumMaps::mapDisplayName(name), name.toStdString(), ! user && name == current);
    menu.addHeading("User maps");
    const auto userMaps = m.userMapFiles();
    for (const auto& name : userMaps)
        menu.addValue(name, ("user:" + name).toStdString(), user && name == current);
    if (userMaps.empty())
        menu.addItem("No maps of your own yet", {}, false);
    // The folder is copied into the action when the menu is built. An unset folder makes the row
    // do nothing, and the folder is created first so that there is something to open before the
    // first map is saved.
    menu.addItem("Show Maps Folder",
                 [this, folder = m.userFolder]
                 {
                     if (folder == juce::File())
                         return;
                     folder.createDirectory();
                     // An opener that fails after the click returned is told too, while the menus are still there.
                     platform::Shell::current().openFolder(
                         folder,
                         [this, weak = std::weak_ptr<bool>(alive)](const platform::Opening& opening)
                         {
                             if (! weak.expired())
                                 showDialog(Dialog::info(platform::notOpenedTitle(opening),
                                                         platform::notOpenedText(opening), "OK"),
                                            nullptr);
                         });
                 });
    menu.addSeparator();

    const auto weak = std::weak_ptr<bool>(alive);
    // Wraps a row's action so that it does nothing once these menus have been destroyed; the steps
    // passed in can then capture `this` without a check of their own.
    const auto guarded = [weak](std::function<void()> step)
    {
        return [weak, step = std::move(step)]
        {
            if (! weak.expired())
                step();
        };
    };
    // A user map can be saved in place, renamed or deleted. A kit map offers none of these, just
    // saving the edits under a new name as a user map.
    if (user)
    {
        menu.addItem("Save", guarded([this] { maps().saveCurrent(); }), changed);
        menu.addItem("Save as...", guarded([this, current] { saveMapAs(current + " copy", nullptr); }));
        menu.addItem("Rename...", guarded([this] { renameMap(); }));
    }
    else
        menu.addItem("Save as user map...",
                     guarded([this, current] { saveMapAs(DrumMaps::mapDisplayName(current) + " custom", nullptr); }));
    menu.addItem("Revert changes", guarded([this] { revertMap(); }), changed);
    if (user)
        menu.addItem("Delete...", guarded([this] { deleteMap(); }));
    menu.addSeparator();
    // These three rows return a value instead of running an action, so the words must match the
    // ones chooseMap() tests for.
    menu.addValue("Import Map...", "import");
    menu.addValue("Export Map...", "export");
    menu.addValue("Export to Pro Tools...", "protools");
    return menu;
}

void MapMenus::openMapMenu(juce::Component* widget)
{
    mapMenu().show(widget,
                   [this, weak = std::weak_ptr<bool>(alive)](const std::string& value)
                   {
                       if (! weak.expired())
                           chooseMap(value);
                   });
}

// The fixed words are tested first, then the "user:" prefix, and whatever remains is taken as a
// kit map name. Import and export skip switchMap() here: import asks about unsaved edits after a
// file is chosen, and export replaces nothing.
void MapMenus::chooseMap(const std::string& value)
{
    if (value == "protools")
        exportToProTools();
    else if (value == "import" || value == "export")
        chooseMapFile(value == "export");
    else if (value.rfind("user:", 0) == 0)
        switchMap(
            [this, name = fromUtf8(value.substr(5))]
            {
                // The file is read inside the continuation, after the edits are settled, so
                // choosing the current map again and answering Save loads what was just written.
                // When the file can't be read, the current map stays.
                if (const auto map = maps().readMapFile(maps().fileFor(name)))
                    maps().apply(*map, name, true);
            });
    else
        switchMap([this, name = fromUtf8(value)] { maps().select(name); });
}

std::string MapMenus::mapValue()
{
    return maps().currentName().toStdString();
}

// ---- The note picker

std::optional<Menu<std::string>> MapMenus::noteMenu(const std::string& binding)
{
    const auto bound = parseMapBinding(binding);
    if (! bound)
        return std::nullopt;
    // noteValue() answers "-1" for an empty slot, which matches no row from 0 to 127 and ticks the
    // "----" row instead.
    const int current = leadingInteger(noteValue(binding));

    // Which other trigger holds each note; the last in the list wins.
    std::array<juce::String, 128> users;
    // The bound trigger is skipped, so a note held by its own other slot isn't marked as taken.
    for (const auto& trigger : surface.triggers())
    {
        if (trigger.id == bound->trigger)
            continue;
        // An empty slot is negative, so the range test has to come before the note is used as an
        // index.
        for (const int note : maps().noteForPiece(fromUtf8(trigger.id)))
            if (note >= 0 && note < 128)
                users[static_cast<std::size_t>(note)] = fromUtf8(trigger.name);
    }

    Menu<std::string> menu;
    menu.tickFolders = true;
    menu.addValue("----", "-1", current < 0);
    menu.addSeparator();
    // The eleven octaves start at notes 0, 12 and so on up to 120. The last would end at 131, so
    // it is cut to 127 and its heading reads "Octave 8 (120-127)".
    for (int octave = -2; octave <= 8; ++octave)
    {
        const int first = (octave + 2) * 12;
        const int last = std::min(first + 11, 127);
        // `rows` must stay a reference to the submenu inside `menu`; rows added to a copy would
        // not show up in the menu that is returned.
        auto& rows = menu.addSubMenu("Octave " + juce::String(octave) + " (" + juce::String(first) + "-" +
                                     juce::String(last) + ")");
        for (int note = first; note <= last; ++note)
        {
            const auto& user = users[static_cast<std::size_t>(note)];
            auto text = midiNoteName(note);
            if (user.isNotEmpty())
                text << juce::String::fromUTF8(" \xc2\xb7 ") << user;
            // A note another trigger holds stays selectable: the row gains that trigger's name
            // after a middle dot, and its number is dimmed to 45% of the menu text's opacity.
            rows.addValue(text, std::to_string(note), note == current)
                .setKeyText(juce::String(note),
                            user.isNotEmpty() ? menuText.withMultipliedAlpha(0.45f) : juce::Colour());
        }
    }
    return menu;
}

void MapMenus::openNoteMenu(const std::string& binding, juce::Component* widget)
{
    auto menu = noteMenu(binding);
    if (! menu)
        return;
    // The binding is captured by value, as the caller's string may be gone by the time a row is
    // picked.
    menu->show(widget,
               [this, weak = std::weak_ptr<bool>(alive), binding](const std::string& value)
               {
                   if (! weak.expired())
                       chooseNote(binding, value);
               });
}

// "-1", the value of the "----" row, is passed on as note -1. A binding that doesn't parse assigns
// nothing.
void MapMenus::chooseNote(const std::string& binding, const std::string& value)
{
    if (const auto bound = parseMapBinding(binding))
        maps().assignNote(fromUtf8(bound->trigger), bound->slot, leadingInteger(value));
}

std::string MapMenus::noteValue(const std::string& binding)
{
    const auto bound = parseMapBinding(binding);
    // The slot can be any number the binding's text spells, so it is checked before it indexes the
    // two notes of the trigger.
    if (! bound || (bound->slot != 0 && bound->slot != 1))
        return "-1";
    const int note = maps().noteForPiece(fromUtf8(bound->trigger))[static_cast<std::size_t>(bound->slot)];
    return std::to_string(note >= 0 ? note : -1);
}

// ---- Switching and the map dialogs

void MapMenus::switchMap(std::function<void()> continuation)
{
    // With nothing to lose, the continuation runs before this returns; otherwise it runs from the
    // dialog's callback, if at all. Callers must not count on the switch being done on return.
    if (! maps().isModified())
    {
        if (continuation)
            continuation();
        return;
    }
    const bool user = maps().currentKind();
    const auto name = maps().currentName();
    // The numbers are the roles the callback below tests: 3 goes on without saving, 0 saves first.
    // Any other role, such as Cancel's 1, runs nothing and leaves the map and its edits as they
    // are.
    auto dialog = std::make_unique<Dialog>(
        user ? "Save changes to " + quoted(name) + "?" : juce::String("Keep your changes?"),
        user ? juce::String("Your changes are lost if you switch without saving.")
             : juce::String("Save your edits as your own map, or they're lost when you switch."),
        std::vector<Dialog::ButtonSpec>{{"Cancel", 1}, {"Don't Save", 3}, {user ? "Save" : "Save as My Map...", 0}},
        false, juce::String(), 0, defaultDialogMetrics().metrics);
    showDialog(std::move(dialog),
               [this, weak = std::weak_ptr<bool>(alive), user, continuation](Dialog::Result result)
               {
                   if (weak.expired())
                       return;
                   if (result.role == 3)
                   {
                       if (continuation)
                           continuation();
                   }
                   else if (result.role == 0 && user)
                   {
                       // Switching after a failed save would lose the edits: they stay current instead.
                       if (maps().saveCurrent() && continuation)
                           continuation();
                   }
                   else if (result.role == 0)
                   {
                       // A kit map can't be saved in place, so this asks for a name and hands the
                       // continuation on to saveMapAs(). It waits for a later turn because this
                       // dialog's callback is still running.
                       const auto stored = maps().currentName();
                       later([this, stored, continuation] { saveMapAs(stored + " custom", continuation); });
                   }
               });
}

void MapMenus::askMapName(NameQuestion question)
{
    const auto message = question.note.isEmpty() ? question.message : question.message + "\n\n" + question.note;
    auto dialog = Dialog::nameEntry(question.title, message, question.proposal,
                                    question.replacing ? juce::String("Replace") : question.okLabel, "Cancel", 30);
    showDialog(std::move(dialog),
               [this, weak = std::weak_ptr<bool>(alive), question](Dialog::Result result)
               {
                   if (weak.expired() || ! result.accepted)
                       return;
                   const auto name = result.text.trim();
                   // An empty text means the name passed; anything else is the message to show.
                   // The trimmed name is what gets checked, proposed again and handed to onName.
                   const auto problem = maps().validateName(name, question.keepCurrent);
                   auto again = question;
                   again.proposal = name;
                   // Another user map holds the name, in this or another spelling: it may be replaced.
                   bool taken = false;
                   // A clash is recognised by its wording: the text must equal the message
                   // validateName() gives for one of the stored names. If either wording changes
                   // alone, the clash is treated as a plain naming problem and Replace is no
                   // longer offered. A rename skips this test, so it can't overwrite another map.
                   if (! question.keepCurrent)
                       for (const auto& stored : maps().userMapFiles())
                           taken = taken || problem == quoted(stored) + " already exists.";
                   if (taken)
                   {
                       // Replacing needs a second answer with the very name that was warned about.
                       // If "Rock" is taken and the user then types "Jazz", which is taken too,
                       // the question comes back for "Jazz" instead of overwriting it.
                       if (question.replacing && name == question.proposal)
                       {
                           question.onName(name);
                           return;
                       }
                       again.note = problem + " Click Replace to overwrite it.";
                       again.replacing = true;
                   }
                   else if (problem.isEmpty())
                   {
                       question.onName(name);
                       return;
                   }
                   else
                   {
                       again.note = problem;
                       again.replacing = false;
                   }
                   later([this, again] { askMapName(again); });
               });
}

void MapMenus::saveMapAs(const juce::String& proposal, std::function<void()> continuation)
{
    NameQuestion question;
    question.title = "Save MIDI map";
    question.message = "Give your map a name.";
    question.okLabel = "Save";
    question.proposal = proposal;
    // Capturing a bare `this` works because askMapName() calls onName after its own test that the
    // menus still exist.
    question.onName = [this, continuation](const juce::String& name)
    {
        if (maps().saveUserMap(name) && continuation)
            continuation();
    };
    askMapName(std::move(question));
}

void MapMenus::renameMap()
{
    const auto current = maps().currentName();
    NameQuestion question;
    question.title = "Rename map";
    question.message = "Give " + quoted(current) + " a new name.";
    question.okLabel = "Rename";
    question.proposal = current;
    // Passes the flag to validateName() and rules out replacing, so a name another map holds is
    // reported as a problem and asked for again.
    question.keepCurrent = true;
    question.onName = [this](const juce::String& name) { maps().renameCurrent(name); };
    askMapName(std::move(question));
}

// The unsaved-edits question isn't raised here: confirming deletes the current map, whatever edits
// it holds.
void MapMenus::deleteMap()
{
    showDialog(Dialog::confirmDestructive("Delete " + quoted(maps().currentName()) + "?", {}, "Delete", "Cancel"),
               [this, weak = std::weak_ptr<bool>(alive)](Dialog::Result result)
               {
                   if (! weak.expired() && result.accepted)
                       maps().deleteCurrent();
               });
}

// Applies the map currentMap() returns under the same name and kind, without asking first. When it
// returns none, the edits stay.
void MapMenus::revertMap()
{
    const bool user = maps().currentKind();
    const auto name = maps().currentName();
    if (const auto stored = maps().currentMap())
        maps().apply(*stored, name, user);
}

void MapMenus::chooseMapFile(bool exporting)
{
    FileChooserPort::Request request;
    const auto documents = documentsFolder();
    if (exporting)
    {
        // The proposed file name is made from the map name as a user map's file is.
        const auto name = maps().currentName();
        const auto userFile = maps().fileFor(name);
        request.title = "Export Map";
        // fileFor() may give no file for the name; the proposal is then the map's name with
        // characters a file name can't hold removed, plus ".hmap".
        request.start = documents.getChildFile(
            userFile != juce::File() ? userFile.getFileName() : juce::File::createLegalFileName(name) + ".hmap");
        request.patterns = "*.hmap";
        request.save = true;
    }
    else
    {
        request.title = "Import Map";
        request.start = documents;
        request.patterns = "*.hmap;*.json;*.nka";
    }
    fileChooser->choose(request,
                        [this, weak = std::weak_ptr<bool>(alive), exporting](const juce::File& chosen)
                        {
                            // An empty file means the chooser was cancelled.
                            if (weak.expired() || chosen == juce::File())
                                return;
                            // The extension is forced, so a chosen "Kit.txt" is written as
                            // "Kit.hmap". Import raises the unsaved-edits question here, after the
                            // choice, so cancelling the chooser never brings it up.
                            if (exporting)
                                maps().saveMapFile(chosen.withFileExtension(".hmap"), maps().currentName());
                            else
                                switchMap([this, path = chosen.getFullPathName()] { maps().importMap(path); });
                        });
}

void MapMenus::exportToProTools()
{
    std::vector<NoteLabel> labels;
    for (const auto& [note, label] : maps().noteNames())
        labels.push_back({note, label});
    // mapName is a callback that may be unset; the empty text then leaves the map's part out of
    // the file name.
    const auto mapName = maps().mapName ? maps().mapName() : juce::String();
    juce::File written;
    // `written` is filled in on success alone, which is why just the success message uses it.
    const auto result =
        saveProToolsNoteLabels(proToolsNoteLabelsFolder(), surface.loadedKitName(), mapName, labels, written);
    auto dialog = result.wasOk() ? Dialog::info("Exported to Pro Tools",
                                                "In Pro Tools, open the MIDI Editor and pick " + written.getFileName() +
                                                    " from the Note Labels menu.",
                                                "OK")
                                 : Dialog::info("Couldn't export to Pro Tools", result.getErrorMessage(), "OK");
    showDialog(std::move(dialog), [](Dialog::Result) {});
}
} // namespace halvek::drums::skin
