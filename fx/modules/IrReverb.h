#pragma once

#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/dsp/Biquad.h"
#include "fx/dsp/ParamRamp.h"
#include "fx/reverb/ConvolutionEngine.h"
#include "platform/Handoff.h"

#include <memory>
#include <mutex>
#include <vector>

namespace halvek::fx
{
// One prepared impulse response: an engine per input channel. With a
// four-channel response each engine feeds both outputs (true stereo).
struct StereoConvolution
{
    ConvolutionEngine engineA; // fed by the left input
    ConvolutionEngine engineB; // fed by the right input
    bool trueStereo = false;
    bool ready = false; // false for an empty response: the wet path is silent

    // Builds from an asset's channels (message thread): at most four channels
    // are used, three are taken as two, and the loudest channel is scaled to
    // an energy of 1/16 before the silent tail is cut.
    static std::unique_ptr<StereoConvolution> build(const AudioAsset* asset);
};

// The convolution reverb ("ir_reverb"): a user-chosen impulse response with
// pre-delay, low and high cut on the wet signal, mix and output level. A new
// response crossfades in over 50 ms. No latency.
//
// Thread contract: setParameter from any thread; setAsset and
// serviceBackground on the message thread; prepare on the message thread, or
// on another thread while the module is not published yet; process and reset
// on the audio thread, which never allocates or frees.
class IrReverb final : public Module
{
public:
    enum Param
    {
        mix,
        predelay,
        lowcut,
        highcut,
        output,
        paramCount
    };

    IrReverb();
    ~IrReverb() override;

    void setParameter(int index, float value) override;
    void setAsset(int slot, std::shared_ptr<const AudioAsset> asset) override;
    void serviceBackground() override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    // Inspection for tests (audio-side state; read it only while nothing processes).
    bool lowCutEnabled() const noexcept { return lowCut.active != 0; }
    bool highCutEnabled() const noexcept { return highCut.active != 0; }
    bool isCrossfading() const noexcept { return incoming != nullptr; }
    std::uint32_t retiredWaiting() const noexcept { return handoff.retiredWaiting(); }

private:
    void applyParameters(const ProcessContext& change) noexcept;
    void setGain(float value, const ProcessContext& change) noexcept;
    void processChunk(float* left, float* right, int n) noexcept;
    void runConvolution(StereoConvolution* engines, float* outLeft, float* outRight, int n) noexcept;
    static void renderLinear(ParamRamp& ramp, float* out, int n) noexcept;
    void renderGain(float* out, int n) noexcept;

    ParameterValues<paramCount> params;
    bool applyOnNextBlock = true;
    double rate = 48000.0;
    int maxBlock = 0;
    int predelayWrite = 0;
    int predelaySamples = 0;
    int crossfadeLength = 1;
    int crossfadePosition = 0;

    std::vector<float> dryLeft, dryRight, delayedLeft, delayedRight, wetLeft, wetRight, incomingLeft, incomingRight,
        scratchLeft, scratchRight, mixValues, gainValues;
    std::vector<float> predelayLeft, predelayRight;

    ParamRamp mixRamp{1.0f};
    ParamRamp gainRamp{1.0f}; // glides exponentially under own smoothing
    Biquad lowCut, highCut;

    platform::Handoff<StereoConvolution> handoff;
    std::unique_ptr<StereoConvolution> current;  // audio thread
    std::unique_ptr<StereoConvolution> incoming; // audio thread
    // Serialises prepare, setAsset and serviceBackground, which free and build
    // engines; never taken on the audio thread.
    std::mutex housekeeping;
};
} // namespace halvek::fx
