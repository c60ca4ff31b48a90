#pragma once

#include <limits>

namespace halvek::fx
{
// The part of a linked compressor's settings that drives its core: side-chain
// filters and detector, gain computer and ballistics. Times in seconds, levels
// in dB; a module copies a fresh one in whenever its parameters change.
struct CompressorHeader
{
    double feedback = 0.0;             // share of the previous gained sample in the detector input
    double sidechainHighPass = 20.0;   // Hz, one-pole high-pass of the side chain
    double sidechainShelfFreq = 200.0; // Hz, corner of the side chain's low shelf
    double sidechainShelfDb = 0.0;     // dB below the shelf corner
    double detectorPower = 2.0;        // 1 magnitude, 2 power (RMS), else the exponent
    double detectorTime = 0.002;       // s, level smoother, same up and down
    double threshold = -20.0;          // dB
    double slope = 0.75;               // 1 - 1/ratio
    double knee = 6.0;                 // dB, full width of the quadratic knee
    double curve = 0.0;                // 1/dB: the gain bends as g + curve * g^2 / 24
    double attack = 0.001;             // s
    double releaseFast = 0.1;          // s
    double releaseSlow = 0.5;          // s
    double fastShare = 1.0;            // part of the reduction carried by the fast release
    double attackByDepth = 0.0;        // 1/dB: attack x exp(0.1 x this x current reduction)
    double releaseByDepth = 0.0;       // 1/dB: releases x exp(0.1 x this x current reduction)
};

// Side-chain level: high-pass, low shelf, rectifier and a one-pole smoother.
class LevelDetector
{
public:
    void setSettings(const CompressorHeader& header);
    void setSampleRate(double sampleRate);
    void clear();
    // One side-chain sample to its level in dB.
    double step(double d);

private:
    void updateCoefficients();

    double highPass = 20.0, shelfFreq = 200.0, shelfDb = 0.0, power = 2.0, time = 0.002;
    double period = 0.0;
    double highPassCoeff = 0.0, shelfCoeff = 0.0, shelfGain = 1.0, levelCoeff = 0.0;
    double highPassState = 0.0, shelfState = 0.0, level = 0.0;
};

// Static gain law: level in dB to gain in dB, 0 or negative.
struct GainComputer
{
    double threshold = -20.0, slope = 0.75, knee = 6.0, curve = 0.0;

    double gain(double levelDb) const;
};

// Ballistics of the reduction: a fast and a slow part that share the target
// and release at their own rates; exponentials only when a depth key changes.
class GainSmoother
{
public:
    void setSettings(const CompressorHeader& header);
    void setSampleRate(double sampleRate);
    void clear();
    // Target reduction in dB (0 or positive) to the smoothed reduction.
    double step(double target);
    // Forgets the cached coefficients, so the next step computes them.
    void invalidate();

private:
    static constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

    double attack = 0.001, releaseFast = 0.1, releaseSlow = 0.5, fastShare = 1.0;
    double attackByDepth = 0.0, releaseByDepth = 0.0;
    double period = 0.0;
    double fast = 0.0, slow = 0.0, total = 0.0;
    double attackKey = notANumber, releaseKey = notANumber;
    double attackCoeff = 0.0, releaseFastCoeff = 0.0, releaseSlowCoeff = 0.0;
};

// Turns a mono detector signal into a per-sample gain reduction in dB. Audio
// thread only; prepared before run.
class CompressorCore
{
public:
    // Sets the rate, applies the header and clears every state.
    void prepare(double sampleRate);
    void reset();
    // Derives the pieces' settings from header; only once prepared.
    void applySettings();
    // Fills gainDb with the smoothed reduction (0 or positive) for n detector samples.
    void run(const double* detectorSignal, double* gainDb, int n);

    bool isPrepared() const { return sampleRate > 0.0; }

    CompressorHeader header;

private:
    LevelDetector detector;
    GainSmoother smoother;
    GainComputer gainComputer;
    double sampleRate = 0.0;
    double feedbackSample = 0.0;
};
} // namespace halvek::fx
