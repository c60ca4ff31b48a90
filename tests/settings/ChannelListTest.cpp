/*
 * Runs the channel list through real button clicks and fixed sizes, and checks the resulting
 * channel set, the labels and the layout. The list keeps no channel set of the test's: it reads
 * the active channels through one callback and hands a changed set back through another, so a test
 * can put a state in place before a click and read it afterwards. Clicks arrive as messages, so
 * the loop must be pumped before the result is checked. The message manager is fetched first in
 * each test, before any component is made.
 */
#include "settings/ChannelList.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// Channel numbers count from 0, so bits({0, 2}) is binary 101, and an empty list gives the empty
// set.
juce::BigInteger bits(std::initializer_list<int> channels)
{
    juce::BigInteger b;
    for (const int c : channels)
        b.setBit(c);
    return b;
}

// Makes purely numeric names, counted from 1: names(3) is "1", "2", "3".
juce::StringArray names(int count)
{
    juce::StringArray list;
    for (int i = 0; i < count; ++i)
        list.add(juce::String(i + 1));
    return list;
}

// A list over a bit set of the test's own.
struct ListOf
{
    // Both callbacks capture this, so the object must stay where it was built; a copy or move
    // would leave them pointing at the old one.
    explicit ListOf(const juce::StringArray& channelNames, int mostActive = 0, bool isInput = true)
        : list(
              "Inputs", channelNames, [this] { return active; }, [this](juce::BigInteger b) { active = b; }, mostActive,
              isInput)
    {
    }
    // Declared before the list so that it is built earlier and destroyed later than the callbacks
    // that use it.
    juce::BigInteger active;
    ChannelList list;
};

TEST(ChannelList, TicksAreLabelledAndTaggedInChannelOrder)
{
    juce::MessageManager::getInstance();
    ListOf input({"1", "2", "", "Mic 1"});
    const auto& ticks = input.list.ticks();
    ASSERT_EQ(ticks.size(), 4u);
    const char* labels[] = {"Input 1", "Input 2", "Input 3", "Mic 1"};
    for (size_t i = 0; i < ticks.size(); ++i)
    {
        EXPECT_EQ(ticks[i]->getButtonText(), labels[i]);
        EXPECT_EQ(ticks[i]->getTitle(), labels[i]);
        EXPECT_EQ(ticks[i]->channel(), (int)i);
        // The tag counts from 1 while channel() counts from 0: the tick for channel 0 ends in
        // ".1".
        EXPECT_EQ(ticks[i]->getProperties()["test-id"].toString(), "audio-settings.inputs." + juce::String(i + 1));
        // Clicking a tick must not take the keyboard focus away from where it was.
        EXPECT_FALSE(ticks[i]->getMouseClickGrabsKeyboardFocus());
    }
    EXPECT_EQ(input.list.getProperties()["test-id"].toString(), "audio-settings.inputs");
}

TEST(ChannelList, ClickingPastTheLimitDropsTheChannelTickedFirst)
{
    juce::MessageManager::getInstance();
    struct Step
    {
        int tick;
        // The whole active set expected after the click, not just the state of the clicked
        // channel.
        juce::BigInteger after;
    };
    struct Case
    {
        int mostActive;
        juce::BigInteger start;
        std::vector<Step> steps;
    };
    // With two at most and 0 and 1 already on, ticking 2 drops 1, then ticking 3 drops 0. With one
    // at most the tick moves, and a second click on it leaves nothing active. A limit of 0 means
    // no limit.
    const Case cases[] = {
        {2, bits({0, 1}), {{2, bits({0, 2})}, {3, bits({2, 3})}}},
        {1, bits({0}), {{2, bits({2})}, {2, bits({})}}},
        {0, bits({}), {{0, bits({0})}, {1, bits({0, 1})}, {3, bits({0, 1, 3})}}},
    };
    for (const auto& c : cases)
    {
        // Each case gets a new list, so no ticking order carries over from the case before.
        ListOf input(names(4), c.mostActive);
        input.active = c.start;
        for (const auto& step : c.steps)
        {
            // triggerClick only posts a message; without the pump below, the set would still be
            // the old one.
            input.list.ticks()[(size_t)step.tick]->triggerClick();
            pumpMessages(5);
            EXPECT_EQ(input.active, step.after) << c.mostActive << " tick " << step.tick;
            EXPECT_EQ(input.list.ticks()[(size_t)step.tick]->isActive(), step.after[step.tick]);
        }
    }
}

