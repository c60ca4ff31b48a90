#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace halvek::drums
{
// The generic footer, the thin bar at the bottom of the editor: a hint text on the left, a status text with an
// optional progress bar on the right, and an alert text that replaces the hint text and can be clicked.
// The editor writes the texts and the progress and repaints the footer when one changes. Message thread only.
class FooterBar : public juce::Component
{
public:
    FooterBar();
    ~FooterBar() override;

    // Called when the alert text is clicked.
    std::function<void(const juce::MouseEvent&)> onAlertClick;
    // A hint line: a message of the kit layer or the tooltip of whatever is under the mouse.
    juce::String statusText;
    // Loading and download status.
    juce::String detailText;
    // Shown instead of the status text, in red, clickable.
    juce::String alertText;
    // 0..1 shown with the status text; below 0 shows no progress.
    float progress = -1.0f;

    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    // Height of the bar in pixels.
    virtual int barHeight() { return 22; }
    // Called on every editor tick with the editor's time in milliseconds.
    virtual void refreshReadout(double nowMs);
};
} // namespace halvek::drums
