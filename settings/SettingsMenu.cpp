/*
 * Builds the header's settings menu and the contents of the engine settings card. attach() hangs a
 * SettingsMenu on the header; opening it calls show(), which has build() assemble the folder
 * submenus, the header's and processor's own items, and the settings and about entries. Folder
 * lists live in the plugin state as text with one path per line, and menu actions rewrite that
 * text. engineSettingsSpec() ties each row to state fields through callbacks that hold references,
 * so the state must outlive the card. Since choosers and menus answer later, the anchor component
 * is held by safe pointers.
 */
#include "settings/SettingsMenu.h"

#include "kithost/KitHost.h"
#include "kithost/KitList.h"
#include "kithost/KitLoadResults.h"
#include "kithost/LoadedKit.h"
#include "platform/FileNames.h"
#include "processor/DrumProcessor.h"
#include "sampler/SamplePool.h"
#include "settings/AboutPanel.h"
#include "settings/AudioSettingsCard.h"
#include "settings/StandaloneOptions.h"
#include "state/PluginState.h"
#include "ui/DrumEditor.h"
#include "ui/DrumHeader.h"
#include "ui/MenuPresentation.h"
#include "ui/PopupMenus.h"

#include <array>
#include <cmath>

namespace halvek::drums
{
namespace
{
// Lengths and names belong together by index, and the position is also the choice index. The
// closing 0 stands for "Full" and has no length to compare, which is why preloadChoice() handles
// it separately.
constexpr std::array<int, 4> preloadLengths{16384, 32768, 65536, 0};
const char* const preloadNames[] = {"Small", "Normal", "Large", "Full"};

// Turns a stored quality, which counts from 1, into a list index from 0 to 2. Values out of range
// go to the nearest end: a stored 0 gives 0 and a stored 7 gives 2.
int clampedQuality(int value)
{
    return juce::jlimit(0, 2, value - 1);
}

template <typename T> void resetField(Field<T>& field)
{
    // Fields already at their default are not written, so the reset causes no needless set() on
    // them.
    if (field.get() != field.defaultValue())
        field.set(field.defaultValue());
}

// The callbacks keep a reference to the field, not a copy of its value, so the row shows changes
// made elsewhere. The field has to live as long as the row does.
SettingsSwitch toggleRow(const char* label, const char* key, Field<bool>& field)
{
    SettingsSwitch row;
    row.label = label;
    row.key = key;
    row.isOn = [&field] { return field.get(); };
    row.setOn = [&field](bool on) { field.set(on); };
    return row;
}

SettingsSwitch qualityRow(const char* label, const char* key, Field<int>& value, Field<int>& fallback)
{
    SettingsSwitch row;
    row.label = label;
    row.key = key;
    row.choices = {"Low", "Normal", "High"};
    row.selected = [&value] { return clampedQuality(value.get()); };
    // The index is stored plus one, the reverse of clampedQuality(): choosing "High", index 2,
    // stores 3.
    row.choose = [&value](int index) { value.set(index + 1); };
    // Both sides are clamped before comparing, so a stored 7 and a stored 3 count as equal because
    // both show as "High". makeDefault likewise writes the clamped value, never one out of range.
    row.isDefault = [&value, &fallback] { return clampedQuality(value.get()) == clampedQuality(fallback.get()); };
    row.makeDefault = [&value, &fallback] { fallback.set(clampedQuality(value.get()) + 1); };
    return row;
}
// The lines of a list field, trimmed, without the blank ones.
juce::StringArray folderLines(const juce::String& text)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines(text))
        if (line.trim().isNotEmpty())
            lines.add(line.trim());
    return lines;
}

bool isFolder(const juce::String& path)
{
    // The text comes from a user-editable list, and juce::File expects an absolute path, so that
    // is checked before a File is made from it.
    return juce::File::isAbsolutePath(path) && juce::File(path).isDirectory();
}
} // namespace

// A null chooser selects the system's file dialog. Passing one in lets the caller answer folder
// requests without a dialog.
SettingsMenu::SettingsMenu(DrumProcessor& served, std::unique_ptr<FileChooserPort> folderChooser)
    : processor(served),
      chooser(folderChooser != nullptr ? std::move(folderChooser) : std::make_unique<SystemFileChooser>())
{
}

