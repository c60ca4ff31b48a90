#include "ui/DialogOverlay.h"

#include "ui/ClickFocus.h"
#include "ui/DialogLayer.h"
#include "ui/MenuPresentation.h"

namespace halvek
{
DialogOverlay::DialogOverlay(std::unique_ptr<juce::Component> c, DialogOverlayOptions o, std::function<void()> layout,
                             std::function<void()> dismiss)
    : content(std::move(c)), options(o), layoutContent(std::move(layout)), onDismiss(std::move(dismiss))
{
    setInterceptsMouseClicks(true, true);
    addAndMakeVisible(*content);
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

DialogOverlay* DialogOverlay::present(juce::Component* target, std::unique_ptr<juce::Component> content,
                                      DialogOverlayOptions options, std::function<void()> layoutContent,
                                      std::function<void()> onDismiss)
{
    auto* host = dynamic_cast<DialogLayer*>(target) != nullptr ? target : presentationHost(target);
    if (host == nullptr || content == nullptr)
        return nullptr;

    auto* overlay = new DialogOverlay(std::move(content), options, std::move(layoutContent), std::move(onDismiss));
    keepClicksFromFocus(*overlay);
    host->addAndMakeVisible(overlay);
    overlay->host = host;
    host->addComponentListener(overlay);
    overlay->setBounds(host->getLocalBounds());
    overlay->windowKeys.listenTo(host->getTopLevelComponent());
    // The modal manager deletes the overlay when its modal state ends.
    overlay->enterModalState(overlay->isShowing(), nullptr, true);
    return overlay;
}

DialogOverlay::~DialogOverlay()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    if (host != nullptr)
        host->removeComponentListener(this);
    windowKeys.listenTo(nullptr);
    layoutContent = nullptr;
    onDismiss = nullptr;
    content.reset();
}

void DialogOverlay::resized()
{
    if (layoutContent)
        layoutContent();
    const auto area = getLocalBounds();
    content->setCentrePosition(area.getX() + area.getWidth() / 2, area.getY() + area.getHeight() / 2);
}

void DialogOverlay::parentSizeChanged()
{
    if (auto* parent = getParentComponent())
        setBounds(parent->getLocalBounds());
}

void DialogOverlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(options.dim));
}

void DialogOverlay::mouseDown(const juce::MouseEvent& event)
{
    if (! options.closeOnOutsideClick)
        return;
    if (! content->getBounds().contains(event.getPosition()) && onDismiss)
        onDismiss();
}

bool DialogOverlay::canModalEventBeSentToComponent(const juce::Component* component)
{
    // The window stays resizable while an overlay is up; everything else outside the overlay is blocked.
    if (component == nullptr || component->getTopLevelComponent() != getTopLevelComponent())
        return false;
    if (dynamic_cast<const juce::ResizableCornerComponent*>(component) != nullptr ||
        dynamic_cast<const juce::ResizableBorderComponent*>(component) != nullptr)
        return true;
    return component == getTopLevelComponent() && dynamic_cast<const juce::ResizableWindow*>(component) != nullptr;
}

void DialogOverlay::globalFocusChanged(juce::Component* focused)
{
    if (focused == nullptr)
        return;
    if (isParentOf(focused))
    {
        lastFocused = focused;
        return;
    }
    // A window that gets the keyboard back hands it to the component that had it when the window lost it, which
    // may be one this overlay blocks (the one that opened a menu, whose own window took the keyboard while the
    // overlay came up): the keyboard goes back into the overlay.
    if (! isCurrentlyModal(true) || focused->getTopLevelComponent() != getTopLevelComponent())
        return;
    takeKeyboard();
}

juce::Component* DialogOverlay::takeKeyboard()
{
    if (lastFocused != nullptr && lastFocused->isShowing())
        lastFocused->grabKeyboardFocus();
    else if (content->getWantsKeyboardFocus() && content->isShowing())
        content->grabKeyboardFocus();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && isParentOf(focused) ? focused : nullptr;
}

bool DialogOverlay::keyPressed(const juce::KeyPress& key)
{
    // The window system delivers the first key with the keyboard's return to the window, before the overlay has
    // heard of that return (focus changes are told later); without this the key would be lost.
    if (! isCurrentlyModal(true))
        return false;
    // A key that came up from the overlay's own components was theirs to use.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && isParentOf(focused))
        return false;
    auto* target = takeKeyboard();
    const juce::WeakReference<juce::Component> alive(this);
    for (auto* c = target; c != nullptr && c != this; c = c->getParentComponent())
    {
        const juce::WeakReference<juce::Component> checker(c);
        if (c->keyPressed(key) || alive == nullptr || checker == nullptr)
            return true;
    }
    return false;
}

void DialogOverlay::componentBeingDeleted(juce::Component& component)
{
    if (&component != host)
        return;
    host->removeComponentListener(this);
    host = nullptr;
    // The host's own destruction would only detach the overlay: delete it, and the content, now.
    delete this;
}
} // namespace halvek
