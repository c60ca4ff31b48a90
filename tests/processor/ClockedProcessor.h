#pragma once

#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace halvek::test
{
// A drum processor on a hand-driven clock (milliseconds).
class ClockedProcessor : public drums::DrumProcessor
{
public:
    explicit ClockedProcessor(drums::DrumProduct product = drums::tavuProduct()) : DrumProcessor(std::move(product)) {}
    double clock = 1000.0;

protected:
    double nowMs() const override { return clock; }
};

// Ticks until the kit no longer loads and plays with every piece prepared.
inline void settle(ClockedProcessor& p)
{
    for (int i = 0; i < 12000 && p.kitSession().isKitLoading(); ++i)
    {
        juce::Thread::sleep(5);
        p.tick();
    }
    ASSERT_FALSE(p.kitSession().isKitLoading());
    ASSERT_TRUE(p.kitSession().isKitReady());
}

// Loads the kit and waits until it plays and has prepared every piece.
inline void loadAndSettle(ClockedProcessor& p, const std::string& kitPath)
{
    p.kitSession().loadKit(juce::String(kitPath));
    ASSERT_TRUE(p.waitUntilReady(60.0));
    settle(p);
}
} // namespace halvek::test