TEST(ChannelList, TheFrameHoldsWholeRowsAndScrollsTheRest)
{
    juce::MessageManager::getInstance();
    // A plain 14-pixel font: rows of 21, a title of 22.
    struct Case
    {
        int channels, height;
        int viewportHeight;
        bool scrolls;
        int tickWidth;
    };
    // The view takes the height less 28 above and 6 below, rounded down to whole rows: 200 - 34 =
    // 166 gives seven rows, even for three channels. The width is 200 less 6 on each side, so 188,
    // and the scroll bar takes another 10.
    const Case cases[] = {
        {3, 200, 21 * 7, false, 188}, // room for all: no scroll bar, full width
        {5, 100, 63, true, 178},      // 66 pixels inside: three whole rows, and the ticks make room for the bar
        {5, 30, 21, true, 178},       // not even one row fits: still one row high
    };
    for (const auto& c : cases)
    {
        ListOf input(names(c.channels));
        input.list.setBounds(0, 0, 200, c.height);
        EXPECT_EQ(input.list.rowHeight(), 21);
        EXPECT_EQ(input.list.titleHeight(), 22);
        EXPECT_EQ(input.list.view().getHeight(), c.viewportHeight) << c.height;
        // The 28 is the title's 22 plus the frame's inset of 6.
        EXPECT_EQ(input.list.view().getBounds().getTopLeft(), juce::Point<int>(6, 28));
        EXPECT_EQ(input.list.frame().getHeight(), c.viewportHeight + 12) << "the frame hugs whole rows";
        EXPECT_EQ(input.list.needsScroll(), c.scrolls) << c.height;
        // The second tick is checked because its top edge, at 21, also shows the distance between
        // rows.
        EXPECT_EQ(input.list.ticks()[1]->getBounds(), juce::Rectangle<int>(0, 21, c.tickWidth, 21)) << c.height;
    }
}

TEST(ChannelList, AnEmptyListSaysThereIsNoDevice)
{
    juce::MessageManager::getInstance();
    for (const bool isInput : {true, false})
    {
        ListOf empty({}, 0, isInput);
        empty.list.setBounds(0, 0, 200, 80);
        empty.list.setColour(juce::Label::textColourId, juce::Colours::white);
        // The image starts clear, so a pixel's alpha tells how much ink was painted there.
        juce::Image image(juce::Image::ARGB, 200, 80, true);
        {
            juce::Graphics g(image);
            empty.list.paint(g);
        }
        // Ink in the first row of the frame, where the text goes, and none below it.
        const auto strongest = [&](int top, int bottom)
        {
            float alpha = 0.0f;
            for (int y = top; y < bottom; ++y)
                for (int x = 8; x < 190; ++x)
                    alpha = std::max(alpha, image.getPixelAt(x, y).getFloatAlpha());
            return alpha;
        };
        // The first row runs from 28 up to, but not including, 49, which is 28 + 21.
        EXPECT_GT(strongest(28, 49), 0.3f);
        EXPECT_LT(strongest(50, 53), 0.1f);
    }
}

TEST(ChannelList, ListsShareTheWidthInEqualColumns)
{
    juce::MessageManager::getInstance();
    ChannelLists lists;
    juce::BigInteger none;
    for (int i = 0; i < 3; ++i)
        lists.add(std::make_unique<ChannelList>(
            "Outputs", names(2), [&none] { return none; }, [](juce::BigInteger) {}, 2, false));
    // Two gaps of 16 leave 332 - 32 = 300, so each column is 100 wide and starts 116 after the one
    // before.
    lists.setBounds(0, 0, 332, 120);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(lists.lists()[(size_t)i]->getBounds(), juce::Rectangle<int>(i * 116, 0, 100, 120));
        EXPECT_TRUE(lists.lists()[(size_t)i]->isVisible());
    }
}
} // namespace
} // namespace halvek::test
