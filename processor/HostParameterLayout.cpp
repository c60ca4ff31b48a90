/*
 * Builds the drum processor's parameters in one pass and leaves a raw pointer to each in the
 * layout's fields. Each parameter goes both to a container, which takes ownership, and to a
 * ParamSet, which gets its traits. Grouped ones are collected in a local group that is handed over
 * once it is full, so the sequence of calls here decides the order.
 */
#include "processor/HostParameterLayout.h"

namespace halvek::drums
{
namespace
{
// The pointer is read before the move, since the unique_ptr is null afterwards; it stays valid as
// long as the group keeps the parameter.
template <typename P> P* keep(std::unique_ptr<P> parameter, juce::AudioProcessorParameterGroup& group)
{
    auto* raw = parameter.get();
    group.addChild(std::move(parameter));
    return raw;
}
} // namespace

void HostParameterLayout::layOut(juce::AudioProcessor& visible, ParameterStore& hidden, ParamSet& visibleSet,
                                 ParamSet& hiddenSet)
{
    // Visible: master, bypass, then the automation group.
    master = new MasterHostParameter("master", "Master", std::make_shared<HostParameter::Text>());
    // JUCE defines getDefaultValue() as normalised, so the set gets a value from 0 to 1 here, not
    // one in the parameter's own units.
    visibleSet.add(*master, ParamSet::plain, transientTraits(),
                   static_cast<juce::AudioProcessorParameter*>(master)->getDefaultValue());
    visible.addParameter(master);

    bypass = params::toggle("bypass", "Bypass", false, "Off", "On").release();
    visibleSet.addFactoryParameter(*bypass, plainTraits());
    visible.addParameter(bypass);

    auto automationGroup = std::make_unique<juce::AudioProcessorParameterGroup>("automation", "Automation", "|");
    for (int i = 0; i < automationSlots; ++i)
    {
        auto slot = std::make_unique<AutomationParameter>(i);
        slot->range = params::detail::snapped(slot->range);
        automation[(size_t)i] = keep(std::move(slot), *automationGroup);
        visibleSet.add(*automation[(size_t)i], ParamSet::plain, transientTraits(), 0.0f);
    }
    visible.addParameterGroup(std::move(automationGroup));

    // Hidden: the output level at the top, then the performance and curve groups.
    output = levelParameter("output", "Output", 12.0f, 0.0f).release();
    hiddenSet.add(*output, ParamSet::plain, slotTraits(),
                  static_cast<juce::AudioProcessorParameter*>(output)->getDefaultValue());
    hidden.addParameter(output);

    auto performance = std::make_unique<juce::AudioProcessorParameterGroup>("performance", "Performance", "|");
    // Dereferences the local group on every call, so it can be used only until that group is moved
    // into the store below.
    const auto slotToggle = [&](const char* id, const char* name, bool on)
    {
        auto* p = keep(params::toggle(id, name, on, "Off", "On"), *performance);
        hiddenSet.addFactoryParameter(*p, slotTraits());
        return p;
    };
    alternate = slotToggle("alternate", "Alternate Hands", true);
    doubleKick = slotToggle("doubleKick", "Double Kick", true);
    fades = slotToggle("fades", "Classic Fades", true);
    rules = keep(params::choice("rules", "Rules", {"Classic", "Natural", "Monophonic"}, 1), *performance);
    hiddenSet.addChoiceParameter(*rules, slotTraits());
    humanize = slotToggle("humanize", "Humanize", true);
    // Built directly rather than through params::toggle() so that it can be marked as not
    // automatable; it is also registered with plainTraits(), unlike the slotTraits() of its
    // neighbours.
    groovePlay = keep(
        std::make_unique<params::BoolParameter>(0.0f, std::nullopt, juce::ParameterID{"groovePlay", 1}, "Groove Play",
                                                false, juce::AudioParameterBoolAttributes().withAutomatable(false)),
        *performance);
    hiddenSet.addFactoryParameter(*groovePlay, plainTraits());
    // Index 1 is "x1". GrooveSession::grooveMidiFile() takes the speed as an index into this
    // choice, so reordering the labels would change what an index means.
    grooveSpeed = keep(params::choice("grooveSpeed", "Groove Speed", {"x1/2", "x1", "x2"}, 1), *performance);
    hiddenSet.addChoiceParameter(*grooveSpeed, slotTraits());
    hidden.addParameterGroup(std::move(performance));

    auto curves = std::make_unique<juce::AudioProcessorParameterGroup>("curves", "Velocity Curves", "|");
    const auto curve = [&](const juce::String& id, const char* name)
    {
        // Whole steps from -50 to 50; the skew of 1 keeps the range linear, with the default 0 in
        // its middle.
        auto* p =
            keep(params::makeFloat(id, name, juce::NormalisableRange<float>(-50.0f, 50.0f, 1.0f, 1.0f), 0.0f, {}, 0),
                 *curves);
        hiddenSet.addFactoryParameter(*p, slotTraits());
        return p;
    };
    const auto curveToggle = [&](const juce::String& id, const char* name)
    {
        auto* p = keep(params::toggle(id, name, false, "Off", "On"), *curves);
        hiddenSet.addFactoryParameter(*p, slotTraits());
        return p;
    };
    hihatCurve = curve(curveId(20), "Hi-Hat Pedal Curve");
    // The id becomes "curve20On", derived from the curve's own id so that the two stay matched.
    hihatCurveOn = curveToggle(curveId(20) + "On", "Hi-Hat Pedal Curve On");
    curveGlobal = curve("curveGlobal", "Global Curve");
    aftertouch = curveToggle("aftertouch", "Aftertouch Chokes");
    doubleKickSpeed =
        keep(params::makeFloat("doubleKickSpeed", "Double Kick Speed",
                               juce::NormalisableRange<float>(50.0f, 250.0f, 1.0f, 1.0f), 160.0f, "ms", 0),
             *curves);
    hiddenSet.addFactoryParameter(*doubleKickSpeed, slotTraits());
    hidden.addParameterGroup(std::move(curves));
}

} // namespace halvek::drums
