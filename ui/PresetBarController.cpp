// The preset bar's controller: the preset menu, stepping, loading and the dialogs of the preset actions.
#include "ui/PresetBarController.h"

#include "platform/FileNames.h"
#include "platform/KnownFolders.h"
#include "platform/Shell.h"
#include "processor/DrumProcessor.h"
#include "ui/MenuPresentation.h"
#include "ui/MenuRows.h"

#include <algorithm>

namespace halvek
{
namespace
{
constexpr int watchPeriodMs = 2000;
constexpr int nameChars = 24;

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

// Both callbacks hold a bare this, and onChanged is a single slot on the manager, so a manager
// serves one controller at a time.
PresetBarController::PresetBarController(PresetManager& m)
    : manager(m), fileChooser(std::make_unique<SystemFileChooser>())
{
    manager.onChanged = [this] { changed(); };
    // The library hands warnings of scans on other threads to the message thread.
    manager.presetLibrary().setWarningHandler([this](const juce::String& message) { showLibraryWarning(message); });
    watch.startTimer(watchPeriodMs);
}

// Stops the timer and empties both callbacks while the members still exist; a manager that
// outlives the controller would otherwise call into a destroyed object.
PresetBarController::~PresetBarController()
{
    watch.stopTimer();
    manager.onChanged = nullptr;
    manager.presetLibrary().setWarningHandler(nullptr);
}

void PresetBarController::changed()
{
    if (onChanged)
        onChanged();
}

void PresetBarController::showLibraryWarning(const juce::String& message)
{
    // While the flag is set, further warnings end here, so repeated scans of the same library
    // don't stack up dialogs.
    if (libraryErrorShown)
        return;
    libraryErrorShown = true;
    alert("Preset library", message, {});
}

void PresetBarController::checkFiles()
{
    manager.checkOrphan();
}

void PresetBarController::setFileChooser(std::unique_ptr<FileChooserPort> chooser)
{
    fileChooser = std::move(chooser);
}

// A slot filled by default shows a fixed name, whatever its record says. An empty name gives
// "Presets" without a star, even when modified; a modified preset "Warm" gives "Warm *".
juce::String PresetBarController::buttonText() const
{
    const auto& record = manager.slotPreset(manager.presetState().activeSlot());
    const auto base = record.origin == SlotPreset::byDefault ? juce::String("Default Preset") : record.name;
    if (base.isEmpty())
        return "Presets";
    return manager.isModified() ? base + " *" : base;
}

void PresetBarController::alert(const juce::String& title, const juce::String& message, std::function<void()> onDismiss)
{
    // Without a host the message is dropped and onDismiss does not run, so nothing that must
    // happen may depend on it.
    if (dialogHost == nullptr)
        return;
    Dialog::showOverlay(dialogHost.getComponent(), Dialog::info(title, message, "OK"),
                        [onDismiss = std::move(onDismiss)](Dialog::Result)
                        {
                            if (onDismiss)
                                onDismiss();
                        });
}

void PresetBarController::presentDialog(std::unique_ptr<Dialog> dialog, std::function<void(Dialog::Result)> onResult)
{
    // With no host or no dialog, onResult is never called; callers therefore do their work only
    // inside it and leave nothing half done before it.
    if (dialogHost == nullptr || dialog == nullptr)
        return;
    dialog->metrics.layout = 1;
    Dialog::showOverlay(dialogHost.getComponent(), std::move(dialog), std::move(onResult));
}

void PresetBarController::showUserPresetsFolder()
{
    const auto root = manager.presetSpec().userPresetRoot();
    // A user who has saved nothing may have no such folder yet, so it is made before the shell is
    // asked to open it.
    root.createDirectory();
    platform::Shell::current().openFolder(
        root,
        [this, weak = std::weak_ptr<bool>(alive)](const platform::Opening& opening)
        {
            // The answer may arrive after the controller is gone; the weak pointer to alive tells,
            // and must be checked before this is used. The other callbacks in this class follow
            // the same rule.
            if (! weak.expired())
                presentDialog(Dialog::info(platform::notOpenedTitle(opening), platform::notOpenedText(opening), "OK"),
                              nullptr);
        });
}

// Runs as a chain of dialogs: name entry, then a check of the name, then a question if the file
// exists, then the save. A given name fills the entry field, an empty one leaves the record's name
// there.
void PresetBarController::savePresetAs(const juce::String& name)
{
    const auto& record = manager.slotPreset(manager.presetState().activeSlot());
    const auto initial = name.isNotEmpty() ? name : record.name;
    presentDialog(Dialog::nameEntry("Save Preset", "Preset name:", initial, "Save", "Cancel", nameChars),
                  [this, weak = std::weak_ptr<bool>(alive)](Dialog::Result result)
                  {
                      if (weak.lock() == nullptr || ! result.accepted)
                          return;
                      const auto text = result.text;
                      // Asked for when the name is accepted, not when the dialog opens, so the
                      // preset goes to the folder that applies at that moment.
                      const auto folder = saveFolder ? saveFolder() : juce::String();
                      const auto& spec = manager.presetSpec();
                      if (const auto message = spec.validateName(text, folder); message.isNotEmpty())
                      {
                          // Dismissing the alert opens the entry dialog again with the rejected
                          // text, so the user can correct it rather than retype it.
                          alert("Couldn't save preset", message, [this, text] { savePresetAs(text); });
                          return;
                      }
                      // Copies the text and folder because the overwrite dialog may run it later.
                      // It doesn't check alive itself, so each caller must do so first.
                      const auto save = [this, text, folder]
                      {
                          if (const auto message = manager.saveAs(text, folder); message.isNotEmpty())
                              alert("Couldn't save preset", message, {});
                      };
                      // The file is looked up with the same text and folder that saveAs gets, so
                      // the question concerns the file about to be written.
                      if (! spec.userPresetFileFor(text, folder).exists())
                      {
                          save();
                          return;
                      }
                      presentDialog(Dialog::confirm("Overwrite Preset",
                                                    quoted(cleanPresetName(text)) + " already exists. Replace it?",
                                                    "Overwrite", "Cancel"),
                                    [save, weak](Dialog::Result answer)
                                    {
                                        // The second dialog is another wait during which the
                                        // controller may go, so the check made for the first one
                                        // no longer holds.
                                        if (weak.lock() != nullptr && answer.accepted)
                                            save();
                                    });
                  });
}

// Does nothing unless the active slot holds a user preset. Otherwise it works like savePresetAs:
// an empty name starts from the record's, and a rejected name opens the dialog again with the text
// as typed.
void PresetBarController::renamePreset(const juce::String& name)
{
    const auto& record = manager.slotPreset(manager.presetState().activeSlot());
    if (record.origin != SlotPreset::user)
        return;
    const auto initial = name.isNotEmpty() ? name : record.name;
    presentDialog(Dialog::nameEntry("Rename Preset", "New name:", initial, "Rename", "Cancel", nameChars),
                  [this, weak = std::weak_ptr<bool>(alive)](Dialog::Result result)
                  {
                      if (weak.lock() == nullptr || ! result.accepted)
                          return;
                      const auto text = result.text;
                      if (const auto message = manager.presetSpec().validateName(text, {}); message.isNotEmpty())
                      {
                          alert("Couldn't rename preset", message, [this, text] { renamePreset(text); });
                          return;
                      }
                      // A failure of the rename itself, after the name has passed the check, is
                      // shown once and does not reopen the dialog.
                      if (const auto message = manager.renameCurrent(text); message.isNotEmpty())
                          alert("Couldn't rename preset", message, {});
                  });
}

// Does nothing unless the active slot holds a user preset, and deletes only after the user
// confirms. The name is copied into the question before the dialog opens.
void PresetBarController::deletePreset()
{
    const auto& record = manager.slotPreset(manager.presetState().activeSlot());
    if (record.origin != SlotPreset::user)
        return;
    presentDialog(Dialog::confirmDestructive("Delete Preset",
                                             "Delete " + quoted(record.name) + "? This cannot be undone.", "Delete",
                                             "Cancel"),
                  [this, weak = std::weak_ptr<bool>(alive)](Dialog::Result result)
                  {
                      if (weak.lock() == nullptr || ! result.accepted)
                          return;
                      if (const auto message = manager.deleteCurrent(); message.isNotEmpty())
                          alert("Couldn't delete preset", message, {});
                  });
}

void PresetBarController::importPreset()
{
    FileChooserPort::Request request;
    request.title = "Import Preset";
    request.patterns = "*" + manager.presetSpec().presetExtension;
    fileChooser->choose(request,
                        [this, weak = std::weak_ptr<bool>(alive)](const juce::File& file)
                        {
                            // An empty file stands for no choice and ends the import without a
                            // message.
                            if (weak.lock() == nullptr || file == juce::File())
                                return;
                            if (const auto message = manager.importFile(file); message.isNotEmpty())
                                alert("Couldn't import " + file.getFileName(), message, {});
                            // Runs after a failed import too, so listeners refresh either way.
                            changed();
                        });
}

void PresetBarController::exportPreset()
{
    const auto& record = manager.slotPreset(manager.presetState().activeSlot());
    const auto& extension = manager.presetSpec().presetExtension;
    // A record without a name proposes "Preset", so the dialog never starts from a bare extension.
    const auto proposed = record.name.isNotEmpty() ? exportFileName(record.name) : juce::String("Preset");
    FileChooserPort::Request request;
    request.title = "Export Preset";
    // A fresh home may have no desktop folder: the dialog proposes a folder that exists.
    if (const auto folder = platform::shownText(platform::savingFolder()); folder.isNotEmpty())
        request.start = juce::File(folder).getChildFile(proposed + extension);
    request.patterns = "*" + extension;
    request.save = true;
    fileChooser->choose(request,
                        [this, weak = std::weak_ptr<bool>(alive)](const juce::File& file)
                        {
                            if (weak.lock() == nullptr || file == juce::File())
                                return;
                            // The preset data is asked for only once a file is chosen, so the
                            // export holds what the manager gives then, not when the menu item was
                            // clicked.
                            const auto message = manager.presetSpec().writePresetFile(file, manager.presetData(), {});
                            if (message.isNotEmpty())
                                alert("Export failed", message, {});
                        });
}
} // namespace halvek

namespace halvek::drums
{
namespace
{
// The kind and path of the active slot's preset.
PresetId currentPreset(const PresetManager& manager)
{
    return manager.slotPreset(manager.presetState().activeSlot()).id();
}

// Callers come here only with a nonzero status; they treat 0 as a successful load.
void reportLoadFailure(DrumProcessor& processor, int status)
{
    processor.messageCenter().report({1, "preset-load", "Couldn't load preset", presetLoadMessage(status), 0});
}

// The author and the title of a factory name "Author - Title"; none when it is not one.
std::optional<std::pair<juce::String, juce::String>> authorAndTitle(const PresetInfo& info, const PresetAccess& access)
{
    if (! access.shortFactoryNames || info.kind != PresetId::factory || ! info.name.contains(" - "))
        return std::nullopt;
    // Splits at the first separator only: "A - B - C" gives the author "A" and the title "B - C".
    return std::make_pair(info.name.upToFirstOccurrenceOf(" - ", false, false).trim(),
                          info.name.fromFirstOccurrenceOf(" - ", false, false).trim());
}

// Builds the kit's preset menu: lists, folders, author submenus (each made once) and the default row.
struct MenuBuild
{
    // The controller and the access are held by reference, so a build must not outlive the call
    // that made it.
    PresetBarController& controller;
    const PresetAccess& access;
    PresetId current;
    PresetId defaultId;
    // Keyed by parent as well as title, so one author under two folders gets a submenu in each.
    // The map keeps raw pointers and relies on submenus staying in place while their parent grows.
    std::map<std::pair<const Menu<PresetId>*, juce::String>, Menu<PresetId>*> subMenus;

