#pragma once

#include "fx/dsp/Nonlinear.h"
#include "fx/dsp/ParamRamp.h"

#include <array>

namespace halvek::fx
{
// The output stage of an FET amplifier with its transformer: shelf and
// high-pass, slope-proportional distortion, an eight-tanh saturation curve in
// a feedback loop whose corner falls as the loop's recent peak grows. The
// input is scaled by a ramped drive and the output divided by it again, so the
// drive sets colour, not loudness. Audio thread after prepare.
class FetStage
{
public:
    using Profile = std::array<double, 20>;

    struct ChannelState
    {
        double previousInput = 0.0, previousShelf = 0.0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        double previousSquare = 0.0, previousCube = 0.0;
        double z = 0.0, previousLoop = 0.0, previousOutput = 0.0, peak = 0.0;
    };

    FetStage();

    // Designs everything for rate and profile q, jumps the drive ramp to its target, resets.
    void prepare(double rate, const Profile& q);
    void reset();
    // right may be null (left only).
    void process(float* left, float* right, int n);
    void processChannel(ChannelState& s, float* x, int n, double start, double increment);

    // Filters and loop corner; the line amplifier retunes them as its drive moves.
    ShelfAndHighPass filters;
    LinearRamp drive{1.0};

private:
    Profile profile{};
    std::array<double, 2049> curve{};
    ChannelState channels[2];
    double period = 1.0 / 48000.0;
    double peakDecay = 0.0;
    double quadratic = 0.0, cubic = 0.0;
    double currentWeight = 1.0, previousWeight = 0.0;
};
} // namespace halvek::fx
