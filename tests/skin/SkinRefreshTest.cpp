/*
 * Builds small skins on disk, opens them as a SkinView over a rigged kit and checks which image,
 * label, badge, enabled state and visibility each element shows. A test calls page(), which writes
 * skin.json, loads it and fills the shared view member; item(), widget(), tick() and shown() read
 * that member, so page() has to run first. Changes arrive in two ways: the page's own state
 * through setState, and the kit through the surface, the rig or the map hooks, most of which show
 * at the next tick. Time is a counter the fixture moves on, and variant loads run when
 * finishLoads() is called, so both are under the test's control.
 */
#include "skin/SkinView.h"

#include "kithost/ControlsRig.h"
#include "kithost/KitSurface.h"
#include "kits/FakeKitHost.h"
#include "sampler/PieceSound.h"
#include "skin/SheetButton.h"
#include "skin/SkinCache.h"
#include "skin/SkinFixture.h"
#include "skin/SkinWidgets.h"
#include "skin/SpriteFixture.h"
#include "state/ParamSet.h"

#include <gtest/gtest.h>

#include <thread>

namespace halvek::drums::skin
{
namespace
{
// Fills just the id, which skins and pickVariant use, and the name, which menus show as their
// label; every other field keeps its default.
KitVariant variant(std::string id, std::string name)
{
    KitVariant v;
    v.id = std::move(id);
    v.name = std::move(name);
    return v;
}

// A page over the controls rig's kit: the kick has the variants "dry" and "room" and plays "room"; the master's
// chain holds a FET compressor; the kick bus is mono, and the host has two stereo and two mono outputs.
// Images: "lamp" 20 x 20 with 3 frames, "wide" 30 x 10 with 2 frames, "dot" 16 x 16; each frame its own colour.
class SkinRefreshTest : public ::testing::Test
{
protected:
    // The variants are put on the kit before the fake live kit is made over it. In live->variants
    // the position is the piece and the value its variant: 1 is the kick's second one, "room", and
    // -1 means that the second piece plays none.
    SkinRefreshTest()
    {
        juce::MessageManager::getInstance();
        test::writePng(folder.file("lamp.png"), test::spriteSheet(20, 20, 3, false));
        // The last argument is the number of the sheet's first colour: lamp has the colours 0 to
        // 2, wide 3 and 4, dot 5. No two frames share one, so a single pixel tells both the image
        // and the frame.
        test::writePng(folder.file("wide.png"), test::spriteSheet(30, 10, 2, false, 3));
        test::writePng(folder.file("dot.png"), test::spriteSheet(16, 16, 1, false, 5));
        auto& kick = rig.mix.kit->pieces[0];
        kick.variants = {variant("dry", "Dry"), variant("room", "Room")};
        auto live = std::make_shared<test::FakeLiveKit>(rig.mix.kit);
        live->variants = {1, -1};
        rig.kits.swapTo(live);
        const State::ScopedQuiet quiet(rig.mix.state);
        // Writing the state alone is not enough for the tests: reload() follows so that the rig
        // holds the compressor before any page reads "master.0".
        rig.mix.state.inserts.set(R"({"master":[{"uid":1,"type":"fet_comp"}]})", {});
        rig.inserts.reload();
    }
    // The body runs before the members are destroyed, so the view is dropped here by hand: the
    // wait on the cache, which outlives each test, then starts with no page left to ask it for
    // more.
    ~SkinRefreshTest() override
    {
        view.reset();
        sharedSkinCache().waitIdle(5000);
    }

    // The elements are pasted as JSON text between the brackets of the one page "main", so several
    // are joined by commas. A second call replaces the view and leaves earlier references
    // dangling. The load is checked with EXPECT because ASSERT can't be used in a function that
    // returns a value.
    SkinView& page(const std::string& elements)
    {
        folder.write("skin.json",
                     R"({"format":"halvek-skin","canvas":[400,300],"images":{"lamp":{"file":"lamp.png","frames":3},)"
                     R"("wide":{"file":"wide.png","frames":2},"dot":{"file":"dot.png"}},)"
                     R"("pages":[{"id":"main","elements":[)" +
                         elements + "]}]}");
        auto skin = loadSkin(folder.file("skin.json"));
        EXPECT_TRUE(skin.errors.empty()) << (skin.errors.empty() ? "" : skin.errors.front());
        view = std::make_unique<SkinView>(surface, params, std::move(skin));
        view->forceArtVisible(false);
        // Replaces the query of the real mouse, so that a button held on the test machine can't
        // change what a tick does.
        view->mouseHeld = [] { return false; };
        return *view;
    }

