#pragma once

#include "ui/DrumHeader.h"

namespace halvek::test
{
// A header with nothing but the menu hooks: what the settings menu and its tests need of a header.
class PlainHeader : public drums::DrumHeader
{
public:
    int barHeight() override { return 30; }
    juce::Slider* masterSlider() override { return nullptr; }
    void refreshStatus(double) override {}
    void setCollapsed(bool) override {}
};
} // namespace halvek::test
