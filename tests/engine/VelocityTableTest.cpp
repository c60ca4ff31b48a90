/*
 * Checks the table that maps a velocity of 0 to 127 through a curve amount, where positive amounts
 * raise the middle and negative ones lower it: 64 becomes 124 at amount 50 and 6 at -50.
 */
#include "engine/VelocityTable.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

using halvek::sampler::VelocityTable;

TEST(VelocityTable, KnownEntriesPerAmount)
{
    struct Case
    {
        int amount, index, expected;
    };
    const Case cases[] = {
        {0, 2, 1},    {0, 3, 2},      {0, 64, 64},     {0, 100, 99},    {0, 126, 125},  {0, 127, 127},
        {50, 2, 7},   {50, 3, 13},    {50, 64, 124},   {50, 85, 127},   {50, 127, 127}, {-50, 3, 1},
        {-50, 64, 6}, {-50, 100, 34}, {-50, 126, 120}, {-50, 127, 127},
    };
    for (const auto& c : cases)
    {
        VelocityTable t;
        t.build(c.amount);
        EXPECT_EQ(t[c.index], c.expected) << "amount " << c.amount << " index " << c.index;
    }
}

TEST(VelocityTable, ShapeHoldsForEveryAmount)
{
    for (int amount = -60; amount <= 60; ++amount)
    {
        VelocityTable t;
        t.build(amount);
        // The lowest entry is 1, so no velocity is ever mapped to 0.
        EXPECT_EQ(t[0], 1);
        EXPECT_EQ(t[1], 1);
        EXPECT_EQ(t[127], 127);
        for (int v = 1; v < 128; ++v)
            ASSERT_GE(t[v], t[v - 1]) << amount << " at " << v;
    }
    // Amounts past 50 act as 50, which is why the loop above may run to 60.
    VelocityTable fifty, fiftyOne;
    fifty.build(50);
    fiftyOne.build(51);
    EXPECT_EQ(fifty.table, fiftyOne.table);
    for (int v = 85; v < 128; ++v)
        EXPECT_EQ(fifty[v], 127);
}

TEST(VelocityTable, BuildsWithoutAllocatingOrLocking)
{
    // The table is made before the guard, so only build itself is counted.
    VelocityTable t;
    halvek::test::RealtimeGuard guard;
    t.build(17);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}
