#pragma once

#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/dsp/Nonlinear.h"

#include <array>

namespace halvek::fx
{
// A static power-tanh soft clipper with a drive law that stays near unity for
// small settings and a level compensation set by "Comp". No state, no latency.
// Parameters from any thread; everything else on the audio thread after prepare.
class Saturation final : public Module
{
public:
    // Drive scale k, drive-law exponent p, curve normaliser n, table power q.
    using Profile = std::array<float, 4>;

    Saturation() = default;

    void setParameter(int index, float value) override { params.set(index, value); }
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override {}
    void process(float* left, float* right, int numSamples) override;

    virtual const Profile& profile() const;

private:
    void updateParameters();

    ParameterValues<2> params{"saturation"};
    Profile activeProfile{};
    PowerTanhTable<16384> table;
    float inputScale = 1.0f;
    float outputGain = 1.0f;
};
} // namespace halvek::fx
