#pragma once

#include "fx/linked/LinkedComp.h"

namespace halvek::fx
{
// "Thrust Comp": stepped attack, ratio, release and knee, a three-step
// side-chain tilt, feed-forward ("New") or feedback ("Old") detection and a
// fixed output colour. Threads as the linked framework.
class ThrustComp final : public LinkedComp<9>
{
public:
    ThrustComp() : LinkedComp<9>("thrust_comp") {}

    void configure(Settings& settings) const override;
    void process(float* left, float* right, int numSamples) override;
};
} // namespace halvek::fx
