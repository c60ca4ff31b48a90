/*
 * Checks how a skin page turns its JSON elements into widgets and how those widgets work on kit
 * controls, host parameters and page state. Each test has the fixture write a skin file, load it
 * and build a view over a kit surface with a real mixer. It then acts on a widget and reads the
 * kit side, or changes the kit side and reads the widget. Values set behind a widget's back reach
 * it on the view's next tick, so tickAt comes between such a change and the check. The painting
 * tests compare snapshots of the page pixel by pixel.
 */
#include "skin/SkinView.h"

#include "kithost/ControlsRig.h"
#include "kithost/KitSurface.h"
#include "mixer/AutomationSlots.h"
#include "skin/SheetButton.h"
#include "skin/SheetSlider.h"
#include "skin/SkinCache.h"
#include "skin/SkinFixture.h"
#include "skin/SkinWidgets.h"
#include "skin/SpriteFixture.h"
#include "state/ParamSet.h"
#include "state/ParameterFactories.h"
#include "ui/ComponentProperties.h"
#include "ui/DrawingProbe.h"

#include <gtest/gtest.h>

namespace halvek::drums::skin
{
namespace
{
using test::samePixels;

// Frames of w x h stacked; frame i is transparent but for an opaque band of `band` rows starting at row
// (frames - 1 - i) * step, as a fader cap that rises with the frame.
juce::Image capSheet(int w, int h, int frames, int band, int step)
{
    juce::Image image(juce::Image::ARGB, w, h * frames, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);
    // For the fader sheet (5 frames 100 high, step 20, band 10), frame 0 has its band at rows 80
    // to 89 and frame 4 at rows 0 to 9. The pill hint test relies on these places.
    for (int i = 0; i < frames; ++i)
        g.fillRect(0, i * h + (frames - 1 - i) * step, w, band);
    return image;
}

// A page over a kit surface with a real mixer, tweaks and insert host (the mixer fixture's kit: buses kick, oh and
// toms, returns room and hall, pieces kick and snare) and a parameter set with a few host parameters.
class SkinControlsTest : public ::testing::Test
{
protected:
    SkinControlsTest()
    {
        // JUCE components need a message manager, and creating it here makes the test's thread the
        // message thread.
        juce::MessageManager::getInstance();
        // These eight frames lie side by side, which is why the skin marks the image "horizontal";
        // the other sheets are stacked.
        test::writePng(folder.file("knob.png"), test::spriteSheet(40, 40, 8, true));
        test::writePng(folder.file("k99.png"), test::spriteSheet(30, 99, 2, false));
        test::writePng(folder.file("f100.png"), capSheet(20, 100, 5, 10, 20));
        test::writePng(folder.file("button.png"), test::spriteSheet(30, 20, 2, false));
        test::writePng(folder.file("popup.png"), test::spriteSheet(30, 14, 1, false));
        // A bitmap font marks where its glyphs start by coloured pixels in the top row. The marks
        // at columns 0 and 5 of a 12 wide picture give glyphs 5 and 7 wide, and the slightly
        // different second red must count as a mark too.
        juce::Image font(juce::Image::ARGB, 12, 8, true, juce::SoftwareImageType());
        font.setPixelAt(0, 0, juce::Colour(0xffff0000));
        font.setPixelAt(5, 0, juce::Colour(0xffff1010));
        test::writePng(folder.file("font.png"), font);

        params.add(humanize, ParamSet::plain, Traits(), 0.0f);
        params.add(speed, ParamSet::plain, Traits(), 0.0f);
        params.add(groove, ParamSet::plain, Traits(), 0.0f);
    }
    // The members, the skin folder among them, are destroyed after this body. Art work still
    // running on the shared cache has to end before its pictures go.
    ~SkinControlsTest() override { sharedSkinCache().waitIdle(5000); }

    // A one-page skin with the given elements (a JSON array's contents) and style members.
    std::unique_ptr<SkinView> page(const std::string& elements, const std::string& style = {})
    {
        // Each call overwrites the same skin.json, so a test that wants a different view can load
        // the file again by itself.
        folder.write(
            "skin.json",
            R"({"format":"halvek-skin","canvas":[400,300],"images":{"knob":{"file":"knob.png","frames":8,"horizontal":true},)"
            R"("k99":{"file":"k99.png","frames":2},"f100":{"file":"f100.png","frames":5},)"
            R"("button":{"file":"button.png","frames":2},"popup":{"file":"popup.png"},"font":{"file":"font.png"}},)"
            R"("style":{)" +
                style + R"(},"pages":[{"id":"main","elements":[)" + elements + "]}]}");
        // Loaded directly on the test's thread and not through the cache, so the description is
        // complete when the view takes it over.
        auto skin = loadSkin(folder.file("skin.json"));
        EXPECT_TRUE(skin.errors.empty()) << (skin.errors.empty() ? "" : skin.errors.front());
        auto view = std::make_unique<SkinView>(surface, params, std::move(skin));
        view->forceArtVisible(false);
        return view;
    }

    // Several elements may share an id, and nth picks one of them in placed order. Because of the
    // &&, nth goes down only at a matching id: with nth 1 the first match is passed over and the
    // second returned.
    template <typename Widget> static Widget& widget(SkinView& view, const std::string& id, int nth = 0)
    {
        for (const auto& item : view.placedItems())
            if (item->element.id == id && nth-- == 0)
            {
                auto* found = dynamic_cast<Widget*>(item->widget.get());
                EXPECT_NE(found, nullptr) << id;
                return *found;
            }
        ADD_FAILURE() << "no widget " << id;
        static Widget* none = nullptr;
        return *none;
    }