    // Throws for an unknown id instead of returning null: googletest reports the exception as a
    // failure of this one test, where a null reference would take the whole run down.
    SkinView::Item& item(const std::string& id)
    {
        for (const auto& placed : view->placedItems())
            if (placed->element.id == id)
                return *placed;
        throw std::runtime_error("no item " + id);
    }
    // The cast checks the kind of widget the page made, so an element that got another class fails
    // by its id and not by odd values later.
    template <typename Widget> Widget& widget(const std::string& id)
    {
        auto* found = dynamic_cast<Widget*>(item(id).widget.get());
        if (found == nullptr)
            throw std::runtime_error("wrong widget " + id);
        return *found;
    }

    // Moves the clock before using it: the first tick comes at 1016, and each later one 16 ms
    // after the last, so time never stands still or runs back.
    void tick() { view->tickAt(now += 16); }

    // Runs the variant loads the kit surface has started.
    void finishLoads()
    {
        // The count is a bound against hanging, not an expected number of loads. Each pass does a
        // step on the test's own thread and then yields, to give other threads a turn. A failed
        // ASSERT leaves only this helper, and the calling test goes on.
        for (int i = 0; i < 100000 && (surface.hasJob() || surface.queued() > 0); ++i)
        {
            surface.loadVariant();
            std::this_thread::yield();
        }
        ASSERT_FALSE(surface.hasJob());
    }

    // The colour the painted page shows at a point.
    juce::Colour shown(juce::Point<int> at)
    {
        // The snapshot has scale 1, so a point of the page is the same pixel of the image.
        return view->createComponentSnapshot(view->getLocalBounds(), true, 1.0f).getPixelAt(at.x, at.y);
    }

    // The order of these members matters: surface refers into rig, and view, built on surface and
    // params, comes after both and so is destroyed before them.
    test::SkinFolder folder;
    test::ControlsRig rig;
    KitSurface& surface = rig.surface;
    ParamSet params{nullptr, "PARAMS"};
    std::unique_ptr<SkinView> view;
    double now = 1000;
};

TEST_F(SkinRefreshTest, ButtonsChooseTheirImageByTheStateOfTheirValue)
{
    // Only "look" has an entry for "none", the key used while the value is empty. "short" sets its
    // own height, which has to survive a change of image.
    page(R"({"type":"button","id":"look","image":"lamp","at":[10,10],"set":"ui.x=1",
             "imageBy":{"value":"ui.look","images":{"a":"wide","none":"dot"}}},
            {"type":"button","id":"short","image":"lamp","at":[10,60],"height":6,"set":"ui.x=1",
             "imageBy":{"value":"ui.look","images":{"a":"wide"}}})");
    auto& button = widget<SheetButton>("look");
    struct Case
    {
        const char* look;
        const char* image;
        juce::Rectangle<int> bounds;
        int frames;
        juce::Colour colour; // of frame 0
    };
    // An empty value takes "none", a listed one its image, and "other", which is not listed, falls
    // back to the element's own lamp. "a" comes a second time to show that the way back from the
    // fallback works. No tick is needed: setState makes a button choose at once.
    for (const auto& c : {Case{"", "dot", {10, 10, 16, 16}, 1, test::frameColour(5)},
                          Case{"a", "wide", {10, 10, 30, 10}, 2, test::frameColour(3)},
                          Case{"other", "lamp", {10, 10, 20, 20}, 3, test::frameColour(0)},
                          Case{"a", "wide", {10, 10, 30, 10}, 2, test::frameColour(3)}})
    {
        SCOPED_TRACE(c.look);
        view->setState("ui.look", c.look);
        EXPECT_EQ(item("look").image, c.image);
        EXPECT_EQ(button.getBounds(), c.bounds);
        EXPECT_EQ(button.frames, c.frames);
        // The position stays at (10, 10) while the size follows the image, so the point (12, 12)
        // lies inside all three, even in wide, which covers only the rows 10 to 19.
        EXPECT_EQ(shown(c.bounds.getPosition() + juce::Point<int>(2, 2)), c.colour);
    }
    // The loop ended on "a", so this button shows wide too: the width 30 is the image's, the
    // height 6 the element's and not the image's 10.
    EXPECT_EQ(widget<SheetButton>("short").getBounds(), (juce::Rectangle<int>{10, 60, 30, 6})) << "its own height";

