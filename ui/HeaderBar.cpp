/*
 * Runs the drum editor's top bar: its buttons act on the processor, and refreshStatus reads the
 * processor's state back on each editor tick. Clicks therefore do not update the kit name, the
 * undo buttons or the A and B states themselves; the next tick does. Kit choices from the menu, a
 * file or a saved copy all end in the kit session's loadKitByUser. Collapsing, the keyboard, the
 * lane and saving custom kits are left to callbacks that the owner may leave unset.
 */
#include "ui/HeaderBar.h"

#include "platform/FileNames.h"
#include "processor/DrumProcessor.h"
#include "ui/Dialog.h"
#include "ui/LookAndFeel.h"
#include "ui/PopupMenus.h"

#include <cmath>

namespace halvek::drums
{
namespace
{
// Added to the tick time when the note count changes, to give the end of the activity light.
constexpr double activityMs = 100.0;
constexpr double slowRefreshMs = 250.0;
constexpr float meterDecaySeconds = 0.3f;
const juce::String middleDot = juce::String::fromUTF8(" \xc2\xb7 ");
} // namespace

HeaderBar::HeaderBar(DrumProcessor& p) : processor(p), presetBar(p.presetManager())
{
    // A click on the arrow must not take the keyboard focus from whatever holds it.
    collapse.setWantsKeyboardFocus(false);
    collapse.setMouseClickGrabsKeyboardFocus(false);
    collapse.onClick = [this]
    {
        if (onToggleCollapsed)
            onToggleCollapsed();
    };

    const auto setUp = [](juce::TextButton& b, const char* tip, std::function<void()> click)
    {
        b.setTooltip(tip);
        b.onClick = std::move(click);
    };
    setUp(kit, "Choose a kit from your kit folders", [this] { showKitMenu(); });
    setUp(previous, "Previous preset of this kit", [this] { stepPreset(processor, presetBar, -1); });
    setUp(presets, "Presets: load, save, rename, import, export",
          [this] { showKitPresetMenu(processor, presetBar, presets); });
    setUp(next, "Next preset of this kit", [this] { stepPreset(processor, presetBar, 1); });
    setUp(slotA, "Snapshot A", [this] { processor.pluginState().selectSlot(0); });
    setUp(slotB, "Snapshot B", [this] { processor.pluginState().selectSlot(1); });
    // Undo and redo step the same history position by one, down or up. refreshStatus disables each
    // button while its count is 0, which keeps a click from stepping past either end.
    setUp(undo, "Undo the last change",
          [this]
          {
              auto& s = processor.pluginState();
              s.moveToStep(s.undoPosition() - 1);
          });
    setUp(redo, "Redo",
          [this]
          {
              auto& s = processor.pluginState();
              s.moveToStep(s.undoPosition() + 1);
          });
    setUp(keys, "The keyboard: see which keys play what, click to play",
          [this]
          {
              if (onKeys)
                  onKeys();
          });
    setUp(lane, "The drum lane: write and loop patterns, ask for fills",
          [this]
          {
              if (onLane)
                  onLane();
          });
    setUp(settings, "Size, rules, kit folders", [this] { showSettingsMenu(); });
    // The A and B buttons show the current slot; a click selects, it does not toggle.
    slotA.setClickingTogglesState(false);
    slotB.setClickingTogglesState(false);

    for (auto* b : {&kit, &previous, &presets, &next, &slotA, &slotB, &undo, &redo, &settings})
        addAndMakeVisible(*b);
    addAndMakeVisible(collapse);
    // Added hidden, unlike the others. resized gives the lane a place only while it is visible, so
    // showing it calls for a new layout.
    addChildComponent(lane);
    addAndMakeVisible(keys);
    addAndMakeVisible(status);
    addAndMakeVisible(master);
    addAndMakeVisible(meter);

    status.setTooltip("CPU use, voices playing, samples in memory");
    status.setJustificationType(juce::Justification::centredRight);
    collapse.setDirection(DirectionButton::up);
    collapse.setTooltip("Collapse to this bar");

    useKitFolders(presetBar, [this] { return processor.kitSurface().loadedKitName(); });

    auto& renderer = processor.blockRenderer();
    follower.decaySeconds = meterDecaySeconds;
    // The follower gets the addresses of two peak values inside the renderer, one for each
    // channel, and reads them as refreshStatus advances it.
    follower.attach({&renderer.peaks[0][0], &renderer.peaks[1][0]});
    meter.levelSource = &follower;
    // Eight pixels hold no two bars (each would be 0 wide inside its insets): the bar shows the first channel.
    meter.channelLimit = 1;
    // Starts from the present count, so notes played before the bar existed do not light the dot.
    // This must come before the first refresh, which compares against it.
    notesSeen = renderer.notesPlayed.load(std::memory_order_relaxed);
    refreshStatus(0.0);
}

HeaderBar::~HeaderBar()
{
    // The meter points at the follower; clearing the pointer first means the order in which the
    // members are destroyed does not matter.
    meter.levelSource = nullptr;
}

// Empty when no kit is loaded. buildKitMenu compares it with each entry's path to tick the current
// kit.
juce::String HeaderBar::loadedKitPath() const
{
    const auto* live = processor.kits().loadedKit();
    return live != nullptr ? platform::shownText(live->path) : juce::String();
}

void HeaderBar::refreshStatus(double nowMs)
{
    lastTickMs = nowMs;

    // The follower advances before the repaint, so the meter draws this tick's level.
    follower.advance(nowMs, true);
    meter.repaint();

    auto& session = processor.kitSession();
    juce::String kitText;
    // A kit being loaded takes precedence over the name of the loaded one; with neither, the
    // button invites a choice.
    if (session.kitStatus() == KitHost::loading)
        kitText = "Loading " + session.loadingKitName() + "...";
    else
        kitText = processor.kitSurface().loadedKitName();
    if (kitText.isEmpty())
        kitText = "Choose a kit";
    if (kit.getButtonText() != kitText)
        kit.setButtonText(kitText);

    auto& state = processor.pluginState();
    const int history = state.historySlot();
    // The counts belong to the history slot, while the A and B buttons below follow the active
    // slot; the state reports the two separately.
    undo.setEnabled(state.undoCount(history) > 0);
    redo.setEnabled(state.redoCount(history) > 0);
    const int slot = state.activeSlot();
    slotA.setToggleState(slot == 0, juce::dontSendNotification);
    slotB.setToggleState(slot == 1, juce::dontSendNotification);

    auto& renderer = processor.blockRenderer();
    // Tested for a difference, not for growth, so a count that starts again still registers.
    // Relaxed order is enough because no other data is read on the strength of this number.
    if (const int notes = renderer.notesPlayed.load(std::memory_order_relaxed); notes != notesSeen)
    {
        notesSeen = notes;
        litUntilMs = nowMs + activityMs;
    }

    // Preset name and readout are refreshed at most four times a second, while the parts above
    // follow every tick.
    if (nowMs - lastSlowMs >= slowRefreshMs)
    {
        lastSlowMs = nowMs;
        const auto presetText = presetBar.buttonText();
        if (presets.getButtonText() != presetText)
            presets.setButtonText(presetText);
        const int cpu = juce::roundToInt(processor.loadMeter().loadPercent.load(std::memory_order_relaxed));
        const int voices = renderer.activeVoiceCount.load(std::memory_order_relaxed);
        const auto bytes = processor.sampleMemoryBytes();
        // Decimal megabytes, rounded to the nearest: 1,600,000 bytes show as 2 MB.
        const auto megabytes = (long long)std::llround((double)bytes / 1000000.0);
        status.setText("CPU " + juce::String(cpu) + "%" + middleDot + "Voices " + juce::String(voices) + middleDot +
                           juce::String(megabytes) + " MB",
                       juce::dontSendNotification);
    }
    // The dot is drawn again when it turns on or off, with the bar behind it: a repaint of the dot's square
    // alone leaves its smoothed edge drawn over itself on screen.
    if (activityLit() != dotLit)
    {
        dotLit = activityLit();
        repaint();
    }
}

void HeaderBar::setCollapsed(bool collapsed)
{
    // The arrow points to where the editor will grow or shrink. This changes the button alone; the
    // editor does the layout.
    const int direction = collapsed ? DirectionButton::down : DirectionButton::up;
    collapse.setDirection(direction);
    collapse.setTooltip(collapsed ? "Show the whole plug-in" : "Collapse to this bar");
}

void HeaderBar::showSettingsMenu()
{
    // The program's settings menu with both folder submenus, where one is attached.
    if (settingsMenu)
    {
        settingsMenu(settings, true);
        return;
    }
    // Without an attached menu, the editor's entries come first, then the product's. A disabled
    // line stands in when neither adds one, so the click still shows something.
    juce::PopupMenu menu;
    if (editorMenuItems)
        editorMenuItems(menu);
    if (productMenuItems)
        productMenuItems(menu);
    if (menu.getNumItems() == 0)
        menu.addItem("No settings here yet", false, false, nullptr);
    detail::showMenu(std::move(menu), &settings, false, nullptr);
}

juce::PopupMenu HeaderBar::buildKitMenu(const std::vector<KitEntry>& entries)
{
    juce::PopupMenu menu;
    const auto current = loadedKitPath();
    const auto addKit = [this, &menu, &current](const KitEntry& entry)
    {
        // The path is copied into the action, because the action runs after the entry list may
        // have gone. addKit itself holds references to locals and is used only while the menu is
        // built.
        menu.addItem(entry.menuLabel(), true, entry.path == current,
                     [this, path = entry.path] { processor.kitSession().loadKitByUser(path); });
    };
    bool anyCustom = false;
    // Two passes over the list: the first adds the kits that are not custom and notes whether
    // custom ones exist, the second adds those under their heading. Each group keeps the order of
    // the list.
    for (const auto& entry : entries)
    {
        if (entry.custom)
            anyCustom = true;
        else
            addKit(entry);
    }
    if (anyCustom)
    {
        menu.addSectionHeader("Custom kits");
        for (const auto& entry : entries)
            if (entry.custom)
                addKit(entry);
    }
    if (entries.empty())
        menu.addItem("No kits in your kit folders", false, false, nullptr);
    menu.addSeparator();
    // Offered only when someone handles saving, and greyed out while no kit is loaded to copy.
    if (onSaveCustomKit)
        menu.addItem("Save as custom kit...", processor.kits().loadedKit() != nullptr, false,
                     [this] { showSaveDialog(); });
    menu.addItem("Rescan kits", [this] { processor.installedKits().rescan(); });
    menu.addItem("Load kit file...", [this] { chooseKitFile(); });
    return menu;
}

void HeaderBar::showKitMenu()
{
    detail::showMenu(buildKitMenu(processor.installedKits().entries()), &kit, false, nullptr);
}

void HeaderBar::chooseKitFile()
{
    // The member keeps the dialog alive after launchAsync returns; choosing again replaces it.
    kitChooser = std::make_unique<juce::FileChooser>("Load a kit", juce::File(), "*.json", true);
    kitChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                            [safe = juce::Component::SafePointer<HeaderBar>(this)](const juce::FileChooser& chooser)
                            {
                                const auto file = chooser.getResult();
                                // The bar may be deleted while the dialog is open, in which case
                                // the safe pointer reads null. A cancelled dialog gives an empty
                                // File, which fails the existence test.
                                if (safe != nullptr && file.existsAsFile())
                                    safe->processor.kitSession().loadKitByUser(file.getFullPathName());
                            });
}

