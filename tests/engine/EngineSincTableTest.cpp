/*
 * Checks which shared bank table the engine hands out for a playback ratio, first with default
 * qualities and then after setQualities has chosen between the play and bounce numbers.
 */
#include "engine/Engine.h"
#include "sampler/SincTable.h"

#include <gtest/gtest.h>

#include <cmath>

using halvek::sampler::SincTable;

TEST(SincTable, EnginePicksFromThePlayOrBounceSet)
{
    halvek::sampler::Engine engine;
    const auto& bank = SincTable::bank();
    // Just above 3 semitones expects index 13, while exactly 3 expects the cutoff of index 12, so
    // ratios in between round up.
    const double ratio = std::pow(2.0, 3.01 / 12.0);
    // A fresh engine plays at quality 1.
    EXPECT_EQ(engine.sincTableFor(ratio), bank[1][13].get());
    EXPECT_EQ(engine.sincTableFor(8.0), bank[1][33].get());

    struct Case
    {
        int play, bounce;
        bool offline;
        int halfWidth;
    };
    // Qualities 0 and 9 expect the same widths as 1 and 3.
    for (const Case c : {Case{1, 3, true, 32}, Case{1, 3, false, 8}, Case{2, 1, false, 16}, Case{0, 9, true, 32},
                         Case{0, 9, false, 8}})
    {
        engine.setQualities(c.play, c.bounce, c.offline);
        EXPECT_EQ(engine.sincTableFor(1.0)->halfWidth(), c.halfWidth);
        EXPECT_EQ(engine.sincTableFor(std::pow(2.0, 3.0 / 12.0))->cutoff(), SincTable::bankCutoff(12));
        EXPECT_EQ(engine.sincTableFor(4.0)->cutoff(), SincTable::bankCutoff(33));
    }
}
