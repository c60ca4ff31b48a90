/*
 * Writes generated PNG files and JSON skins into a folder, loads them into a SkinView over a fake
 * kit host, and checks the view by its pixels, placed element ids and state strings. Setting a
 * state value takes effect at once, but a page change shows only after the test calls tickAt by
 * hand, so no timer or window is needed. Art is decoded in the background by a cache shared by the
 * whole process, so tests that depend on decoding wait for it to go idle. The remaining state
 * belongs to the fixture or to locals of one test.
 */
#include "skin/SkinView.h"

#include "kithost/KitSurface.h"
#include "kits/FakeKitHost.h"
#include "skin/SkinCache.h"
#include "skin/SkinFixture.h"
#include "skin/SpriteFixture.h"
#include "state/ParamSet.h"
#include "tools/KitFileWriter.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

namespace halvek::drums::skin
{
namespace
{
// Both colours are opaque and differ in each channel, so one exact pixel comparison tells which
// page's background was painted.
const juce::Colour firstBackground(0xff304050);
const juce::Colour secondBackground(0xff503020);

juce::Image solid(int w, int h, juce::Colour colour)
{
    // A software image keeps its pixels in plain memory, so they don't depend on the platform's
    // native image type.
    juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    image.clear(image.getBounds(), colour);
    return image;
}

// A two-page kit page: "main" with a background, two frames of a filmstrip knob and a button to "mixer"; "mixer" with
// its own background and a fader. Canvas 200 x 100.
const char* twoPageSkin = R"({"format":"halvek-skin","canvas":[200,100],
  "images":{"bg1":{"file":"bg1.png"},"bg2":{"file":"bg2.png"},"knob":{"file":"knob.png","frames":4,"horizontal":true},
            "fader":{"file":"fader.png","frames":2}},
  "pages":[{"id":"main","background":{"image":"bg1"},"elements":[
             {"type":"image","id":"k1","image":"knob","at":[10,10],"frame":1},
             {"type":"image","id":"k2","image":"knob","at":[50,10],"frame":3},
             {"type":"button","id":"go","image":"fader","at":[150,60],"set":"ui.page=mixer"}]},
           {"id":"mixer","background":{"image":"bg2"},"elements":[
             {"type":"image","id":"f","image":"fader","at":[100,50],"frame":1}]}]})";

// Each test gets a new folder, host, surface and parameter set. The view is a local of the test,
// so it is destroyed before the surface and parameters it was built on.
class SkinViewTest : public ::testing::Test
{
protected:
    SkinViewTest()
    {
        // JUCE components need a message manager, and the thread that first creates it becomes the
        // message thread, so this comes before any view.
        juce::MessageManager::getInstance();
        test::writePng(folder.file("bg1.png"), solid(200, 100, firstBackground));
        test::writePng(folder.file("bg2.png"), solid(200, 100, secondBackground));
        test::writePng(folder.file("knob.png"), test::spriteSheet(20, 20, 4, true));
        // The last argument starts this sheet's colours at 4: fader frames 0 and 1 read as
        // frameColour(4) and frameColour(5) and can't be mistaken for the knob's 0 to 3.
        test::writePng(folder.file("fader.png"), test::spriteSheet(10, 30, 2, false, 4));
    }
    // A destructor body runs before the members are destroyed, so pending decodes get time to
    // finish while the folder with their files still exists.
    ~SkinViewTest() override { sharedSkinCache().waitIdle(5000); }

    Skin load(const std::string& json)
    {
        // The name is the same for each call, so a second skin in one test replaces the first on
        // disk. The earlier view already holds its loaded Skin.
        folder.write("skin.json", json);
        auto skin = loadSkin(folder.file("skin.json"));
        // ASSERT can't be used in a function that returns a value, so a bad skin is reported here
        // and the test goes on with it.
        EXPECT_TRUE(skin.errors.empty()) << (skin.errors.empty() ? "" : skin.errors.front());
        return skin;
    }

    std::unique_ptr<SkinView> view(const std::string& json = twoPageSkin)
    {
        auto page = std::make_unique<SkinView>(surface, params, load(json));
        // These names get the return rule tested in OverlayPagesRememberWhereToReturn, even in
        // skins that have no such pages.
        page->setOverlayPages({"settings", "info"});
        return page;
    }