void HeaderBar::showSaveDialog()
{
    const auto name = processor.kitSurface().loadedKitName();
    // Proposes the loaded kit's name with " Custom" added, or an empty field when there is no
    // name.
    auto dialog =
        Dialog::nameEntry("Save as custom kit", "A copy of the kit you can change without touching the original.",
                          name.isNotEmpty() ? name + " Custom" : juce::String(), "Save", "Cancel", 24);
    Dialog::showOverlay(this, std::move(dialog),
                        [safe = juce::Component::SafePointer<HeaderBar>(this)](Dialog::Result result)
                        {
                            if (safe != nullptr)
                                safe->saveCustomKitNamed(result.accepted, result.text);
                        });
}

void HeaderBar::saveCustomKitNamed(bool accepted, const juce::String& typedName)
{
    // Trimmed first, so a name of blanks counts as empty and saves nothing.
    const auto name = typedName.trim();
    if (! accepted || name.isEmpty() || ! onSaveCustomKit)
        return;
    const auto saved = onSaveCustomKit(name);
    // The callback answers with the path of the saved copy. It is loaded only if that file is
    // there, so a failed save leaves the current kit in place.
    if (saved.isNotEmpty() && juce::File(saved).existsAsFile())
        processor.kitSession().loadKitByUser(saved);
}

