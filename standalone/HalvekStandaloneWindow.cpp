#include "standalone/HalvekStandaloneWindow.h"

#include "settings/StandaloneOptions.h"

#include <cstdlib>

namespace juce
{
namespace
{
int defaultChannels(AudioProcessor* processor, bool isInput)
{
    auto* bus = processor != nullptr ? processor->getBus(isInput, 0) : nullptr;
    return bus != nullptr ? jmax(0, bus->getDefaultLayout().size()) : 0;
}
} // namespace

BorderSize<int> HalvekStandaloneWindow::FrameConstrainer::getAdditionalBorder() const
{
    if (auto* peer = owner.getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            return *frame;
    return {};
}

void HalvekStandaloneWindow::FrameConstrainer::checkBounds(Rectangle<int>& bounds, const Rectangle<int>& previous,
                                                           const Rectangle<int>& limits, bool stretchingTop,
                                                           bool stretchingLeft, bool stretchingBottom,
                                                           bool stretchingRight)
{
    const auto border = getAdditionalBorder();
    const auto requested = bounds;
    border.subtractFrom(bounds);
    wrapped.checkBounds(bounds, border.subtractedFrom(previous), limits, stretchingTop, stretchingLeft,
                        stretchingBottom, stretchingRight);
    border.addTo(bounds);
    bounds = bounds.withPosition(requested.getPosition());
    if (stretchingTop && ! stretchingBottom)
        bounds = bounds.withBottomY(previous.getBottom());
    if (! stretchingTop && stretchingBottom)
        bounds = bounds.withY(previous.getY());
    if (stretchingLeft && ! stretchingRight)
        bounds = bounds.withRightX(previous.getRight());
    if (! stretchingLeft && stretchingRight)
        bounds = bounds.withX(previous.getX());
}

bool HalvekStandaloneWindow::FrameConstrainer::followLimits()
{
    const auto border = getAdditionalBorder();
    const int w = border.getLeftAndRight(), h = border.getTopAndBottom();
    const int lowW = wrapped.getMinimumWidth() + w, lowH = wrapped.getMinimumHeight() + h;
    const int highW = wrapped.getMaximumWidth() + w, highH = wrapped.getMaximumHeight() + h;
    if (lowW == getMinimumWidth() && lowH == getMinimumHeight() && highW == getMaximumWidth() &&
        highH == getMaximumHeight())
        return false;
    setSizeLimits(lowW, lowH, highW, highH);
    return true;
}

HalvekStandaloneWindow::HalvekStandaloneWindow(const String& title, Colour backgroundColour,
                                               std::unique_ptr<StandalonePluginHolder> pluginHolder,
                                               std::unique_ptr<halvek::platform::MidiPorts> midi)
    // Put on the desktop only once it is set up: each change of title bar or resizability before that makes the
    // native window again, and the framework shows a window it makes again, empty, at its first size.
    : DocumentWindow(title, backgroundColour, DocumentWindow::minimiseButton | DocumentWindow::closeButton, false),
      holder(std::move(pluginHolder)),
      ports(midi != nullptr ? std::move(midi)
                            : std::make_unique<halvek::platform::DeviceMidiPorts>(holder->deviceManager))
{
    setUsingNativeTitleBar(true);

    auto& options = halvek::standaloneOptions();
    auto* processor = holder->processor.get();
    options.deviceManager = &holder->deviceManager;
    options.midiPorts = ports.get();
    options.muteInput.referTo(holder->getMuteInputValue());
    options.producesMidi = processor != nullptr && processor->producesMidi();
    options.acceptsMidi = processor != nullptr && processor->acceptsMidi();
    options.feedbackRisk = holder->getProcessorHasPotentialFeedbackLoop();
    options.inputChannels = defaultChannels(processor, true);
    options.outputChannels = defaultChannels(processor, false);

    if (options.acceptsMidi)
        keepMidiInputs();
    installMultiOutPlayer();

    if (auto* editor = processor != nullptr ? processor->createEditorIfNeeded() : nullptr)
    {
        setContentNonOwned(editor, true);
        setResizableInPlace(editor->isResizable());
        if (auto* limits = editor->getConstrainer())
        {
            frameConstrainer = std::make_unique<FrameConstrainer>(*limits, *this);
            frameConstrainer->followLimits();
            setConstrainer(frameConstrainer.get());
        }
    }
    addToDesktop();
    if (frameConstrainer != nullptr)
        if (auto* peer = getPeer())
            peer->setConstrainer(frameConstrainer.get());
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void HalvekStandaloneWindow::resized()
{
    DocumentWindow::resized();
    keepAspectRatio();
}

void HalvekStandaloneWindow::keepAspectRatio()
{
    auto* editor = getContentComponent();
    const auto now = getLocalBounds();
    const auto* limits = frameConstrainer != nullptr ? frameConstrainer->getWrappedConstrainer() : nullptr;
    if (editor == nullptr || limits == nullptr || limits->getFixedAspectRatio() <= 0.0 || ! isResizable() ||
        isMinimised() || isFullScreen() || now.isEmpty())
    {
        settledSize = now;
        return;
    }
    // The window manager may give any size it likes (a maximise, a script, a resize of one side): the side it changed
    // stays, and the other follows the editor's aspect ratio, within its limits.
    const bool wider = now.getWidth() != settledSize.getWidth(), taller = now.getHeight() != settledSize.getHeight();
    auto wanted = now;
    ComponentBoundsConstrainer ratio;
    ratio.setFixedAspectRatio(limits->getFixedAspectRatio());
    ratio.setSizeLimits(limits->getMinimumWidth(), limits->getMinimumHeight(), limits->getMaximumWidth(),
                        limits->getMaximumHeight());
    ratio.checkBounds(wanted, settledSize, {}, false, false, taller && ! wider, wider && ! taller);
    // The editor rounds its height from its width: a pixel either way is its own size.
    if (std::abs(wanted.getWidth() - now.getWidth()) <= 1 && std::abs(wanted.getHeight() - now.getHeight()) <= 1)
    {
        settledSize = now;
        refusedSize = {};
        return;
    }
    // A window manager that answers the size asked for with the same wrong size again is not asked once more.
    if (now == refusedSize)
        return;
    refusedSize = now;
    MessageManager::callAsync(
        [window = SafePointer<HalvekStandaloneWindow>(this), size = wanted.getBottomRight()]
        {
            if (window != nullptr && window->getLocalBounds() == window->refusedSize)
                window->setSize(size.x, size.y);
        });
}

void HalvekStandaloneWindow::setResizableInPlace(bool resizable)
{
    // With the system's title bar a change of resizability makes the native window again, and a window manager places
    // a new window's frame where the old window's inside was: the frame's top and left are taken off the place.
    const auto place = getScreenPosition();
    std::optional<BorderSize<int>> frame;
    if (auto* peer = isOnDesktop() ? getPeer() : nullptr)
        if (const auto known = peer->getFrameSizeIfPresent())
            frame = *known;
    setResizable(resizable, false);
    if (frame && isOnDesktop() && isUsingNativeTitleBar())
        setTopLeftPosition(place.x - frame->getLeft(), place.y - frame->getTop());
}

bool HalvekStandaloneWindow::keyPressed(const KeyPress& key)
{
    if (key == KeyPress('q', ModifierKeys::commandModifier, 0))
    {
        closeButtonPressed();
        return true;
    }
    return DocumentWindow::keyPressed(key);
}

void HalvekStandaloneWindow::childBoundsChanged(Component* child)
{
    DocumentWindow::childBoundsChanged(child);
    // Only the editor's size counts. The window's own resizing border is a child too, and is sized while the window
    // lays itself out: making the window fixed then would delete that border under the layout that sizes it.
    if (child == nullptr || child != getContentComponent())
        return;
    if (auto* editor = dynamic_cast<AudioProcessorEditor*>(getContentComponent());
        editor != nullptr && editor->isResizable() != isResizable())
        setResizableInPlace(editor->isResizable());
    if (frameConstrainer == nullptr)
        return;
    // A window made again (its resizability changed) has a peer that knows no constrainer yet.
    if (auto* peer = getPeer(); peer != nullptr && peer->getConstrainer() != frameConstrainer.get())
        peer->setConstrainer(frameConstrainer.get());
    if (frameConstrainer->followLimits() && onLimitsChanged)
        onLimitsChanged();
}

HalvekStandaloneWindow::~HalvekStandaloneWindow()
{
    auto& options = halvek::standaloneOptions();
    player.reset();
    if (listensToMainOutputs)
        options.mainOutputs.removeListener(this);
    options.multiOutput = false;
    midiWatcher.reset();
    if (listensToMidiMode)
        options.midiInputs.removeListener(this);
    options.deviceManager = nullptr;
    options.midiPorts = nullptr;

    setConstrainer(nullptr);
    if (auto* editor = dynamic_cast<AudioProcessorEditor*>(getContentComponent()))
    {
        clearContentComponent();
        if (holder->processor != nullptr)
            holder->processor->editorBeingDeleted(editor);
        delete editor;
    }
    ports.reset();
    holder.reset();
}

void HalvekStandaloneWindow::closeButtonPressed()
{
    if (auto* app = JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void HalvekStandaloneWindow::keepMidiInputs()
{
    auto& options = halvek::standaloneOptions();
    if (auto* s = settings())
        options.midiInputs = s->getValue("midiInputs", "all");
    options.midiInputs.addListener(this);
    listensToMidiMode = true;
    applyMidiInputs();
    midiWatcher = std::make_unique<halvek::platform::MidiPortWatcher>(*ports, [this] { applyMidiInputs(); });
}

void HalvekStandaloneWindow::pollMidiInputs()
{
    if (midiWatcher != nullptr)
        midiWatcher->poll();
}

void HalvekStandaloneWindow::applyMidiInputs()
{
    auto& options = halvek::standaloneOptions();
    const auto mode = options.midiInputs.toString();
    const auto inputs = ports->availableInputs();
    if (mode == "chosen")
    {
        const bool anyEnabled = std::any_of(inputs.begin(), inputs.end(),
                                            [this](const auto& d) { return ports->isInputEnabled(d.identifier); });
        if (! anyEnabled)
            options.midiInputs = "all"; // the listener stores and applies it
    }
    else if (mode == "all")
    {
        for (const auto& d : inputs)
            if (! ports->isInputEnabled(d.identifier))
                ports->setInputEnabled(d.identifier, true);
    }
}

void HalvekStandaloneWindow::installMultiOutPlayer()
{
    auto* processor = holder->processor.get();
    if (processor == nullptr || processor->getBusCount(false) < 2)
        return;
    auto& options = halvek::standaloneOptions();
    if (auto* s = settings())
        options.mainOutputs = s->getValue("mainOutputs", "0,1");
    options.mainOutputs.addListener(this);
    listensToMainOutputs = true;
    options.multiOutput = true;

    holder->stopPlaying(); // the holder's own player stays registered and plays silence
    player.reset();
    player = std::make_unique<MultiOutPlayer>(*processor, holder->deviceManager, *ports, options.mainOutputs);
    player->attach();
}

void HalvekStandaloneWindow::valueChanged(Value& value)
{
    auto& options = halvek::standaloneOptions();
    if (value.refersToSameSourceAs(options.mainOutputs))
    {
        if (auto* s = settings())
            s->setValue("mainOutputs", value.toString());
        return;
    }
    if (auto* s = settings())
        s->setValue("midiInputs", value.toString());
    applyMidiInputs();
}
} // namespace juce
