/*
 * Keeps one key listener registration, moved from window to window, and forwards its key presses
 * to a callback.
 */
#include "ui/WindowKeys.h"

namespace halvek
{
WindowKeys::WindowKeys(std::function<bool(const juce::KeyPress&, juce::Component*)> handler) : onKey(std::move(handler))
{
}

WindowKeys::~WindowKeys()
{
    // The window holds only a raw pointer to this listener, which would otherwise dangle.
    listenTo(nullptr);
}

void WindowKeys::listenTo(juce::Component* window)
{
    if (listened.getComponent() == window)
        return;
    if (auto* old = listened.getComponent())
        old->removeKeyListener(this);
    listened = window;
    if (window != nullptr)
        window->addKeyListener(this);
}

bool WindowKeys::keyPressed(const juce::KeyPress& key, juce::Component* window)
{
    // Calling an empty onKey would throw; false leaves the key unused.
    return onKey && onKey(key, window);
}
} // namespace halvek