    // Gives the first item with this id, with its pill, spinner, meter and followers as well as
    // its widget. An unknown id throws, which fails the test at once.
    static SkinView::Item& item(SkinView& view, const std::string& id)
    {
        for (const auto& placed : view.placedItems())
            if (placed->element.id == id)
                return *placed;
        throw std::runtime_error("no item " + id);
    }

    // A component without the property yields an empty value, which converts to false, so only
    // marked components answer true.
    static bool marked(juce::Component& c) { return (bool)c.getProperties()[properties::noControlSurface]; }

    // Reads the kit surface and not the widget, so a check through this proves that a change
    // arrived at its target.
    float value(const std::string& id) { return surface.controlValue(juce::String(id)); }
    // Goes past the widgets, as a change from elsewhere would. A widget shows it after the next
    // tickAt.
    void set(const std::string& id, float v) { surface.setControlValue(juce::String(id), v); }

    // A drag of a slider as its mouse handling reports it: start, the values, end.
    static void drag(juce::Slider& slider, std::initializer_list<double> values)
    {
        // The start and the end enclose the values so that they form one gesture, on which the
        // single undo step depends. Both callbacks must have been set by the view, since calling
        // an empty std::function throws.
        slider.onDragStart();
        for (double v : values)
            slider.setValue(v, juce::sendNotificationSync);
        slider.onDragEnd();
    }

