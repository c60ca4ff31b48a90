#pragma once

#include "fx/linked/DcBlocker.h"
#include "fx/linked/LinkedComp.h"

#include <array>
#include <string_view>

namespace halvek::fx
{
// An optical-style linked compressor: a fixed timing record and a polynomial
// colour with an 8 Hz DC blocker after the gain chain (after the mix too, so
// a dry mix is still coloured). Abstract: the model supplies configure.
// Threads as the linked framework.
template <int N> class OptoComp : public LinkedComp<N>
{
public:
    // Attack (s), fast release (s), slow release (s), "Comp" ratio, "Limit" ratio.
    using Timing = std::array<double, 5>;

    void prepare(double rate, int maxBlockSize) override
    {
        LinkedComp<N>::prepare(rate, maxBlockSize);
        dcBlocker.prepare(rate);
    }

    void reset() override
    {
        LinkedComp<N>::reset();
        dcBlocker.clear();
    }

    void process(float* left, float* right, int numSamples) override
    {
        this->applyParameters();
        this->processBlock(left, right, numSamples);
        for (int c = 0; c < 2; ++c)
        {
            float* channel = c == 0 ? left : right;
            for (int i = 0; i < numSamples; ++i)
            {
                const float x = channel[i];
                channel[i] = dcBlocker.step(c, x + evenWeight * x * x - oddWeight * x * x * x);
            }
        }
    }

protected:
    OptoComp(std::string_view moduleId, const Timing& timingRecord, float even, float odd)
        : LinkedComp<N>(moduleId), timing(timingRecord), evenWeight(even), oddWeight(odd)
    {
    }

    const Timing timing;
    const float evenWeight; // weight of x^2 in the colour
    const float oddWeight;  // weight of -x^3 in the colour

private:
    DcBlocker dcBlocker;
};

// "Solid Opto": an optical-style compressor with a feedback detector, a
// release that slows as the reduction deepens, and an odd-order colour.
class SolidOpto final : public OptoComp<4>
{
public:
    SolidOpto();

    void configure(Settings& settings) const override;
};
} // namespace halvek::fx