    static juce::Image snapshot(SkinView& page)
    {
        // At scale 1 a pixel of the snapshot has the same coordinates as in the skin's canvas.
        return page.createComponentSnapshot(page.getLocalBounds(), true, 1.0f);
    }

    // Gives the ids after template expansion, so a repeated element appears once per row, for
    // example as "bus_drums".
    static std::vector<std::string> placedIds(const SkinView& page)
    {
        std::vector<std::string> ids;
        for (const auto& item : page.placedItems())
            ids.push_back(item->element.id);
        return ids;
    }

    test::SkinFolder folder;
    test::FakeKitHost host;
    // Built on host, so it has to stay declared after it: members are destroyed in reverse order
    // and the surface must go first.
    KitSurface surface{host, nullptr, nullptr};
    ParamSet params{nullptr, "PARAMS"};
};

TEST_F(SkinViewTest, TwoPagesPaintedAsAPersonSeesThem)
{
    auto page = view();
    ASSERT_EQ(page->getWidth(), 200);
    ASSERT_EQ(page->getHeight(), 100);
    EXPECT_EQ(page->shownPage(), "main");

    auto image = snapshot(*page);
    EXPECT_EQ(image.getPixelAt(2, 2), firstBackground);
    EXPECT_EQ(image.getPixelAt(120, 80), firstBackground);
    EXPECT_EQ(image.getPixelAt(20, 20), test::frameColour(1)); // knob frame 1 at [10,10]
    EXPECT_EQ(image.getPixelAt(11, 11), test::frameColour(1));
    // The knob is 20 wide and starts at x 10, so it covers x 10 to 29, and x 31 is already
    // background.
    EXPECT_EQ(image.getPixelAt(31, 20), firstBackground);
    EXPECT_EQ(image.getPixelAt(60, 20), test::frameColour(3));  // knob frame 3 at [50,10]
    EXPECT_EQ(image.getPixelAt(155, 75), test::frameColour(4)); // the button's first frame

    // The button switches "ui.page"; the next tick shows the whole second page at once.
    page->applyClick(page->placedItems()[2]->element);
    // The click changes the state straight away, while the old page is still the one shown until
    // the tick.
    EXPECT_EQ(page->stateValue("ui.page"), "mixer");
    page->tickAt(0);
    EXPECT_EQ(page->shownPage(), "mixer");
    image = snapshot(*page);
    EXPECT_EQ(image.getPixelAt(2, 2), secondBackground);
    // This point was inside the first knob on "main", so it proves that the old page's elements
    // are gone.
    EXPECT_EQ(image.getPixelAt(20, 20), secondBackground);
    EXPECT_EQ(image.getPixelAt(105, 70), test::frameColour(5)); // fader frame 1 at [100,50]
    EXPECT_EQ(placedIds(*page), std::vector<std::string>{"f"});
}

TEST_F(SkinViewTest, PageArtAndSize)
{
    // The file holds four 100 x 100 frames side by side, 400 x 100 in all. The view hands them out
    // as one column of 100 x 400, where frame 3 fills y 300 to 399, hence the probe at 350.
    test::writePng(folder.file("strip.png"), test::spriteSheet(100, 100, 4, true));
    auto page = view(R"({"format":"halvek-skin","canvas":[100,100],
        "images":{"strip":{"file":"strip.png","frames":4,"horizontal":true}},"pages":[{"id":"main"}]})");
    const auto strip = page->bitmap("strip");
    EXPECT_EQ(strip.getWidth(), 100);
    EXPECT_EQ(strip.getHeight(), 400);
    EXPECT_EQ(strip.getPixelAt(50, 350), test::frameColour(3));
    // An unknown image id is no error: it gives an invalid image and a count of one frame.
    EXPECT_FALSE(page->bitmap("unknown").isValid());
    EXPECT_EQ(page->frameCount("unknown"), 1);

    // Built without the loader and without a canvas size. The view still gets 1 x 1 rather than an
    // empty area.
    Skin empty;
    empty.pages.push_back(Page{"only", {}, {}});
    SkinView tiny(surface, params, std::move(empty));
    EXPECT_EQ(tiny.getWidth(), 1);
    EXPECT_EQ(tiny.getHeight(), 1);

    // A skin variable named "ui.page" wins over the first page.
    auto chosen = view(R"({"format":"halvek-skin","canvas":[10,10],"vars":{"ui.page":"b"},
        "pages":[{"id":"a"},{"id":"b"}]})");
    EXPECT_EQ(chosen->shownPage(), "b");
    EXPECT_EQ(chosen->stateValue("ui.canAddGrooves"), "");
}

