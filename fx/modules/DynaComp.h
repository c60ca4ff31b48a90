#pragma once

#include "fx/linked/LinkedComp.h"
#include "fx/modules/NoiseGate.h"

#include <array>
#include <atomic>
#include <vector>

namespace halvek::fx
{
// "Dyna 430": "Comp" and "Limit" run the linked framework; "Expand" runs a
// downward expander and "Gate" a noise gate, both in place of the framework's
// gain chain and with the output gain on dry and wet alike. Threads as the
// linked framework; the mode change takes effect at the next block.
class DynaComp final : public LinkedComp<7>
{
public:
    enum Mode
    {
        comp = 0,
        limit = 1,
        expand = 2,
        gateMode = 3,
    };

    DynaComp() : LinkedComp<7>("dyna_430") {}

    void configure(Settings& settings) const override;
    float meterValue(int meter) const override;
    float curvePoint(float inputDb) const override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    // The deepest reading of the expander and gate modes, in dB.
    static constexpr float readingFloorDb = -120.0f;

private:
    static int modeOf(float value) { return choiceIndex(value, gateMode); }
    void configureGate(int mode);
    void expandOrGate(int mode, float* left, float* right, int numSamples);

    NoiseGate gate;
    std::vector<float> sidechainMagnitude;
    std::vector<float> gateGain;
    std::atomic<int> appliedMode{comp};     // the meter reads it on the message thread
    std::atomic<float> dynaReadingDb{0.0f}; // dB, 0 or negative
    double sampleRateSeen = 48000.0;
    float expanderEnvelope = 0.0f;
    bool gateConfigured = false;
    std::array<float, 5> gateInputs{}; // mode, threshold, ratio, release, range last configured
};
} // namespace halvek::fx