void HeaderBar::paint(juce::Graphics& g)
{
    const auto height = (float)getHeight();
    g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0xff26272b), 0.0f, juce::Colour(0xff17181b), height));
    g.fillAll();
    g.setColour(juce::Colours::black);
    g.fillRect(0, getHeight() - 1, getWidth(), 1);
    // Empty when the layout had no room left for the light.
    if (! light.isEmpty())
    {
        g.setColour(activityLit() ? juce::Colour(0xffdf9f60) : juce::Colour(0xff3a3b40));
        g.fillEllipse(light.toFloat());
    }
}

void HeaderBar::resized()
{
    // Space is handed out in order of importance: the left group, then the right group from the
    // edge inwards, and last the light and the readout. Each width is cut to what remains, so in a
    // narrow bar later parts shrink to nothing instead of overlapping. With the keys button shown
    // and the lane hidden, a bar 1000 wide leaves the readout 1000 - 12 - 572 - 276 - 10 = 130
    // pixels.
    auto area = getLocalBounds().reduced(6, 5);
    area.setWidth(std::max(0, area.getWidth()));
    const auto fromLeft = [&area](juce::Component& c, int width, int gap)
    {
        c.setBounds(area.removeFromLeft(std::min(width, area.getWidth())));
        area.removeFromLeft(std::min(gap, area.getWidth()));
    };
    const auto fromRight = [&area](juce::Component* c, int width, int gap)
    {
        const auto r = area.removeFromRight(std::min(width, area.getWidth()));
        if (c != nullptr)
            c->setBounds(r);
        area.removeFromRight(std::min(gap, area.getWidth()));
    };

    fromLeft(kit, 150, 12);
    fromLeft(previous, 22, 4);
    fromLeft(presets, 190, 4);
    fromLeft(next, 22, 4);
    fromLeft(slotA, 24, 4);
    fromLeft(slotB, 24, 12);
    fromLeft(undo, 46, 4);
    fromLeft(redo, 46, 4);

    fromRight(&collapse, 26, 4);
    fromRight(&settings, 70, 4);
    // A hidden button takes no space, so its neighbours close up.
    if (lane.isVisible())
        fromRight(&lane, 56, 4);
    if (keys.isVisible())
        fromRight(&keys, 56, 4);
    // No component: this just keeps 4 pixels free beside the meter.
    fromRight(nullptr, 4, 0);
    fromRight(&meter, 8, 2);
    fromRight(&master, 90, 8);

    // The middle: the activity light's column, then the readout.
    const auto column = area.removeFromLeft(std::min(10, area.getWidth()));
    // The dot is centred in its column but placed by the height of the whole bar: at 30 pixels
    // high its top is at 15 - 4 = 11.
    light = column.isEmpty() ? juce::Rectangle<int>()
                             : juce::Rectangle<int>(8, 8).withCentre(column.getCentre()).withY(getHeight() / 2 - 4);
    status.setBounds(area);
}

juce::Font HeaderBar::StatusLabel::textFont() const
{
    // Null under a look and feel of another class, which then gets a plain font of the same
    // height.
    const auto* look = dynamic_cast<const halvek::LookAndFeel*>(&getLookAndFeel());
    return look != nullptr ? look->font(12.0f) : juce::Font(12.0f);
}

void HeaderBar::StatusLabel::paint(juce::Graphics& g)
{
    // Replaces the label's own painting entirely, so its background and outline are not drawn, but
    // its text, colour and justification settings still apply.
    halvek::detail::drawTabularLine(g, getText(), getLocalBounds().toFloat(), textFont(), findColour(textColourId),
                                    getJustificationType());
}

} // namespace halvek::drums