SettingsMenu::~SettingsMenu() = default;

// The old text is trimmed first, so an empty or blank field yields just the path with no blank
// line before it, and a trailing line break does not leave a gap.
juce::String SettingsMenu::withLine(const juce::String& text, const juce::String& path)
{
    const auto trimmed = text.trim();
    return trimmed.isEmpty() ? path : trimmed + "\n" + path;
}

// Absolute paths are compared as files, because the menu passes a full path name that may be
// spelled differently from the line in the field, for instance without its trailing slash. Lines
// that are not absolute are compared as text. Each matching line is removed, and blank ones are
// dropped along the way.
juce::String SettingsMenu::withoutKitFolder(const juce::String& text, const juce::String& folder)
{
    const auto same = [&folder](const juce::String& line)
    {
        if (juce::File::isAbsolutePath(line) && juce::File::isAbsolutePath(folder))
            return juce::File(line) == juce::File(folder);
        return line == folder;
    };
    juce::StringArray kept;
    for (const auto& line : folderLines(text))
        if (! same(line))
            kept.add(line);
    return kept.joinIntoString("\n");
}

// Plain text comparison is enough here: the menu takes its paths from folderLines() on the same
// field, so the string handed back is the trimmed line itself.
juce::String SettingsMenu::withoutSampleFolder(const juce::String& text, const juce::String& folder)
{
    juce::StringArray kept;
    for (const auto& line : folderLines(text))
        if (line != folder)
            kept.add(line);
    return kept.joinIntoString("\n");
}

// The done callback runs only for an existing folder. A cancelled dialog arrives as an empty File
// and is ignored, so callers need no check of their own.
void SettingsMenu::chooseFolder(const juce::String& title, std::function<void(const juce::File&)> done)
{
    FileChooserPort::Request request;
    request.title = title;
    request.folder = true;
    chooser->choose(request,
                    [done = std::move(done)](const juce::File& chosen)
                    {
                        if (chosen != juce::File() && chosen.isDirectory() && done)
                            done(chosen);
                    });
}

juce::PopupMenu SettingsMenu::kitFolderMenu()
{
    auto& state = processor.pluginState();
    const auto roots = kitFolderList(state.libraryFolder.get(), processor.product().kitsFolder, state.kitFolders.get());
    const auto missing = [](const juce::File& folder) { return ! folder.isDirectory(); };
    juce::PopupMenu menu;
    // The first root is the library and the rest are the added folders, which is why the loop
    // below starts at 1. With no roots at all, the product's own kits folder is shown.
    const auto library = roots.empty() ? processor.product().kitsFolder : roots.front();
    // This line only informs: it is disabled and has no action. The item after it changes the
    // folder.
    menu.addItem("Library: " + library.getFullPathName() + (missing(library) ? " (missing)" : ""), false, false,
                 nullptr);
    menu.addItem("Choose library folder...",
                 [this]
                 {
                     chooseFolder("Choose the kit library folder", [this](const juce::File& folder)
                                  { processor.pluginState().libraryFolder.set(folder.getFullPathName()); });
                 });
    menu.addSeparator();
    for (size_t i = 1; i < roots.size(); ++i)
    {
        const auto path = roots[i].getFullPathName();
        juce::PopupMenu folder;
        folder.addItem("Remove",
                       [this, path]
                       {
                           auto& field = processor.pluginState().kitFolders;
                           // The list counts as the user's own after a removal too, so the scan
                           // flag is set here just as when a folder is added, and before the list
                           // itself changes.
                           processor.pluginState().kitFoldersScanned.set(true);
                           field.set(withoutKitFolder(field.get(), path));
                       });
        menu.addSubMenu(path + (missing(roots[i]) ? " (missing)" : ""), folder);
    }
    menu.addItem("Add kit folder...",
                 [this]
                 {
                     chooseFolder("Add a kit folder",
                                  [this](const juce::File& folder)
                                  {
                                      // The folders are the user's from now on: the start-up scan of older
                                      // versions' folders leaves them alone.
                                      auto& field = processor.pluginState().kitFolders;
                                      processor.pluginState().kitFoldersScanned.set(true);
                                      field.set(withLine(field.get(), folder.getFullPathName()));
                                  });
                 });
    return menu;
}

