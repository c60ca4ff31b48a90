#include "skin/KitPageFixture.h"
#include "skin/MenuRows.h"

namespace halvek::test
{
namespace
{
// Output menus of the demo kit's mono Kick bus, its stereo Overheads bus and the master.
const char* outputMenusSkin = R"({"format":"halvek-skin","canvas":[800,400],
  "images":{"main":{"file":"main.png"},"button":{"file":"button.png","frames":2}},
  "pages":[{"id":"main","background":{"image":"main"},"elements":[
    {"type":"menu","id":"kick","image":"button","at":[0,0],"list":"outputs","bind":"bus:kick.output"},
    {"type":"menu","id":"oh","image":"button","at":[0,40],"list":"outputs","bind":"bus:oh.output"},
    {"type":"menu","id":"master","image":"button","at":[0,80],"list":"outputs","bind":"master.output"}]}]})";

class DeviceOutputMenus : public KitPageFixture
{
protected:
    Menu<std::string> outputMenu(const std::string& id)
    {
        auto* page = editor->page();
        for (const auto& item : page->placedItems())
            if (item->element.id == id)
                return page->outputMenu(item->element);
        ADD_FAILURE() << "no element " << id;
        return {};
    }

    // The rows of a submenu of an element's output menu.
    std::vector<std::string> rows(const std::string& id, const std::string& submenu)
    {
        const auto menu = outputMenu(id);
        const auto* sub = subMenu(menu, submenu);
        return sub != nullptr ? describe(*sub) : std::vector<std::string>{};
    }

    void route(const char* control, int choice)
    {
        processor->kitSurface().setControlValue(control, static_cast<float>(choice));
    }
};

// The standalone program's device names the outputs: the menus then list its pairs and single channels under the
// device's own names, leave out what it cannot play unless it is the current choice, and give the master only its
// main pair; until then the product's 18 pairs and 18 mono outputs are offered under their own names.
TEST_F(DeviceOutputMenus, ListOnlyWhatTheDeviceCanPlayUnderItsNames)
{
    ASSERT_TRUE(loadKit("Tavu Demo", outputMenusSkin));
    ASSERT_TRUE(openEditor());
    processor->tick();
    auto& surface = processor->kitSurface();
    EXPECT_FALSE(surface.deviceOutputs);
    EXPECT_EQ(rows("oh", "Stereo").size(), 18u);
    EXPECT_EQ(rows("kick", "Mono").size(), 18u);
    EXPECT_EQ(rows("kick", "Mono").front(), "Mono 1");

    processor->deviceOutputsChanged({"Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6"});
    processor->tick();
    EXPECT_TRUE(surface.deviceOutputs);
    struct Case
    {
        const char* element;
        const char* submenu;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> sixMono{"Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6"};
    const Case sixOutputs[] = {
        {"oh", "Stereo", {"Main Out", "Out 1-2", "Out 3-4", "Out 5-6"}},
        {"oh", "Mono", {}}, // a stereo bus offers no mono outputs
        {"kick", "Stereo", {"Main Out", "Out 1-2", "Out 3-4", "Out 5-6"}},
        {"kick", "Mono", sixMono},
        {"master", "Stereo", {"Main Out *"}},
    };
    for (const auto& c : sixOutputs)
        EXPECT_EQ(rows(c.element, c.submenu), c.expected) << c.element << " " << c.submenu;
    const auto master = describe(outputMenu("master"));
    EXPECT_EQ(std::vector<std::string>(master.begin(), master.begin() + 4),
              (std::vector<std::string>{"# Multi-out", "Stereo *", "  Main Out *", "None"}));
    const auto kick = describe(outputMenu("kick"));
    EXPECT_EQ(std::vector<std::string>(kick.begin(), kick.begin() + 5),
              (std::vector<std::string>{"# Internal", "Master *", "---", "# Multi-out", "Stereo"}));

    // The routing sentence and the chosen rows name the device's outputs too.
    route("bus:kick.output", 3);
    EXPECT_EQ(editor->page()->routingText("bus:kick.output"), "Kick goes straight to Out 3-4, skipping the master");
    EXPECT_EQ(rows("kick", "Stereo")[2], "Out 3-4 *");
    route("bus:kick.output", 18 + 6);
    EXPECT_EQ(rows("kick", "Mono").back(), "Out 6 *");

    // Another device with one pair: what was chosen before stays listed, under the name it falls back to.
    processor->deviceOutputsChanged({"Left", "Right"});
    route("bus:kick.output", 10);
    route("bus:oh.output", 2);
    const Case onePair[] = {
        {"oh", "Stereo", {"Main Out", "Left / Right *"}},
        {"kick", "Stereo", {"Main Out", "Left / Right", "Stereo 9 *"}},
        {"kick", "Mono", {"Left", "Right"}},
        {"master", "Stereo", {"Main Out *"}},
    };
    for (const auto& c : onePair)
        EXPECT_EQ(rows(c.element, c.submenu), c.expected) << c.element << " " << c.submenu;
    route("master.output", 4);
    EXPECT_EQ(rows("master", "Stereo"), (std::vector<std::string>{"Main Out", "Stereo 4 *"}))
        << "the master's names stay the product's";
}
} // namespace
} // namespace halvek::test