TEST_F(SkinViewTest, APageWhoseArtIsNotDecodedWaitsThenSwitchesInOneStep)
{
    auto page = view();
    // With this on, a page change is held back until the new page's art is decoded. The first test
    // leaves it off and switches in a single tick.
    page->forceArtVisible(true);
    const auto& images = page->skinDescription().images;
    // Building the view doesn't decode the art of a page that isn't shown, and "bg2" is used by
    // "mixer" alone. Without this precondition the wait below would prove nothing.
    ASSERT_FALSE(artReady(*images.at("bg2").art));

    page->setState("ui.page", "mixer");
    page->tickAt(0);
    EXPECT_EQ(page->shownPage(), "main"); // the old page stays while bg2 decodes
    EXPECT_EQ(snapshot(*page).getPixelAt(2, 2), firstBackground);
    ASSERT_TRUE(sharedSkinCache().waitIdle(5000));
    EXPECT_FALSE(page->artBusy());
    EXPECT_TRUE(artReady(*images.at("bg2").art));

    // The waiting page is taken up by this second tick, with no new setState: the request made
    // before the decode is still in force.
    page->tickAt(16);
    EXPECT_EQ(page->shownPage(), "mixer");
    EXPECT_EQ(snapshot(*page).getPixelAt(2, 2), secondBackground);
}

TEST_F(SkinViewTest, ConditionalElementsWaitForTheirConditionAndTheirArtIsReleased)
{
    test::writePng(folder.file("extra.png"), test::spriteSheet(10, 10, 1, false, 2));
    auto page = view(R"({"format":"halvek-skin","canvas":[100,100],
        "images":{"extra":{"file":"extra.png"},"knob":{"file":"knob.png","frames":4,"horizontal":true}},
        "pages":[{"id":"main","elements":[
                   {"type":"image","id":"extra","image":"extra","at":[0,0],"visibleWhen":"ui.more==1"},
                   {"type":"image","id":"lit","image":"knob","at":[50,50],"visibleWhen":"piece:kick==1"}]},
                 {"id":"other"}]})");
    // A false "ui." condition leaves its element out of the page altogether.
    EXPECT_EQ(placedIds(*page), std::vector<std::string>{"lit"}); // a "piece:" condition is placed at once
    // The "piece:" element has a widget from the start, which stays hidden while its condition is
    // false.
    EXPECT_FALSE(page->placedItems()[0]->widget->isVisible());

    page->setState("ui.more", "1");
    // Changing a value that a condition reads only marks the page for rebuilding; the tick does
    // the work.
    EXPECT_TRUE(page->rebuildPending());
    page->tickAt(0);
    EXPECT_EQ(placedIds(*page), (std::vector<std::string>{"extra", "lit"}));
    // The rebuild put "extra" in its JSON place ahead of "lit", so index 0 now means another
    // element than before. Items have to be fetched again after a tick.
    EXPECT_TRUE(page->placedItems()[0]->widget->isVisible());
    const auto& images = page->skinDescription().images;
    EXPECT_TRUE(artReady(*images.at("extra").art));

    // Away from the page, the art only the conditional element used goes; the knob's stays.
    page->setState("ui.page", "other");
    page->tickAt(16);
    EXPECT_EQ(page->shownPage(), "other");
    EXPECT_FALSE(artReady(*images.at("extra").art));
    EXPECT_TRUE(artReady(*images.at("knob").art));
}