juce::PopupMenu SettingsMenu::sampleFolderMenu()
{
    juce::PopupMenu menu;
    for (const auto& path : folderLines(processor.pluginState().sampleFolders.get()))
    {
        juce::PopupMenu folder;
        folder.addItem("Remove",
                       [this, path]
                       {
                           auto& field = processor.pluginState().sampleFolders;
                           field.set(withoutSampleFolder(field.get(), path));
                       });
        menu.addSubMenu(path + (isFolder(path) ? "" : " (missing)"), folder);
    }
    menu.addItem("Add sample folder...",
                 [this]
                 {
                     chooseFolder("Add a sample folder",
                                  [this](const juce::File& folder)
                                  {
                                      auto& field = processor.pluginState().sampleFolders;
                                      field.set(withLine(field.get(), folder.getFullPathName()));
                                  });
                 });

    // The locate item appears only when the last kit report carries a name. That name is copied
    // into the callback, so the action still refers to the kit shown in the menu even if another
    // report arrives meanwhile.
    const auto pending = platform::shownText(processor.kits().lastReport().displayName);
    if (pending.isNotEmpty())
    {
        menu.addSeparator();
        menu.addItem("Locate samples for " + pending + "...", [this, pending] { locateSamples(pending); });
    }
    const auto* kit = processor.kits().loadedKit();
    if (kit != nullptr && ! kit->missingSamples.empty())
    {
        menu.addSeparator();
        menu.addItem("Copy missing samples list (" + juce::String((juce::int64)kit->missingSamples.size()) + ")",
                     [this]
                     {
                         // The kit is fetched again at the moment of the click. The pointer used
                         // to build the menu may no longer be valid by then, and with no kit
                         // loaded the clipboard is left alone.
                         if (const auto* loaded = processor.kits().loadedKit())
                             juce::SystemClipboard::copyTextToClipboard(
                                 platform::shownText(listWithMore(loaded->missingSamples, 1000000)));
                     });
    }
    return menu;
}

void SettingsMenu::locateSamples(const juce::String& name)
{
    FileChooserPort::Request request;
    request.title = "Locate the samples for " + name;
    request.patterns = "*.hsamples";
    request.either = true;
    chooser->choose(request,
                    [this, name](const juce::File& picked)
                    {
                        // An empty file means the dialog was cancelled, and a true result means
                        // the processor accepted the choice; neither needs a message. Only a
                        // refused choice is reported, naming both the picked file and the kit.
                        if (picked == juce::File() || processor.locateSamples(picked.getFullPathName()))
                            return;
                        processor.messageCenter().report(
                            {1, "locate-samples", "Not the right samples",
                             picked.getFileName() + " does not hold the samples for " + name, 1});
                    });
}

juce::PopupMenu SettingsMenu::build(juce::Component& anchor, DrumHeader& header, Options options,
                                    std::vector<e2e::MenuEntry>& entries)
{
    juce::PopupMenu menu;
    if (header.editorMenuItems)
        header.editorMenuItems(menu);
    menu.addSeparator();
    if (options.showKitFolders)
        menu.addSubMenu("Kit folders", kitFolderMenu());
    if (options.showSampleFolders)
        menu.addSubMenu("Sample folders", sampleFolderMenu());
    if (header.productMenuItems)
        header.productMenuItems(menu);
    menu.addSeparator();

    // The menu and the recorded entries may be used after the anchor has gone, so both actions
    // look it up again and do nothing if it no longer exists.
    juce::Component::SafePointer<juce::Component> safeAnchor(&anchor);
    const std::function<void()> settings = [this, safeAnchor]
    {
        if (auto* component = safeAnchor.getComponent())
            showEngineSettings(*component, processor);
    };
    const std::function<void()> about = [this, safeAnchor]
    {
        if (auto* component = safeAnchor.getComponent())
            showAbout(presentationHost(component), &processor);
    };
    menu.addItem("Settings...", settings);
    menu.addItem("About...", about);
    std::vector<e2e::MenuEntry> product;
    processor.addMenuItems(menu, product);

    // The caller's list is replaced, not extended. It receives the same function objects as the
    // menu items, so running an entry does just what picking the item would do.
    entries.clear();
    entries.push_back({"Settings...", settings, true});
    entries.insert(entries.end(), product.begin(), product.end());
    entries.push_back({"About...", about, true});
    return menu;
}

