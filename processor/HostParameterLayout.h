#pragma once

#include "state/AutomationParameter.h"
#include "state/HostParameter.h"
#include "state/ParamSet.h"
#include "state/ParameterFactories.h"
#include "state/ParameterStore.h"

#include <array>

namespace halvek::drums
{

// Every parameter of the drum processor, created once in a fixed order that fixes the host's indices and the
// order of stored "PARAMS" entries: "master", "bypass" and the 32 automation slots for the host; the output
// level, the performance and the velocity-curve settings in the hidden store. The containers own the
// parameters; these are the processor's named pointers to them. Message thread.
struct HostParameterLayout
{
    static constexpr int automationSlots = 32;

    MasterHostParameter* master = nullptr;
    params::BoolParameter* bypass = nullptr;
    std::array<AutomationParameter*, automationSlots> automation{};

    params::FloatParameter* output = nullptr;
    params::BoolParameter* alternate = nullptr;
    params::BoolParameter* doubleKick = nullptr;
    params::BoolParameter* fades = nullptr;
    params::ChoiceParameter* rules = nullptr;
    params::BoolParameter* humanize = nullptr;
    params::BoolParameter* groovePlay = nullptr;
    params::ChoiceParameter* grooveSpeed = nullptr;
    params::FloatParameter* hihatCurve = nullptr;
    params::BoolParameter* hihatCurveOn = nullptr;
    params::FloatParameter* curveGlobal = nullptr;
    params::BoolParameter* aftertouch = nullptr;
    params::FloatParameter* doubleKickSpeed = nullptr;

    // Creates the parameters into the visible processor and the hidden store and registers them in their sets.
    void layOut(juce::AudioProcessor& visible, ParameterStore& hidden, ParamSet& visibleSet, ParamSet& hiddenSet);

    static Traits transientTraits() { return Traits::transientValue(); }
    static Traits plainTraits() { return Traits::global(); }
    static Traits slotTraits() { return Traits::slot().undo(); }
    // "curve" and the note number in two digits: the hi-hat pedal curve is "curve20".
    static juce::String curveId(int note) { return "curve" + juce::String(note).paddedLeft('0', 2); }
};

} // namespace halvek::drums
