#pragma once

#include "skin/FileBrowser.h"
#include "skin/GrooveStrip.h"
#include "skin/KitPageFixture.h"
#include "support/ScopedEnv.h"
#include "tools/DemoKitWriter.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvek::test
{
// The demo kit with a groove page: a dark ground, a groove browser of three 200-pixel columns with 24-pixel rows
// and the groove strip (name, tempo, drag handle) under it, over a generated groove library that the product
// takes as its own: "Rock" with "Rock Beats - 120bpm", "Intro" and a folder "Fills", and "Soul" with one groove.
class GroovePageFixture : public KitPageFixture
{
protected:
    static constexpr int rowHeight = 24;
    const juce::Colour ground{0xff1a2028};
    const juce::Colour accent{0xff30d060};
    const juce::Colour textColour{0xffe8e8e8};
    const juce::Rectangle<int> browserArea{20, 20, 600, 264};
    const juce::Rectangle<int> nameArea{20, 300, 400, 32};

    GroovePageFixture()
    {
        for (const char* groove :
             {"Rock/Rock Beats - 120bpm.mid", "Rock/Intro.mid", "Rock/Fills/Fill 1.mid", "Soul/Slow.mid"})
        {
            const auto file = library.getChildFile(groove);
            file.getParentDirectory().createDirectory();
            fixtures::writeDemoGroove(file.getFullPathName().toStdString(), 2, 120.0);
        }
    }

    std::string skinText() const
    {
        return R"({"format":"halvek-skin","canvas":[800,400],"style":{"menuText":"#FFE8E8E8","menuFontSize":15},
          "pages":[{"id":"main","elements":[
            {"type":"veil","id":"ground","rect":[0,0,800,400],"colour":"#FF1A2028"},
            {"type":"filebrowser","id":"browser","rect":[20,20,600,264],"columns":[200,200,200],"rowHeight":24,
             "colour":"#FF30D060"},
            {"type":"text","id":"groove","source":"groove","rect":[20,300,400,32],"fontSize":20,
             "colour":"#FFFFFFFF","dimColour":"#FFA0A0A0"},
            {"type":"text","id":"tempo","source":"tempo","rect":[440,300,100,32]},
            {"type":"dragsource","id":"handle","source":"groove","rect":[560,300,32,32]}]},
            {"id":"grooves","elements":[]}]})";
    }

    // Loads the kit with the groove page and opens an editor on it, at scale 1.
    bool openGroovePage()
    {
        if (! loadKit("Tavu Demo", skinText()))
            return false;
        processor->pluginState().skinScale.set(1.0f);
        // The groove list is scanned in the background; the browser shows it once the scan is done.
        return openEditor(800, 400) && settlePage() &&
               pumpUntil(
                   [this]
                   {
                       editor->tick(juce::Time::getMillisecondCounterHiRes());
                       auto* browser = widget<drums::skin::FileBrowser>();
                       return browser != nullptr && ! browser->listColumn(1).empty();
                   },
                   10000);
    }

    template <typename Widget> Widget* widget()
    {
        if (auto* page = editor->page())
            for (const auto& item : page->placedItems())
                if (auto* found = dynamic_cast<Widget*>(item->widget.get()))
                    return found;
        return nullptr;
    }

    // The page's area of a row of the column shown in a slot; empty when the column does not list it.
    juce::Rectangle<int> rowArea(int slot, const std::string& name)
    {
        auto* browser = widget<drums::skin::FileBrowser>();
        if (browser == nullptr)
            return {};
        const int column = browser->columnInSlot(slot);
        const auto list = browser->listColumn(column);
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name)
                return {browserArea.getX() + browser->slotX(slot),
                        browserArea.getY() + (static_cast<int>(i) - browser->firstRow(column)) * rowHeight,
                        browser->slotWidth(slot), rowHeight};
        return {};
    }

    // Pixels of an area drawn in the accent colour (green well above red and blue), and in the light text colour.
    static int accentInk(const juce::Image& image, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                count += c.getGreen() > c.getRed() + 60 && c.getGreen() > c.getBlue() + 40 ? 1 : 0;
            }
        return count;
    }
    static int lightInk(const juce::Image& image, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                count += c.getRed() > 150 && c.getGreen() > 150 && c.getBlue() > 150 ? 1 : 0;
            }
        return count;
    }

    // The columns of an area that hold ink (pixels away from the ground), split into runs at the widest gap: the
    // groove name's two parts.
    std::vector<juce::Rectangle<int>> inkRuns(const juce::Image& image, juce::Rectangle<int> area) const
    {
        const auto inked = [&](int x, int y)
        {
            const auto c = image.getPixelAt(x, y);
            return std::abs(c.getRed() - ground.getRed()) + std::abs(c.getGreen() - ground.getGreen()) +
                       std::abs(c.getBlue() - ground.getBlue()) >
                   24;
        };
        std::vector<int> columns;
        for (int x = area.getX(); x < area.getRight(); ++x)
            for (int y = area.getY(); y < area.getBottom(); ++y)
                if (inked(x, y))
                {
                    columns.push_back(x);
                    break;
                }
        if (columns.empty())
            return {};
        std::size_t split = 0;
        int widest = 0;
        for (std::size_t i = 1; i < columns.size(); ++i)
            if (columns[i] - columns[i - 1] > widest)
            {
                widest = columns[i] - columns[i - 1];
                split = i;
            }
        const auto runOf = [&](int left, int right)
        {
            int top = area.getBottom(), bottom = area.getY();
            for (int x = left; x <= right; ++x)
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    if (inked(x, y))
                    {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y + 1);
                    }
            return juce::Rectangle<int>(left, top, right - left + 1, bottom - top);
        };
        if (split == 0)
            return {runOf(columns.front(), columns.back())};
        return {runOf(columns.front(), columns[split - 1]), runOf(columns[split], columns.back())};
    }

    // A text drawn alone in a font and colour over the ground, and the area its ink covers.
    std::pair<juce::Image, juce::Rectangle<int>> textAlone(const juce::String& text, const juce::Font& font,
                                                           juce::Colour colour) const
    {
        const int width = (int)std::ceil(font.getStringWidthFloat(text)) + 20;
        const int height = (int)std::ceil(font.getHeight()) + 20;
        juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            g.fillAll(ground);
            g.setColour(colour);
            g.setFont(font);
            g.drawSingleLineText(text, 10, 10 + (int)std::lround(font.getAscent()));
        }
        const auto runs = inkRuns(image, image.getBounds());
        juce::Rectangle<int> all;
        for (const auto& run : runs)
            all = all.isEmpty() ? run : all.getUnion(run);
        return {image, all};
    }

    // How many pixels of an inked area differ (by more than the tolerance in a channel) from a text drawn alone;
    // every pixel when the sizes differ.
    static int differingPixels(const juce::Image& shot, juce::Rectangle<int> area,
                               const std::pair<juce::Image, juce::Rectangle<int>>& alone, int tolerance)
    {
        const auto& [image, ink] = alone;
        if (area.getWidth() != ink.getWidth() || area.getHeight() != ink.getHeight())
            return area.getWidth() * area.getHeight() + 1;
        int off = 0;
        for (int y = 0; y < ink.getHeight(); ++y)
            for (int x = 0; x < ink.getWidth(); ++x)
            {
                const auto a = shot.getPixelAt(area.getX() + x, area.getY() + y);
                const auto b = image.getPixelAt(ink.getX() + x, ink.getY() + y);
                if (std::abs(a.getRed() - b.getRed()) > tolerance ||
                    std::abs(a.getGreen() - b.getGreen()) > tolerance ||
                    std::abs(a.getBlue() - b.getBlue()) > tolerance)
                    ++off;
            }
        return off;
    }

    // The library's folder, given to the product as its groove folder before the processor is made.
    const juce::File library{juce::String(dir.path().string()) + "/Groove Library"};
    ScopedEnv grooveFolder{"TAVU_DRUMS_GROOVES", library.getFullPathName().toRawUTF8()};
};
} // namespace halvek::test
