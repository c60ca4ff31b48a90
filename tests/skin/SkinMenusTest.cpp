/*
 * Checks the menus of a skin page against a real mixer, insert host and kit. The fixture writes a
 * skin.json around the elements a test gives, loads it and builds a SkinView over the rig's
 * surface; the test then asks for a menu or option list, runs a row or calls choose, and reads the
 * result back from the surface, the insert chains or the hooks. The kit, the surface and the
 * output table are shared and changed in place, so the order of steps within a test matters. For a
 * bus, output 0 is the master, then come the stereo pairs from 1 and the mono outputs after them;
 * the master has no such first entry, so its pairs start at 0 and the number after the last pair
 * is None.
 */
#include "skin/SkinView.h"

#include "kithost/ControlsRig.h"
#include "kithost/KitSurface.h"
#include "kits/KitModel.h"
#include "product/TavuProduct.h"
#include "skin/MenuRows.h"
#include "skin/SkinCache.h"
#include "skin/SkinFixture.h"
#include "skin/SpriteFixture.h"
#include "skin/VariantRows.h"
#include "state/ParamSet.h"
#include "state/PluginState.h"
#include "support/RecordingShell.h"
#include "support/ScriptedChooser.h"

#include <gtest/gtest.h>

namespace halvek::drums::skin
{
namespace
{
using StringMenu = Menu<std::string>;

using test::describe;
using test::subMenu;

// Runs the action of the row with that label, searching submenus too; false when there is none.
bool pick(const StringMenu& menu, const std::string& label)
{
    // Goes depth first and stops at the first match, so a label found in two submenus runs the
    // earlier one. Headings with the same text are passed over because only action rows count.
    for (const auto& item : menu.items)
    {
        if (item.kind == StringMenu::actionKind && item.label == juce::String(label))
        {
            item.action();
            return true;
        }
        if (item.subMenu != nullptr && pick(*item.subMenu, label))
            return true;
    }
    return false;
}

// Keeps the labels alone, in menu order, so a test can compare a whole list at once.
std::vector<std::string> labels(const std::vector<VariantInfo>& options)
{
    std::vector<std::string> list;
    for (const auto& option : options)
        list.push_back(option.label);
    return list;
}

// The name equals the id, so texts built from either one can be predicted.
KitBus bus(std::string id, bool stereo)
{
    KitBus b;
    b.id = id;
    b.name = id;
    b.stereo = stereo;
    return b;
}

// Kit page menus over a real mixer, insert host and tweaks (buses kick (mono), oh (stereo) and toms (mono); returns
// room and hall; pieces kick and snare).
class SkinMenusTest : public ::testing::Test
{
protected:
    SkinMenusTest()
    {
        // Creates the message manager before any page, since components need one.
        juce::MessageManager::getInstance();
        // Must be written before page() runs: the loader drops an image whose file is missing, and
        // the buttons would go with it.
        test::writePng(folder.file("button.png"), test::spriteSheet(30, 20, 2, false));
        // Names two controls the way a user would see them and returns any other address
        // unchanged, so tests can expect raw addresses such as "bus:oh.volume".
        surface.automationTargetName = [](const juce::String& id)
        {
            if (id == "bus:kick.output")
                return juce::String("Kick Output");
            if (id == "bus:kick.volume")
                return juce::String("Kick Volume");
            return id;
        };
        // The folder is named but not created, so tests begin without stored presets.
        surface.routingPresets.folder = juce::File(juce::String(presetsDir.path().string())).getChildFile("Routing");
        surface.routingPresets.currentRouting = [this] { return rig.mix.state.outputs.get(); };
        // Sets the whole routing text as one undo step and then tells the mixer, which would
        // otherwise keep its old outputs.
        surface.routingPresets.applyRouting = [this](const juce::String& text)
        {
            rig.mix.state.outputs.set(text, "Routing preset");
            rig.mix.host.onOutputsChanged(); // the processor hooks the mixer to the field
        };
    }
    // Waits up to five seconds for the shared cache to go idle. A destructor's body runs before
    // the members are destroyed, so the image folder still exists meanwhile.
    ~SkinMenusTest() override { sharedSkinCache().waitIdle(5000); }

    // A page holding the given menu elements (a JSON array's items).
    SkinView& page(const std::string& elements)
    {
        // Each call overwrites the same skin.json.
        folder.write(
            "skin.json",
            R"({"format":"halvek-skin","canvas":[400,300],"images":{"button":{"file":"button.png","frames":2}},)"
            R"("pages":[{"id":"main","elements":[)" +
                elements + "]}]}");
        auto skin = loadSkin(folder.file("skin.json"));
        EXPECT_TRUE(skin.errors.empty()) << (skin.errors.empty() ? "" : skin.errors.front());
        // Replaces the earlier view, so element references and widgets from a previous page() call
        // are no longer valid.
        view = std::make_unique<SkinView>(surface, params, std::move(skin));
        view->forceArtVisible(false);
        return *view;
    }

    // The extra text goes in after the list's closing quote and must therefore start with a comma.
    static std::string menu(const std::string& id, const std::string& list, const std::string& more = {})
    {
        return R"({"type":"menu","id":")" + id + R"(","image":"button","at":[10,10],"list":")" + list + "\"" + more +
               "}";
    }

    // Returns a reference into the view's placed items, so it lasts as long as the view. An
    // unknown id throws, which fails the test with the id in the message.
    const Element& element(const std::string& id)
    {
        for (const auto& item : view->placedItems())
            if (item->element.id == id)
                return item->element;
        throw std::runtime_error("no element " + id);
    }