    test::SkinFolder folder;
    test::ControlsRig rig;
    // These references point into rig, so rig has to be declared before them: members are
    // initialised in the order of declaration.
    test::MixerRig& mix = rig.mix;
    KitSurface& surface = rig.surface;
    juce::AudioParameterFloat humanize{juce::ParameterID{"humanize", 1}, "Humanize", 0.0f, 100.0f, 0.0f};
    juce::AudioParameterFloat speed{juce::ParameterID{"doubleKickSpeed", 1}, "Speed", 0.0f, 10.0f, 0.0f};
    // Index 1 is the default, so a fresh parameter reads "Normal".
    juce::AudioParameterChoice groove{
        juce::ParameterID{"grooveSpeed", 1}, "Groove Speed", {"Half", "Normal", "Double"}, 1};
    // Declared after the parameters the constructor adds to it, so it is destroyed before them.
    ParamSet params{nullptr, "PARAMS"};
};

TEST_F(SkinControlsTest, EachElementTypeMakesItsWidget)
{
    // "setting:none" names no parameter of the set, so these filmstrips are bound to nothing and
    // show only what the element itself decides: style, drag speed, floor and size.
    auto view = page(R"({"type":"filmstrip","id":"small","bind":"setting:none","image":"k99","at":[0,0],"dragSpeed":2},
        {"type":"filmstrip","id":"tall","bind":"setting:none","image":"f100","at":[40,0]},
        {"type":"filmstrip","id":"fast","bind":"setting:none","image":"f100","at":[70,0],"dragSpeed":2,"taper":{"floor":1.5}},
        {"type":"filmstrip","id":"fastest","bind":"setting:none","image":"f100","at":[100,0],"dragSpeed":1000,"taper":{"floor":-1}},
        {"type":"filmstrip","id":"wide","bind":"setting:none","image":"knob","at":[130,0],"drag":"rotary"},
        {"type":"text","id":"groove","image":"font","source":"groove","rect":[0,120,60,20]},
        {"type":"text","id":"label","source":"version","rect":[0,150,60,20]},
        {"type":"menu","id":"snare","image":"button","at":[200,40],"list":"piece:snare.variants"},
        {"type":"menu","id":"out","image":"button","at":[200,100],"list":"outputs","bind":"bus:kick.output"},
        {"type":"image","id":"twice","image":"knob","at":[300,0],"frame":3},
        {"type":"image","id":"twice","image":"knob","at":[300,50],"frame":4},
        {"type":"meter","id":"gr","style":"bar","size":[4,40],"meter":"bus:kick","mode":"reduction"},
        {"type":"hitbox","id":"round","rect":[300,200,40,40],"shape":"ellipse","set":"ui.x=1"},
        {"type":"button","id":"text","text":"Off","textOn":"On","rect":[200,200,40,20],"toggle":"ui.t"})");

    // A frame of 30 x 99 still makes a knob, while the 20 x 100 frame below makes a fader. The
    // knob keeps its gain of 0.6 although the element asks for a dragSpeed of 2.
    auto& small = widget<SheetSlider>(*view, "small");
    EXPECT_EQ(small.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ(small.getMouseDragSensitivity(), 167) << "a knob ignores dragSpeed";
    EXPECT_FLOAT_EQ(small.dragGain, 0.6f);
    EXPECT_EQ(small.getBounds(), juce::Rectangle<int>(0, 0, 30, 99));
    EXPECT_TRUE(marked(small)) << "bound to nothing";
    EXPECT_EQ(widget<SheetSlider>(*view, "tall").getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ(widget<SheetSlider>(*view, "tall").getMouseDragSensitivity(), 350);
    // On a fader, dragSpeed 2 doubles the gain from 0.6 to 1.2 and halves the drag distance from
    // 350 to 175. The floor of 1.5 is held at 0.99, below the full range.
    auto& fast = widget<SheetSlider>(*view, "fast");
    EXPECT_FLOAT_EQ(fast.dragGain, 1.2f);
    EXPECT_EQ(fast.getMouseDragSensitivity(), 175);
    EXPECT_DOUBLE_EQ(fast.floor, 0.99);
    // 350 / 1000 would round down to 0, which a JUCE slider does not accept as a drag distance, so
    // 1 is the least. A negative floor becomes 0.
    auto& fastest = widget<SheetSlider>(*view, "fastest");
    EXPECT_EQ(fastest.getMouseDragSensitivity(), 1);
    EXPECT_DOUBLE_EQ(fastest.floor, 0.0);
    EXPECT_EQ(widget<SheetSlider>(*view, "wide").getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);

    EXPECT_EQ(widget<BitmapText>(*view, "groove").edges(), (std::vector<int>{0, 5, 12}));
    // The call is the whole check: it fails when the element made a widget of another type. The
    // text toggle at the end is checked the same way.
    widget<TextLabel>(*view, "label");

    // A menu of a piece's variants brings a pill and a loading spinner, both hidden at first. The
    // button covers 200, 40 to 230, 60, so the pill starts at y 65, centred on x 215, and the
    // spinner spans x 177 to 197.
    auto& menu = item(*view, "snare");
    ASSERT_NE(menu.pill, nullptr);
    ASSERT_NE(menu.spinner, nullptr);
    EXPECT_FALSE(menu.pill->isVisible());
    EXPECT_FALSE(menu.spinner->isVisible());
    EXPECT_EQ(menu.spinner->getComponentID(), "snare.loading");
    EXPECT_EQ(menu.pill->getY(), menu.widget->getBottom() + 5);
    EXPECT_EQ(menu.pill->getBounds().getCentreX(), menu.widget->getBounds().getCentreX());
    EXPECT_EQ(menu.spinner->getRight(), menu.widget->getX() - 3);
    EXPECT_EQ(menu.spinner->getWidth(), 20);
    // Choosing an output loads nothing, so this menu has neither pill nor spinner. It is bound to
    // a kit control and no host parameter, and is marked as such.
    auto& outputs = item(*view, "out");
    EXPECT_EQ(outputs.pill, nullptr);
    EXPECT_EQ(outputs.spinner, nullptr);
    EXPECT_TRUE(marked(*outputs.widget));

    // Two elements with one id stay two items, each with its own frame.
    EXPECT_EQ(widget<SheetPicture>(*view, "twice", 0).frame(), 3);
    EXPECT_EQ(widget<SheetPicture>(*view, "twice", 1).frame(), 4);
    EXPECT_EQ(item(*view, "gr").meter, nullptr) << "a reduction meter reads no meter point";
    // The ellipse fills the 40 x 40 box. Its centre is hit, while 1, 1 lies about 27 from the
    // centre, beyond the radius of 20, though still inside the box.
    auto& round = widget<Hitbox>(*view, "round");
    EXPECT_TRUE(round.hitTest(20, 20));
    EXPECT_FALSE(round.hitTest(1, 1));
    widget<TextToggle>(*view, "text");
}

TEST_F(SkinControlsTest, KitControlsMoveTheirTargetsAndFollowers)
{
    auto view = page(R"({"type":"filmstrip","id":"pan","image":"knob","at":[0,0],"bind":"bus:kick.pan"},
        {"type":"filmstrip","id":"inverted","image":"knob","at":[50,0],"bind":"bus:oh.volume","invert":true},
        {"type":"filmstrip","id":"mover","image":"knob","at":[100,0],"bind":"piece:kick.pitch",
         "move":["piece:snare.pitch"],"alsoBind":["setting:humanize","bus:toms.pan"]},
        {"type":"filmstrip","id":"host","image":"knob","at":[150,0],"bind":"setting:humanize",
         "alsoBind":["setting:humanize","setting:doubleKickSpeed"]})");

    auto& pan = widget<SheetSlider>(*view, "pan");
    EXPECT_TRUE(marked(pan));
    EXPECT_TRUE(pan.reversedFrames) << "a pan knob turns its frames the other way";
    // The value is written as soon as the slider reports it; neither a drag nor a tick is needed.
    pan.setValue(0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value("bus:kick.pan"), 0.25f);

    // An inverted slider runs 0 .. 1; its position 0.25 writes the range value at 0.75.
    auto& inverted = widget<SheetSlider>(*view, "inverted");
    // The tick gives the slider its range and the current value before the test moves it.
    view->tickAt(0);
    EXPECT_EQ(inverted.getMaximum(), 1.0);
    inverted.setValue(0.25, juce::sendNotificationSync);
    // The range may be skewed or stepped, so the expected value is worked out by the range itself,
    // including its snapping.
    const auto range = surface.controlRange("bus:oh.volume");
    EXPECT_NEAR(value("bus:oh.volume"), range.snapToLegalValue(range.convertFrom0to1(0.75)), 1e-4);

    // A linked target moves by the key's difference and stops at its range's end; a kit alsoBind takes the value,
    // a host one follows it.
    set("piece:snare.pitch", 5.0f);
    auto& mover = widget<SheetSlider>(*view, "mover");
    view->tickAt(0);
    // The key starts at 0 and goes to 3, so the snare moves from 5 to 8 by the difference. The
    // alsoBind targets get the 3 itself: the pan stops at 1, and humanize takes 3 in its own
    // units.
    drag(mover, {3.0});
    EXPECT_FLOAT_EQ(value("piece:snare.pitch"), 8.0f);
    EXPECT_FLOAT_EQ(value("bus:toms.pan"), 1.0f) << "the kit alsoBind is limited by the mixer";
    EXPECT_FLOAT_EQ(humanize.get(), 3.0f);
    set("piece:snare.pitch", 11.0f);
    set("piece:kick.pitch", 0.0f);
    // Without this tick the slider would still stand at 3 from the last drag, and the next one
    // would not start from the key's new value of 0.
    view->tickAt(0);
    drag(mover, {2.0, 3.0});
    EXPECT_FLOAT_EQ(value("piece:snare.pitch"), 12.0f) << "11 + 3 stops at the end of the range";

    // A host-parameter slider: its followers follow the normalised position; its own parameter is no follower.
    auto& host = widget<SheetSlider>(*view, "host");
    // The element lists two parameters in alsoBind, but humanize is the one it is bound to, so
    // only doubleKickSpeed remains.
    EXPECT_EQ(item(*view, "host").followers.size(), 1u);
    // A filmstrip on a host parameter stays open to control surfaces, unlike the pan knob above,
    // which is bound to a kit control.
    EXPECT_FALSE(marked(host));
    drag(host, {75.0});
    // 75 of 0 to 100 is the position 0.75, and 0.75 of the follower's 0 to 10 is 7.5. Between host
    // parameters the position is passed on, not the plain value.
    EXPECT_FLOAT_EQ(humanize.get(), 75.0f);
    EXPECT_FLOAT_EQ(speed.get(), 7.5f);
}

TEST_F(SkinControlsTest, AFilmstripOfAHostPanParameterShowsItsFramesReversed)
{
    // The product lays out no pan parameter: one stands here under an id a kit page may bind.
    params::PanParameter busPan("doubleKickSpeed", "Bus Pan");
    ParamSet panned{nullptr, "PARAMS"};
    panned.add(busPan, ParamSet::plain, Traits(), 0.0f);
    panned.add(humanize, ParamSet::plain, Traits(), 0.0f);
    // Called only to write skin.json; its view, built over the fixture's own parameters, is
    // dropped at once. The view under test loads the same file over the set that has the pan
    // parameter.
    page(R"({"type":"filmstrip","id":"pan","image":"knob","at":[0,0],"bind":"setting:doubleKickSpeed"},
        {"type":"filmstrip","id":"plain","image":"knob","at":[50,0],"bind":"setting:humanize"})");
    auto view = std::make_unique<SkinView>(surface, panned, loadSkin(folder.file("skin.json")));
    view->forceArtVisible(false);
    auto& pan = widget<SheetSlider>(*view, "pan");
    EXPECT_TRUE(pan.reversedFrames);
    EXPECT_FALSE(widget<SheetSlider>(*view, "plain").reversedFrames) << "any other host parameter keeps its order";

    // Full left (the parameter's top) shows the first of the eight frames, full right the last.
    struct Case
    {
        float value;
        int frame;
    };
    // With eight frames the reversed position is scaled by 7 and rounded. The value 0.5 is at 0.75
    // of the range, reversed 0.25, and 0.25 * 7 = 1.75 gives frame 2; -0.5 gives 0.75 * 7 = 5.25,
    // frame 5.
    for (const auto c : {Case{1.0f, 0}, Case{-1.0f, 7}, Case{0.5f, 2}, Case{-0.5f, 5}})
    {
        // The host's call takes a normalised value, so the pan is converted first. The slider
        // follows on the tick.
        busPan.setValueNotifyingHost(busPan.convertTo0to1(c.value));
        view->tickAt(0);
        EXPECT_DOUBLE_EQ(pan.getValue(), (double)c.value);
        EXPECT_EQ(pan.frameIndex(), c.frame) << c.value;
    }
}

TEST_F(SkinControlsTest, ADragIsOneUndoStepNamedAfterItsTarget)
{
    auto view = page(R"({"type":"filmstrip","id":"kick","image":"f100","at":[0,0],"bind":"bus:kick.volume"})");
    auto& fader = widget<SheetSlider>(*view, "kick");
    view->tickAt(0);
    // Setting up the kit may have left steps in the history, so the test counts from here and does
    // not expect an absolute number.
    const int before = mix.state.undoCount(mix.state.historySlot());
    drag(fader, {-1.0, -2.0, -3.0, -6.0});
    EXPECT_FLOAT_EQ(value("bus:kick.volume"), -6.0f);
    // Asserted, not just expected: the next line reads the name at index before, which exists only
    // if a step was added.
    ASSERT_EQ(mix.state.undoCount(mix.state.historySlot()), before + 1);
    EXPECT_EQ(mix.state.undoNames(mix.state.historySlot())[before], "Kick Volume");
}

TEST_F(SkinControlsTest, KitButtonsAndBusSolo)
{
    auto view = page(R"({"type":"button","id":"mute","image":"button","at":[0,0],"bind":"bus:kick.mute"},
        {"type":"button","id":"muteAlt","image":"button","at":[0,30],"bind":"bus:oh.mute","altValue":0},
        {"type":"button","id":"kickSolo","image":"button","at":[50,0],"bind":"bus:kick.solo"},
        {"type":"button","id":"ohSolo","image":"button","at":[50,30],"bind":"bus:oh.solo"},
        {"type":"button","id":"fast","image":"button","at":[100,0],"bind":"setting:doubleKickSpeed","value":4})");
    // Calls the button's click handler directly, so a test can pass modifier keys without sending
    // real mouse events.
    const auto click = [&](const std::string& id, juce::ModifierKeys mods = {})
    { widget<SheetButton>(*view, id).clicked(mods); };
    // Asks the insert host which buses are soloed, so the checks see what the solo buttons cause
    // and not only how they look.
    const auto soloed = [&] { return mix.host.soloedBuses(); };
    using Set = std::set<std::string>;

    click("mute");
    EXPECT_FLOAT_EQ(value("bus:kick.mute"), 1.0f);
    click("mute");
    EXPECT_FLOAT_EQ(value("bus:kick.mute"), 0.0f);
    // Alt without altValue is a plain click.
    click("mute", juce::ModifierKeys::altModifier);
    // The mute was off after the second click, so a plain toggle turns it on.
    EXPECT_FLOAT_EQ(value("bus:kick.mute"), 1.0f);
    set("bus:oh.mute", 1.0f);
    click("muteAlt", juce::ModifierKeys::altModifier);
    EXPECT_FLOAT_EQ(value("bus:oh.mute"), 0.0f);

    // From here on each click works on the set the previous one left, so these steps cannot be
    // reordered on their own.
    click("kickSolo");
    EXPECT_EQ(soloed(), Set{"kick"});
    click("ohSolo");
    EXPECT_EQ(soloed(), Set{"oh"}) << "a plain click replaces the set";
    click("kickSolo", juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(soloed(), (Set{"kick", "oh"})) << "Shift adds";
    click("kickSolo");
    EXPECT_EQ(soloed(), Set{"oh"}) << "a soloed bus leaves";
    // Only oh is soloed at this point, so Alt has to bring in kick and toms as well, although toms
    // has no button on the page.
    click("kickSolo", juce::ModifierKeys::altModifier);
    EXPECT_EQ(soloed(), (Set{"kick", "oh", "toms"})) << "Alt solos every bus";
    // With the three buses soloed, Alt on one of them empties the set; a plain click would take
    // out only that bus.
    click("ohSolo", juce::ModifierKeys::altModifier);
    EXPECT_TRUE(soloed().empty());
    // While the latch is on, a plain click adds to the set as Shift does, so the second click no
    // longer replaces the first.
    mix.state.soloLatch.set(true);
    click("kickSolo");
    click("ohSolo");
    EXPECT_EQ(soloed(), (Set{"kick", "oh"})) << "a latched solo adds";

    // A button with a value writes that value in the parameter's own units: 4 on a range of 0 to
    // 10.
    click("fast");
    EXPECT_FLOAT_EQ(speed.get(), 4.0f);
    // Marked although its target is a host parameter, unlike a filmstrip bound to one.
    EXPECT_TRUE(marked(widget<SheetButton>(*view, "fast")));
}

TEST_F(SkinControlsTest, SpriteHintsAndTheirPlaces)
{
    auto view = page(
        R"({"type":"filmstrip","id":"choice","image":"knob","at":[0,0],"bind":"setting:grooveSpeed","popup":{"image":"popup"}},
        {"type":"filmstrip","id":"setting","image":"knob","at":[50,0],"bind":"setting:humanize"},
        {"type":"filmstrip","id":"settingOwn","image":"knob","at":[100,0],"bind":"setting:humanize","popup":{"image":"popup"}},
        {"type":"filmstrip","id":"fader","image":"f100","at":[150,0],"bind":"bus:kick.volume"},
        {"type":"filmstrip","id":"knob","image":"knob","at":[200,0],"bind":"bus:kick.pan","hint":{"sides":["at","below"]}},
        {"type":"filmstrip","id":"fixed","image":"knob","at":[250,0],"bind":"bus:oh.pan","hint":{"sides":["at"]},"popup":{"at":[260,60]}})",
        R"("popupImage":"popup")");
    // The hint hangs on the widget and not on the item, so it is looked up through the widget.
    const auto hintOf = [&](const std::string& id) -> ValueHint&
    { return *detail::ValueHintHolder::find(*item(*view, id).widget); };
    // Type 5 is a control without a hint here, type 0 one whose hint shows its value. The popup
    // image of the page's style serves the kit controls; a setting has to name an image itself,
    // and for a choice even that does not help.
    EXPECT_EQ(hintOf("choice").type, 5) << "a choice parameter shows no sprite hint";
    EXPECT_EQ(hintOf("setting").type, 5) << "a setting needs its own popup image";
    EXPECT_EQ(hintOf("settingOwn").type, 0);
    EXPECT_TRUE(hintOf("settingOwn").text().startsWith("0")) << "the parameter's own text";

    // A vertical fader: a 16-unit band at the thumb, left or right of it.
    view->tickAt(0);
    set("bus:kick.volume", 0.0f);
    // The fader has to take over the new volume first, since the band is worked out from where the
    // thumb is when anchor() is called.
    view->tickAt(0);
    auto& fader = widget<SheetSlider>(*view, "fader");
    auto& faderHint = hintOf("fader");
    EXPECT_EQ(faderHint.sides, (std::vector<HintSide>{HintSide::left, HintSide::right}));
    const auto band = faderHint.anchor();
    // 20 is the width of the fader's frame. The band's centre is the thumb's place rounded to a
    // whole unit, so the hint does not land between pixels.
    EXPECT_EQ(band.getWidth(), 20.0f);
    EXPECT_EQ(band.getHeight(), 16.0f);
    EXPECT_EQ(band.getCentreY(), std::round((float)fader.getPositionOfValue(0.0)));
    EXPECT_EQ(faderHint.text(), "0.0");

    auto& knobHint = hintOf("knob");
    EXPECT_FALSE(knobHint.anchor) << "a knob's hint uses its bounds";
    EXPECT_EQ(knobHint.sides, (std::vector<HintSide>{HintSide::below, HintSide::below}))
        << "[at, below] is not the fixed case; its at counts as below";
    auto& fixedHint = hintOf("fixed");
    EXPECT_EQ(fixedHint.sides, std::vector<HintSide>{HintSide::over});
    // The anchor is relative to the control: the popup's place 260, 60 less the knob's place 250,
    // 0 gives 10, 60. The size is that of the popup picture, 30 x 14.
    EXPECT_EQ(fixedHint.anchor(), juce::Rectangle<float>(10.0f, 60.0f, 30.0f, 14.0f));
}

TEST_F(SkinControlsTest, PillHintsFollowAFadersCapAndKeepAKnobsPlace)
{
    // With "valuePopup" in the style the hints are drawn as pills, with no picture needed. A popup
    // image on the element, as the choice has, does not change that.
    auto view = page(R"({"type":"filmstrip","id":"fader","image":"f100","at":[0,0],"bind":"bus:kick.volume"},
        {"type":"filmstrip","id":"knob","image":"knob","at":[50,0],"bind":"bus:kick.pan"},
        {"type":"filmstrip","id":"choice","image":"knob","at":[100,0],"bind":"setting:grooveSpeed","popup":{"image":"popup"}})",
                     R"("valuePopup":{"minWidth":40})");
    const auto hintOf = [&](const std::string& id) -> ValueHint&
    { return *detail::ValueHintHolder::find(*item(*view, id).widget); };
    auto& choice = hintOf("choice");
    EXPECT_EQ(choice.type, 0) << "a pill shows choices too";
    EXPECT_EQ(choice.text(), "Normal");

    set("bus:kick.volume", -60.0f);
    // The anchor follows the frame being shown, so each volume needs a tick before the anchor is
    // read. The result is kept as a copy, and the second volume cannot alter the first reading.
    view->tickAt(0);
    auto& fader = hintOf("fader");
    EXPECT_EQ(fader.sides, std::vector<HintSide>{HintSide::above});
    const auto low = fader.anchor();
    set("bus:kick.volume", 12.0f);
    view->tickAt(0);
    const auto high = fader.anchor();
    // The anchor is the opaque part of the frame: frame 0 of the sheet has its band at rows 80 to
    // 89, the last frame at rows 0 to 9.
    EXPECT_EQ(low, juce::Rectangle<float>(0.0f, 80.0f, 20.0f, 10.0f)) << "the cap of the first frame";
    EXPECT_EQ(high, juce::Rectangle<float>(0.0f, 0.0f, 20.0f, 10.0f)) << "the cap of the last frame";

    auto& knob = hintOf("knob");
    // A knob's picture does not travel, so its hint stays on the whole frame whatever the value.
    // The anchor starts at 0, 0 although the knob sits at 50, 0, because it is relative to the
    // control.
    const auto before = knob.anchor();
    set("bus:kick.pan", 1.0f);
    view->tickAt(0);
    EXPECT_EQ(knob.anchor(), before);
    EXPECT_EQ(before, juce::Rectangle<float>(0.0f, 0.0f, 40.0f, 40.0f));

    // Never narrower than minWidth, even for an empty text.
    const auto size = knob.look.measure(juce::StringArray{""});
    EXPECT_EQ(size.x, 40);
    EXPECT_EQ(size.y, 16) << "the knob's text size and padding";
    // 40 is the minimum from the style, so at least 41 shows that a long text widens the pill and
    // is not cut to the minimum.
    EXPECT_GE(knob.look.measure(juce::StringArray{"a rather long text"}).x, 41);
}
} // namespace
} // namespace halvek::drums::skin

namespace halvek::drums::skin
{
namespace
{
// The text of a value box as the box's font and colour draw it, centred in a box of that size on the page's black.
juce::Image textPicture(SkinView& view, juce::Rectangle<int> box, const juce::String& text)
{
    juce::Image image(juce::Image::ARGB, box.getWidth(), box.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    // The text has to be blended onto the same opaque black as on the page. On a transparent
    // ground its smoothed edges would come out as other pixels.
    g.fillAll(juce::Colours::black);
    g.setColour(view.skinDescription().valueText);
    g.setFont(view.skinLook().font(view.skinDescription().valueFontSize));
    // The last argument turns off the ellipsis, so a text that is too wide is not shortened with
    // dots.
    g.drawText(text, image.getBounds(), juce::Justification::centred, false);
    return image;
}

TEST_F(SkinControlsTest, ABusPagePaintedAsAPersonSeesIt)
{
    auto view = page(R"({"type":"filmstrip","id":"pan","image":"knob","at":[40,40],"bind":"bus:kick.pan"},
        {"type":"filmstrip","id":"volume","image":"f100","at":[140,40],"bind":"bus:kick.volume"},
        {"type":"value","id":"volumeText","rect":[120,150,60,16],"bind":"bus:kick.volume"},
        {"type":"value","id":"panText","rect":[30,90,60,16],"bind":"bus:kick.pan"})",
                     R"("valuePopup":{})");
    set("bus:kick.volume", -6.0f);
    set("bus:kick.pan", 0.25f);
    view->tickAt(0);

    // At scale 1 a page coordinate is also a pixel coordinate, so widget bounds can cut directly
    // into the picture.
    const auto shot = view->createComponentSnapshot(view->getLocalBounds(), true, 1.0f);
    // Each entry has the text expected and one that differs in a single digit. The second guards
    // against a comparison so loose, or a box so empty, that any text would match.
    for (const auto& [id, text, other] :
         {std::tuple<std::string, juce::String, juce::String>{"volumeText", "-6.0", "-6.1"}, {"panText", "L25", "L26"}})
    {
        SCOPED_TRACE(id);
        const auto box = item(*view, id).widget->getBounds();
        // The clipped image is only a window onto the snapshot; the copy gives the box pixels of
        // its own.
        const auto painted = shot.getClippedImage(box).createCopy();
        EXPECT_TRUE(samePixels(painted, textPicture(*view, box, text)));
        EXPECT_FALSE(samePixels(painted, textPicture(*view, box, other))) << "the comparison tells texts apart";
    }
    // The pan knob shows the frame of 0.25 (frames run backwards for pan): 8 frames, position 0.625 reversed.
    EXPECT_EQ(widget<SheetSlider>(*view, "pan").frameIndex(), 3);
    // The knob covers 40, 40 to 80, 80, so this is the middle of its frame. The reversed position
    // is 0.375, and 0.375 * 7 = 2.625 rounds to frame 3.
    EXPECT_EQ(shot.getPixelAt(60, 60), test::frameColour(3));

    // Hovering the knob: nothing before 400 ms, then the pill above it, inside the page, reading "L25".
    view->setVisible(true);
    // The hints read this variable as their clock, so the test steps through the delay without
    // waiting and without depending on the machine's speed.
    unsigned now = 1000;
    auto& hints = view->valueHints();
    hints.now = [&now] { return now; };
    auto& knob = *item(*view, "pan").widget;
    // Stands in for the mouse: one pointer resting on the middle of the knob, in screen
    // coordinates.
    hints.pointers = [&knob]
    {
        ValueHints::Pointer pointer;
        pointer.position = knob.getScreenBounds().getCentre();
        pointer.under = &knob;
        return std::vector<ValueHints::Pointer>{pointer};
    };
    // The first refresh at 1000 starts the hover. 1399 is one millisecond short of the 400, and
    // 1400 is the first moment the pill may show.
    hints.refresh();
    now = 1399;
    hints.refresh();
    // Before the delay has passed there may be no popup yet or a hidden one; both are right.
    EXPECT_TRUE(hints.popupOf(0) == nullptr || ! hints.popupOf(0)->isVisible());
    now = 1400;
    hints.refresh();
    auto* popup = hints.popupOf(0);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->text, "L25");
    // The pill is a child of the page and no window of its own, so its bounds are page coordinates
    // and can be compared with the knob's.
    EXPECT_EQ(popup->getParentComponent(), view.get());
    const auto pill = popup->getBoundsInParent();
    EXPECT_TRUE(view->getLocalBounds().contains(pill));
    // content is given in the popup's own coordinates, so it is moved by the popup's place first.
    // Only this part has to end above the knob; the component's bounds may be larger.
    EXPECT_LE(popup->content.translated((float)pill.getX(), (float)pill.getY()).getBottom(), knob.getY());
    EXPECT_GT(pill.getRight(), knob.getBounds().getCentreX());
    EXPECT_LT(pill.getX(), knob.getBounds().getCentreX());
    // Compares the middle of the pill with the same spot in the earlier picture, since a visible
    // component alone would not prove that anything is painted.
    const auto withPill = view->createComponentSnapshot(view->getLocalBounds(), true, 1.0f);
    const auto middle = (popup->content + pill.getPosition().toFloat()).getCentre().toInt();
    EXPECT_NE(withPill.getPixelAt(middle.x, middle.y), shot.getPixelAt(middle.x, middle.y)) << "the pill is drawn";
}
} // namespace
} // namespace halvek::drums::skin

