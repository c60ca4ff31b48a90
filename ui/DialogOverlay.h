#pragma once

#include "ui/WindowKeys.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace halvek
{
struct DialogOverlayOptions
{
    // Opacity of the black dimming over the host.
    float dim = 0.65f;
    // A click on the dimmed area outside the content calls the overlay's onDismiss.
    bool closeOnOutsideClick = false;
};

// Lays one content component (a dialog, a settings card, the About panel) over the whole editor: dims the host,
// keeps the content centred, is modal, keeps the keyboard while it is the foremost modal component (a key that
// reaches its window with the keyboard nowhere, or on the window itself, goes to the content too), and goes away
// when its modal state ends or its host is deleted. Message thread only.
class DialogOverlay : public juce::Component, private juce::ComponentListener, private juce::FocusChangeListener
{
public:
    // Shows content over the dialog host of target (target itself when it is a DialogLayer). The overlay owns
    // the content and deletes itself; null, with the content dropped, when target is null. layoutContent sizes
    // the content on every resize; onDismiss runs on an outside click when the options ask for it.
    static DialogOverlay* present(juce::Component* target, std::unique_ptr<juce::Component> content,
                                  DialogOverlayOptions options, std::function<void()> layoutContent,
                                  std::function<void()> onDismiss);

    ~DialogOverlay() override;

    juce::Component* getContent() const { return content.get(); }
    juce::Component* getHost() const { return host; }

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void parentSizeChanged() override;
    bool canModalEventBeSentToComponent(const juce::Component*) override;
    // A key that reaches the overlay itself came while the keyboard was still on a component the overlay blocks (or
    // it reached the window, see windowKeys): the keyboard goes into the overlay, and the key with it.
    bool keyPressed(const juce::KeyPress& key) override;

private:
    DialogOverlay(std::unique_ptr<juce::Component> content, DialogOverlayOptions options,
                  std::function<void()> layoutContent, std::function<void()> onDismiss);

    void componentBeingDeleted(juce::Component&) override;
    void globalFocusChanged(juce::Component* focused) override;
    // Gives the keyboard to the overlay's component that last had it, else to the content; that component, or null.
    juce::Component* takeKeyboard();

    std::unique_ptr<juce::Component> content;
    DialogOverlayOptions options;
    std::function<void()> layoutContent;
    std::function<void()> onDismiss;
    // The component the overlay was added to; null once it is deleted.
    juce::Component* host = nullptr;
    // The overlay's component that last had the keyboard.
    juce::Component::SafePointer<juce::Component> lastFocused;
    // The keys of the window the overlay is in, from when it is presented: the window is let through for its
    // resizing, so a key reaches it, not the overlay, while nothing has the keyboard or the window has it itself.
    WindowKeys windowKeys{[this](const juce::KeyPress& key, juce::Component*) { return keyPressed(key); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DialogOverlay)
};
} // namespace halvek
