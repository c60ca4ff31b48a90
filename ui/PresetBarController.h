#pragma once

#include "library/PresetManager.h"
#include "ui/Dialog.h"
#include "ui/FileChooserPort.h"
#include "ui/Menu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace halvek::drums
{
class DrumProcessor;
}

namespace halvek
{
// The object behind a preset bar: it hears the processor's preset manager, watches the current user preset's
// file every 2000 ms, and runs the dialogs and file choosers of the preset actions (save as, rename, delete,
// import, export) over the component that last presented its menu.
// Thread contract: message thread only; the preset manager outlives it.
class PresetBarController
{
public:
    explicit PresetBarController(PresetManager& manager);
    ~PresetBarController();

    PresetBarController(const PresetBarController&) = delete;
    PresetBarController& operator=(const PresetBarController&) = delete;

    // The folder below the user preset root that new presets are saved in (see drums::useKitFolders).
    std::function<juce::String()> saveFolder;
    // Called after anything the controller changed in the preset state.
    std::function<void()> onChanged;
    // Where dialogs are shown: the presentation host of the last menu's anchor; null until then.
    juce::Component::SafePointer<juce::Component> dialogHost;

    PresetManager& presetManager() const { return manager; }

    // "Default Preset" for the default, else the slot's preset name, with " *" while modified; "Presets" when the
    // slot holds none.
    juce::String buttonText() const;

    void savePresetAs(const juce::String& name);
    void renamePreset(const juce::String& name);
    void deletePreset();
    void importPreset();
    void exportPreset();
    // Shows the user presets folder (made first) in the file manager; what kept it from opening is told over
    // dialogHost, also when the opener fails after the click returned.
    void showUserPresetsFolder();

    // Shows a dialog centred over dialogHost; without a host the dialog and onResult are dropped.
    void presentDialog(std::unique_ptr<Dialog> dialog, std::function<void(Dialog::Result)> onResult);

    // The file watch's step: the current user preset's file went or came back.
    void checkFiles();
    // The chooser of imports and exports: the system's dialogs unless replaced (tests script one).
    void setFileChooser(std::unique_ptr<FileChooserPort> chooser);
    bool libraryErrorWasShown() const { return libraryErrorShown; }

private:
    struct FileWatch : juce::Timer
    {
        explicit FileWatch(PresetBarController& c) : controller(c) {}
        void timerCallback() override { controller.checkFiles(); }
        PresetBarController& controller;
    };

    void alert(const juce::String& title, const juce::String& message, std::function<void()> onDismiss);
    void showLibraryWarning(const juce::String& message);
    void changed();

    PresetManager& manager;
    FileWatch watch{*this};
    std::unique_ptr<FileChooserPort> fileChooser;
    bool libraryErrorShown = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
} // namespace halvek

namespace halvek::drums
{
// The presets of a kit for its menu: the entries of the kit's own folder (and the factory ones without a folder)
// loose, the others by the first part of their menu folder.
struct GroupedPresets
{
    std::vector<PresetInfo> loose;
    std::map<juce::String, std::vector<PresetInfo>> folders;
};

// Saves into the kit folder of the kit that the function names.
void useKitFolders(PresetBarController& controller, std::function<juce::String()> kitName);
GroupedPresets groupPresets(const std::vector<PresetInfo>& presets, const juce::String& kitName);
// The first factory preset of the folder's kit target; an empty user id when none.
PresetId defaultPresetFor(const std::vector<PresetInfo>& presets, const PresetAccess& access,
                          const juce::String& folder);
// The kit's preset menu: its heading, its presets (folders and authors as submenus), then the actions.
Menu<PresetId> kitPresetMenu(PresetBarController& controller, const std::vector<PresetInfo>& presets,
                             const juce::String& kitName, std::function<void(const juce::Result&)> onSaved,
                             PresetAccess access);
// Shows the loaded kit's preset menu below the anchor; a chosen preset loads (a preset of another kit switches the
// kit first).
void showKitPresetMenu(DrumProcessor& processor, PresetBarController& controller, juce::Component& anchor);
// Loads the preset direction places from the current one among the kit's loose presets, wrapping around.
void stepPreset(DrumProcessor& processor, PresetBarController& controller, int direction);
// Loads a preset chosen from the menu; a failure becomes a "preset-load" notice.
void loadChosenPreset(DrumProcessor& processor, PresetBarController& controller, const PresetId& id);
} // namespace halvek::drums
