#pragma once

#include "kits/KitModel.h"

#include "fx/dsp/Biquad.h"

#include <array>

namespace halvek::drums
{
// The filter sections of one stem for one articulation: the piece equaliser's sections followed by the
// microphone equaliser's. Fixed size, so the audio thread can copy it without allocating.
struct EqFilterSet
{
    static constexpr int maxStages = 8;
    std::array<fx::BiquadCoefficients, maxStages> stages{};
    int count = 0;
};

// Appends one section per band that is on, in band order; bells and shelves with exactly 0 dB add nothing,
// cuts and notches are designed whatever their gain. The frequency is kept below 0.49 x sampleRate and the
// band's q is scaled by 1/sqrt(2). A full set takes no more sections.
void designEqBands(const EqBands& bands, double sampleRate, EqFilterSet& set);

// The setting of an equaliser list that holds for an articulation: the first one after the first that
// names it, else the first.
const EqSetting& eqSettingFor(const std::vector<EqSetting>& eq, const std::string& articulation);

// The filter set of one stem of a piece for one equaliser setting.
EqFilterSet stemFilters(const EqSetting& setting, const std::string& stemId, double sampleRate);
} // namespace halvek::drums