    Menu<PresetId>& subMenu(Menu<PresetId>& parent, const juce::String& title)
    {
        // Looking up a new key inserts a null pointer, so null means that this submenu has not
        // been made yet.
        auto& found = subMenus[{&parent, title}];
        if (found == nullptr)
            found = &parent.addSubMenu(title);
        return *found;
    }

    // Finds the row's place in two steps, first down the preset's folders and then into an author
    // submenu, making levels as needed. A hidden preset returns before that, so it leaves no empty
    // submenu behind.
    void addEntry(Menu<PresetId>& menu, const PresetInfo& preset, const juce::String& folder)
    {
        if (access.visible && ! access.visible(preset))
            return;
        const auto menuFolder = presetMenuFolder(preset);
        const auto target = access.kitTarget(folder);
        juce::String relative;
        // A preset right in the target folder keeps an empty path and lands in the menu itself.
        // Otherwise the kit's folder is cut off: with folder "Kit", "Kit/Soft/Old" becomes
        // "Soft/Old" and goes two submenus down. A path outside the kit's folder is kept whole.
        if (menuFolder != target)
            relative = menuFolder.startsWith(folder) ? menuFolder.substring(folder.length()).trimCharactersAtStart("/")
                                                     : menuFolder;
        auto* into = &menu;
        juce::StringArray parts;
        parts.addTokens(relative, "/", {});
        parts.removeEmptyStrings(false);
        for (const auto& part : parts)
            into = &subMenu(*into, part);

        auto label = preset.name;
        if (const auto split = authorAndTitle(preset, access))
        {
            into = &subMenu(*into, split->first);
            label = split->second;
        }
        // A preset that can't be loaded, or whose load has failed before, stays in the menu but is
        // disabled.
        const bool loadable = ! access.canLoad || access.canLoad(preset);
        const bool enabled = loadable && ! controller.presetManager().hasFailed(preset.id().toString());
        const bool ticked = preset.id() == current;
        into->addValue(label, preset.id(), ticked, enabled);
        // Tests loadable rather than enabled, so a default preset that failed to load keeps its
        // special row, drawn disabled.
        if (loadable && preset.id() == defaultId)
            into->setCustomRow([label, ticked, enabled] { return new DefaultPresetItem(label, ticked, enabled); });
    }