    // Gives null for an unknown id instead of throwing, and the view keeps ownership of the
    // widget.
    juce::Component* widget(const std::string& id)
    {
        for (const auto& item : view->placedItems())
            if (item->element.id == id)
                return item->widget.get();
        return nullptr;
    }

    // Controls hold floats, so the value is rounded before it is compared as a choice number.
    int output(const std::string& target) { return (int)std::lround(surface.controlValue(juce::String(target))); }

    // The product's 18 routing targets as the kit's buses and returns.
    void productKit(std::set<std::string> mono = {})
    {
        // The product supplies the ids and links, while the kit's buses are rebuilt to match. The
        // ids named in the set become mono buses and the rest stereo.
        const auto product = tavuProduct();
        surface.channelIds = product.channelIds;
        surface.linkedIds = product.linkedIds;
        surface.sparseIds = product.sparseIds;
        auto& kit = *rig.mix.kit;
        kit.buses.clear();
        for (std::size_t i = 0; i < 16; ++i)
            kit.buses.push_back(bus(surface.channelIds[i], mono.count(surface.channelIds[i]) == 0));
        // The first 16 channel ids become buses, and these two returns complete the 18 targets.
        kit.returns.resize(2);
        kit.returns[0].id = kit.returns[0].name = "reverb_short";
        kit.returns[1].id = kit.returns[1].name = "reverb_long";
        // The bus list was replaced, so the stems' old bus numbers no longer mean what they did;
        // all are pointed at the first bus.
        for (auto& piece : kit.pieces)
            for (auto& stem : piece.stems)
                stem.bus = 0;
        // Gives 18 stereo pairs and 18 mono outputs: stereo choices are 1 to 18 and mono ones 19
        // to 36.
        rig.mix.host.setOutputs("Out", 18, 18);
    }

    test::SkinFolder folder;
    test::TempDir presetsDir;
    test::ControlsRig rig;
    // Refers into the rig, so it has to be declared after it.
    KitSurface& surface = rig.surface;
    ParamSet params{nullptr, "PARAMS"};
    // Declared last and so destroyed first, while the surface, parameters and skin folder it was
    // built on are still alive.
    std::unique_ptr<SkinView> view;
};

TEST_F(SkinMenusTest, OptionListsFollowTheElementKind)
{
    auto& v = page(menu("fx1", "effects", R"(,"slot":"bus:kick.0","types":["no_such_module"])") + "," +
                   menu("fx2", "effects", R"(,"slot":"bus:kick.0","types":["tape","fet_comp","tape"])") + "," +
                   menu("fx3", "effects", R"(,"slot":"bus:kick.0")") + "," + menu("v1", "piece:snare.variants") + "," +
                   menu("v2", "piece:cowbell.variants") + "," +
                   R"({"type":"button","id":"plain","image":"button","at":[0,0],"set":"ui.x=1"})");
    // A type that names no module is dropped, which leaves just the row that empties the slot.
    EXPECT_EQ(labels(v.menuOptions("fx1")), std::vector<std::string>{"None"});
    // The list follows "types" as written, and a type named twice appears twice.
    EXPECT_EQ(labels(v.menuOptions("fx2")), (std::vector<std::string>{"None", "Tape", "FET Comp", "Tape"}))
        << "types filter and order";
    const auto all = v.menuOptions("fx3");
    // The one extra row is None, at index 0, so the modules start at index 1.
    ASSERT_EQ(all.size(), KitSurface::insertChoices().size() + 1);
    EXPECT_EQ(all[1].value, "channel_eq");
    EXPECT_EQ(all[1].tags.at("category"), "EQ");
    EXPECT_EQ(labels(v.menuOptions("v1")), std::vector<std::string>{"None"}) << "a piece without variants";
    EXPECT_EQ(labels(v.menuOptions("v2")), std::vector<std::string>{"None"}) << "a piece the kit lacks";
    EXPECT_TRUE(v.menuOptions("plain").empty()) << "not a menu";
    EXPECT_TRUE(v.menuOptions("").empty());
    EXPECT_TRUE(v.menuOptions("nothing").empty());
}

TEST_F(SkinMenusTest, MasterMenuOffersTheRoutingRowsTheOutputsAllow)
{
    rig.mix.host.setOutputs("Out", 8, 0);
    surface.channelIds = {"c1", "c2", "c3", "c4", "c5"}; // with the kit's 3 buses and 2 returns: 10 targets
    auto& v = page(menu("master", "outputs", R"(,"bind":"master.output")") + "," +
                   menu("kick", "outputs", R"(,"bind":"bus:kick.output")") + "," +
                   menu("all", "outputs", R"(,"bind":"bus:kick.output","routeAll":true)"));
    ASSERT_EQ(v.routingTargets().size(), 10u);
    // Eight pairs are too few for the 16 output preset and for one output for each of 10 targets,
    // and there are no mono outputs, so just "All to Master" is offered above the file rows. The
    // pairs run from Main Out to Stereo 7.
    EXPECT_EQ(labels(v.menuOptions("master")),
              (std::vector<std::string>{"All to Master", "Save Routing Preset...", "Make Current the Default",
                                        "Show Routing Folder", "Main Out", "Stereo 1", "Stereo 2", "Stereo 3",
                                        "Stereo 4", "Stereo 5", "Stereo 6", "Stereo 7", "None"}));
    // The master's choice and eight pairs make nine.
    EXPECT_EQ(v.menuOptions("kick").size(), 9u) << "no routing rows without routeAll";
    EXPECT_EQ(v.menuOptions("all")[0].value, "routeAllMaster");

    // The 20 ids, 3 buses and 2 returns give 25 targets. The two mono outputs are enough to bring
    // in the mono and stereo preset.
    rig.mix.host.setOutputs("Out", 18, 2);
    surface.channelIds.clear();
    for (int i = 0; i < 20; ++i)
        surface.channelIds.push_back("c" + std::to_string(i));
    const auto rows = v.menuOptions("master");
    const auto names = labels(rows);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"All to Master", "Multi-Out (16 x Stereo)", "Multi-Out (Mono + Stereo)"}))
        << "25 targets: no row for each on 18 pairs";

    // With no mixer host the view assumes a fixed set of outputs, and the rows are worked out anew
    // on each call.
    surface.mixerHost = nullptr;
    const auto bare = labels(v.menuOptions("master"));
    EXPECT_EQ(bare[1], "Multi-Out (16 x Stereo)") << "no output table: 16 stereo outputs";
    EXPECT_EQ(std::count(bare.begin(), bare.end(), "Multi-Out (Mono + Stereo)"), 0) << "and no mono ones";
}

