#pragma once

#include "FakeKitHost.h"
#include "kits/DrumMaps.h"

#include <gtest/gtest.h>

namespace halvek::test
{
// Triggers kick, snare and ride_choke with the mappings "GM" and "Tavu Drums".
inline std::shared_ptr<drums::KitModel> threeTriggerKit()
{
    using drums::PieceType;
    auto kit = makeKit({{"kick", PieceType::kick}, {"snare", PieceType::snare}, {"ride", PieceType::ride}},
                       {{"kick", "kick"}, {"snare", "snare"}, {"ride_choke", "ride", drums::TriggerKind::choke}});
    addMapping(*kit, "GM", {{"kick", {36}}, {"snare", {38, 40}}, {"ride_choke", {52}}});
    addMapping(*kit, "Tavu Drums", {{"kick", {35, 36}}, {"snare", {38}}, {"ride_choke", {36, 53}}});
    return kit;
}

// The map fields of a processor as plain values, and drum maps wired to them as the processor wires its state.
struct MapFields
{
    juce::String applied, name{"Tavu Drums"};
    bool user = false;
    int cc = 4;
    bool invert = false;
    int writes = 0;

    void wire(drums::DrumMaps& maps)
    {
        maps.text = [this] { return applied; };
        maps.mapName = [this] { return name; };
        maps.mapUser = [this] { return user; };
        maps.hihatCC = [this] { return cc; };
        maps.invertCC = [this] { return invert; };
        maps.setHihatCC = [this](int v) { cc = v; };
        maps.setInvertCC = [this](bool v) { invert = v; };
        maps.setMap = [this](const juce::String& t, const juce::String& n, bool u)
        {
            applied = t;
            name = n;
            user = u;
            ++writes;
        };
    }
};

// Drum maps of the three-trigger kit wired to plain values.
struct MapsFixture : ::testing::Test, MapFields
{
    FakeKitHost host;
    drums::DrumMaps maps{host};

    void SetUp() override
    {
        host.live = std::make_shared<FakeLiveKit>(threeTriggerKit());
        host.live->mapping = 1;
        wire(maps);
    }
    const drums::KitModel& kit() const { return host.live->model(); }
};
} // namespace halvek::test
