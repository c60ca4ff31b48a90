#pragma once

#include "fx/BypassDelay.h"
#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/dsp/Oversampler.h"
#include "fx/modules/MagnetoCircuit.h"
#include "fx/modules/MagnetoSolver.h"

#include <array>
#include <atomic>

namespace halvek::fx
{
// A stereo clipper and equaliser simulated as a passive circuit: a source
// resistance, an optional low cut and a transformer whose further windings
// each load the primary with a resonant band branch or a broadband network,
// every branch ending in a diode pair. A clean copy of the signal path without
// the branches gives the "Delta" output and the "Auto Match" gain.
//
// setParameter and meterValue on the message thread; everything else on the
// audio thread once prepared.
class Magneto final : public Module
{
public:
    using CircuitValues = magneto::CircuitValues;
    using Netlist = magneto::Netlist;
    using StateSpace = magneto::StateSpace;
    using MainModel = magneto::MainModel;
    using ReferenceModel = magneto::ReferenceModel;

    static constexpr int parameterCount = 22;
    static constexpr int latency = 25; // samples at the host rate, at every quality

    enum Parameter
    {
        drive,
        character,
        lowCut,
        source,
        lowMode,
        lowFreq,
        lowAmount,
        lowQ,
        midMode,
        midFreq,
        midAmount,
        midQ,
        highMode,
        highFreq,
        highAmount,
        highQ,
        overallMode,
        overallAmount,
        output,
        autoMatch,
        delta,
        quality
    };

    enum Meter
    {
        removedMeter,
        lowActivityMeter,
        midActivityMeter,
        highActivityMeter,
        overallActivityMeter
    };

    // One snapshot of the parameters as the engine uses them.
    struct Settings
    {
        struct Band
        {
            int mode = magneto::bandClip;
            float freq = 1000.0f; // Hz
            float amount = 0.0f;  // dB
            float q = 1.5f;
        };

        float drive = 0.0f; // dB
        int character = 2;
        int lowCut = 0;
        float source = 600.0f; // ohm
        std::array<Band, 3> bands{{{magneto::bandClip, 150.0f, 0.0f, 1.5f},
                                   {magneto::bandClip, 1000.0f, 0.0f, 1.5f},
                                   {magneto::bandClip, 6000.0f, 0.0f, 1.5f}}};
        int overallMode = magneto::overallOff;
        float overallAmount = 0.0f; // dB
        float output = 0.0f;        // dB
        bool autoMatch = true;
        bool delta = false;
        int quality = 1; // 0 Eco (2x), 1 Normal (4x), 2 Mastering (8x)

        CircuitValues circuitValues() const;
        // Whether every value the circuit is built from is the same.
        bool sameCircuit(const Settings& other) const;
    };

    // The signal side: settings smoothing, oversampling, the circuit models and
    // the meters. Audio thread only, except that the meter readings are atomics
    // for the message thread.
    class Engine
    {
    public:
        Engine();

        void prepare(double rate, const Settings& snapshot);
        void reset(double rate);
        void applySettings(const Settings& snapshot, const ProcessContext& context);
        void process(float* left, float* right, int numSamples);
        void setQuality(int newQuality);
        void advanceSettings(int numSamples);
        void rebuild(bool force);

        float removed() const { return removedDb.load(std::memory_order_relaxed); }
        float activity(int branch) const
        {
            return activityDb[static_cast<std::size_t>(branch)].load(std::memory_order_relaxed);
        }

        const Settings& appliedSettings() const { return applied; }
        int quality() const { return currentQuality; }
        int factor() const { return oversamplers[0].factor; }
        double autoMatch() const { return autoMatchGain; }
        double rate() const { return oversampledRate; }
        // How many circuit rebuilds have run, for tests of when the circuit changes.
        int rebuildCount() const { return rebuilds; }
        int referenceRebuildCount() const { return referenceRebuilds; }

        // The oversampling chain alone, without the circuit, for one channel.
        double passThroughOversampling(int channel, double x);

    private:
        void upsample(Oversampler8& os, double x, double* out);
        double downsample(Oversampler8& os, double* samples);

        double baseRate = 48000.0;
        double oversampledRate = 192000.0;
        double smoothing = 0.01; // per-sample coefficient of the 30 ms settings glide
        int channels = 2;

        Settings target;   // newest snapshot
        Settings applied;  // what the circuit was last built from and the gains use
        Settings previous; // start of a fade
        int rampPosition = 0;
        int rampLength = 0; // samples; 0 = no fade running
        bool appliedValid = false;
        int currentQuality = 1;

        std::array<Oversampler8, 2> oversamplers;
        std::array<MainModel, 2> mainModels;
        std::array<ReferenceModel, 2> referenceModels;
        StateSpace mainDescription;
        StateSpace referenceDescription;
        Netlist netlist;
        magneto::DiscretiseScratch scratch;

        std::array<float, 4> activityWeight{}; // winding gain times diode normaliser, per branch
        double autoMatchGain = 1.0;
        double lastSource = -1.0;
        int lastLowCut = -1;
        // Whether the models hold the circuit of `applied` at the current rate.
        bool mainCurrent = false;
        bool referenceCurrent = false;
        int rebuilds = 0;
        int referenceRebuilds = 0;

        std::array<std::atomic<float>, 4> activityDb{}; // low, mid, high, overall
        std::atomic<float> removedDb{-120.0f};
    };

    Magneto();

    int latencySamples() const override { return latency; }
    void processBypassed(float* left, float* right, int numSamples) override;
    void setParameter(int index, float value) override;
    float meterValue(int meter) const override;
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    // The parameters as they stand, choices rounded and clamped.
    Settings settings() const;
    const Engine& getEngine() const { return engine; }
    Engine& getEngine() { return engine; }

private:
    Engine engine;
    double sampleRate = 48000.0;
    ParameterValues<parameterCount> params{"magneto"};
    BypassDelay bypassDelay;
};
} // namespace halvek::fx
