#pragma once

#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/dsp/FetStage.h"

namespace halvek::fx
{
// The FET output stage alone, with one drive control. No latency.
// Parameters from any thread; everything else on the audio thread after prepare.
class FetOutput final : public Module
{
public:
    void setParameter(int index, float value) override { params.set(index, value); }
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override { stage.reset(); }
    void process(float* left, float* right, int numSamples) override;

    virtual const FetStage::Profile& profile() const;

private:
    FetStage stage;
    ParameterValues<1> params{"fet_output"};
};
} // namespace halvek::fx
