#include "skin/SkinProblems.h"

#include "ui/TestHooks.h"
#include "ui/TextFit.h"
#include "ui/Typefaces.h"

namespace halvek::drums::skin
{
namespace
{
constexpr int lineHeight = 15, margin = 8, padding = 6, shownLines = 12;
} // namespace

juce::Rectangle<int> problemsArea(juce::Rectangle<int> canvas, std::size_t lines)
{
    if (lines == 0)
        return {};
    const int height = static_cast<int>(std::min<std::size_t>(lines, shownLines)) * lineHeight + 2 * padding;
    return juce::Rectangle<int>(canvas.getX() + margin, canvas.getBottom() - margin - height,
                                std::max(0, canvas.getWidth() - 2 * margin), height);
}

void paintProblems(juce::Graphics& g, juce::Rectangle<int> canvas, const std::vector<std::string>& lines)
{
    const auto area = problemsArea(canvas, lines.size());
    if (area.isEmpty())
        return;
    g.setColour(juce::Colour(0xe0141416));
    g.fillRoundedRectangle(area.toFloat(), 4.0f);
    g.setColour(juce::Colour(0xffe8a040));
    g.drawRoundedRectangle(area.toFloat().reduced(0.5f), 4.0f, 1.0f);
    const auto font = juce::Font(regularTypeface()).withHeight(12.0f);
    g.setFont(font);
    g.setColour(juce::Colour(0xfff0e6dc));
    const int total = static_cast<int>(lines.size());
    const bool cut = total > shownLines;
    auto text = area.reduced(padding + 2, padding);
    for (int i = 0; i < std::min(total, shownLines); ++i)
    {
        const auto line =
            cut && i == shownLines - 1
                ? juce::String("... and ") + juce::String(total - shownLines + 1) + " more (see the diagnostics log)"
                : juce::String::fromUTF8(lines[static_cast<std::size_t>(i)].c_str());
        g.drawText(fitText(line, font, static_cast<float>(text.getWidth())), text.removeFromTop(lineHeight),
                   juce::Justification::centredLeft, false);
    }
}

SkinProblemsNote::SkinProblemsNote()
{
    setInterceptsMouseClicks(false, false);
    e2e::tagComponent(*this, "skin.problems");
}

void SkinProblemsNote::setLines(std::vector<std::string> lines)
{
    shown = std::move(lines);
    repaint();
}

void SkinProblemsNote::paint(juce::Graphics& g)
{
    paintProblems(g, getLocalBounds(), shown);
}
} // namespace halvek::drums::skin
