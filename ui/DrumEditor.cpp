/*
 * Runs the drum editor: it wires header, footer, kit page and dialog layer together, binds
 * controls to parameters, and handles window keys and mouse presses. The constructor connects the
 * callbacks; finishOpening then attaches the master volume, sets the size, checks the kit and
 * starts the 60 Hz timer, and closeDown undoes the bindings. checkKit compares the processor's
 * swap count with the last one seen and, on a change, rebuilds the attachments and the layout. The
 * choice between kit page and generic view goes through kitView, which showingSkin combines with
 * the presence of a canvas.
 */
#include "ui/DrumEditor.h"

#include "processor/DrumProcessor.h"
#include "ui/HeaderBar.h"

namespace halvek::drums
{
DrumEditor::DrumEditor(DrumProcessor& p, std::unique_ptr<DrumHeader> givenHeader,
                       std::unique_ptr<FooterBar> givenFooter)
    : ParameterMappedEditor(p), processorRef(p), kitSurface(p.kitSurface()), attachments(p.storeParameterSet()),
      ownHeader(givenHeader == nullptr),
      header(givenHeader != nullptr ? std::move(givenHeader) : std::make_unique<HeaderBar>(p)),
      footer(givenFooter != nullptr ? std::move(givenFooter) : std::make_unique<FooterBar>())
{
    mappedAttachments = &attachments;
    // A header of the editor's own gets the program's settings menu from the product.
    if (ownHeader)
        p.attachSettings(*header);

    menuDismiss.dismiss = [] { juce::PopupMenu::dismissAllActiveMenus(); };
    menuDismiss.mousePosition = [] { return juce::Desktop::getMousePosition(); };
    // An editor that isn't showing yields an empty rectangle, since its top-level component need
    // not be a window on screen.
    menuDismiss.watchedBounds = [this]
    { return isShowing() ? getTopLevelComponent()->getScreenBounds() : juce::Rectangle<int>(); };
    menuDismiss.anyButtonDown = [] { return MenuAutoDismiss::anyMouseButtonDownNow(); };
    menuDismiss.isOverMenu = [](juce::Point<int> point) { return MenuAutoDismiss::overFrameworkMenu(point); };
    addComponentListener(&menuDismiss);
    menuDismiss.startTimerHz(30);
    if (! isStandalone())
        heldEvents = std::make_unique<juce::HeldWindowEvents>();

    attachments.indexResolver = [&p](const juce::RangedAudioParameter& parameter)
    { return p.hostParameterIndexOf(parameter); };

    setLookAndFeel(&look);
    // The true flag also delivers presses on nested children, so pressWatch hears clicks that land
    // on any control inside the editor.
    addMouseListener(&pressWatch, true);
    // Hover texts go to the footer: the editor shows no tooltip windows.
    tooltips.reset();

    placeholder.setInterceptsMouseClicks(false, false);
    addChildComponent(placeholder);
    addAndMakeVisible(*header);
    addAndMakeVisible(*footer);
    addChildComponent(dialogLayer);

    // Looked up on each call rather than stored, so menus follow a kit page that is replaced later
    // and fall back to the editor's look without one.
    footer->onAlertClick = [this](const juce::MouseEvent&) { processorRef.clearStops(); };
    header->menuLook = [this]() -> juce::LookAndFeel*
    { return skinView != nullptr ? &skinView->getLookAndFeel() : static_cast<juce::LookAndFeel*>(&look); };
    header->onToggleCollapsed = [this]
    {
        // The flag lives in the processor's state, not in the editor, so it outlasts this editor
        // object.
        auto& collapsed = processorRef.pluginState().collapsed;
        collapsed.set(! collapsed.get());
        applyLayout();
    };
    header->editorMenuItems = [this](juce::PopupMenu& menu)
    {
        if (skinView == nullptr || productPanel() == nullptr)
            return;
        // Captured by value: the menu item switches away from the view that was showing when the
        // menu was built.
        const bool skin = showingSkin();
        menu.addItem(skin ? "Generic view" : "Kit view", [this, skin] { setKitView(! skin); });
    };

    componentUnderMouse = [] { return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(); };
    displayArea = [](std::optional<juce::Rectangle<int>> bounds) -> std::optional<juce::Rectangle<int>>
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = bounds ? displays.getDisplayForRect(*bounds) : displays.getPrimaryDisplay();
        if (display == nullptr)
            return std::nullopt;
        return display->userArea;
    };
}

DrumEditor::~DrumEditor()
{
    windowKeys.listenTo(nullptr);
    closeDown();
}

void DrumEditor::finishOpening()
{
    // Attached here as well because checkKit returns early, without attaching anything, when the
    // swap count equals kitSerial.
    attachMasterVolume();
    setSize(1100, header->barHeight() + footer->barHeight() + 640);
    checkKit();
    const auto text =
        juce::StringArray{juce::AudioProcessor::getWrapperTypeDescription(processorRef.wrapperType),
                          juce::PluginHostType().getHostDescription(), juce::SystemStats::getOperatingSystemName()}
            .joinIntoString(", ");
    logEditorOpened(processorRef.diagnostics(), processorRef.tickProbe(), processorRef.product().paths.dataFolder,
                    text);
    startTimerHz(60);
}