TEST_F(SkinMenusTest, OutputPopupsGroupTheChoices)
{
    rig.mix.host.setOutputs("Out", 18, 18);
    auto& v = page(menu("oh", "outputs", R"(,"bind":"bus:oh.output")") + "," +
                   menu("toms", "outputs", R"(,"bind":"bus:toms.output")") + "," +
                   menu("piece", "outputs", R"(,"bind":"piece:kick.output")") + "," +
                   menu("master", "outputs", R"(,"bind":"master.output")"));

    // Choice 3 is Stereo 2: 1 is Main Out and 2 is Stereo 1.
    surface.setControlValue("bus:oh.output", 3.0f);
    auto lines = describe(v.outputMenu(element("oh")));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{"# Internal", "Master", "---", "# Multi-out", "Stereo *"}));
    EXPECT_EQ(lines.size(), 5u + 18u) << "18 stereo rows and no Mono submenu";
    EXPECT_EQ(lines[5 + 2], "  Stereo 2 *");

    // With 18 pairs the mono outputs begin at 19, so 20 is Mono 2.
    surface.setControlValue("bus:toms.output", 20.0f);
    const auto toms = v.outputMenu(element("toms"));
    lines = describe(toms);
    EXPECT_EQ(lines[4], "Stereo");
    const auto* mono = subMenu(toms, "Mono");
    ASSERT_NE(mono, nullptr);
    // The submenu's own row is ticked when the choice lies inside it, so the user can see where to
    // look.
    EXPECT_TRUE(toms.items.back().ticked);
    EXPECT_EQ(describe(*mono)[1], "Mono 2 *");
    EXPECT_EQ(mono->items.size(), 18u);

    EXPECT_EQ(subMenu(v.outputMenu(element("piece")), "Mono"), nullptr) << "a piece never goes to a mono output";

    // The master's pairs are 0 to 17, which makes 18 its None.
    surface.setControlValue("master.output", 18.0f);
    const auto master = v.outputMenu(element("master"));
    lines = describe(master);
    EXPECT_EQ(lines[0], "# Multi-out");
    EXPECT_EQ(lines[1], "Stereo");
    // Two lines come before the 18 pairs, so None is at 20 and the separator ahead of the presets
    // at 21.
    EXPECT_EQ(lines[2 + 18], "None *");
    EXPECT_EQ(lines[21], "---");
    EXPECT_NE(subMenu(master, "Routing Presets"), nullptr);

    // Outputs the host switched off are left out unless chosen; in the standalone the master keeps its main pair.
    surface.outputEnabled = [](int busIndex) { return busIndex != 4; };
    // The hook counts output buses from 0, so bus 4 is choice 5, or Stereo 4. The control stands
    // at 3, so that row is missing.
    EXPECT_EQ(subMenu(v.outputMenu(element("oh")), "Stereo")->items.size(), 17u);
    // Choosing the switched-off output brings its row back, as a menu without the current choice
    // could not show it.
    surface.setControlValue("bus:oh.output", 5.0f);
    EXPECT_EQ(subMenu(v.outputMenu(element("oh")), "Stereo")->items.size(), 18u);
    surface.deviceOutputs = true;
    surface.setControlValue("master.output", 0.0f);
    // Just the main pair is left for the master in the standalone, even though the surface still
    // has 18 pairs.
    EXPECT_EQ(subMenu(v.outputMenu(element("master")), "Stereo")->items.size(), 1u);

    // Rows choose their output.
    ASSERT_TRUE(pick(v.outputMenu(element("oh")), "Stereo 7"));
    // Stereo 7 is choice 8, because Main Out takes choice 1.
    EXPECT_EQ(output("bus:oh.output"), 8);
    // A value that does not parse as a number must leave the control alone and not fall back to 0,
    // which would mean the master.
    v.choose(element("oh"), "not a number");
    EXPECT_EQ(output("bus:oh.output"), 8);
}

