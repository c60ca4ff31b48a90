#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace halvek::drums
{
// What the drum editor asks of the bar across its top: its height, its master fader, a refresh on every editor
// tick and whether only the bar shows; the editor fills the callbacks. The generic header bar and the product's
// header implement it. Message thread only.
class DrumHeader : public juce::Component
{
public:
    ~DrumHeader() override = default;

    // The look of menus shown from the header.
    std::function<juce::LookAndFeel*()> menuLook;
    // The editor flips "collapsed" and lays itself out again.
    std::function<void()> onToggleCollapsed;
    // The drum editor's entries of the settings menu (its view switch).
    std::function<void(juce::PopupMenu&)> editorMenuItems;
    // The product editor's entries of the settings menu; the drum editor leaves it unset.
    std::function<void(juce::PopupMenu&)> productMenuItems;
    // Opens the settings menu for the anchor (the header's settings button), with the kit and sample folder
    // submenus when withFolders is set. Set by the layer that owns the settings menu; unset, a header shows a menu
    // of the editor's and the product's entries alone.
    std::function<void(juce::Component& anchor, bool withFolders)> settingsMenu;

    // Height of the bar in pixels.
    virtual int barHeight() = 0;
    // The master fader that the editor binds to the master volume; null when the header has none.
    virtual juce::Slider* masterSlider() = 0;
    // Called on every editor tick with the editor's time in milliseconds.
    virtual void refreshStatus(double nowMs) = 0;
    // Whether only the bar (with the footer and the keys) shows.
    virtual void setCollapsed(bool collapsed) = 0;
    // Opens the header's settings menu from its settings button; nothing by default.
    virtual void showSettingsMenu() {}
};
} // namespace halvek::drums
