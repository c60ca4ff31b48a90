#pragma once

#include "settings/ChannelTicks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace halvek
{
// One titled, framed, scrollable list of channel ticks: reads and writes the active channels as a bit set through
// two functions and keeps at most a given number active, dropping the one made active first. Message thread.
class ChannelList : public juce::Component
{
public:
    // The slim scroll bar of the list: its thumb alone, brighter under the mouse.
    class BarLook : public juce::LookAndFeel_V4
    {
    public:
        void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isVertical,
                           int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown) override;
        int getMinimumScrollbarThumbSize(juce::ScrollBar&) override;
    };

    // One channel's tick; its button text is its label.
    class Tick : public juce::Button
    {
    public:
        Tick(ChannelList& list, int channel, const juce::String& label);

        int channel() const { return number; }
        bool isActive() const;

        using juce::Button::clicked;
        void clicked() override;
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void paintButton(juce::Graphics&, bool over, bool down) override;

    private:
        ChannelList& list;
        int number;
    };

    // mostActive 0 or less: no limit.
    ChannelList(const juce::String& title, const juce::StringArray& channelNames, std::function<juce::BigInteger()> get,
                std::function<void(juce::BigInteger)> set, int mostActive, bool isInput);
    ~ChannelList() override;

    const std::vector<std::unique_ptr<Tick>>& ticks() const { return tickList; }
    juce::Rectangle<int> frame() const { return box; }
    bool needsScroll() const { return scrolls; }
    juce::Viewport& view() { return viewport; }
    juce::BigInteger active() const { return getActive ? getActive() : juce::BigInteger(); }
    // The click of a tick: the new set of active channels goes to the list's set function.
    void click(int channel);

    // Row and title heights for the list's font.
    int rowHeight() const;
    int titleHeight() const;

    void paint(juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;

private:
    void styleBar();

    BarLook look;
    juce::String title;
    std::function<juce::BigInteger()> getActive;
    std::function<void(juce::BigInteger)> setActive;
    int most = 0;
    bool input = false;
    ChannelTicks order;
    juce::Viewport viewport;
    juce::Component content;
    std::vector<std::unique_ptr<Tick>> tickList;
    juce::Rectangle<int> box;
    bool scrolls = false;
};

// Several channel lists side by side in equal columns 16 pixels apart. Message thread.
class ChannelLists : public juce::Component
{
public:
    void add(std::unique_ptr<ChannelList> list);
    const std::vector<std::unique_ptr<ChannelList>>& lists() const { return owned; }

    void resized() override;

private:
    std::vector<std::unique_ptr<ChannelList>> owned;
};
} // namespace halvek