TEST_F(SkinMenusTest, RoutingSentenceNamesTheDestination)
{
    auto& v = page(menu("kick", "outputs", R"(,"bind":"bus:kick.output")") + "," +
                   menu("master", "outputs", R"(,"bind":"master.output")"));
    EXPECT_EQ(v.routingText("bus:kick.output"), "Kick goes to the master");
    surface.setControlValue("bus:kick.output", 3.0f);
    // Here the rig's own output table applies: two stereo pairs as choices 1 and 2, then the mono
    // outputs from 3.
    const auto choices = surface.parameterInfo("bus:kick.output")->choices;
    ASSERT_GT(choices.size(), 3u);
    EXPECT_EQ(v.routingText("bus:kick.output"),
              "Kick goes straight to " + juce::String(choices[3]) + ", skipping the master");
    surface.setControlValue("bus:kick.output", 2.0f);
    EXPECT_TRUE(v.routingText("bus:kick.output").contains("Stereo 1"));
    // The widget's tooltip is the same sentence, built from the routing at the time of asking.
    EXPECT_EQ(v.tipFor(*widget("kick")), v.routingText("bus:kick.output")) << "the menu's tooltip";
    EXPECT_EQ(v.routingText("master.output"), "Master goes to " + surface.valueTextWithUnit("master.output"));
    // With two pairs the master's choices are 0, 1 and then None at 2, so this turns it off.
    surface.setControlValue("master.output", 2.0f);
    EXPECT_EQ(v.routingText("master.output"), "Master is off. You only hear channels sent to their own outputs.");
    // A bus the kit does not have gives an empty text.
    EXPECT_EQ(v.routingText("bus:cowbell.output"), "");

    EXPECT_FALSE(v.busPanOnMonoOutput("bus:kick.pan")) << "a stereo pair";
    // Choice 3 is the first mono output, where a pan has nothing to move between. The question is
    // answered for pan addresses alone, so the volume on the same bus says false.
    surface.setControlValue("bus:kick.output", 3.0f);
    EXPECT_TRUE(v.busPanOnMonoOutput("bus:kick.pan"));
    EXPECT_FALSE(v.busPanOnMonoOutput("bus:kick.volume"));
}

TEST_F(SkinMenusTest, MultiOutPresetsRouteTheProductTargets)
{
    productKit();
    auto& v = page(menu("master", "outputs", R"(,"bind":"master.output")"));
    // The product's ids and the kit's buses and returns name the same 18 targets, so none is
    // counted twice.
    ASSERT_EQ(v.routingTargets().size(), 18u);

    v.choose(element("master"), "routeAll16");
    // The routing order's first eleven, "kick_in" to "tom_5", one output each.
    ASSERT_EQ(surface.channelIds[10], "tom_5");
    // The first eleven targets take outputs 1 to 11 in order, beginning with Main Out.
    for (std::size_t i = 0; i < 11; ++i)
        EXPECT_EQ(output("bus:" + surface.channelIds[i] + ".output"), (int)i + 1) << surface.channelIds[i];
    // The two hats share output 12, then ride, oh and room take 13 to 15 and both reverbs share
    // 16. That is how 18 targets fit on 16 outputs.
    const std::vector<std::pair<std::string, int>> expected16{
        {"kick_in", 1}, {"tom_5", 11}, {"hihat", 12}, {"xhat", 12}, {"ride", 13}, {"oh", 14}, {"room", 15}};
    for (const auto& [target, choice] : expected16)
        EXPECT_EQ(output("bus:" + target + ".output"), choice) << target;
    EXPECT_EQ(output("return:reverb_short.output"), 16);
    EXPECT_EQ(output("return:reverb_long.output"), 16);
    EXPECT_EQ(output("master.output"), 18) << "the master is switched off";
    // The last name in the undo list is the newest step. The preset went through the applyRouting
    // hook, so its many outputs count as one change.
    const auto undo = rig.mix.state.undoNames(rig.mix.state.historySlot());
    EXPECT_EQ(undo[undo.size() - 1], "Routing preset");
    const auto steps = undo.size();

    v.choose(element("master"), "routeAllEach");
    for (std::size_t i = 0; i < 18; ++i)
    {
        const auto& target = surface.channelIds[i];
        // Ids that already start with "return:" are full addresses; the others need "bus:" in
        // front.
        EXPECT_EQ(output((target.rfind("return:", 0) == 0 ? target : "bus:" + target) + ".output"), (int)i + 1)
            << target;
    }
    EXPECT_EQ(rig.mix.state.undoNames(rig.mix.state.historySlot()).size(), steps + 1) << "one step per preset";

    // Returns the targets to choice 0 and the master from None to its main pair, so sound comes
    // out there again.
    v.choose(element("master"), "routeAllMaster");
    EXPECT_EQ(output("bus:tom_3.output"), 0);
    EXPECT_EQ(output("return:reverb_long.output"), 0);
    EXPECT_EQ(output("master.output"), 0);
}

TEST_F(SkinMenusTest, MonoAndStereoPresetUsesBothKindsOfOutputs)
{
    // Three mono buses lie among stereo ones, so the two output counters have to advance
    // separately.
    productKit({"kick_in", "kick_sub", "snare_top"});
    auto& v = page(menu("master", "outputs", R"(,"bind":"master.output")"));
    // Starts with the master on None, so that the 0 at the end shows the preset switching it back
    // on.
    surface.setControlValue("master.output", 18.0f);
    v.choose(element("master"), "routeAllSequentialMono");
    // The stereo choices end at 18, which makes 19 the first mono one. The mono buses take 19, 20
    // and 21 in turn.
    EXPECT_EQ(output("bus:kick_in.output"), 19) << "the first mono output";
    EXPECT_EQ(output("bus:kick_sub.output"), 20);
    // Choice 1 is left to the master, which stays on here, so stereo buses begin at 2 and the next
    // one gets 3.
    EXPECT_EQ(output("bus:kick_trig.output"), 2) << "the first stereo pair after the main one";
    EXPECT_EQ(output("bus:snare_top.output"), 21);
    EXPECT_EQ(output("bus:snare_bottom.output"), 3);
    EXPECT_EQ(output("master.output"), 0);
}

