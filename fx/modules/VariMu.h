#pragma once

#include "fx/linked/DcBlocker.h"
#include "fx/linked/LinkedComp.h"

namespace halvek::fx
{
// "Vari-Mu 670": a variable-mu style compressor with a six-position time
// constant switch, a gain law that steepens with depth and an output shaper
// whose drive does not follow the output level. Threads as the linked framework.
class VariMu final : public LinkedComp<5>
{
public:
    VariMu() : LinkedComp<5>("vari_mu") {}

    void configure(Settings& settings) const override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    // The shaper's input limit, in units of the output gain.
    static constexpr float shaperLimit = 1.6f;

private:
    DcBlocker dcBlocker;
};
} // namespace halvek::fx
