#include "ui/HeaderBar.h"

namespace halvek::drums
{
HeaderBar::HeaderBar(DrumProcessor&) : master(juce::Slider::LinearHorizontal)
{
    addAndMakeVisible(master);
    refreshStatus(0.0);
}

HeaderBar::~HeaderBar() = default;

void HeaderBar::refreshStatus(double nowMs)
{
    lastTickMs = nowMs;
}

void HeaderBar::setCollapsed(bool collapsed)
{
    if (collapsed == collapsedNow)
        return;
    collapsedNow = collapsed;
    repaint();
}

void HeaderBar::paint(juce::Graphics& g)
{
    const auto height = (float)getHeight();
    g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0xff26272b), 0.0f, juce::Colour(0xff17181b), height));
    g.fillAll();
    g.setColour(juce::Colours::black);
    g.fillRect(0, getHeight() - 1, getWidth(), 1);
}

void HeaderBar::resized()
{
    // 6 pixels in at the sides, 5 at top and bottom; the fader takes 90 at the right end.
    auto area = getLocalBounds().reduced(6, 5);
    master.setBounds(area.removeFromRight(std::min(90, area.getWidth())));
}
} // namespace halvek::drums
