#pragma once

#include "fx/Module.h"
#include "fx/ParameterValues.h"

#include <array>

namespace halvek::fx
{
// Boosts or cuts the attack and the sustain of drum hits with one gain per
// sample for both channels, driven by the louder channel. "Differential"
// compares envelopes in dB (three voicings, "Hardware" with a soft output
// clip); "Classic" crossfades between a sustain and an attack gain.
// Parameters from any thread; everything else on the audio thread after prepare.
class Transient final : public Module
{
public:
    // One voicing's constants; times in ms.
    using Profile = std::array<float, 31>;

    Transient() = default;

    void setParameter(int index, float value) override { params.set(index, value); }
    void prepare(double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    static const Profile& voicingProfile(int voicing);

    // The differential detector: peak hold, four envelopes, attack and sustain amounts.
    struct Detector
    {
        void configure(const Profile& profile, double rate);
        void clear();
        // One detector sample; returns the gain in dB before the output gain.
        float step(float x, float attackDb, float sustainDb);

        std::array<float, 21> p{};
        int holdLength = 0;
        float floor = 0.0f;
        float peakRelease = 0.0f;
        float attack1 = 0.0f, release1 = 0.0f, attack2 = 0.0f, release2 = 0.0f;
        float attack3 = 0.0f, release3 = 0.0f, attack4 = 0.0f, release4 = 0.0f;
        float attackRise = 0.0f, attackFall = 0.0f, sustainRise = 0.0f, sustainFall = 0.0f;
        float peak = 0.0f;
        int hold = 0;
        float e1 = 0.0f, e2 = 0.0f, e3 = 0.0f, e4 = 0.0f;
        float attackAmount = 0.0f, sustainAmount = 0.0f;
    };

private:
    void updateParameters();
    void prepareClassic(double rate);

    // Classic detector.
    double classicRate = 48000.0;
    double sensitivity = 4.0;
    double attackMs = 0.5, slowMs = 80.0, smoothingMs = 3.0;
    float fastRise = 0.0f, fastFall = 0.0f, slowRise = 0.0f, slowFall = 0.0f, smoothing = 0.0f;
    float fastEnvelope = 0.0f, slowEnvelope = 0.0f, transientAmount = 0.0f;

    Detector detector;
    Profile activeProfile{};
    ParameterValues<5> params{"transient"};
    double hostRate = 48000.0;
    int configuredVoicing = -1;
    float attackGain = 1.0f, sustainGain = 1.0f, outputGain = 1.0f;
    float attackCurve = 0.0f, sustainCurve = 0.0f; // dB
    bool classic = false;
    float clipCeiling = 0.0f; // linear; 0 = no clipper
};
} // namespace halvek::fx