    // The sheet of a chosen image is kept for the item: choosing it again takes the same one.
    const auto* wide = button.sheet.get();
    view->setState("ui.look", "");
    view->setState("ui.look", "a");
    EXPECT_EQ(button.sheet.get(), wide);
}

// The sheets of images chosen by value go with the image's art when the page that used it is left.
TEST_F(SkinRefreshTest, SheetsChosenByValueGoWithTheirArt)
{
    // Written by hand because page() makes a skin of one page, and this test needs a second one to
    // go to. The variable "ui.more" starts as 1, which makes the button's condition true from the
    // beginning.
    folder.write("skin.json",
                 R"({"format":"halvek-skin","canvas":[400,300],"images":{"lamp":{"file":"lamp.png","frames":3},)"
                 R"("wide":{"file":"wide.png","frames":2}},"vars":{"ui.more":"1"},"pages":[{"id":"main","elements":[
                   {"type":"button","id":"look","image":"lamp","at":[10,10],"set":"ui.x=1","visibleWhen":"ui.more==1",
                    "imageBy":{"value":"ui.look","images":{"a":"wide"}}}]},{"id":"other"}]})");
    auto skin = loadSkin(folder.file("skin.json"));
    ASSERT_TRUE(skin.errors.empty()) << skin.errors.front();
    view = std::make_unique<SkinView>(surface, params, std::move(skin));
    view->forceArtVisible(false);
    view->mouseHeld = [] { return false; };
    view->setState("ui.look", "a");
    // A weak pointer, so that the test itself does not keep the sheet alive. It expires only when
    // the last owner has let go, whether that is the item, the button or a cache.
    std::weak_ptr<ScaledSheet> wide = widget<SheetButton>("look").sheet;
    ASSERT_EQ(item("look").image, "wide");
    view->setState("ui.page", "other");
    tick();
    ASSERT_EQ(view->shownPage(), "other");
    EXPECT_TRUE(wide.expired());
}

TEST_F(SkinRefreshTest, PicturesChooseAgainWhenTheKitsContentChangesOrTheirValueIsAnInsert)
{
    // One picture reads a plain page value, the other the state text of an insert, which is the
    // effect's type, with ":off" added while it is bypassed.
    page(R"({"type":"image","id":"byState","image":"lamp","at":[10,10],
             "imageBy":{"value":"ui.look","images":{"a":"wide"}}},
            {"type":"image","id":"byInsert","image":"lamp","at":[60,10],
             "imageBy":{"value":"insert:master.0.state","images":{"fet_comp":"wide","fet_comp:off":"dot"}}})");
    EXPECT_EQ(item("byState").image, "lamp");
    EXPECT_EQ(item("byInsert").image, "wide");
    EXPECT_EQ(widget<SheetPicture>("byInsert").getBounds(), (juce::Rectangle<int>{60, 10, 30, 10}));

    // A bypassed insert changes its state text: the picture follows at the next refresh.
    surface.setControlValue("insert:master.0.bypass", 1.0f);
    tick();
    EXPECT_EQ(item("byInsert").image, "dot");
    // Two pixels inside the picture at (60, 10); colour 5 is the dot's only frame, so the new
    // image is painted and not just noted in the item.
    EXPECT_EQ(shown({62, 12}), test::frameColour(5));

    // A plain value is read again only once a load changed what the kit holds.
    view->setState("ui.look", "a");
    // Unlike the button in the first test, the picture stays on lamp here, both after setState and
    // after a tick: the new value waits for a change of the kit's content.
    tick();
    EXPECT_EQ(item("byState").image, "lamp");
    ASSERT_TRUE(surface.pickVariant("kick", "dry"));
    // Picking only starts the load. It has to finish before the tick, since the finished load is
    // the change of content that makes the picture read "ui.look" again.
    finishLoads();
    tick();
    EXPECT_EQ(item("byState").image, "wide");
    EXPECT_EQ(widget<SheetPicture>("byState").getBounds(), (juce::Rectangle<int>{10, 10, 30, 10}));
    EXPECT_EQ(shown({12, 12}), test::frameColour(3));
}