TEST_F(SkinViewTest, LayersStackStablyAndAnUnknownPageShowsTheOverlayAlone)
{
    auto page = view(R"({"format":"halvek-skin","canvas":[100,100],"images":{"knob":{"file":"knob.png"}},
        "pages":[{"id":"main","elements":[
                   {"type":"image","id":"a","image":"knob","at":[0,0],"layer":1},
                   {"type":"image","id":"b","image":"knob","at":[0,0]},
                   {"type":"image","id":"c","image":"knob","at":[0,0],"layer":1}]}],
        "overlay":[{"type":"image","id":"o","image":"knob","at":[0,0]},
                   {"type":"image","id":"top","image":"knob","at":[0,0],"layer":5}]})");
    // JUCE paints children in index order, so this list runs from back to front.
    std::vector<std::string> front;
    for (int i = 0; i < page->getNumChildComponents(); ++i)
        front.push_back(page->getChildComponent(i)->getComponentID().toStdString());
    // Sorted by layer, with page elements before overlay ones and JSON order kept within a layer:
    // b and o in 0, a and c in 1, top in 5.
    EXPECT_EQ(front, (std::vector<std::string>{"b", "o", "a", "c", "top"}));

    page->setState("ui.page", "nowhere");
    page->tickAt(0);
    EXPECT_EQ(placedIds(*page), (std::vector<std::string>{"o", "top"}));

    // Takes effect at once, without a tick.
    page->excludeElements({"top"});
    EXPECT_EQ(placedIds(*page), std::vector<std::string>{"o"});
}

TEST_F(SkinViewTest, OverlayPagesRememberWhereToReturn)
{
    auto page = view(R"({"format":"halvek-skin","canvas":[10,10],
        "pages":[{"id":"main"},{"id":"mixer"},{"id":"settings"},{"id":"info"}]})");
    page->applySet("ui.page", "mixer");
    // Entering an overlay page from an ordinary one stores the page being left.
    page->applySet("ui.page", "settings");
    EXPECT_EQ(page->stateValue("ui.returnPage"), "mixer");
    EXPECT_EQ(page->stateValue("ui.page"), "settings");
    // Going from one overlay page to another keeps the stored page, otherwise "info" would lead
    // back to "settings".
    page->applySet("ui.page", "info");
    EXPECT_EQ(page->stateValue("ui.returnPage"), "mixer");
    // Setting the overlay page that is already current closes it and goes to the stored page.
    page->applySet("ui.page", "info");
    EXPECT_EQ(page->stateValue("ui.page"), "mixer");

    // The return page gone or itself an overlay: the first page.
    for (const auto* back : {"", "info", "gone"})
    {
        SCOPED_TRACE(back);
        page->setState("ui.page", "settings");
        // Written after "ui.page", so the value under test is the one in place when applySet looks
        // for the way back.
        page->setState("ui.returnPage", back);
        page->applySet("ui.page", "settings");
        EXPECT_EQ(page->stateValue("ui.page"), "main");
    }
}

TEST_F(SkinViewTest, APageChangeEndsAMidiLearn)
{
    auto page = view();
    auto& maps = surface.drumMaps();
    // Each successful cancel clears both fields, so learning has to be armed again before the next
    // case.
    const auto arm = [&]
    {
        maps.learning = true;
        maps.learnTarget.triggerId = "snare";
    };
    arm();
    page->setState("ui.page", "main"); // unchanged
    EXPECT_TRUE(maps.learning.load());
    // "ui.settingsPage" counts as a page change too, and the cancel comes with setState itself,
    // before any tick.
    page->setState("ui.settingsPage", "midi");
    EXPECT_FALSE(maps.learning.load());
    EXPECT_TRUE(maps.learnTarget.triggerId.isEmpty());
    arm();
    page->applySet("ui.page", "mixer");
    EXPECT_FALSE(maps.learning.load());
}

TEST_F(SkinViewTest, StateReferencesExpandOnce)
{
    auto page = view();
    page->setState("ui.selectedBus", "master");
    // A value that looks like a reference comes out as plain text. Expanding results again could
    // loop forever on a value that names itself.
    page->setState("ui.sneaky", "${ui.selectedBus}");
    struct Case
    {
        std::string text, expanded;
    };
    // An unset name expands to nothing, and a reference without its closing brace is copied as it
    // stands, even after an earlier one was expanded.
    for (const auto& c : {Case{"${ui.selectedBus}", "master"}, Case{"bus:${ui.selectedBus}.gain", "bus:master.gain"},
                          Case{"${ui.nothing}x", "x"}, Case{"a ${ui.selectedBus} ${ui.open", "a master ${ui.open"},
                          Case{"${ui.sneaky}", "${ui.selectedBus}"}, Case{"${ui", "${ui"}, Case{"plain", "plain"}})
        EXPECT_EQ(page->expandState(c.text), c.expanded) << c.text;
}