TEST_F(SkinMenusTest, ExtraBusesShareTheLastOutputAndNoRowForEach)
{
    productKit();
    // Two buses the product's routing order does not know make 20 targets, more than the 18 pairs.
    rig.mix.kit->buses.push_back(bus("cowbell", true));
    rig.mix.kit->buses.push_back(bus("clap", true));
    auto& v = page(menu("master", "outputs", R"(,"bind":"master.output")"));
    ASSERT_EQ(v.routingTargets().size(), 20u);
    const auto rows = labels(v.menuOptions("master"));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Multi-Out (20 x Stereo)"), 0);
    v.choose(element("master"), "routeAll16");
    // Targets outside the fixed order all go to output 16, together with the returns.
    EXPECT_EQ(output("bus:cowbell.output"), 16);
    EXPECT_EQ(output("bus:clap.output"), 16);
    EXPECT_EQ(output("return:reverb_long.output"), 16);

    EXPECT_EQ(assignOutputs({"a", "b", "c"}, 0, {}), (std::vector<int>{0, 0, 0})) << "no outputs";
    // Here the outputs count from 0. Three outputs suffice for three targets, so a and b stay
    // apart in spite of their group.
    EXPECT_EQ(assignOutputs({"a", "b", "c"}, 3, {{"a", "b"}}), (std::vector<int>{0, 1, 2}))
        << "groups share only when short";
}

TEST_F(SkinMenusTest, StoredPresetsAreListedTickedSavedAndShown)
{
    rig.mix.host.setOutputs("Out", 18, 18);
    auto& v = page(menu("master", "outputs", R"(,"bind":"master.output")"));
    // Changes the routing before it is copied into a preset below, so the current state is more
    // than the default.
    surface.setControlValue("bus:oh.output", 4.0f);
    auto& presets = surface.routingPresets;
    presets.folder.createDirectory();
    presets.folder.getChildFile("mix 10.routing").replaceWithText("bus:oh.output=out:9");
    // Holds the current routing with two blank lines added; it is still ticked, so trailing white
    // space does not count in the comparison.
    presets.folder.getChildFile("Mix 2.routing")
        .replaceWithText(rig.mix.state.outputs.get() + "\n\n", false, false, "\n");

    const auto popup = v.outputMenu(element("master"));
    const auto* rows = subMenu(popup, "Routing Presets");
    ASSERT_NE(rows, nullptr);
    // Names sort without regard to case and by the value of their numbers, so "Mix 2" comes before
    // "mix 10".
    EXPECT_EQ(describe(*rows),
              (std::vector<std::string>{"All to Master", "Multi-Out (16 x Stereo)", "Multi-Out (Mono + Stereo)", "---",
                                        "Mix 2 *", "mix 10", "---", "Save Routing Preset...",
                                        "Make Current the Default", "Show Routing Folder"}));

    ASSERT_TRUE(pick(popup, "mix 10"));
    EXPECT_EQ(output("bus:oh.output"), 9);

    auto chooser = std::make_unique<test::ScriptedChooser>();
    // The view takes over the chooser, so a plain pointer is kept to script its answer.
    auto* scripted = chooser.get();
    v.setFileChooser(std::move(chooser));
    v.choose(element("master"), "routingSave");
    // The file is written once the chooser answers. The .txt typed here is replaced by .routing.
    ASSERT_TRUE(scripted->answer(presets.folder.getChildFile("Drums.txt")));
    ASSERT_EQ(scripted->requests.size(), 1u);
    EXPECT_EQ(scripted->requests[0].title, "Save Routing Preset");
    EXPECT_EQ(scripted->requests[0].start, presets.folder.getChildFile("My Routing"));
    EXPECT_EQ(scripted->requests[0].patterns, "*.routing");
    EXPECT_TRUE(scripted->requests[0].save);
    EXPECT_EQ(presets.folder.getChildFile("Drums.routing").loadFileAsString(), "bus:oh.output=out:9");
    EXPECT_FALSE(presets.folder.getChildFile("Drums.txt").exists());

    test::RecordingShell shell;
    // The folder is deleted first, so showing it has to create it again before it can be opened.
    presets.folder.deleteRecursively();
    v.choose(element("master"), "routingFolder");
    EXPECT_TRUE(presets.folder.isDirectory());
    EXPECT_EQ(shell.opened, juce::StringArray{presets.folder.getFullPathName()});

    juce::String defaults;
    presets.makeDefault = [&](const juce::String& text) { defaults = text; };
    v.choose(element("master"), "routingDefault");
    EXPECT_EQ(defaults, "bus:oh.output=out:9");
    // A stored preset's row value is "routing:" followed by its name; none of that name exists.
    v.choose(element("master"), "routing:Vanished");
    EXPECT_EQ(output("bus:oh.output"), 9) << "a vanished preset changes nothing";
}