TEST_F(SkinRefreshTest, PieceMenusShowTheirVariantBadgeAndLoading)
{
    page(R"({"type":"menu","id":"kick","image":"lamp","at":[100,100],"list":"piece:kick.variants","showValue":true},
            {"type":"menu","id":"snare","image":"lamp","at":[200,100],"list":"piece:snare.variants","showValue":true})");
    auto& kick = widget<SheetButton>("kick");
    // These references point into the page's item, so the test must not swap the kit, which would
    // rebuild the widgets under them.
    auto& pill = *item("kick").pill;
    auto& spinner = *item("kick").spinner;
    EXPECT_EQ(kick.label, "Room");
    EXPECT_EQ(widget<SheetButton>("snare").label, "None") << "a piece without variants";
    EXPECT_TRUE(kick.tint.isTransparent());
    EXPECT_FALSE(pill.isVisible());
    EXPECT_FALSE(spinner.isVisible());

    // The engine still reads the kick's samples: the spinner turns.
    auto sound = std::make_shared<sampler::PieceSound>();
    // The smallest sound with a sample in it: one articulation, one alteration, one layer and one
    // robin. Its flag is made but not yet set, which marks the sample as still to be read.
    sound->articulations.resize(1);
    sound->articulations[0].alterations.resize(1);
    sound->articulations[0].alterations[0].layers.resize(1);
    sound->articulations[0].alterations[0].layers[0].robins.resize(1);
    auto& unread = sound->articulations[0].alterations[0].layers[0].robins[0].loadedFlag;
    unread.make();
    rig.kits.live->sounds[0] = sound;
    rig.kits.live->reading = true;
    tick();
    EXPECT_TRUE(spinner.isVisible());
    // No tick follows: giving the page a predicate that says "not current" has to hide the spinner
    // at once.
    view->setChangeCallback([] { return false; });
    EXPECT_FALSE(spinner.isVisible()) << "not while the page's kit is being replaced";
    view->setChangeCallback({});

    // Its variant is not downloaded: the badge and the pill, no spinner.
    surface.offersVariantDownloads = true;
    surface.allVariantsInstalled = false;
    // The kick still plays "room" while only "dry" counts as installed, and this gap is what
    // brings the badge and the pill.
    surface.installedVariants = {{"kick", {"dry"}}};
    tick();
    EXPECT_EQ(kick.tint, juce::Colour(0xffc9a04a));
    EXPECT_TRUE(pill.isVisible());
    EXPECT_FALSE(spinner.isVisible());

    // The choice shows at once, while its load still runs; an installed one takes the badge away.
    ASSERT_TRUE(surface.pickVariant("kick", "dry"));
    tick();
    EXPECT_EQ(kick.label, "Dry");
    EXPECT_TRUE(kick.tint.isTransparent());
    EXPECT_FALSE(pill.isVisible());
    finishLoads();
    // The last sample counts as read from here on. The test never sets reading back to false, so
    // the spinner has to go for another reason than that.
    unread.set();
    tick();
    EXPECT_EQ(kick.label, "Dry");
    EXPECT_FALSE(spinner.isVisible());
}

