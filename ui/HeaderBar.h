#pragma once

#include "ui/DrumHeader.h"
#include "ui/Slider.h"

namespace halvek::drums
{
class DrumProcessor;

// The header the drum editor builds for itself when the product hands it none: a 36-pixel strip across the top
// with the master fader at its right end. Message thread only; the processor outlives it.
class HeaderBar : public DrumHeader
{
public:
    explicit HeaderBar(DrumProcessor& processor);
    ~HeaderBar() override;

    int barHeight() override { return 36; }
    juce::Slider* masterSlider() override { return &master; }
    void refreshStatus(double nowMs) override;
    void setCollapsed(bool collapsed) override;

    void paint(juce::Graphics&) override;
    void resized() override;

    bool isCollapsed() const { return collapsedNow; }

private:
    Slider master;
    double lastTickMs = 0.0;
    bool collapsedNow = false;
};
} // namespace halvek::drums
