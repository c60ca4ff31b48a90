/*
 * Runs stereo blocks through a single FetStage with a fixed profile: its one parameter, in
 * decibels, becomes the stage's linear drive, which process sets anew only when a parameter change
 * is waiting.
 */
#include "fx/modules/FetOutput.h"

#include "fx/ModuleFactories.h"

#include <cmath>

namespace halvek::fx
{
namespace
{
constexpr FetStage::Profile fetOutputProfile = {
    -0.19081,    170.95,       5.3827,     2.1477,     6.334,       92000.0,   -0.011095,
    -0.00008569, -0.000072964, 0.003467,   -0.0053275, -0.00020789, -0.015638, -0.010283,
    -0.01238,    -0.0028192,   -0.0039474, 0.86103,    0.084294,    0.2,
};
} // namespace

const FetStage::Profile& FetOutput::profile() const
{
    return fetOutputProfile;
}

void FetOutput::prepare(double sampleRate, int /*maxBlockSize*/)
{
    // 20 dB becomes a drive factor of 10, 0 dB a factor of 1.
    stage.drive.set(std::pow(10.0, params[0] / 20.0), ProcessContext{});
    stage.prepare(sampleRate, profile());
}

void FetOutput::process(float* left, float* right, int numSamples)
{
    if (params.takeChanges(context))
        stage.drive.set(std::pow(10.0, params[0] / 20.0), context);
    stage.process(left, right, numSamples);
}

std::unique_ptr<Module> makeFetOutput()
{
    return std::make_unique<FetOutput>();
}
} // namespace halvek::fx
