/*
 * Pins the list of effect modules as data: which entries exist and in what order, what their
 * parameters look like, how a module is found by id, how the insert menu groups them and how
 * values stored by older versions are converted. The checks read the one list that modules()
 * returns, and findModule and the menu groups hand out pointers to module descriptions. Large
 * tables of expected rows drive the loops, so changing an entry means changing its row here as
 * well. No audio is processed.
 */
#include "fx/Catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace halvek::fx;

// Rows are compared by position, so inserting or moving an entry fails from that point on, even
// when each description is still right. FindModuleMatchesExactly also relies on the order, since
// it expects bus_comp at index 1.
TEST(Catalogue, HoldsTheTwentyFiveEntriesInOrder)
{
    struct Case
    {
        const char* id;
        const char* name;
        ModuleKind kind;
        int version;
        // Only the numbers of parameters, meters, histories and assets are compared here;
        // SpotValuesOfTheParameterTables looks into a selection of them.
        std::size_t params, meters, histories, assets;
        // True where the entry has an upgrade function. In this table those are the entries whose
        // version is above 1: bus_comp at 2 and channel_eq at 3.
        bool upgrades;
    };
    using K = ModuleKind;
    const Case cases[] = {
        {"fet_comp", "FET Comp", K::Dynamics, 1, 8, 1, 1, 0, false},
        {"bus_comp", "Bus Comp", K::Dynamics, 2, 8, 1, 1, 0, true},
        {"dist_comp", "Dist Comp", K::Dynamics, 1, 9, 1, 1, 0, false},
        {"tube_opto", "Tube Opto", K::Dynamics, 1, 4, 1, 1, 0, false},
        {"solid_opto", "Solid Opto", K::Dynamics, 1, 4, 1, 1, 0, false},
        {"vca_160", "VCA 160", K::Dynamics, 1, 5, 1, 1, 0, false},
        {"broadcast_comp", "Broadcast Comp", K::Dynamics, 1, 7, 1, 1, 0, false},
        {"dyna_430", "Dyna 430", K::Dynamics, 1, 7, 1, 1, 0, false},
        {"thrust_comp", "Thrust Comp", K::Dynamics, 1, 9, 1, 1, 0, false},
        {"vari_mu", "Vari-Mu 670", K::Dynamics, 1, 5, 1, 1, 0, false},
        {"diode_609", "Diode 609", K::Dynamics, 1, 7, 1, 0, 0, false},
        {"photo_comp", "Photo Comp", K::Dynamics, 1, 6, 1, 1, 0, false},
        {"channel_eq", "EQ", K::EQ, 3, 17, 0, 0, 0, true},
        {"transient", "Transient", K::Dynamics, 1, 5, 0, 0, 0, false},
        {"saturation", "Saturation", K::Colour, 1, 2, 0, 0, 0, false},
        {"magneto", "Dezerir AVE", K::Colour, 1, 22, 5, 0, 0, false},
        {"tube_drive", "Tube Drive", K::Colour, 1, 5, 0, 0, 0, false},
        {"valve_eq", "Valve EQ", K::EQ, 1, 13, 0, 0, 0, false},
        {"fet_output", "FET Output", K::Colour, 1, 1, 0, 0, 0, false},
        {"line_amp", "Line Amp", K::Colour, 1, 5, 0, 0, 0, false},
        {"master_eq", "Master EQ", K::EQ, 1, 7, 0, 0, 0, false},
        {"tape", "Tape", K::Colour, 1, 5, 0, 0, 0, false},
        {"reverb", "Reverb", K::Space, 1, 28, 0, 0, 0, false},
        {"ir_reverb", "IR Reverb", K::Space, 1, 5, 0, 0, 1, false},
        {"empty", "No insert", K::Utility, 1, 0, 0, 0, 0, false},
    };
    const auto& all = modules();
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        const auto& info = all[i];
        const auto& c = cases[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(info.id, c.id);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.params.size(), c.params);
        EXPECT_EQ(info.meters.size(), c.meters);
        EXPECT_EQ(info.histories.size(), c.histories);
        EXPECT_EQ(info.assets.size(), c.assets);
        EXPECT_EQ(info.upgrade != nullptr, c.upgrades);
    }
    // Compares addresses, not contents: a second call must return the very same list, which keeps
    // pointers to its entries comparable.
    EXPECT_EQ(&modules(), &all) << "built once";
}

