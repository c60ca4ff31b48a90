#pragma once

#include "fx/circuit/CircuitModule.h"

namespace halvek::fx
{
// The master-bus compressor: a feedback-detected circuit whose stepped ratio,
// attack and release are calibrated against a hardware bus compressor, with a
// program-dependent "Auto" release and two voicings.
class BusComp final : public CircuitModule<8>
{
public:
    BusComp();

    void circuitValues(CircuitValues& values) const override;

    // Circuit ratio and knee of a nominal ratio, from the anchors at 2, 4 and 10.
    static double circuitRatio(double nominal);
    static double kneeFor(double nominal);
};
} // namespace halvek::fx