void DrumEditor::closeDown()
{
    // A running timer marks an editor that finished opening. Since the timer is stopped right
    // after, a second closeDown doesn't report the closing again.
    if (isTimerRunning())
        processorRef.tickProbe().editorClosed();
    stopTimer();
    removeMouseListener(&pressWatch);
    attachments.clear();
    // JUCE requires a look-and-feel to be released by its components before it is destroyed, and
    // look is a member of this editor.
    setLookAndFeel(nullptr);
}

void DrumEditor::attachMasterVolume()
{
    auto* slider = header->masterSlider();
    if (slider == nullptr)
        return;
    // The text is taken once, before the first attachment, and set again after each one, so
    // re-attaching on a kit change leaves the slider's tooltip and description the same.
    if (masterTooltip.isEmpty())
        masterTooltip = slider->getTooltip().isNotEmpty() ? slider->getTooltip() : juce::String("Master volume");
    attachments.attachSlider(*slider, "output");
    slider->setTooltip(masterTooltip);
    slider->setDescription(masterTooltip);
}

void DrumEditor::checkKit()
{
    // Runs on every call, ahead of the comparison, so a kit swap made inside it is picked up in
    // the same pass.
    beforeKitCheck();
    const int serial = processorRef.kits().swapCount();
    if (serial == kitSerial)
        return;
    kitSerial = serial;
    // Clearing drops the master volume's attachment along with the kit's, so it has to be attached
    // again before attachmentsReset and the new layout.
    attachments.clear();
    attachMasterVolume();
    attachmentsReset();
    applyLayout();
}

void DrumEditor::replaceKitPage(std::unique_ptr<KitPage> page, const juce::String& name)
{
    // The old page must leave the child list while it still exists, because the move assignment
    // below destroys it. A null page is accepted and leaves the editor without a kit page.
    if (skinView != nullptr)
        removeChildComponent(skinView.get());
    skinView = std::move(page);
    kitName = name;
    if (skinView != nullptr)
    {
        productSkin(*skinView);
        addChildComponent(*skinView);
        // A newly added child goes in front of its siblings, which would put the page over the
        // dialog layer.
        raiseDialogLayer();
    }
    applyLayout();
}

void DrumEditor::setKitView(bool on)
{
    kitView = on;
    applyLayout();
}

bool DrumEditor::showingSkin()
{
    return canvas() != nullptr && kitView;
}

int DrumEditor::getControlParameterIndex(juce::Component& component)
{
    // The kit page answers first while it is shown; a negative index means it doesn't know the
    // component, and the base class's mapping decides.
    if (showingSkin() && skinView != nullptr)
        if (const int index = skinView->controlParameterIndex(component); index >= 0)
            return index;
    return ParameterMappedEditor::getControlParameterIndex(component);
}

juce::LookAndFeel* DrumEditor::menuLookAndFeel()
{
    if (header->menuLook)
        return header->menuLook();
    return &look;
}

void DrumEditor::paint(juce::Graphics& g)
{
    g.fillAll(look.findColour(juce::ResizableWindow::backgroundColourId));
}

bool DrumEditor::isStandalone() const
{
    return processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

void DrumEditor::parentHierarchyChanged()
{
    ParameterMappedEditor::parentHierarchyChanged();
    if (! isStandalone())
        return;
    auto* top = getTopLevelComponent();
    // An editor without a parent is its own top-level component. Passing null then ends the
    // listening, so no window is followed after the editor is taken out of it.
    windowKeys.listenTo(top != this ? top : nullptr);
}

juce::KeyListener& DrumEditor::windowKeyListener()
{
    return windowKeys;
}

bool DrumEditor::windowKeyPressed(const juce::KeyPress& key, juce::Component* window)
{
    if (! isStandalone())
        return false;
    // A key that came up from a component holding the keyboard was offered to everything on its way already.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // With the keyboard nowhere or on the window itself, the editor hasn't seen the key yet, so it
    // is offered here before the space bar is considered.
    if ((focused == nullptr || focused == window) && isShowing() && ! isCurrentlyBlockedByAnotherModalComponent() &&
        keyPressed(key))
        return true;
    if (key.getKeyCode() != juce::KeyPress::spaceKey)
        return false;
    const auto modifiers = key.getModifiers();
    if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;
    auto* groovePlay = static_cast<juce::AudioProcessorParameter*>(processorRef.parameters().groovePlay);
    // The value is normalised, and 0.5 or more counts as on: 1.0 becomes 0.0, and 0.2 becomes 1.0.
    // Notifying the host lets it follow the change.
    groovePlay->setValueNotifyingHost(groovePlay->getValue() >= 0.5f ? 0.0f : 1.0f);
    return true;
}

void DrumEditor::PressWatch::mouseDown(const juce::MouseEvent& e)
{
    auto& probe = editor.processorRef.tickProbe();
    const double gap = probe.now() - probe.lastEditorTickEnd();
    // At 60 Hz a tick is due about every 17 ms, so a gap over 500 ms means roughly 30 were missed
    // before this press.
    if (gap > 500.0)
        diagPrint(editor.processorRef.diagnostics(), "[%d] %s, %.0f ms after the last editor tick", probe.getInstance(),
                  "mouse down", gap);

    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (dynamic_cast<juce::TextEditor*>(focused) == nullptr || ! editor.isParentOf(focused))
        return;
    // A press on the text field or one of its own children keeps the keyboard there; a press
    // anywhere else in the editor ends the typing.
    auto* pressed = e.eventComponent;
    if (pressed != focused && ! focused->isParentOf(pressed))
        focused->giveAwayKeyboardFocus();
}
} // namespace halvek::drums
