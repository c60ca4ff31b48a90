#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace halvek
{
// The keys of a top-level window handed to a component of it: a key reaches the window itself (not any
// component in it) while nothing in the window holds the keyboard, or the window does, or the component holding
// it passed the key up; onKey then decides whether it is used. Listens to one window at a time and stops at its
// own end or when that window goes. Message thread only.
class WindowKeys : public juce::KeyListener
{
public:
    explicit WindowKeys(std::function<bool(const juce::KeyPress&, juce::Component* window)> onKey);
    ~WindowKeys() override;

    WindowKeys(const WindowKeys&) = delete;
    WindowKeys& operator=(const WindowKeys&) = delete;

    // Listens to the given window (none: to nothing).
    void listenTo(juce::Component* window);

    bool keyPressed(const juce::KeyPress& key, juce::Component* window) override;

private:
    std::function<bool(const juce::KeyPress&, juce::Component* window)> onKey;
    juce::Component::SafePointer<juce::Component> listened;
};
} // namespace halvek