TEST_F(SkinViewTest, VariablesAndOfferedValues)
{
    auto page = view(R"({"format":"halvek-skin","canvas":[10,10],"images":{"knob":{"file":"knob.png"}},
        "pages":[{"id":"main","elements":[
            {"type":"image","image":"knob","at":[0,0],"set":"ui.settingsPage=audio"},
            {"type":"image","image":"knob","at":[0,0],"set":"ui.settingsPage=midi"}]}]})");
    std::string stored = "1";
    int changes = 0;
    page->setStateChanged([&] { ++changes; });
    page->setState("ui.linkToms", "0");
    EXPECT_EQ(changes, 1);
    // Binding a getter and a setter takes the name over: the stored "0" is dropped and reads now
    // come from the getter, here "1".
    page->setVariable("ui.linkToms", {[&] { return stored; }, [&](const std::string& v) { stored = v; }});
    EXPECT_EQ(page->uiState().count("ui.linkToms"), 0u);
    EXPECT_EQ(page->stateValue("ui.linkToms"), "1");
    page->setState("ui.linkToms", "0");
    EXPECT_EQ(stored, "0");
    EXPECT_EQ(page->uiState().count("ui.linkToms"), 0u);
    EXPECT_EQ(changes, 1); // a variable's change is the variable's business
    bool current = false;
    // The callback is asked before a write; while it returns false, setState changes nothing and
    // reports nothing.
    page->setChangeCallback([&current] { return current; });
    page->setState("ui.selectedBus", "snare"); // a page of a kit no longer shown writes nothing
    EXPECT_EQ(changes, 1);
    current = true;
    page->setState("ui.selectedBus", "kick");
    EXPECT_EQ(changes, 2);

    // A value is found when some element's "set" offers it for that key, as with "midi" but not
    // "keys". A key that no element sets accepts any value.
    EXPECT_TRUE(page->findPage("ui.settingsPage", "midi"));
    EXPECT_FALSE(page->findPage("ui.settingsPage", "keys"));
    EXPECT_TRUE(page->findPage("ui.selectedBus", "anything"));
    EXPECT_TRUE(page->hasPage("main"));
    EXPECT_FALSE(page->hasPage("mixer"));
}

TEST_F(SkinViewTest, RepeatersFollowTheKitsLists)
{
    auto page = view(R"({"format":"halvek-skin","canvas":[10,10],"images":{"knob":{"file":"knob.png"}},
        "pages":[{"id":"main","elements":[{"type":"repeat","list":"buses","x":[0],"pitch":[5,0],
            "template":[{"type":"image","id":"bus_${id}","image":"knob","at":[0,0],"tip":"${name}"}]}]}]})");
    EXPECT_TRUE(page->placedItems().empty()); // no kit: no rows
    auto kit = test::makeKit({{"kick", PieceType::kick}}, {{"kick", "kick"}});
    // Ids and names differ, so the checks below can tell ${id} from ${name}.
    kit->buses = {KitBus{"drums", "Drums", true, 0.0f}, KitBus{"amb", "Room", true, 0.0f}};
    host.swapTo(std::make_shared<test::FakeLiveKit>(kit));
    // List names are case-sensitive, and an unknown one gives an empty list.
    EXPECT_TRUE(page->repeatSource("Buses").empty());
    EXPECT_EQ(page->repeatSource("pieces").front().name, "kick piece");
    // Excluding nothing still rebuilds the page at once, which brings in the new kit's rows.
    page->excludeElements({});
    EXPECT_EQ(placedIds(*page), (std::vector<std::string>{"bus_drums", "bus_amb"}));
    EXPECT_EQ(page->tipFor(*page->placedItems()[1]->widget), "Room");
}