// Stored chains key on these ids and the editor builds its controls from the
// ranges: a slip here silently detunes saved mixes.
TEST(Catalogue, EveryParameterDescriptionIsConsistent)
{
    for (const auto& info : modules())
    {
        // Made anew for each module, because ids need to be unique only within one: bus_comp and
        // broadcast_comp both have a "threshold".
        std::set<std::string> ids;
        for (const auto& p : info.params)
        {
            SCOPED_TRACE(info.id + "." + p.id);
            // insert() reports false in second when the id was already in the set.
            EXPECT_TRUE(ids.insert(p.id).second) << "duplicate id";
            // Needed besides the character check below, which an empty id would pass without a
            // single comparison.
            EXPECT_FALSE(p.id.empty());
            for (char ch : p.id)
                EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_');
            EXPECT_LT(p.min, p.max);
            EXPECT_GE(p.defaultValue, p.min);
            EXPECT_LE(p.defaultValue, p.max);
            // A parameter with choices stores the index of the choice, so its range must be 0 to
            // the number of choices less one. The six ratios of bus_comp give 0 to 5.
            if (! p.choices.empty())
            {
                EXPECT_EQ(p.min, 0.0f);
                EXPECT_EQ(p.max, static_cast<float>(p.choices.size() - 1));
                // Equal to its own rounding means a whole number, so the default names a choice
                // and does not fall between two.
                EXPECT_EQ(p.defaultValue, std::round(p.defaultValue));
            }
            // The two flags exclude each other, but both may be off, as for "quality" of magneto.
            EXPECT_FALSE(p.panel && p.advanced);
        }
        for (const auto& m : info.meters)
            EXPECT_EQ(m.unit, "dB") << info.id;
    }
}