TEST_F(SkinMenusTest, VariantMenuTicksTheCurrentAndLinksPieces)
{
    auto& kit = *rig.mix.kit;
    const auto variant = [](std::string id, std::string name)
    {
        KitVariant v;
        v.id = std::move(id);
        v.name = std::move(name);
        return v;
    };
    kit.pieces[0].variants = {variant("dry", "Dry"), variant("room", "Room")};
    KitPiece tom, ride;
    tom.id = tom.name = "tom";
    tom.variants = {variant("t1", "One"), variant("t2", "Two"), variant("t3", "Three")};
    ride.id = ride.name = "ride";
    ride.variants = {variant("r1", "Only")};
    kit.pieces.push_back(tom);
    kit.pieces.push_back(ride);
    // One entry per piece in kit order, kick, snare, tom and ride, holding the chosen variant's
    // index or -1 for none. So kick is on its second variant, Room.
    rig.kits.live->variants = {1, -1, -1, -1};

    auto& v = page(menu("kick", "piece:kick.variants", R"(,"link":["kick","tom","ride"])"));
    std::string chosen;
    // The menu hands the picked variant's id to the callback and does not change the kit itself.
    const auto popup = v.pieceMenu("kick", [&](const std::string& value) { chosen = value; });
    EXPECT_EQ(describe(popup), (std::vector<std::string>{"None", "Dry", "Room *"}));
    ASSERT_TRUE(pick(popup, "Dry"));
    EXPECT_EQ(chosen, "dry");

    v.choose(element("kick"), "room");
    // Linked pieces follow by position, not by name: room is kick's second variant, so tom goes to
    // its second, t2. Ride has just one, so it is left with none.
    EXPECT_EQ(surface.variantsText(), "kick=room\nride=\ntom=t2");
    // An empty value is None and clears the linked pieces as well.
    v.choose(element("kick"), "");
    EXPECT_EQ(surface.variantsText(), "kick=\nride=\ntom=");

    // A variant still to be downloaded: its own row, never ticked, choosing it only asks for the download.
    surface.allVariantsInstalled = false;
    // Just dry is marked as installed, so room, at index 2 after None and Dry, needs the download.
    surface.installedVariants["kick"] = {"dry"};
    int downloads = 0;
    surface.downloadVariants = [&] { ++downloads; };
    const auto withDownload = v.pieceMenu("kick", [&](const std::string& value) { chosen = value; });
    ASSERT_EQ(withDownload.items.size(), 3u);
    const auto& row = withDownload.items[2];
    EXPECT_FALSE(row.ticked);
    ASSERT_TRUE(row.customRow);
    // The row hands over a component, which the test owns and deletes.
    std::unique_ptr<juce::PopupMenu::CustomComponent> custom(row.customRow());
    auto* download = dynamic_cast<DownloadItem*>(custom.get());
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->getTooltip(), "Not downloaded yet: click to download the rest of the kit");
    const auto glyph = DownloadItem::glyph(10.0f).getBounds();
    EXPECT_GT(glyph.getWidth(), 9.0f);
    // Puts a marker in place so that a call to the callback would show.
    chosen = "untouched";
    row.action();
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(chosen, "untouched");
}

TEST_F(SkinMenusTest, PreviewRowsPlayOnlyTheirOwnPreview)
{
    rig.mix.kit->pieces[0].variants.resize(2);
    rig.mix.kit->pieces[0].variants[0].id = "a";
    rig.mix.kit->pieces[0].variants[0].name = "A";
    rig.mix.kit->pieces[0].variants[1].id = "b";
    rig.mix.kit->pieces[0].variants[1].name = "B";
    bool anyPlaying = false;
    juce::StringArray played;
    // Says each variant has a preview, so both get a row with a preview button.
    surface.previewHooks.has = [](const juce::String&, const juce::String&) { return true; };
    surface.previewHooks.play = [&](const juce::String& piece, const juce::String& variant)
    {
        played.add(piece + "/" + variant);
        // An empty variant is the request to stop, so playing becomes false.
        anyPlaying = variant.isNotEmpty();
    };
    // Tells that something is playing but not what, so a row has to remember whether it was the
    // one that started it.
    surface.previewHooks.playing = [&] { return anyPlaying; };
    auto& v = page(menu("kick", "piece:kick.variants"));
    const auto popup = v.pieceMenu("kick", [](const std::string&) {});
    // Item 0 is None, so A and B are items 1 and 2.
    std::unique_ptr<juce::PopupMenu::CustomComponent> a(popup.items[1].customRow());
    std::unique_ptr<juce::PopupMenu::CustomComponent> b(popup.items[2].customRow());
    auto* rowA = dynamic_cast<VariantItem*>(a.get());
    auto* rowB = dynamic_cast<VariantItem*>(b.get());
    ASSERT_NE(rowA, nullptr);
    ASSERT_NE(rowB, nullptr);
    rowA->onPreview();
    EXPECT_TRUE(rowA->isPreviewing());
    EXPECT_FALSE(rowB->isPreviewing()) << "another row's preview plays";
    EXPECT_EQ(surface.previewHooks.status, "Playing A");
    // A second press on the playing row stops it: the hook gets the piece with an empty variant,
    // and the status text is cleared.
    rowA->onPreview();
    EXPECT_EQ(played, (juce::StringArray{"kick/a", "kick/"}));
    EXPECT_EQ(surface.previewHooks.status, "");
}

