#pragma once

#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/modules/TankNetwork.h"
#include "fx/reverb/ConvolutionEngine.h"
#include "platform/Handoff.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace halvek::fx
{
// The short character's responses: nine versions of the stored room response,
// from the shortest (its envelope compressed in time) to the stored one
// itself, each as a left and a right engine. Built off the audio thread.
struct ShortVariants
{
    static constexpr int count = 9;
    struct Variant
    {
        ConvolutionEngine left, right;
    };
    std::array<Variant, count> variants;
};

// Windowed-sinc conversion of a whole signal from rate `from` to rate `to`.
std::vector<float> resampleSinc(const float* source, int count, double from, double to);

// The stored room response at an engine rate.
struct ShortResponse
{
    double sampleRate = 0.0;
    std::vector<float> left, right;
};
ShortResponse resampleShortResponse(double sampleRate);

// Builds the nine variants, the shortest compressed to scaleMin of the
// stored length.
std::unique_ptr<ShortVariants> buildShortVariants(const ShortResponse& response, float scaleMin);
std::unique_ptr<ShortVariants> buildShortVariants(double sampleRate, float scaleMin);

// The algorithmic reverb ("reverb"): a short character that convolves with a
// stored room response which the size shortens, and a long character that
// runs the tank network. No latency.
//
// Thread contract: setParameter from any thread; serviceBackground on the
// message thread; prepare on the message thread, or on another thread while
// the module is not published yet; process and reset on the audio thread.
class FdnReverb final : public Module
{
public:
    enum Param
    {
        mode,
        size,
        mix,
        shortGain,
        shortDelay,
        shortScaleMin,
        longGain,
        longGainSpan,
        longPredelay,
        longSize,
        longDecayLowMin,
        longDecayLowSpan,
        longDecayHighMin,
        longDecayHighSpan,
        longCrossover,
        longBandwidth,
        longLowShelfHz,
        longLowShelfDb,
        longDamp,
        longInDiff1,
        longInDiff2,
        longDecayDiff1,
        longDecayDiff2,
        longModRate,
        longModDepth,
        longEarlyLevel,
        longEarlyMs,
        longWidth,
        paramCount
    };

    FdnReverb();
    ~FdnReverb() override;

    void setParameter(int index, float value) override;
    void serviceBackground() override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    // Inspection for tests (audio-side state; read it only while nothing processes).
    const ShortVariants* activeVariants() const noexcept { return active.get(); }
    bool hasPendingVariants() const noexcept { return handoff.hasPending(); }
    std::array<int, 2> activeVariantIndexes() const noexcept { return activeIndexes; }

private:
    void applyParameters() noexcept;
    void processChunk(float* left, float* right, int n) noexcept;
    void runShort(float* left, float* right, int n) noexcept;

    ParameterValues<paramCount> params;
    TankNetwork tank;
    TankNetwork::Settings settings;
    double rate = 0.0;
    int maxBlock = 0;
    bool applyOnNextBlock = true;

    bool longOn = false;
    float sizeValue = 0.5f;
    float mixValue = 1.0f;
    float longGainValue = 1.0f;
    float shortGainValue = 1.0f;
    int shortPredelay = 0;

    ShortResponse response; // at the prepared rate, kept for rebuilding tables
    std::unique_ptr<ShortVariants> active;
    platform::Handoff<ShortVariants> handoff;
    float builtForScaleMin = -1.0f; // message side
    std::array<int, 2> activeIndexes{-1, -1};
    // Serialises prepare and serviceBackground, which both free and build
    // tables; never taken on the audio thread.
    std::mutex housekeeping;

    std::vector<float> dryLeft, dryRight, delayedLeft, delayedRight, aLeft, aRight, bLeft, bRight;
    std::vector<float> predelayLeft, predelayRight;
    int predelayWrite = 0;
};
} // namespace halvek::fx
