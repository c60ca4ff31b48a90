#pragma once

#include <array>
#include <vector>

namespace halvek::fx
{
// A delay line whose length is a power of two, so indexes wrap with a mask.
// A write advances the write index, then stores; read(d) after the write of
// the current sample returns the sample written d samples earlier.
struct DelayLine
{
    std::vector<float> buffer;
    int mask = 0;
    int writeIndex = 0;
    int current = 0; // delay in samples being read
    int target = 0;  // delay a glide moves towards

    void allocate(int length); // length is a power of two
    void clear();
    void write(float x) noexcept
    {
        writeIndex = (writeIndex + 1) & mask;
        buffer[static_cast<std::size_t>(writeIndex)] = x;
    }
    float read(int delay) const noexcept { return buffer[static_cast<std::size_t>((writeIndex - delay) & mask)]; }
    // The same sample as read(delay) after this sample's write, read before it.
    float readBeforeWrite(int delay) const noexcept
    {
        return buffer[static_cast<std::size_t>((writeIndex - delay + 1) & mask)];
    }
};

// The long character of the reverb: a plate-style network of two cross-fed
// tank loops behind four input diffusers, with a low shelf on the input, a
// two-band decay, early reflections, width and two modulation oscillators.
// Changes of size, pre-delay or early spread glide over 50 ms by crossfading
// between old and new read positions.
//
// Audio thread only, after prepare(); the caller flushes denormals while it runs.
class TankNetwork
{
public:
    struct Settings
    {
        float predelay = 0.0f;            // ms
        float size = 1.0f;                // length factor
        float lowDecay = 1.0f;            // s, below the crossover
        float highDecay = 1.0f;           // s, above the crossover
        float crossover = 3000.0f;        // Hz
        float bandwidth = 20000.0f;       // Hz
        float lowShelfFrequency = 200.0f; // Hz
        float lowShelfGain = 0.0f;        // dB
        float damping = 10000.0f;         // Hz
        float inputDiffusion1 = 0.75f;
        float inputDiffusion2 = 0.625f;
        float decayDiffusion1 = 0.7f;
        float decayDiffusion2 = 0.5f;
        float modRate = 1.0f;      // Hz
        float modDepth = 0.5f;     // ms
        float earlyLevel = 0.0f;   // linear
        float earlySpread = 32.0f; // ms
        float width = 1.0f;
    };

    void prepare(double sampleRate);
    void reset() noexcept;
    // Called before every chunk; recomputes what changed.
    void configure(const Settings& settings) noexcept;
    // Processes samples from ... to - 1 in place; returns to.
    int run(float* left, float* right, int from, int to) noexcept;
    // The same while a glide runs; returns the index after the last sample
    // processed: to, or earlier when the glide ended.
    int runGliding(float* left, float* right, int from, int to) noexcept;
    // Makes the next configure() set every delay at once.
    void jump() noexcept;

    bool isGliding() const noexcept { return gliding; }

    // Inspection for tests.
    enum class Line
    {
        modulatedAllpass,
        delay1,
        allpass2,
        delay2
    };
    const DelayLine& line(int loop, Line which) const noexcept;
    const DelayLine& inputDiffuser(int index) const noexcept { return diffusers[static_cast<std::size_t>(index)]; }
    const DelayLine& predelayLine() const noexcept { return predelay; }
    int earlyTapTarget(int output, int index) const noexcept;
    int outputTapTarget(int output, int index) const noexcept;

private:
    struct Loop
    {
        DelayLine modulatedAllpass, delay1, allpass2, delay2;
        float damping = 0.0f;   // damping filter state
        float crossover = 0.0f; // crossover filter state
        float lowGain = 0.0f;
        float highGain = 0.0f;
    };
    struct Tap
    {
        int current = 1;
        int target = 1;
    };

    template <bool Glide> int render(float* left, float* right, int from, int to) noexcept;
    DelayLine& tapLine(int code) noexcept;

    float rate = 48000.0f;
    DelayLine predelay;
    std::array<DelayLine, 4> diffusers;
    std::array<Loop, 2> loops;
    DelayLine early; // only buffer, mask and write index are used
    std::array<std::array<Tap, 7>, 2> outputTaps;
    std::array<std::array<Tap, 6>, 2> earlyTaps;
    float bandwidthState = 0.0f, bandwidthCoefficient = 1.0f;
    float shelfState = 0.0f, shelfCoefficient = 0.0f, shelfGainMinusOne = 0.0f;
    float earlyLevel = 0.0f;
    float dampingCoefficient = 1.0f;
    float crossoverCoefficient = 1.0f;
    float inputDiffusion1 = 0.0f, inputDiffusion2 = 0.0f;
    float decayDiffusion1 = 0.0f, decayDiffusion2 = 0.0f;
    float modDepthSamples = 0.0f;
    float width = 1.0f;
    float oscillatorValue1 = 0.0f, oscillatorValue2 = 0.0f;
    double oscillatorPhase1 = 0.0, oscillatorPhase2 = 0.25;
    double oscillatorIncrement1 = 0.0, oscillatorIncrement2 = 0.0;
    float glidePosition = 0.0f;
    float glideStep = 1.0f;
    bool gliding = false;
    float cachedSize = -1.0f, cachedPredelay = -1.0f, cachedEarlySpread = -1.0f;
    float cachedLowDecay = -1.0f, cachedHighDecay = -1.0f;
};
} // namespace halvek::fx