// The header's callback holds the only lasting reference to the SettingsMenu, so the menu lives
// until that callback is replaced or destroyed. It is a shared pointer because a std::function
// must be copyable, which a unique pointer would prevent. The one withFolders flag switches both
// folder submenus.
void SettingsMenu::attach(DrumHeader& header, DrumProcessor& processor, std::unique_ptr<FileChooserPort> chooser)
{
    auto menu = std::make_shared<SettingsMenu>(processor, std::move(chooser));
    header.settingsMenu = [menu, &header](juce::Component& anchor, bool withFolders) {
        menu->show(anchor, header, {withFolders, withFolders});
    };
}

void SettingsMenu::show(juce::Component& anchor, DrumHeader& header, Options options)
{
    std::vector<e2e::MenuEntry> entries;
    auto menu = build(anchor, header, options, entries);
    // The entries are published before the menu opens and cleared by its closing callback, so the
    // shared list is filled only around the time a menu is showing.
    e2e::shownMenuEntries() = std::move(entries);
    detail::showMenu(std::move(menu), &anchor, false, [](int) { e2e::shownMenuEntries().clear(); });
}

// Finds the named size nearest to a stored frame count, measured in octaves, so half and double
// are equally far away. For 40000 the distance is about 0.29 to 32768 and 0.71 to 65536, which
// gives index 1, "Normal". On a tie the smaller size wins, as only a strictly shorter distance
// replaces it. Zero or less means "Full".
int SettingsMenu::preloadChoice(int frames)
{
    if (frames <= 0)
        return 3;
    int best = 0;
    double bestDistance = std::numeric_limits<double>::max();
    for (int i = 0; i < 3; ++i)
    {
        const double distance = std::abs(std::log2((double)preloadLengths[(size_t)i] / (double)frames));
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Uses decimal units: 1,500,000,000 bytes give "1.5 GB". Megabytes are rounded down, so
// 999,900,000 bytes read "999 MB" and never "1000 MB".
juce::String SettingsMenu::memoryText(juce::int64 bytes)
{
    const double megabytes = (double)bytes / 1000000.0;
    if (megabytes >= 1000.0)
        return juce::String(megabytes / 1000.0, 1) + " GB";
    return juce::String((juce::int64)std::floor(megabytes)) + " MB";
}

// The keys must match those given to the rows, the defaultsKey and the reset action. An unknown
// key yields an empty string, which the card's hover code uses for no tip.
juce::String SettingsMenu::describe(const juce::String& key)
{
    static const std::map<juce::String, juce::String> texts{
        {"preload", "Raise if you experience dropouts, lower it to save memory. \"Small\" suits an SSD, \"Large\" an "
                    "older drive."},
        {"bothkits", "Keeps both kits ready for instant switching. Turn it off to save RAM."},
        {"solo", "X-OR: one solo button at a time. Shift-click to latch. Alt-click clears/solos everything."},
        {"voices", "How many sounds can ring at once. Lower it if your computer struggles."},
        {"quality", "Sound quality while you play. Low saves CPU, High sounds a bit better."},
        {"offline", "Sound quality when you bounce. High sounds the best."},
        {"miss", "What happens if your computer can't keep up, and a hit is lost."},
        {"keylights", "Lights the keys of a Komplete Kontrol keyboard in the kit's colours."},
        {"welcome", "Plays the welcome video while a kit loads."},
        {"values", "Shows a knob's or fader's value while you turn it."},
        {"window", "Drag the corner to resize. \"Make Default\" opens Tavu Drums at this size from now on."},
        {"makeDefault", "New instances start with this setting."},
        {"reset", "Puts every setting back to Factory."},
    };
    const auto found = texts.find(key);
    return found != texts.end() ? found->second : juce::String();
}

SettingsCardMetrics SettingsMenu::engineSettingsMetrics()
{
    return {};
}

SettingsSpec SettingsMenu::engineSettingsSpec(PluginState& state, juce::Component* anchor,
                                              EngineSettingsOptions options)
{
    juce::Component::SafePointer<juce::Component> safeAnchor(anchor);

    SettingsSwitch preload;
    preload.label = "RAM Preload";
    preload.key = "preload";
    // The sizes depend on which kits are loaded, so the texts are made anew on each call and
    // Row::updateChoices() compares them with the old ones. Without a byte count, or without the
    // callback, the bare name is shown.
    preload.liveChoices = [kitBytes = options.kitBytes]
    {
        juce::StringArray texts;
        for (size_t i = 0; i < preloadLengths.size(); ++i)
        {
            const auto bytes = kitBytes ? kitBytes(preloadLengths[i]) : std::nullopt;
            texts.add(bytes ? juce::String(preloadNames[i]) + ", " + memoryText(*bytes)
                            : juce::String(preloadNames[i]));
        }
        return texts;
    };
    preload.choices = preload.liveChoices();
    // This row edits the default itself, so it has no isDefault or makeDefault and gets no link. A
    // stored length that is not in the table shows as the nearest choice.
    preload.selected = [&state] { return preloadChoice(state.defaultPreloadFrames.get()); };
    preload.choose = [&state](int index)
    {
        if (juce::isPositiveAndBelow(index, (int)preloadLengths.size()))
            state.defaultPreloadFrames.set(preloadLengths[(size_t)index]);
    };

    SettingsSwitch voices;
    voices.label = "Voice Limit";
    voices.key = "voices";
    voices.choices = {"64", "128", "256"};
    // The field holds the position in the list, not the number of voices: "128" is stored as 1.
    // Reordering the choices would change the meaning of saved settings.
    voices.selected = [&state] { return state.voiceLimit.get(); };
    voices.choose = [&state](int index) { state.voiceLimit.set(index); };
    voices.isDefault = [&state] { return state.voiceLimit.get() == state.defaultVoiceLimit.get(); };
    voices.makeDefault = [&state] { state.defaultVoiceLimit.set(state.voiceLimit.get()); };

    // A skin scale of zero or less means no size of its own, and the default applies. With a scale
    // of 0 and a default of 1.5 the result is 1.5, so the window row then counts as being at its
    // default.
    const auto effectiveScale = [&state]
    { return state.skinScale.get() > 0.0f ? state.skinScale.get() : state.defaultSkinScale.get(); };
    SettingsSwitch window;
    window.label = "Window Size";
    window.key = "window";
    // The row has neither choices nor setOn, so it is painted as plain text. The size is read from
    // the live editor, which may be the anchor itself or one of its parents; with no editor the
    // text is empty.
    window.valueText = [safeAnchor]() -> juce::String
    {
        auto* component = safeAnchor.getComponent();
        auto* editor = dynamic_cast<juce::AudioProcessorEditor*>(component);
        if (editor == nullptr && component != nullptr)
            editor = component->findParentComponentOfClass<juce::AudioProcessorEditor>();
        if (editor == nullptr)
            return {};
        return juce::String(editor->getWidth()) + " " + juce::String::charToString(0x00d7) + " " +
               juce::String(editor->getHeight());
    };
    // Scales are floating-point values, so a difference below 0.001 counts as equal.
    window.isDefault = [&state, effectiveScale]
    { return std::abs(effectiveScale() - state.defaultSkinScale.get()) < 0.001f; };
    window.makeDefault = [&state, effectiveScale] { state.defaultSkinScale.set(effectiveScale()); };

    SettingsSwitch solo;
    solo.label = "Solo Mode";
    solo.key = "solo";
    solo.choices = {"X-OR", "Latch"};
    solo.selected = [&state] { return state.soloLatch.get() ? 1 : 0; };
    solo.choose = [&state](int index) { state.soloLatch.set(index == 1); };

    SettingsSwitch miss;
    miss.label = "On Missed Audio";
    miss.key = "miss";
    miss.choices = {"Keep Playing", "Stop and Warn"};
    miss.selected = [&state] { return state.stopOnMiss.get() ? 1 : 0; };
    miss.choose = [&state](int index) { state.stopOnMiss.set(index == 1); };

    SettingsSpec spec;
    spec.title = "Settings";
    spec.describe = [](const juce::String& key) { return describe(key); };
    spec.defaultsKey = "makeDefault";
    spec.closeOnOutsideClick = false;

    SettingsSection memory{"Disk and Memory",
                           {preload, toggleRow("Load Both Kits", "bothkits", state.defaultBothKits)}};
    SettingsSection processing{
        "Processing",
        {voices, qualityRow("Playback Quality", "quality", state.playQuality, state.defaultPlayQuality),
         qualityRow("Bouncing Quality", "offline", state.bounceQuality, state.defaultBounceQuality)}};
    processing.sameColumn = true;
    SettingsSection interface {
        "Interface",
        {
            window, toggleRow("Show Values", "values", state.showValues), solo,
                toggleRow("Light Komplete Kontrol Keys", "keylights", state.keyLights)
        }
    };
    // Only the row depends on the product having a video. The reset below restores the field
    // either way.
    if (options.welcomeVideo)
        interface.switches.push_back(toggleRow("Show Welcome Video", "welcome", state.welcomeVideo));
    interface.sameColumn = true;
    SettingsSection missed{"Missed Audio", {miss}};
    missed.sameColumn = true;
    spec.sections = {memory, processing, interface, missed};

    // Without an audio settings callback the card gets no such button; showEngineSettings()
    // supplies one only when there is a device manager.
    if (options.audioSettings)
        spec.button = SettingsAction{"Audio Settings...", options.audioSettings, {}, false};
    spec.textAction =
        SettingsAction{"Reset Defaults",
                       [&state, safeAnchor]
                       {
                           resetField(state.defaultPreloadFrames);
                           resetField(state.voiceLimit);
                           resetField(state.playQuality);
                           resetField(state.bounceQuality);
                           resetField(state.defaultVoiceLimit);
                           resetField(state.defaultPlayQuality);
                           resetField(state.defaultBounceQuality);
                           for (auto* field : {&state.stopOnMiss, &state.keyLights, &state.defaultBothKits,
                                               &state.showValues, &state.welcomeVideo})
                               field->set(field->defaultValue());
                           // The default scale is restored before the editor is given 0, the value
                           // effectiveScale treats as following the default. If the anchor or the
                           // editor is gone, only the stored fields are reset.
                           state.defaultSkinScale.set(state.defaultSkinScale.defaultValue());
                           auto* component = safeAnchor.getComponent();
                           auto* editor = dynamic_cast<DrumEditor*>(component);
                           if (editor == nullptr && component != nullptr)
                               editor = component->findParentComponentOfClass<DrumEditor>();
                           if (editor != nullptr)
                               editor->setSkinScale(0.0f);
                       },
                       "reset", false};
    return spec;
}

// Tells what the loaded kits would take at the given preload length, without changing anything. No
// loaded kit gives no value, which leaves the size out of the text, while a kit without a pool
// counts as 0. The spare kit is added only once its samples have settled.
std::optional<juce::int64> SettingsMenu::loadedKitsBytes(KitHost& kits, int frames)
{
    const auto* current = kits.loadedKit();
    if (current == nullptr)
        return std::nullopt;
    juce::int64 bytes = current->pool != nullptr ? current->pool->preloadBytes(frames) : 0;
    if (const auto* standby = kits.spareKit(); standby != nullptr && standby->samplesSettled() && standby->pool)
        bytes += standby->pool->preloadBytes(frames);
    return bytes;
}

SettingsCard* SettingsMenu::showEngineSettings(juce::Component& anchor, DrumProcessor& processor)
{
    EngineSettingsOptions options;
    options.welcomeVideo = processor.product().hasWelcomeVideo;
    options.kitBytes = [&kits = processor.kits()](int frames) { return loadedKitsBytes(kits, frames); };
    // The audio settings button is offered only where the standalone options hold a device
    // manager. The callback looks up the anchor when it is pressed, since the component may have
    // closed in the meantime.
    if (standaloneOptions().deviceManager != nullptr)
    {
        juce::Component::SafePointer<juce::Component> safeAnchor(&anchor);
        options.audioSettings = [safeAnchor]
        {
            if (auto* component = safeAnchor.getComponent())
                openAudioSettings(presentationHost(component));
        };
    }
    return showSettings(&anchor, engineSettingsSpec(processor.pluginState(), &anchor, std::move(options)),
                        engineSettingsMetrics());
}
} // namespace halvek::drums
