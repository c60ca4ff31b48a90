#pragma once

#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/eq/MatchedBand.h"
#include "fx/eq/SvfBand.h"

#include <array>
#include <cstdint>

namespace halvek::fx
{
// Analog prototype of one band: gain (s^2 + s wz/qz + wz^2) / (s^2 + s wp/qp + wp^2).
struct BandShape
{
    double fz, qz, fp, qp, gain;
};

// The prototype of one "Graphic" band of the master EQ at a gain in dB.
BandShape eqBandShape(int band, double gainDb);

// The six-band master-bus equaliser with three realisations of the same six
// gains: smoothed state-variable bands ("API"), a measured model ("Riredid")
// and least-squares solved matched sections ("Graphic"). Setters from any
// thread; everything else on the audio thread.
class MasterEq final : public Module
{
public:
    static constexpr int parameterCount = 7;
    static constexpr std::array<double, 6> bandFrequencies{60.0, 250.0, 600.0, 2000.0, 5000.0, 12000.0};

    // Values at the knob positions 0, 0.5 and 1 of one measured band model.
    struct ModelRecord
    {
        double frequency[3]; // Hz
        double curve[3];     // dB reached at a gain of 12
        double q[3];
        double logQOffset[3];
        double shelfExponent;
        bool qFollowsSecondKnob;
    };

    struct ModelTable
    {
        ModelRecord lowShelf, lowMidBell, highMidBell, highShelf;
        double gainExponent, bellQExponent;
    };

    static const ModelTable& modelTable();

    // The band gains in dB that make the summed prototypes pass through the
    // targets at 25 probe frequencies.
    static std::array<double, 6> solveGraphic(const float targets[6]);
    // type: MatchedBand::Bell, LowShelf or HighShelf. A gain of 0 disables the section.
    static void designModelBand(MatchedSection& section, const ModelTable& table, const ModelRecord& record, int type,
                                double knob, double gainDb, double secondKnob, double sampleRate);

    MasterEq();

    void setParameter(int index, float value) override;
    void prepare(double rate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    // The realisation in use after the last application: false "API", true a matched one.
    bool usesMatchedPath() const { return matchedPath != 0; }
    const SvfBand& band(int i) const { return bands[static_cast<std::size_t>(i)]; }
    const MatchedSection& section(int i) const { return sections[static_cast<std::size_t>(i)]; }

private:
    void applyParameters();

    ParameterValues<parameterCount> parameters{"master_eq"};
    std::array<SvfBand, 6> bands;
    std::array<MatchedSection, 6> sections;
    double sampleRate = 48000.0;
    std::uint8_t matchedPath = 0;
};
} // namespace halvek::fx
