/*
 * Turns equaliser bands into the biquad sections a stem is filtered with. stemFilters fills one
 * set in two runs of designEqBands, the setting's own bands before the microphone's. The set's
 * count carries over between the runs, so the first run's sections keep their places when the set
 * fills up.
 */
#include "kits/EqDesign.h"

#include <algorithm>

namespace halvek::drums
{
void designEqBands(const EqBands& bands, double sampleRate, EqFilterSet& set)
{
    for (const auto& band : bands)
    {
        if (! band.on || set.count >= EqFilterSet::maxStages)
            continue;
        const bool gainShapes =
            band.type == EqBandType::bell || band.type == EqBandType::lowShelf || band.type == EqBandType::highShelf;
        if (gainShapes && band.db == 0.0f)
            continue;
        // The equaliser's shape codes are the filter types of the biquad design.
        fx::BiquadSpec spec;
        spec.type = static_cast<int>(band.type);
        // At a sample rate of 32000 a band set to 20000 Hz is designed at 15680 Hz, below half the
        // rate.
        spec.frequency = static_cast<float>(std::min(static_cast<double>(band.hz), 0.49 * sampleRate));
        spec.gainDb = band.db;
        spec.q = band.q * 0.70710677f;
        set.stages[static_cast<std::size_t>(set.count++)] = fx::designBiquad(spec, sampleRate);
    }
}

const EqSetting& eqSettingFor(const std::vector<EqSetting>& eq, const std::string& articulation)
{
    // Entry 0 is the fallback, so the search starts at 1; front() below needs a list that isn't
    // empty.
    for (std::size_t i = 1; i < eq.size(); ++i)
        if (std::find(eq[i].articulations.begin(), eq[i].articulations.end(), articulation) !=
            eq[i].articulations.end())
            return eq[i];
    return eq.front();
}

EqFilterSet stemFilters(const EqSetting& setting, const std::string& stemId, double sampleRate)
{
    EqFilterSet set;
    designEqBands(setting.bands, sampleRate, set);
    const auto mic = setting.mics.find(stemId);
    designEqBands(mic == setting.mics.end() ? defaultEqBands() : mic->second, sampleRate, set);
    return set;
}
} // namespace halvek::drums
