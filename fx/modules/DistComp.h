#pragma once

#include "fx/linked/DcBlocker.h"
#include "fx/linked/LinkedComp.h"

namespace halvek::fx
{
// "Dist Comp": a fixed threshold driven by the input gain, continuous attack
// and release, ratios up to a "Nuke" peak limiter, switchable detector
// high-pass and band emphasis, and an optional distortion after the gain
// chain. Threads as the linked framework.
class DistComp final : public LinkedComp<9>
{
public:
    DistComp() : LinkedComp<9>("dist_comp") {}

    void configure(Settings& settings) const override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void process(float* left, float* right, int numSamples) override;

    // The "Nuke" ratio: a peak-detecting hard-knee limiter.
    static constexpr int nukeRatio = 7;

private:
    // Cleared by prepare only: a reset keeps the blocker's history.
    DcBlocker dcBlocker;
};
} // namespace halvek::fx
