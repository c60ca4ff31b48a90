#pragma once

#include "fx/BypassDelay.h"
#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/dsp/FetStage.h"
#include "fx/dsp/Oversampler.h"
#include "fx/dsp/ParamRamp.h"

#include <array>

namespace halvek::fx
{
// The line stage of four console and preamp models: a self-biasing soft
// clipper at four times the rate, an FET transformer stage with the model's
// profile and up to three fixed filters. Drive and trims change colour, not
// level. 23 samples of latency.
// Parameters from any thread; everything else on the audio thread after prepare.
class LineAmp final : public Module
{
public:
    using Model = std::array<double, 67>;
    static constexpr int latency = 23;

    int latencySamples() const override { return latency; }
    void processBypassed(float* left, float* right, int numSamples) override;
    void setParameter(int index, float value) override { params.set(index, value); }
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    virtual const Model& model(int index) const;
    virtual int modelCount() const;

    // A drive-dependent value from a table of n points spread over drive 0 .. 10.
    static double driveTable(const double* values, int n, double drive);

    int loadedModel() const { return loaded; }
    double biasMemory(int channel) const { return bias[channel]; }

private:
    struct FirstOrder
    {
        double b0 = 1.0, b1 = 0.0, a1 = 0.0;
        double x1[2] = {}, y1[2] = {};
        double step(int channel, double x)
        {
            const double y = b0 * x + b1 * x1[channel] - a1 * y1[channel];
            x1[channel] = x;
            y1[channel] = y;
            return y;
        }
        void clear() { x1[0] = x1[1] = y1[0] = y1[1] = 0.0; }
    };

    void updateParameters(const ProcessContext& ctx);
    void amplify(int channel, float* x, int n, const LinearRamp::Segment& seg, int count);
    void clearState();

    PolyphaseOversampler oversamplers[2];
    double bias[2] = {};
    double clipPositive = 1.0, clipNegative = 1.0, knee = 0.0001, kneeScale = 2500.0;
    double inversePositive = 1.0, inverseNegative = 1.0;
    double negativeRate = 0.0, positiveRate = 0.0, biasDecay = 0.0;
    LinearRamp ampDrive{1.0};
    FetStage transformer;
    FirstOrder highShelf;
    bool peakingActive = false;
    double peakB0 = 1.0, peakB1 = 0.0, peakB2 = 0.0, peakA2 = 0.0;
    double peakX1[2] = {}, peakX2[2] = {}, peakY1[2] = {}, peakY2[2] = {};
    FirstOrder lowShelf;
    bool lowShelfActive = false;
    double sampleRate = 48000.0;
    double outputGain = 1.0;
    int loaded = -1;
    ParameterValues<5> params{"line_amp"};
    BypassDelay bypassLine;
};
} // namespace halvek::fx
