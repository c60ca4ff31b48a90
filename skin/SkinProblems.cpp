/*
 * Lays out and paints the box of skin problems, for a page that calls paintProblems and for the
 * standalone SkinProblemsNote. Measuring and painting both go through shownTexts and problemFont,
 * so the box is sized for exactly the lines that are drawn; a change to either has to stay shared.
 */
#include "skin/SkinProblems.h"

#include "platform/FileNames.h"
#include "ui/TestHooks.h"
#include "ui/TextFit.h"
#include "ui/Typefaces.h"

#include <cmath>

namespace halvek::drums::skin
{
namespace
{
constexpr int lineHeight = 15, margin = 8, padding = 6, shownLines = 12;

juce::Font problemFont()
{
    return juce::Font(regularTypeface()).withHeight(12.0f);
}

// The lines as shown: the first ones, the last of a long list saying how many more there are.
std::vector<juce::String> shownTexts(const std::vector<std::string>& lines)
{
    // Twelve lines are shown as they are. With 13, the first 11 stay and the twelfth row says "...
    // and 2 more", since 13 - 12 + 1 counts the line that row replaced.
    const int total = static_cast<int>(lines.size());
    std::vector<juce::String> texts;
    for (int i = 0; i < std::min(total, shownLines); ++i)
        texts.push_back(total > shownLines && i == shownLines - 1
                            ? juce::String("... and ") + juce::String(total - shownLines + 1) +
                                  " more (see the diagnostics log)"
                            : platform::shownText(lines[static_cast<std::size_t>(i)]));
    return texts;
}
} // namespace

juce::Rectangle<int> problemsArea(juce::Rectangle<int> canvas, const std::vector<std::string>& lines)
{
    if (lines.empty())
        return {};
    const auto font = problemFont();
    float widest = 0.0f;
    for (const auto& text : shownTexts(lines))
        widest = std::max(widest, font.getStringWidthFloat(text));
    const int height = static_cast<int>(std::min<std::size_t>(lines.size(), shownLines)) * lineHeight + 2 * padding;
    // The painted text is inset by padding + 2 on both sides, 16 pixels in all, and the box adds
    // 18, so the widest line has 2 to spare unless the canvas limits the width.
    const int width = std::min(canvas.getWidth() - 2 * margin, static_cast<int>(std::ceil(widest)) + 2 * padding + 6);
    // A canvas no wider than the two margins gives width 0, an empty area for which paintProblems
    // draws nothing.
    return juce::Rectangle<int>(canvas.getX() + margin, canvas.getBottom() - margin - height, std::max(0, width),
                                height);
}

void paintProblems(juce::Graphics& g, juce::Rectangle<int> canvas, const std::vector<std::string>& lines)
{
    const auto area = problemsArea(canvas, lines);
    if (area.isEmpty())
        return;
    g.setColour(juce::Colour(0xe0141416));
    g.fillRoundedRectangle(area.toFloat(), 4.0f);
    g.setColour(juce::Colour(0xffe8a040));
    g.drawRoundedRectangle(area.toFloat().reduced(0.5f), 4.0f, 1.0f);
    const auto font = problemFont();
    g.setFont(font);
    g.setColour(juce::Colour(0xfff0e6dc));
    auto text = area.reduced(padding + 2, padding);
    // removeFromTop takes one row off text per line but leaves its width alone, so the order in
    // which the arguments are evaluated does not matter.
    for (const auto& line : shownTexts(lines))
        g.drawText(fitText(line, font, static_cast<float>(text.getWidth())), text.removeFromTop(lineHeight),
                   juce::Justification::centredLeft, false);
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

void SkinProblemsNote::parentSizeChanged()
{
    if (auto* parent = getParentComponent())
        setBounds(parent->getLocalBounds());
}
} // namespace halvek::drums::skin