TEST_F(SkinViewTest, TheSkinsMenuLook)
{
    auto page = view(R"({"format":"halvek-skin","canvas":[10,10],"style":{"menuBackground":"#123456"},
        "pages":[{"id":"main"}]})");
    auto* look = dynamic_cast<SkinLookAndFeel*>(page->menuLookAndFeel());
    ASSERT_NE(look, nullptr);
    juce::Image menu(juce::Image::ARGB, 40, 30, true, juce::SoftwareImageType());
    {
        // The inner scope ends the Graphics before the pixels are read.
        juce::Graphics g(menu);
        look->drawPopupMenuBackground(g, 40, 30);
    }
    // Two opposite corners and the middle show a fill without border or rounding. "#123456" has no
    // alpha and is taken as opaque.
    for (const auto p : {juce::Point<int>(0, 0), juce::Point<int>(39, 29), juce::Point<int>(20, 15)})
        EXPECT_EQ(menu.getPixelAt(p.x, p.y), juce::Colour(0xff123456));
    EXPECT_FLOAT_EQ(look->getPopupMenuFont().getHeight(), 13.0f);
    EXPECT_EQ(look->typeface, nullptr);

    juce::LookAndFeel_V4 lent;
    // A look supplied here wins over the skin's own.
    page->productLook = [&lent] { return &lent; };
    EXPECT_EQ(page->menuLookAndFeel(), &lent);
}

TEST_F(SkinViewTest, AStyleFontInsideTheKitFileIsUsed)
{
    const auto kit = folder.file("Rock.hkit");
    fixtures::TrailerKitImage image;
    // Font data contains zero bytes, so the length has to be given; otherwise the string would end
    // at the first one.
    const std::string font(BinaryData::MontserratMedium_ttf, BinaryData::MontserratMedium_ttfSize);
    image.directory.members = {{"kit", "{}"},
                               {"skin/skin.json", R"({"format":"halvek-skin","canvas":[10,10],
                                   "style":{"font":"face.ttf"},"pages":[{"id":"main"}]})"},
                               {"skin/face.ttf", font}};
    ASSERT_TRUE(fixtures::writeFile(kit.getFullPathName().toStdString(), fixtures::buildTrailerKit(image)));
    // The path goes on through the kit file as if it were a folder, and loadSkin finds the member
    // inside it.
    auto skin = loadSkin(kit.getChildFile("skin/skin.json"));
    ASSERT_TRUE(skin.errors.empty()) << skin.errors.front();
    SkinView page(surface, params, std::move(skin));
    ASSERT_NE(page.skinLook().typeface, nullptr);
    EXPECT_EQ(page.skinLook().typeface->getStyle(),
              juce::Typeface::createSystemTypefaceFor(font.data(), font.size())->getStyle());
    EXPECT_EQ(page.skinLook().font(20).getTypefacePtr(), page.skinLook().typeface);
}
} // namespace
} // namespace halvek::drums::skin

namespace halvek::drums::skin
{
namespace
{
TEST_F(SkinViewTest, TheControlUnderTheMouseNamesTheHostParameterOfItsAutomationSlot)
{
    surface.automationHooks.slotOf = [](const juce::String& address) { return address == "bus:kick.volume" ? 3 : -1; };
    // Would turn slot -1 into 99, so the -1 expected below shows that a missing slot never becomes
    // a host index.
    surface.automationHooks.hostIndexOfSlot = [](int slot) { return 100 + slot; };
    auto page = view(R"({"format":"halvek-skin","canvas":[100,100],"images":{"knob":{"file":"knob.png"}},
        "pages":[{"id":"main","elements":[
            {"type":"filmstrip","id":"k","image":"knob","at":[0,0],"bind":"bus:${ui.selectedBus}.volume"},
            {"type":"filmstrip","id":"s","image":"knob","at":[0,0],"bind":"bus:snare.volume"}]}]})");
    page->setState("ui.selectedBus", "kick");
    juce::Component inner;
    page->placedItems()[0]->widget->addAndMakeVisible(inner);
    // The search climbs from the inner component to its widget, expands the binding to
    // "bus:kick.volume", gets slot 3 and so index 103.
    EXPECT_EQ(page->controlParameterIndex(inner), 103);
    EXPECT_EQ(page->controlParameterIndex(*page->placedItems()[1]->widget), -1);
    EXPECT_EQ(page->controlParameterIndex(*page), -1);
    // The parent keeps a bare pointer and doesn't own this local, so it is taken out while both
    // still exist.
    page->placedItems()[0]->widget->removeChildComponent(&inner);
}
} // namespace
} // namespace halvek::drums::skin