namespace halvek::drums::skin
{
namespace
{
TEST_F(SkinControlsTest, ButtonsShowTheStateOfWhatTheyChange)
{
    {
        const State::ScopedQuiet quiet(mix.state);
        // Slot 0 of the master is empty and slot 1 holds a compressor. The inserts are set before
        // the page is made, and the block ends the quiet scope before the view exists.
        mix.state.inserts.set(R"({"master":[{"uid":1,"type":"empty"},{"uid":2,"type":"fet_comp"}]})", {});
    }
    auto view = page(R"({"type":"button","id":"toMixer","image":"button","at":[0,0],"set":"ui.page=mixer"},
        {"type":"button","id":"mute","image":"button","at":[0,30],"bind":"bus:kick.mute"},
        {"type":"button","id":"unmuted","image":"button","at":[0,60],"bind":"bus:kick.mute","invert":true},
        {"type":"button","id":"emptySlot","image":"button","at":[50,0],"bind":"insert:master.0.bypass","value":0},
        {"type":"button","id":"compSlot","image":"button","at":[50,30],"bind":"insert:master.1.bypass","value":0},
        {"type":"button","id":"fast","image":"button","at":[100,0],"bind":"setting:doubleKickSpeed","value":4},
        {"type":"button","id":"flag","text":"Off","textOn":"On","rect":[100,40,40,20],"toggle":"ui.flag"},
        {"type":"menu","id":"out","image":"button","at":[150,0],"list":"outputs","bind":"bus:kick.output","showValue":true},
        {"type":"filmstrip","id":"pan","image":"knob","at":[200,0],"bind":"bus:kick.pan"})");
    // Picture buttons and text toggles are both juce::Button, so one helper reads them all. The
    // cast is to a reference and throws if the element made something else.
    const auto on = [&](const std::string& id)
    { return dynamic_cast<juce::Button&>(*item(*view, id).widget).getToggleState(); };

    EXPECT_FALSE(on("toMixer"));
    // Page state shows on the buttons at once, without the tick that kit values need.
    view->setState("ui.page", "mixer");
    EXPECT_TRUE(on("toMixer")) << "on exactly while ui.page holds its page";
    view->setState("ui.page", "main");
    EXPECT_FALSE(on("toMixer"));

    EXPECT_FALSE(on("mute"));
    EXPECT_TRUE(on("unmuted"));
    set("bus:kick.mute", 1.0f);
    view->tickAt(0);
    EXPECT_TRUE(on("mute"));
    EXPECT_FALSE(on("unmuted"));

    EXPECT_FALSE(on("emptySlot")) << "an empty slot is off even when the value matches";
    // Both slot buttons are on when bypass is 0. The compressor is not bypassed, so its button is
    // on until the bypass is set below.
    EXPECT_TRUE(on("compSlot"));
    set("insert:master.1.bypass", 1.0f);
    view->tickAt(0);
    EXPECT_FALSE(on("compSlot"));

    // The parameter starts at 0 and the button stands for 4, so it is off until its own click has
    // written the 4.
    EXPECT_FALSE(on("fast"));
    widget<SheetButton>(*view, "fast").clicked(juce::ModifierKeys());
    view->tickAt(0);
    EXPECT_TRUE(on("fast"));

    // A toggle's "true" is not "1": a click makes it "1", the next one "0".
    view->setState("ui.flag", "true");
    EXPECT_FALSE(on("flag"));
    // The click looks only at whether the state is "1": "true" is not, so it turns to "1" first
    // and to "0" on the next click.
    view->applyClick(item(*view, "flag").element);
    EXPECT_EQ(view->stateValue("ui.flag"), "1");
    EXPECT_TRUE(on("flag"));
    view->applyClick(item(*view, "flag").element);
    EXPECT_EQ(view->stateValue("ui.flag"), "0");
    EXPECT_FALSE(on("flag"));

    // An outputs menu names the output chosen.
    set("bus:kick.output", 2.0f);
    view->tickAt(0);
    // The control's value is an index into these choices, so 2 picks the third name, which the
    // button shows because of "showValue".
    const auto choices = surface.parameterInfo("bus:kick.output")->choices;
    EXPECT_EQ(widget<SheetButton>(*view, "out").label, juce::String(choices[2]));

    // A knob's tip: its name, its value, and the automation slot it is on.
    set("bus:kick.pan", 0.25f);
    // Slots count from 0 and -1 means none; the tip counts from 1, so slot 2 reads "Automation 3".
    surface.automationHooks.slotOf = [](const juce::String& address) { return address == "bus:kick.pan" ? 2 : -1; };
    // This test sets no hook for target names, and the tip names the knob by its address. The
    // value is written as the knob's hint writes it, L25 for 0.25.
    EXPECT_EQ(view->tipFor(*item(*view, "pan").widget), "bus:kick.pan: L25, on Automation 3");
}
} // namespace
} // namespace halvek::drums::skin