    void addList(Menu<PresetId>& menu, const std::vector<PresetInfo>& list, const juce::String& kitName,
                 const juce::String& folder)
    {
        // With a label function and a kit name, user presets leave the main list and go into a
        // submenu of their own below a separator.
        const bool headed = access.userFolderLabel != nullptr && kitName.isNotEmpty();
        // Set anew for each list and read by addEntry, so it must come before the first entry.
        // Without kit defaults it is empty.
        defaultId = access.kitDefaults ? defaultPresetFor(list, access, folder) : PresetId{};
        const auto target = access.kitTarget(folder);
        // Two passes over the list: presets right in the target folder first, then the rest. Each
        // pass keeps the list's order.
        for (const bool inTarget : {true, false})
            for (const auto& preset : list)
                if ((presetMenuFolder(preset) == target) == inTarget && ! (headed && preset.kind == PresetId::user))
                    addEntry(menu, preset, folder);
        if (! headed)
            return;
        menu.addSeparator();
        auto& users = menu.addSubMenu(access.userFolderLabel(kitName));
        bool any = false;
        // Visibility is tested here as well as in addEntry, because the flag must count only rows
        // that appear; with nothing but hidden presets the submenu would otherwise be empty and
        // lack its placeholder.
        for (const auto& preset : list)
            if (preset.kind == PresetId::user && (! access.visible || access.visible(preset)))
            {
                addEntry(users, preset, folder);
                any = true;
            }
        if (! any)
            users.addItem("No Presets Saved Yet", {}, false);
    }
};

// Whether the product's access lets the preset be shown and loaded.
bool accessAllows(const PresetAccess& access, const PresetInfo& preset)
{
    return (! access.visible || access.visible(preset)) && (! access.canLoad || access.canLoad(preset));
}
} // namespace

void useKitFolders(PresetBarController& controller, std::function<juce::String()> kitName)
{
    // The name is asked for at each save, so the folder follows the kit loaded then. With no
    // function or no name the folder is empty.
    controller.saveFolder = [kitName = std::move(kitName)]() -> juce::String
    {
        const auto name = kitName ? kitName() : juce::String();
        return name.isNotEmpty() ? kitFolderName(name) : juce::String();
    };
}

// Splits by the first folder level. For a kit whose folder is "A", presets in "A", "A/Soft" or no
// folder are loose, while "B/Soft" goes into the group "B".
GroupedPresets groupPresets(const std::vector<PresetInfo>& presets, const juce::String& kitName)
{
    GroupedPresets grouped;
    const auto kitFolder = kitFolderName(kitName);
    for (const auto& preset : presets)
    {
        const auto menuFolder = presetMenuFolder(preset);
        const auto first = menuFolder.upToFirstOccurrenceOf("/", false, false);
        if (first.isNotEmpty() && first != kitFolder)
            grouped.folders[first].push_back(preset);
        else
            grouped.loose.push_back(preset);
    }
    // The sort is stable, so presets of equal rank keep the order in which they came.
    std::stable_sort(grouped.loose.begin(), grouped.loose.end(),
                     [](const PresetInfo& a, const PresetInfo& b)
                     {
                         const auto rank = [](const PresetInfo& p) {
                             // Factory presets rank 0, or 1 when their folder has a slash; others
                             // rank 2 and 3. All factory presets thus come before the rest, and
                             // shallow folders before nested ones.
                             return (p.kind == PresetId::factory ? 0 : 2) +
                                    (presetMenuFolder(p).containsChar('/') ? 1 : 0);
                         };
                         return rank(a) < rank(b);
                     });
    return grouped;
}

// The first factory preset right in the target folder wins, so the order of the list decides. With
// no match the id is empty.
PresetId defaultPresetFor(const std::vector<PresetInfo>& presets, const PresetAccess& access,
                          const juce::String& folder)
{
    const auto target = access.kitTarget(folder);
    for (const auto& preset : presets)
        if (preset.kind == PresetId::factory && presetMenuFolder(preset) == target)
            return preset.id();
    return {};
}

// Builds the menu from the top down: the kit's own presets, a submenu for each other folder, then
// the actions. The actions keep a bare pointer to the controller, which must outlive the menu;
// what they need from the record is copied or looked up again when they run.
Menu<PresetId> kitPresetMenu(PresetBarController& controller, const std::vector<PresetInfo>& presets,
                             const juce::String& kitName, std::function<void(const juce::Result&)> onSaved,
                             PresetAccess access)
{
    auto& manager = controller.presetManager();
    const auto& record = manager.slotPreset(manager.presetState().activeSlot());
    const auto grouped = groupPresets(presets, kitName);
    Menu<PresetId> menu;
    menu.tickFolders = access.shortFactoryNames;
    MenuBuild build{controller, access, record.id(), {}, {}};
    const auto folder = kitFolderName(kitName);

    if (kitName.isNotEmpty())
        menu.addHeading(kitName);
    build.addList(menu, grouped.loose, kitName, folder);
    // Only needed without user submenus, since addList puts the same placeholder into those.
    if (grouped.loose.empty() && access.userFolderLabel == nullptr)
        menu.addItem("No Presets Saved Yet", {}, false);
    if (! grouped.folders.empty())
    {
        menu.addSeparator();
        for (const auto& [name, list] : grouped.folders)
        {
            auto& sub = menu.addSubMenu(name);
            // Marks the item that addSubMenu has just appended, so nothing may be added to the
            // menu between the two lines.
            menu.items.back().headed = true;
            build.addList(sub, list, name, name);
        }
    }

    // With short names, a factory preset "Author - Title" proposes only "Title" for Save As,
    // matching the label it has in the menu.
    auto proposed = record.name;
    if (access.shortFactoryNames && record.kind == PresetId::factory && proposed.contains(" - "))
        proposed = proposed.fromFirstOccurrenceOf(" - ", false, false).trim();
    const bool isUser = record.origin == SlotPreset::user;
    auto* c = &controller;
    menu.addSeparator();
    menu.addItem(
        "Save",
        [c, onSaved = std::move(onSaved)]
        {
            // An empty message means success and becomes an ok result. onChanged runs after a
            // failed save as well.
            const auto message = c->presetManager().saveCurrent();
            if (onSaved)
                onSaved(message.isEmpty() ? juce::Result::ok() : juce::Result::fail(message));
            if (c->onChanged)
                c->onChanged();
        },
        manager.canSave());
    menu.addItem("Save As...", [c, proposed] { c->savePresetAs(proposed); });
    // The empty name makes renamePreset start from the record's name at the time of the click.
    menu.addItem(
        "Rename...", [c] { c->renamePreset({}); }, isUser);
    menu.addItem(
        "Delete...", [c] { c->deletePreset(); }, isUser);
    menu.addItem(
        "Revert To Saved", [c] { c->presetManager().revertToSaved(); },
        record.reference.isValid() && manager.isModified());
    menu.addSeparator();
    menu.addItem("Import...", [c] { c->importPreset(); });
    menu.addItem("Export...", [c] { c->exportPreset(); });
    menu.addItem("Open User Presets Folder", [c] { c->showUserPresetsFolder(); });
    return menu;
}

void showKitPresetMenu(DrumProcessor& processor, PresetBarController& controller, juce::Component& anchor)
{
    // Must be set before the menu opens: the actions show their dialogs over this host, and
    // without one alert and presentDialog do nothing.
    controller.dialogHost = presentationHost(&anchor);
    const auto access = processor.presetAccess();
    const auto kitName = processor.kitSurface().loadedKitName();
    const auto presets = controller.presetManager().presetLibrary().list();
    auto* p = &processor;
    auto menu = kitPresetMenu(
        controller, presets, kitName,
        [p](const juce::Result& result)
        {
            // The writer's own words say why: a full disk or a folder without write access.
            if (result.failed())
                p->messageCenter().report({1, "preset-save", "Couldn't save the preset",
                                           result.getErrorMessage() + ". The preset's file was left as it was.", 0});
        },
        access);
    // The callbacks hold bare pointers, so the processor and the controller must outlive the open
    // menu.
    menu.show(&anchor, [p, c = &controller](const PresetId& id) { loadChosenPreset(*p, *c, id); });
}

void loadChosenPreset(DrumProcessor& processor, PresetBarController& controller, const PresetId& id)
{
    const auto access = processor.presetAccess();
    for (const auto& preset : controller.presetManager().presetLibrary().list())
        if (preset.id() == id)
        {
            // Access is tested again with the library's present list, as it may have changed since
            // the menu was built. A refused preset returns without calling onChanged; an id not in
            // the list goes on to the load, whose status decides.
            if (! accessAllows(access, preset))
                return;
            break;
        }
    if (const int status = processor.kitPresets().loadChosenPreset(id); status != 0)
        reportLoadFailure(processor, status);
    if (controller.onChanged)
        controller.onChanged();
}

// Moves through the loose group only, in the order groupPresets gives, so stepping does not wander
// into the folders of other kits.
void stepPreset(DrumProcessor& processor, PresetBarController& controller, int direction)
{
    auto& manager = controller.presetManager();
    const auto access = processor.presetAccess();
    auto list = groupPresets(manager.presetLibrary().list(), processor.kitSurface().loadedKitName()).loose;
    // Presets that are hidden or can't be loaded are removed before counting, so a step passes
    // over them instead of stopping there.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&access](const PresetInfo& preset) { return ! accessAllows(access, preset); }),
               list.end());
    const int n = (int)list.size();
    PresetId target;
    if (n > 0)
    {
        const auto current = currentPreset(manager);
        int found = -1;
        for (int i = 0; i < n; ++i)
            if (list[(size_t)i].id() == current)
                found = i;
        // Adding n before the second remainder keeps the index from going negative: with 5
        // presets, one step back from 0 gives -1, then 4, and one step on from 4 gives 0. When the
        // current preset is not in the list, a step back starts at the last and a step on at the
        // first.
        const int index = found >= 0 ? (n + (found + direction) % n) % n : (direction < 0 ? n - 1 : 0);
        target = list[(size_t)index].id();
    }
    // An empty list leaves the target empty and loads nothing; onChanged still runs.
    if (! target.isEmpty())
        if (const int status = manager.load(target); status != 0)
            reportLoadFailure(processor, status);
    if (controller.onChanged)
        controller.onChanged();
}
} // namespace halvek::drums
