#pragma once

#include "fx/linked/DcBlocker.h"
#include "fx/linked/LinkedComp.h"

namespace halvek::fx
{
// "Photo Comp": partial feedback detection, continuous compression, slope,
// attack and release, and an output shaper that "Gain" drives. Threads as the
// linked framework.
class PhotoComp final : public LinkedComp<6>
{
public:
    PhotoComp() : LinkedComp<6>("photo_comp") {}

    void configure(Settings& settings) const override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

private:
    DcBlocker dcBlocker;
};
} // namespace halvek::fx