namespace halvek::drums::skin
{
namespace
{
// Elements bound to nothing still explain themselves: a button that plays a trigger names it, as the processor
// names the trigger's first note without its " Note 1"; a trigger the kit lacks gives no tip, a tip of its own wins.
TEST_F(SkinControlsTest, AnAuditionButtonsTipNamesWhatItPlays)
{
    // Tips take their names from this hook. It has to be set by the test, with the names built
    // from the fixture's kit.
    surface.automationTargetName = [this](const juce::String& id) { return controlDisplayName(mix.kit.get(), id); };
    auto view =
        page(R"({"type":"button","id":"play","image":"button","at":[0,0],"action":"audition trigger=kick velocity=90"},
        {"type":"button","id":"last","image":"button","at":[0,30],"action":"audition velocity=90 trigger=kick"},
        {"type":"button","id":"none","image":"button","at":[0,60],"action":"audition trigger=cowbell"},
        {"type":"button","id":"own","image":"button","at":[0,90],"action":"audition trigger=kick","tip":"Hit it"})");
    struct Case
    {
        const char* id;
        const char* tip;
    };
    // A trigger the kit does not have gives an empty tip, not "Play" with nothing after it.
    for (const auto& c :
         {Case{"play", "Play Kick"}, Case{"last", "Play Kick"}, Case{"none", ""}, Case{"own", "Hit it"}})
        EXPECT_EQ(view->tipFor(*item(*view, c.id).widget), c.tip) << c.id;
}
} // namespace
} // namespace halvek::drums::skin
