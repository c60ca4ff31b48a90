/*
 * Checks the rules behind the channel list without any component: how a channel is labelled, and
 * which channels stay active after a click. A click takes the current set, the clicked channel and
 * the limit, and returns the new set. The object itself remembers only the order of ticking, so
 * successive clicks must go to the same object, with the set passed in each time.
 */
#include "settings/ChannelTicks.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
TEST(ChannelTicks, UnnamedOrNumberedChannelsReadAsInputOrOutputAndTheirNumber)
{
    struct Case
    {
        const char* name;
        int index;
        bool isInput;
        const char* label;
    };
    // The number in a label comes from the index, not the name: " 12 " at index 4 reads "Output
    // 5". Names are trimmed, and only plain digits count as a number, so "1a" and "-1" stay as
    // they are.
    const Case cases[] = {
        {"1", 0, true, "Input 1"},     {"2", 1, true, "Input 2"},      {"", 2, true, "Input 3"},
        {"  ", 0, false, "Output 1"},  {" 12 ", 4, false, "Output 5"}, {"Mic 1", 0, true, "Mic 1"},
        {"  Left ", 0, false, "Left"}, {"1a", 0, true, "1a"},          {"-1", 3, true, "-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelTicks::label(c.name, c.index, c.isInput), c.label) << '"' << c.name << '"';
}

juce::BigInteger bits(std::initializer_list<int> channels)
{
    juce::BigInteger b;
    for (const int c : channels)
        b.setBit(c);
    return b;
}

TEST(ChannelTicks, TickingPastTheLimitDropsTheChannelMadeActiveFirst)
{
    struct Step
    {
        int tick;
        juce::BigInteger after;
    };
    struct Case
    {
        const char* what;
        int mostActive;
        juce::BigInteger start;
        std::vector<Step> steps;
    };
    // In the last case 0, 1 and 2 are on before the first click, which ranks them 2, 1, 0 from the
    // oldest. Ticking 3 makes four, so two must go: 2 and 1, leaving 0 and 3.
    const Case cases[] = {
        // Channels active before the list saw them count as the oldest, the higher one first.
        {"two at most", 2, bits({0, 1}), {{2, bits({0, 2})}, {3, bits({2, 3})}, {0, bits({3, 0})}}},
        {"one at most moves the tick", 1, bits({0}), {{2, bits({2})}, {2, bits({})}, {1, bits({1})}}},
        {"no limit", 0, bits({0}), {{1, bits({0, 1})}, {5, bits({0, 1, 5})}, {0, bits({1, 5})}}},
        {"clearing one makes room", 2, bits({0, 1}), {{0, bits({1})}, {4, bits({1, 4})}, {6, bits({4, 6})}}},
        {"over the limit from outside", 2, bits({0, 1, 2}), {{3, bits({0, 3})}}},
    };
    for (const auto& c : cases)
    {
        ChannelTicks ticks;
        auto active = c.start;
        for (const auto& step : c.steps)
        {
            // The returned set goes into the next click, as it would with a device that accepted
            // it.
            active = ticks.click(active, step.tick, c.mostActive);
            EXPECT_EQ(active, step.after) << c.what << ", tick " << step.tick << ": " << active.toString(2);
        }
    }
}

TEST(ChannelTicks, ChannelsTurnedOffElsewhereLeaveTheOrder)
{
    ChannelTicks ticks;
    auto active = ticks.click(bits({}), 3, 2);
    active = ticks.click(active, 1, 2);
    EXPECT_EQ(ticks.order(), (std::vector<int>{3, 1}));
    // Channel 3 went off through the device; 5 came on there.
    active = ticks.click(bits({1, 5}), 7, 2);
    EXPECT_EQ(active, bits({1, 7})) << "5 was not seen being ticked, so it is older than 1";
    EXPECT_EQ(ticks.order(), (std::vector<int>{1, 7}));
}
} // namespace
} // namespace halvek::test
