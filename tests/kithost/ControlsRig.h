#pragma once

#include "kithost/KitSurface.h"
#include "kits/FakeKitHost.h"
#include "mixer/InsertHost.h"
#include "mixer/MixerFixture.h"

#include <memory>

namespace halvek::test
{
// A kit surface over a real mixer host, tweaks and insert host on one plug-in state, with the mixer fixture's kit
// (buses kick, oh and toms; returns room and hall; pieces kick and snare) and a trigger "kick"; two stereo and two
// mono outputs; automation names are the ids, but "Kick Volume" for the kick bus's volume.
struct ControlsRig
{
    MixerRig mix;
    FakeKitHost kits;
    drums::KitSurface surface{kits, [](int, int) {}, [](const juce::String&) {}};
    drums::Tweaks tweaks{mix.state};
    drums::InsertHost inserts{mix.state, [] { return drums::InsertKit{}; }};

    ControlsRig()
    {
        drums::KitTrigger trigger;
        trigger.id = "kick";
        trigger.name = "Kick";
        trigger.piece = 0;
        mix.kit->triggers.push_back(trigger);
        kits.live = std::make_shared<FakeLiveKit>(mix.kit);
        surface.mixerHost = &mix.host;
        surface.tweaks = &tweaks;
        surface.setInsertHost(&inserts);
        surface.editState = &mix.state;
        surface.automationTargetName = [](const juce::String& id)
        { return id == "bus:kick.volume" ? juce::String("Kick Volume") : id; };
        mix.host.setOutputs("Out", 2, 2);
    }
};
} // namespace halvek::test