TEST_F(SkinMenusTest, EffectsMenuTicksTheSlotAndSetsInserts)
{
    // The two menus share one chain: fx edits its third position and typed its first. The params
    // are given per module type and used when that type is chosen.
    auto& v = page(menu("fx", "effects", R"(,"slot":"bus:kick.2","params":{"tape":{"drive":3}})") + "," +
                   menu("typed", "effects", R"(,"slot":"bus:kick.0","types":["tape","bus_comp"])"));
    auto lines = describe(v.effectsMenu(element("fx")));
    EXPECT_EQ(lines[0], "None *");
    EXPECT_EQ(lines[1], "# EQ");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("# ", 0) == 0; }), 4);

    ASSERT_TRUE(pick(v.effectsMenu(element("fx")), "Tape"));
    const auto chain = rig.inserts.chain("bus:kick");
    // Filling position 2 of an empty chain needs something in 0 and 1, so "empty" entries keep
    // those places.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].type, "empty");
    EXPECT_EQ(chain[2].type, "tape");
    EXPECT_EQ(chain[2].params.at("drive"), 3.0f);
    EXPECT_EQ(v.slotModuleName(element("fx")), "Tape");
    EXPECT_EQ(v.slotModuleName(element("typed")), "No insert") << "a kept-open position";

    lines = describe(v.effectsMenu(element("fx")));
    EXPECT_EQ(lines[0], "None");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Tape *"), 1);
    // None is not ticked here, since position 0 now holds an "empty" entry; the untouched chain at
    // the start did tick it.
    EXPECT_EQ(describe(v.effectsMenu(element("typed"))), (std::vector<std::string>{"None", "Tape", "Bus Comp"}))
        << "no headings with types";
    // Emptying position 2 leaves nothing but placeholders, and these are removed as well, so the
    // chain ends up empty.
    v.choose(element("fx"), "");
    EXPECT_TRUE(rig.inserts.chain("bus:kick").empty());
}