TEST(Catalogue, SpotValuesOfTheParameterTables)
{
    struct Case
    {
        const char* module;
        // Position in the module's parameter list. It is pinned along with the id because modules
        // take their parameters by index, as ChannelEq::setParameter does.
        int index;
        const char* id;
        float min, max, def;
        const char* unit;
        // outEnd is 1 for hpf and 2 for lpf. ChannelEqTest shows the first switched out at the
        // bottom of its range and the second at the top.
        int taper, outEnd;
        bool panel, advanced;
    };
    const Case cases[] = {
        {"fet_comp", 7, "harmonics", -24, 12, 0, "dB", 0, 1, false, true},
        {"bus_comp", 0, "threshold", -20, 20, 13, "dB", 0, 0, true, false},
        {"bus_comp", 7, "release_1600", 0, 1, 0, "", 0, 0, false, true},
        {"broadcast_comp", 3, "gate", 0, 10, 0, "", 0, 1, true, false},
        {"broadcast_comp", 0, "threshold", -8, 24, 8, "dBm", 0, 0, true, false},
        {"vca_160", 1, "ratio", 1, 20, 4, ":1", 1, 0, true, false},
        {"diode_609", 3, "limit_threshold", 4, 16, 16, "dB", 0, 2, true, false},
        {"channel_eq", 12, "hpf", 20, 500, 20, "Hz", 1, 1, true, false},
        {"channel_eq", 13, "lpf", 3000, 20000, 20000, "Hz", 1, 2, true, false},
        {"channel_eq", 15, "analog", 0, 1, 1, "", 0, 0, true, false},
        {"magneto", 3, "source", 50, 2000, 600, "ohm", 1, 0, true, false},
        {"magneto", 21, "quality", 0, 2, 1, "", 0, 0, false, false},
        {"valve_eq", 10, "trim", 0, 27, 21, "dB", 0, 0, true, false},
        {"reverb", 6, "long_gain", -40, 0, -9.79144f, "dB", 0, 0, false, true},
        {"reverb", 18, "long_damp", 1000, 20000, 9641.17f, "Hz", 1, 0, false, true},
        {"reverb", 2, "mix", 0, 1, 1, "%", 0, 0, true, false},
        {"ir_reverb", 3, "highcut", 1000, 20000, 20000, "Hz", 1, 0, true, false},
        {"tape", 4, "rolloff", 12000, 20000, 20000, "Hz", 0, 0, false, true},
        {"transient", 4, "floor", 0, 2, 1, "", 0, 0, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.module) + "." + c.id);
        const auto* info = findModule(c.module);
        ASSERT_NE(info, nullptr);
        // A negative index would turn into a huge unsigned number in the cast and fail here too,
        // before the list is read.
        ASSERT_LT(static_cast<std::size_t>(c.index), info->params.size());
        const auto& p = info->params[static_cast<std::size_t>(c.index)];
        EXPECT_EQ(p.id, c.id);
        EXPECT_EQ(p.min, c.min);
        EXPECT_EQ(p.max, c.max);
        EXPECT_EQ(p.defaultValue, c.def);
        EXPECT_EQ(p.unit, c.unit);
        EXPECT_EQ(p.taper, c.taper);
        EXPECT_EQ(p.outEnd, c.outEnd);
        EXPECT_EQ(p.panel, c.panel);
        EXPECT_EQ(p.advanced, c.advanced);
    }
    // The pointer needs no check of its own: the bus_comp rows above have already asserted it, and
    // a failed assertion leaves the test.
    const auto& ratio = findModule("bus_comp")->params[1];
    EXPECT_EQ(ratio.choices, (std::vector<std::string>{"1.5:1", "2:1", "3:1", "4:1", "5:1", "10:1"}));
    EXPECT_EQ(findModule("ir_reverb")->assets.front().id, "ir");
    EXPECT_EQ(findModule("magneto")->meters[4].id, "overall_act");
    EXPECT_EQ(findModule("vari_mu")->histories.front().kind, 1);
}

TEST(Catalogue, FindModuleMatchesExactly)
{
    ASSERT_NE(findModule("bus_comp"), nullptr);
    // The result must point into the shared list, not at a copy, so addresses are compared.
    EXPECT_EQ(findModule("bus_comp"), &modules()[1]);
    // Near misses: other case, a space at either end, a missing last letter, nothing at all and a
    // trailing line break. No trimming or prefix matching may creep in.
    for (const char* id : {"Bus_comp", "bus_comp ", " bus_comp", "bus_com", "", "bus_comp\n"})
        EXPECT_EQ(findModule(id), nullptr) << '"' << id << '"';
    // The explicit length keeps the zero byte, giving nine characters. A lookup that compared C
    // strings would stop at the eighth and wrongly find bus_comp.
    const std::string withNul("bus_comp\0", 9);
    EXPECT_EQ(findModule(withNul), nullptr);
}

// Groups come in a fixed order that starts with EQ, although the catalogue itself starts with a
// Dynamics entry. Within a group the entries keep their catalogue order.
TEST(Catalogue, InsertMenuGroupsByKind)
{
    const auto groups = insertMenuGroups();
    ASSERT_EQ(groups.size(), 4u);
    auto ids = [](const MenuGroup& g)
    {
        std::vector<std::string> out;
        for (const auto* info : g.entries)
            out.push_back(info->id);
        return out;
    };
    EXPECT_EQ(groups[0].label, "EQ");
    EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"channel_eq", "valve_eq", "master_eq"}));
    EXPECT_EQ(groups[1].label, "Dynamics");
    EXPECT_EQ(ids(groups[1]), (std::vector<std::string>{"fet_comp", "bus_comp", "dist_comp", "tube_opto", "solid_opto",
                                                        "vca_160", "broadcast_comp", "dyna_430", "thrust_comp",
                                                        "vari_mu", "diode_609", "photo_comp", "transient"}));
    EXPECT_EQ(groups[2].label, "Colour");
    EXPECT_EQ(ids(groups[2]),
              (std::vector<std::string>{"saturation", "magneto", "tube_drive", "fet_output", "line_amp", "tape"}));
    EXPECT_EQ(groups[3].label, "Space");
    EXPECT_EQ(ids(groups[3]), (std::vector<std::string>{"reverb", "ir_reverb"}));
    std::size_t listed = 0;
    for (const auto& g : groups)
        listed += g.entries.size();
    // 3 + 13 + 6 + 2 = 24, one fewer than the catalogue holds: "empty", the only Utility entry,
    // appears in no group.
    EXPECT_EQ(listed, 24u);
}

