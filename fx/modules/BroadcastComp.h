#pragma once

#include "fx/linked/LinkedComp.h"
#include "fx/modules/NoiseGate.h"

#include <vector>

namespace halvek::fx
{
// "Broadcast Comp": a peak-sensing compressor with stepped ratios and decay
// times, a noise gate judged on the input and applied after the compressor,
// and a fixed output colour. Threads as the linked framework; the two gate
// parameters are read live at each block start.
class BroadcastComp final : public LinkedComp<7>
{
public:
    BroadcastComp() : LinkedComp<7>("broadcast_comp") {}

    void configure(Settings& settings) const override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    // The gate's threshold in dB for a "Gate Threshold" setting that switches it on.
    static float gateThresholdDb(float setting);
    // Settings at or below this switch the gate off.
    static constexpr float gateOff = 0.05f;

private:
    NoiseGate gate;
    std::vector<float> sidechainMagnitude;
    std::vector<float> gateGain;
    float gateThresholdSeen = -1.0f;
    float gateAttenuationSeen = 0.0f;
};
} // namespace halvek::fx