TEST_F(SkinMenusTest, BindingStatesReadInsertsAndVariants)
{
    // Writes the stored text directly, which allows a bypassed module and an "empty" entry marked
    // as bypassed.
    rig.mix.state.inserts.set(R"({"bus:Kick":[{"uid":1,"type":"bus_comp","bypass":true}],)"
                              R"("bus:Snare":[{"uid":2,"type":"tape"},{"uid":3,"type":"empty","bypass":true}]})",
                              {});
    rig.mix.kit->pieces[0].variants.resize(1);
    rig.mix.kit->pieces[0].variants[0].id = "dry";
    rig.kits.live->variants = {0, -1};
    auto& v = page(menu("fx", "effects", R"(,"slot":"bus:Kick.0")"));
    v.setState("ui.mode", "wide");
    struct Case
    {
        std::string address, state;
    };
    // The state is the module type with ":off" added when bypassed. A position past the end reads
    // as no state and bypass 0, an "empty" entry reports 0 even though true is stored, and a
    // position that is not a number gives an empty state.
    const std::vector<Case> cases{
        {"insert:bus:Kick.0.state", "bus_comp:off"},
        {"insert:bus:Kick.0.type", "bus_comp"},
        {"insert:bus:Kick.0.bypass", "1"},
        {"insert:bus:Kick.1.state", ""},
        {"insert:bus:Kick.1.bypass", "0"},
        {"insert:bus:Snare.0.state", "tape"},
        {"insert:bus:Snare.1.bypass", "0"},
        {"insert:bus:Snare.1.type", "empty"},
        {"insert:bus:Kick.x.state", ""},
        {"piece:kick.variant", "dry"},
        {"piece:snare.variant", ""},
        {"ui.mode", "wide"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(v.bindingState(c.address), c.state) << c.address;
}

// Automation slots as the processor keeps them: a table of 32 addresses with their names.
struct SlotTable
{
    // An empty string marks a free slot.
    std::array<juce::String, 32> slots;
    juce::StringArray assigned;

    // The hooks point back to this table, so they may be called only while it exists.
    void install(KitSurface& surface)
    {
        auto& hooks = surface.automationHooks;
        // Gives -1 for an address that has no slot.
        hooks.slotOf = [this](const juce::String& address)
        {
            for (int i = 0; i < 32; ++i)
                if (slots[(size_t)i] == address)
                    return i;
            return -1;
        };
        hooks.slotName = [this](int slot) { return slot >= 0 && slot < 32 ? slots[(size_t)slot] : juce::String(); };
        hooks.assign = [this](const juce::String& address, int slot)
        {
            // Records the request before acting on it, so tests can also see calls that free a
            // slot.
            assigned.add(address + "@" + juce::String(slot));
            // Clears the address wherever it stands before placing it, so a control never holds
            // two slots. Slot -1 stops after the clearing, and a used slot is simply overwritten.
            for (auto& s : slots)
                if (s == address)
                    s = {};
            if (slot >= 0 && slot < 32)
                slots[(size_t)slot] = address;
        };
    }
};

TEST_F(SkinMenusTest, AutomationMenuOffersTheSlotsOfAutomatableControls)
{
    SlotTable table;
    table.install(surface);
    table.slots[2] = "bus:oh.volume";
    table.slots[5] = "bus:kick.volume";
    // Four cases: a control with a slot, one that cannot be automated, one the kit lacks, and one
    // that could be automated but has no slot.
    auto& v = page(R"({"type":"button","id":"vol","image":"button","at":[0,0],"bind":"bus:kick.volume"},)"
                   R"({"type":"button","id":"pan","image":"button","at":[40,0],"bind":"piece:kick.pan"},)"
                   R"({"type":"button","id":"gone","image":"button","at":[80,0],"bind":"bus:cowbell.volume"},)"
                   R"({"type":"button","id":"oh","image":"button","at":[120,0],"bind":"bus:oh.pan"})");
    EXPECT_FALSE(v.showAutomationMenu(widget("pan"))) << "a piece's pan is not automatable";
    EXPECT_FALSE(v.showAutomationMenu(widget("gone"))) << "a control the kit lacks";
    EXPECT_FALSE(v.showAutomationMenu(nullptr));

    const auto menu = v.automationMenu("bus:kick.volume");
    ASSERT_EQ(menu.items.size(), 4u);
    EXPECT_EQ(menu.items[0].kind, Menu<int>::headingKind);
    EXPECT_EQ(menu.items[0].label, "Kick Volume");
    const auto& slots = *menu.items[1].subMenu;
    EXPECT_EQ(menu.items[1].label, "Automate from Your DAW");
    ASSERT_EQ(slots.items.size(), 32u);
    EXPECT_EQ(slots.items[0].label, "Automation 1");
    // Labels count from 1 while the table and the row values count from 0, so slot 2 reads
    // Automation 3. A slot used by another control adds that control's name.
    EXPECT_EQ(slots.items[2].label, "Automation 3: bus:oh.volume");
    EXPECT_EQ(slots.items[5].label, "Automation 6") << "its own slot never shows its own name";
    EXPECT_TRUE(slots.items[5].ticked);
    EXPECT_EQ(slots.items[31].label, "Automation 32");
    EXPECT_EQ(slots.items[31].value, 31);
    EXPECT_EQ(menu.items[3].label, "Stop Automating");
    EXPECT_TRUE(menu.items[3].enabled);
    EXPECT_FALSE(v.automationMenu("bus:oh.pan").items[3].enabled) << "nothing to stop for an unbound control";
    // Stopping is an assignment to slot -1.
    menu.items[3].action();
    EXPECT_EQ(table.assigned, juce::StringArray{"bus:kick.volume@-1"});

    // Without the processor's assign hook there is no menu.
    surface.automationHooks.assign = nullptr;
    // The control itself is automatable, so the missing hook is the one reason for the refusal.
    EXPECT_FALSE(v.showAutomationMenu(widget("vol")));
}

TEST_F(SkinMenusTest, TakingAUsedSlotAsksFirst)
{
    SlotTable table;
    table.install(surface);
    table.slots[2] = "bus:oh.volume";
    table.slots[5] = "bus:kick.volume";
    std::unique_ptr<Dialog> asked;
    std::function<void(Dialog::Result)> answer;
    auto& v = page(R"({"type":"button","id":"vol","image":"button","at":[0,0],"bind":"bus:kick.volume"})");
    // Keeps the dialog and its callback instead of showing anything, so the test can answer when
    // it likes.
    v.showDialog = [&](std::unique_ptr<Dialog> dialog, std::function<void(Dialog::Result)> onResult)
    {
        asked = std::move(dialog);
        answer = std::move(onResult);
    };

    // The arguments are the address, its present slot and the wanted one.
    v.chooseAutomation("bus:kick.volume", 5, 5);
    v.chooseAutomation("bus:kick.volume", 5, 9);
    EXPECT_EQ(table.assigned, (juce::StringArray{"bus:kick.volume@5", "bus:kick.volume@9"}))
        << "its own slot and a free one need no question";
    EXPECT_EQ(asked, nullptr);

    // Slot 2 belongs to another control, so nothing may be assigned until the question is
    // answered.
    v.chooseAutomation("bus:kick.volume", 9, 2);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->title, "Automation 3 is already used by bus:oh.volume");
    EXPECT_EQ(asked->message, "Any automation you've written on Automation 3 will move Kick Volume from now on.");
    ASSERT_EQ(asked->buttonSpecs.size(), 2u);
    EXPECT_EQ(asked->buttonSpecs[0].label, "Cancel");
    // Role 1 is Cancel and role 0 the confirming button; the answers below use the same numbers.
    EXPECT_EQ(asked->buttonSpecs[0].role, 1);
    EXPECT_EQ(asked->buttonSpecs[1].label, "Use Automation 3");
    EXPECT_EQ(asked->buttonSpecs[1].role, 0);

    Dialog::Result cancelled;
    cancelled.role = 1;
    // The kept callback is answered twice, first with Cancel and then with acceptance, to try both
    // outcomes on the same question.
    answer(cancelled);
    EXPECT_EQ(table.assigned.size(), 2) << "Cancel keeps both bindings";
    EXPECT_EQ(table.slots[2], "bus:oh.volume");

    Dialog::Result accepted;
    accepted.role = 0;
    accepted.accepted = true;
    answer(accepted);
    EXPECT_EQ(table.slots[2], "bus:kick.volume");
    EXPECT_EQ(table.slots[9], "") << "the control's previous slot is freed";

    table.slots[4] = "bus:oh.volume";
    v.chooseAutomation("bus:kick.volume", 3, 4);
    // The callback outlives the page it came from, so it has to notice that the view is gone and
    // leave the slots alone.
    view.reset();
    answer(accepted);
    EXPECT_EQ(table.slots[4], "bus:oh.volume") << "an answer after the page went does nothing";
}
} // namespace
} // namespace halvek::drums::skin
