#pragma once

#include "ui/Dialog.h"
#include "ui/FileChooserPort.h"
#include "ui/Menu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvek::drums
{
class DrumMaps;
class KitSurface;
} // namespace halvek::drums

namespace halvek::drums::skin
{
// The note slot a notes menu edits: "map:" + trigger name + "." + slot. Only slots 0 and 1 address a note.
struct MapBinding
{
    std::string trigger;
    int slot = 0;
};

// None unless the text starts with "map:", is longer than that and has a point at index 4 or later; the slot is
// the leading whole number after the first point (0 when there is none).
std::optional<MapBinding> parseMapBinding(const std::string& binding);

// "C-2" for note 0, "C1" for 36, "G8" for 127: the pitch class in sharps and the octave, note / 12 - 2.
juce::String midiNoteName(int note);

// The kit page's drum map menu, its note pickers and the map dialogs: switching maps (settling unsaved edits
// first), saving, renaming, deleting, importing and exporting maps, and the Pro Tools note-label export. It
// installs its unsaved-edits question as the drum maps' switch guard while it lives.
// Message thread only; dialog answers and deferred steps do nothing once it has gone.
class MapMenus
{
public:
    // page: where dialogs are presented (its presentation host); menuText: the skin's menu text colour.
    MapMenus(juce::Component& page, KitSurface& surface, juce::Colour menuText);
    ~MapMenus();

    MapMenus(const MapMenus&) = delete;
    MapMenus& operator=(const MapMenus&) = delete;

    // ---- Menus; rows hand their value to choose, or carry their own action.
    Menu<std::string> mapMenu();
    void openMapMenu(juce::Component* widget);
    // The picker of a notes binding (after its variables were expanded); none when the binding does not parse.
    std::optional<Menu<std::string>> noteMenu(const std::string& binding);
    void openNoteMenu(const std::string& binding, juce::Component* widget);
    // A chosen map value: a kit map name, "user:" + a user map name, "import", "export" or "protools".
    void chooseMap(const std::string& value);
    // A chosen note for a binding: the note as decimal text, "-1" for none.
    void chooseNote(const std::string& binding, const std::string& value);
    // The current map's name, for a map menu's text.
    std::string mapValue();
    // The note the binding's slot holds as decimal text; "-1" for none or a binding that addresses none.
    std::string noteValue(const std::string& binding);

    // ---- Map operations with their dialogs
    // Runs the continuation once unsaved edits of the current map are settled (at once when there are none).
    void switchMap(std::function<void()> continuation);
    struct NameQuestion
    {
        juce::String title, message, okLabel, proposal;
        bool keepCurrent = false;
        std::function<void(const juce::String& name)> onName;
        juce::String note;
        bool replacing = false;
    };
    // Asks for a map name until one passes the name rules (or replaces an existing map) or the user cancels.
    void askMapName(NameQuestion question);
    // "Save MIDI map": the continuation runs only after a successful save.
    void saveMapAs(const juce::String& proposal, std::function<void()> continuation);
    void renameMap();
    void deleteMap();
    void revertMap();
    void chooseMapFile(bool exporting);
    void exportToProTools();

    // Shows a dialog over the page; tests hold the dialog themselves.
    std::function<void(std::unique_ptr<Dialog> dialog, std::function<void(Dialog::Result)> onResult)> showDialog;
    // Where map files are chosen; the system's dialogs unless replaced.
    std::unique_ptr<FileChooserPort> fileChooser = std::make_unique<SystemFileChooser>();

private:
    // The drum maps' switch guard while these menus live.
    struct SwitchGuard
    {
        MapMenus* owner = nullptr;
        std::weak_ptr<bool> alive;
        void operator()(std::function<void()> action) const;
    };

    DrumMaps& maps();
    // Runs a step on a later turn of the message loop, unless this has gone by then.
    void later(std::function<void()> step);

    juce::Component::SafePointer<juce::Component> page;
    KitSurface& surface;
    juce::Colour menuText;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
} // namespace halvek::drums::skin
