#pragma once

#include "platform/MidiPorts.h"
#include "standalone/KeptPaintBuffer.h"
#include "standalone/MultiOutPlayer.h"
#include "standalone/StandaloneHolder.h"

#include <memory>
#include <optional>

namespace juce
{
// The standalone program's main window: shows the processor's editor, keeps the MIDI inputs enabled as the
// stored mode says and, for a processor with several output buses, plays them all through the multi-output
// player. Owns the holder (and so the processor). Message thread.
class HalvekStandaloneWindow : public DocumentWindow, private Value::Listener
{
public:
    // midi: the MIDI inputs to play from; none means the system's, through the holder's device manager.
    HalvekStandaloneWindow(const String& title, Colour backgroundColour, std::unique_ptr<StandalonePluginHolder> holder,
                           std::unique_ptr<halvek::platform::MidiPorts> midi = nullptr);
    ~HalvekStandaloneWindow() override;

    StandalonePluginHolder& pluginHolder() { return *holder; }
    MultiOutPlayer* multiOutPlayer() { return player.get(); }
    halvek::platform::MidiPorts& midiPorts() { return *ports; }
    // Runs the check the MIDI device list's changes trigger, now.
    void pollMidiInputs();

    void closeButtonPressed() override;
    // Ctrl+Q quits as the close button does.
    bool keyPressed(const KeyPress& key) override;
    // The editor changed its size (and with it, perhaps, its limits): the window manager hears of the new limits.
    void childBoundsChanged(Component* child) override;
    // The window's frame limits as the window manager gets them: the editor's, with the native frame around them.
    ComponentBoundsConstrainer* frameLimits() const { return frameConstrainer.get(); }
    // A size that breaks the editor's aspect ratio, as a window manager may give, is put right.
    void resized() override;
    // Told when the frame limits changed.
    std::function<void()> onLimitsChanged;

private:
    // Keeps the window's frame around the editor's own size limits.
    class FrameConstrainer : public ComponentBoundsConstrainer
    {
    public:
        FrameConstrainer(ComponentBoundsConstrainer& editorConstrainer, Component& window)
            : wrapped(editorConstrainer), owner(window)
        {
        }

        ComponentBoundsConstrainer* getWrappedConstrainer() const { return &wrapped; }
        BorderSize<int> getAdditionalBorder() const;
        // Takes the editor's size limits and aspect ratio, with the frame added, as its own: they are what the
        // framework hands the window manager as the window's size hints.
        bool followLimits();
        void checkBounds(Rectangle<int>& bounds, const Rectangle<int>& previous, const Rectangle<int>& limits,
                         bool stretchingTop, bool stretchingLeft, bool stretchingBottom, bool stretchingRight) override;

    private:
        ComponentBoundsConstrainer& wrapped;
        Component& owner;
    };

    void valueChanged(Value& value) override;
    void keepAspectRatio();
    // Makes the window resizable or fixed, keeping its inside where it is on the screen.
    void setResizableInPlace(bool resizable);
    void keepMidiInputs();
    void applyMidiInputs();
    void installMultiOutPlayer();
    PropertySet* settings() const { return holder->settings.get(); }

    std::unique_ptr<StandalonePluginHolder> holder;
    std::unique_ptr<halvek::platform::MidiPorts> ports;
    std::unique_ptr<FrameConstrainer> frameConstrainer;
    std::unique_ptr<halvek::platform::MidiPortWatcher> midiWatcher;
    std::unique_ptr<MultiOutPlayer> player;
    // With the system's title bar, the window's paint buffer is kept, or its open menus close by themselves.
    KeptPaintBuffer paintBuffer{*this};
    // The last window size that kept the editor's aspect ratio, and a wrong size already asked to be put right.
    Rectangle<int> settledSize, refusedSize;
    bool listensToMidiMode = false;
    bool listensToMainOutputs = false;
};
} // namespace juce
