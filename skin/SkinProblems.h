#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

// How a skin's problems are shown: one line each in a box along the bottom of the canvas, the last line of a long
// list telling how many more there are. The kit page draws them over its widgets; when no page can be built, the
// note stands on the editor's placeholder. Message thread only.
namespace halvek::drums::skin
{
// The box for the lines at the bottom left of a canvas of the given bounds, as wide as its longest line; empty for
// none.
juce::Rectangle<int> problemsArea(juce::Rectangle<int> canvas, const std::vector<std::string>& lines);
void paintProblems(juce::Graphics& g, juce::Rectangle<int> canvas, const std::vector<std::string>& lines);

// The problems of a skin of which no page could be built, on the placeholder; it takes no clicks.
class SkinProblemsNote : public juce::Component
{
public:
    SkinProblemsNote();
    void setLines(std::vector<std::string> lines);
    const std::vector<std::string>& lines() const { return shown; }
    void paint(juce::Graphics& g) override;
    // Covers the whole parent, whenever the parent's size changes.
    void parentSizeChanged() override;

private:
    std::vector<std::string> shown;
};
} // namespace halvek::drums::skin