TEST_F(SkinRefreshTest, MenusLabelsAndBoxesShowWhatTheyRead)
{
    // The hooks below refer to these locals, so the page must not be ticked once the test body has
    // ended.
    int cc = 4;
    std::vector<int> written;
    auto& maps = surface.drumMaps();
    // Set before page() is called, because the first check of the box comes without a tick: it has
    // to show 4 from the page's construction.
    maps.hihatCC = [&] { return cc; };
    maps.setHihatCC = [&](int value) { written.push_back(value); };
    surface.productVersion = "2.1.0";
    page(R"({"type":"menu","id":"fx","image":"lamp","at":[0,0],"list":"effects","slot":"master.0","showValue":true},
            {"type":"menu","id":"empty","image":"lamp","at":[0,30],"list":"effects","slot":"master.3","showValue":true},
            {"type":"text","id":"version","rect":[0,60,80,16],"source":"version"},
            {"type":"text","id":"cc","rect":[0,90,40,16],"source":"hihatCC"},
            {"type":"menu","id":"out","image":"lamp","at":[100,0],"list":"outputs","bind":"bus:kick.output",
             "showValue":true},
            {"type":"filmstrip","id":"pan","image":"lamp","at":[100,40],"bind":"bus:kick.pan"},
            {"type":"filmstrip","id":"ohPan","image":"lamp","at":[140,40],"bind":"bus:oh.pan"})");
    EXPECT_EQ(widget<SheetButton>("fx").label, "FET Comp");
    EXPECT_EQ(widget<SheetButton>("empty").label, "");
    EXPECT_EQ(widget<TextLabel>("version").text(), "2.1.0");

    auto& box = widget<ValueBox>("cc");
    EXPECT_EQ(box.getValue(), 4.0);
    cc = 21;
    tick();
    EXPECT_EQ(box.getValue(), 21.0);
    EXPECT_TRUE(written.empty()) << "the page's own update is not a change";
    // The notification is synchronous, so the hook has run when setValue returns. It receives a
    // whole number, 30 for 30.4, and exactly once.
    box.setValue(30.4, juce::sendNotificationSync);
    EXPECT_EQ(written, (std::vector<int>{30}));

    // An output value halfway between two choices shows the even one.
    const auto choices = surface.parameterInfo("bus:kick.output")->choices;
    // The loop below reads choice 4, so at least five have to exist.
    ASSERT_GE(choices.size(), 5u);
    // The two values together rule out other ways of rounding: halves rounded up would give 3 for
    // 2.5, and halves rounded down 3 for 3.5.
    for (const auto& [value, choice] : {std::pair{2.5f, 2}, {3.5f, 4}})
    {
        surface.setControlValue("bus:kick.output", value);
        tick();
        EXPECT_EQ(widget<SheetButton>("out").label, juce::String(choices[static_cast<std::size_t>(choice)])) << value;
    }

    // The kick bus goes to a mono output (choice 4, above the two stereo pairs): its pan does nothing.
    EXPECT_FALSE(widget<juce::Slider>("pan").isEnabled());
    EXPECT_TRUE(widget<juce::Slider>("ohPan").isEnabled());
    // Choice 2 is one of the entries before the mono outputs, so the pan counts again. The pan of
    // the other bus was never affected.
    surface.setControlValue("bus:kick.output", 2.0f);
    tick();
    EXPECT_TRUE(widget<juce::Slider>("pan").isEnabled());
}