TEST(Catalogue, UpgradesMapOldValues)
{
    using Map = std::map<std::string, float>;
    struct Case
    {
        const char* module;
        int fromVersion;
        Map stored;
        Map expected;
    };
    // An old bus_comp ratio of 0, 1 or 2 becomes 1, 3 or 5, which is 2:1, 4:1 or 10:1 in the
    // present choices. Values between or outside go to the nearest: 1.4 counts as 1 and gives 3, 7
    // counts as 2 and gives 5. For channel_eq version 1 with voicing on, a Q becomes 3 less its
    // value, held to 0.5 to 2.5: 0.7 gives 2.3 and 9 gives 0.5. Voicing 0.6 counts as on, 0.4 as
    // off. Version 2 only clears voicing, and the current version changes nothing.
    const Case cases[] = {
        {"bus_comp", 1, {{"ratio", 1.4f}}, {{"ratio", 3.0f}}},
        {"bus_comp", 1, {{"ratio", 0.0f}}, {{"ratio", 1.0f}}},
        {"bus_comp", 1, {{"ratio", 1.5f}}, {{"ratio", 5.0f}}},
        {"bus_comp", 1, {{"ratio", -1.0f}}, {{"ratio", 1.0f}}},
        {"bus_comp", 1, {{"ratio", 7.0f}}, {{"ratio", 5.0f}}},
        {"bus_comp", 1, {{"threshold", 2.0f}}, {{"threshold", 2.0f}}},
        {"bus_comp", 2, {{"ratio", 1.0f}}, {{"ratio", 1.0f}}},
        {"channel_eq", 1, {{"voicing", 1.0f}, {"lmf_q", 0.7f}}, {{"voicing", 0.0f}, {"lmf_q", 2.3f}, {"hmf_q", 2.0f}}},
        {"channel_eq",
         1,
         {{"voicing", 0.6f}, {"lmf_q", 9.0f}, {"hmf_q", 0.1f}},
         {{"voicing", 0.0f}, {"lmf_q", 0.5f}, {"hmf_q", 2.5f}}},
        {"channel_eq", 2, {{"voicing", 1.0f}, {"lmf_q", 0.7f}}, {{"voicing", 0.0f}, {"lmf_q", 0.7f}}},
        {"channel_eq", 1, {{"voicing", 0.0f}, {"lmf_q", 0.7f}}, {{"voicing", 0.0f}, {"lmf_q", 0.7f}}},
        {"channel_eq", 1, {{"voicing", 0.4f}}, {{"voicing", 0.4f}}},
        {"channel_eq", 1, {{"lmf_q", 0.7f}}, {{"lmf_q", 0.7f}}},
        {"channel_eq", 3, {{"voicing", 1.0f}}, {{"voicing", 1.0f}}},
    };
    for (const auto& c : cases)
    {
        const auto* info = findModule(c.module);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->upgrade, nullptr);
        // The upgrade edits the map in place, so it works on a copy of the constant row.
        Map values = c.stored;
        info->upgrade(c.fromVersion, values);
        // Together with the lookups below this proves that the keys are exactly the expected ones.
        // An upgrade may add a key, as with hmf_q, but only where the row says so.
        ASSERT_EQ(values.size(), c.expected.size()) << c.module << " from " << c.fromVersion;
        for (const auto& [key, value] : c.expected)
            EXPECT_FLOAT_EQ(values.at(key), value) << c.module << " from " << c.fromVersion << " " << key;
    }
}
