#pragma once

#include "fx/ParameterValues.h"
#include "fx/linked/DcBlocker.h"
#include "fx/linked/LinkedComp.h"

#include <atomic>

namespace halvek::fx
{
// "Diode 609": a compressor followed by a peak limiter, each a linked stage,
// then an output drive whose harmonics grow with the total reduction. The
// limiter is out while "Limit Threshold" sits at its top. Parameters from the
// message thread; the stages read the owner's live values when they configure.
class DiodeComp final : public Module
{
public:
    // One of the two linked stages. Its single parameter only signals that the
    // owner's parameters changed; configure reads the owner's, by role.
    class Stage final : public LinkedComp<1>
    {
    public:
        enum Role
        {
            compressor = 0,
            limiter = 1,
        };

        Stage(const DiodeComp& owner, Role role);

        void configure(Settings& settings) const override;
        // Tells the stage to configure again at its next block. Message thread.
        void touch();

    private:
        const DiodeComp& owner;
        const Role role;
        std::atomic<int> changeCount{0};
    };

    DiodeComp();

    // Audio thread: the audio passes and both stages' readings drop to 0.
    void processBypassed(float* left, float* right, int numSamples) override;
    void setParameter(int index, float value) override;
    // Meter 0: the sum of both stages' readings (each 0 or negative).
    float meterValue(int meter) const override;
    float curvePoint(float inputDb) const override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    // "Limit Threshold" at its top (within 0.1 %) reads as off.
    static bool limiterIsOn(float limitThreshold);

private:
    ParameterValues<7> parameters{"diode_609"};
    Stage compStage{*this, Stage::compressor};
    Stage limitStage{*this, Stage::limiter};
    bool limiterOn = false;
    float drive = 1.0f; // linear gain into the output shaper
    DcBlocker dcBlocker;
};
} // namespace halvek::fx