TEST_F(SkinRefreshTest, PieceConditionsHoldTheirAnswerWhileTheKitIsReplaced)
{
    // The page asks this flag through the predicate below, so the test can make the page current
    // or not without replacing the predicate, which would work the conditions out anew.
    bool current = true;
    page(R"({"type":"image","id":"room","image":"lamp","at":[0,0],"visibleWhen":"piece:kick.variant==room"},
            {"type":"image","id":"comp","image":"lamp","at":[30,0],"visibleWhen":"insert:master.0.type==fet_comp"},
            {"type":"image","id":"both","image":"lamp","at":[60,0],
             "visibleWhen":"piece:kick.variant==room && ui.mode==1"})");
    view->setChangeCallback([&] { return current; });
    // "both" joins a piece condition with one on the page's state and stays hidden until this
    // second half holds too.
    view->setState("ui.mode", "1");
    EXPECT_TRUE(item("room").widget->isVisible());
    EXPECT_TRUE(item("comp").widget->isVisible()) << "an insert's state is a condition's name too";
    EXPECT_TRUE(item("both").widget->isVisible());

    // While the page is not current, what the kit plays does not make elements vanish, not even through the page's
    // own state; other conditions still follow.
    current = false;
    ASSERT_TRUE(surface.pickVariant("kick", "dry"));
    // The kit now plays "dry", so a fresh answer to "variant==room" would be false. The two
    // pictures remain visible only because the answer from before is held.
    finishLoads();
    surface.setControlValue("insert:master.0.bypass", 1.0f);
    rig.inserts.reload();
    tick();
    EXPECT_TRUE(item("room").widget->isVisible());
    EXPECT_TRUE(item("both").widget->isVisible());

    current = true;
    // The first tick as a current page drops the held answers and reads "dry", which hides both
    // pictures.
    tick();
    EXPECT_FALSE(item("room").widget->isVisible());
    EXPECT_FALSE(item("both").widget->isVisible());

    // A page made not current by a new predicate works its piece conditions out once, with "piece:" names read as
    // "?".
    view->setChangeCallback([] { return false; });
    EXPECT_FALSE(item("room").widget->isVisible());
    // Now the condition would be true again, but the page is still not current, so the answer
    // worked out with "?" is held: holding works for a hidden element as well as for a visible
    // one.
    ASSERT_TRUE(surface.pickVariant("kick", "room"));
    finishLoads();
    tick();
    EXPECT_FALSE(item("room").widget->isVisible());
}

TEST_F(SkinRefreshTest, AnUnchangedPageRepaintsNothing)
{
    auto& maps = surface.drumMaps();
    maps.hihatCC = [] { return 4; };
    maps.setHihatCC = [](int) {};
    // One element for each kind of value read at a tick: a state, an insert, a variant, a slot, a
    // version, a controller, a condition and a bus. A getter that repaints without comparing first
    // would show in the count.
    page(R"({"type":"button","id":"look","image":"lamp","at":[10,10],"set":"ui.x=1",
             "imageBy":{"value":"ui.look","images":{"a":"wide","none":"dot"}}},
            {"type":"image","id":"byInsert","image":"lamp","at":[60,10],
             "imageBy":{"value":"insert:master.0.state","images":{"fet_comp":"wide"}}},
            {"type":"menu","id":"kick","image":"lamp","at":[100,100],"list":"piece:kick.variants","showValue":true},
            {"type":"menu","id":"fx","image":"lamp","at":[0,150],"list":"effects","slot":"master.0","showValue":true},
            {"type":"text","id":"version","rect":[0,200,80,16],"source":"version"},
            {"type":"text","id":"cc","rect":[100,200,40,16],"source":"hihatCC"},
            {"type":"image","id":"room","image":"lamp","at":[200,0],"visibleWhen":"piece:kick.variant==room"},
            {"type":"filmstrip","id":"pan","image":"lamp","at":[250,40],"bind":"bus:kick.pan"})");
    surface.offersVariantDownloads = true;
    surface.allVariantsInstalled = false;
    // "room" is playing but not installed, so the badge and the pill are on while repaints are
    // counted and have to stay quiet too.
    surface.installedVariants = {{"kick", {"dry"}}};
    // A JUCE component starts out invisible and ignores repaints in that state; without this line
    // the count would be 0 whatever the page did.
    view->setVisible(true);
    tick();
    tick();
    auto* counter = new test::RepaintCounter; // the page owns it
    // JUCE reports the invalidated areas of a component and of its children to its cached image,
    // so one counter on the view sees the whole page. It is set to zero after this call, which may
    // itself count.
    view->setCachedComponentImage(counter);
    counter->count = 0;
    // 60 ticks of 16 ms are 960 ms of the page's time.
    for (int i = 0; i < 60; ++i)
        tick();
    EXPECT_EQ(counter->count, 0);

    view->setState("ui.look", "a");
    EXPECT_GT(counter->count, 0) << "the counter sees a change of image";
}
} // namespace
} // namespace halvek::drums::skin
