#pragma once

namespace halvek::fx
{
// A noise gate on a side-chain magnitude: hysteresis between opening and
// closing levels, a hold, and a release that starts fast right after the
// level drops and slows as a slow envelope meets a fast one. Closed, it
// settles on a floor (its range) that moves with a 10 ms smoothing. Single
// precision. The owning module writes the settings and calls configure; all
// on the audio thread after prepare.
class NoiseGate
{
public:
    // Levels in dB, times in ms. The constructed settings derive a silent floor.
    float thresholdDb = -40.0f;
    float hysteresisDb = 7.0f;
    float attackMs = 0.0f;
    float holdMs = 0.0f;
    float fastFallMs = 30.0f;
    float slowFallMs = 300.0f;
    float releaseMs = 10.0f;
    float releaseSlowMs = 1000.0f;
    float spreadLowDb = 5.0f;
    float spreadHighDb = 16.0f;
    float rangeDb = -200.0f; // -200 or below: the floor is silence

    void prepare(double sampleRate);
    // Derives the coefficients from the settings; keeps the running state.
    void configure();
    void reset();
    // Gate gains (0 .. 1) for n side-chain magnitudes.
    void run(const float* magnitude, float* gain, int n);

    // Makes the smoothed floor take the configured floor at once.
    void jumpToFloor() { floorSmoothed = floor; }

    bool isOpen() const { return open; }
    float currentGain() const { return gain; }
    float floorLevel() const { return floor; }

private:
    double sampleRate = 48000.0;

    float closeLevel = 0.0f, openLevel = 0.0f;
    bool attackInstant = true;
    float attackCoef = 1.0f;
    int holdSamples = 0;
    float releaseCoef = 0.0f, releaseSlowCoef = 0.0f;
    float spreadLow = 1.0f, spreadHigh = 1.001f;
    float floor = 0.0f;
    float floorCoef = 0.0f;
    float fastFallCoef = 0.0f, slowFallCoef = 0.0f;
    int envHoldSamples = 0;

    float fastEnv = 0.0f, slowEnv = 0.0f;
    int fastEnvHold = 0, slowEnvHold = 0;
    bool open = false;
    int holdCount = 0;
    float gain = 0.0f;
    float floorSmoothed = 0.0f;
    bool settled = false;
};
} // namespace halvek::fx
