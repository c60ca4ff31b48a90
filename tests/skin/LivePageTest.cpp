#include "skin/LivePageFixture.h"

#include "kithost/ControlsRig.h"
#include "kithost/KitSurface.h"
#include "skin/SheetButton.h"
#include "skin/SkinCache.h"
#include "skin/SkinLoader.h"
#include "skin/SkinView.h"
#include "skin/SkinWidgets.h"
#include "state/ParamSet.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvek::drums::skin
{
namespace
{
using test::LivePage;

// The live page over the controls rig's kit, whose map gives the kick note 60, painted as a person sees it.
class LivePageTest : public ::testing::Test
{
protected:
    LivePageTest()
    {
        juce::MessageManager::getInstance();
        auto& kit = *rig.mix.kit;
        test::addMapping(kit, "GM", {{"kick", {60, -1}}});
        rig.kits.live->mapping = static_cast<int>(kit.mappings.size()) - 1;
        auto& maps = rig.surface.drumMaps();
        maps.text = [this] { return mapText; };
        maps.mapName = [this] { return mapName; };
        maps.mapUser = [] { return false; };
        maps.setMap = [this](const juce::String& text, const juce::String& name, bool)
        {
            mapText = text;
            mapName = name;
        };
        maps.select("GM");
    }
    ~LivePageTest() override
    {
        view.reset();
        sharedSkinCache().waitIdle(5000);
    }

    void openPage()
    {
        ASSERT_TRUE(LivePage::write(folder));
        auto skin = loadSkin(folder.getChildFile("skin.json"));
        ASSERT_TRUE(skin.errors.empty()) << skin.errors.front();
        view = std::make_unique<SkinView>(rig.surface, params, std::move(skin));
        view->forceArtVisible(false);
        view->mouseHeld = [] { return false; };
    }

    juce::Component& widget(const std::string& id)
    {
        for (const auto& item : view->placedItems())
            if (item->element.id == id)
                return *item->widget;
        throw std::runtime_error("no widget " + id);
    }

    juce::Image paint() { return view->createComponentSnapshot(view->getLocalBounds(), true, 1.0f); }

    // The page's note menu as a fresh button with this label draws it over the page without the menu.
    juce::Image withNoteButton(const juce::String& label)
    {
        auto& shown = dynamic_cast<SheetButton&>(widget("note"));
        shown.setVisible(false);
        auto image = paint();
        shown.setVisible(true);
        SheetButton button(std::make_shared<ScaledSheet>(view->bitmap("key"), 1), 1);
        button.label = label;
        button.labelFont = shown.labelFont;
        button.labelColour = shown.labelColour;
        button.setBounds(shown.getBounds());
        juce::Graphics g(image);
        g.setOrigin(button.getPosition());
        button.paintEntireComponent(g, true);
        return image;
    }

    static int differing(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return count;
    }

    // How many pixels of a column, from the meter's bottom up, show the meter's colour without a gap.
    static int litHeight(const juce::Image& image, int x)
    {
        const auto bars = LivePage::bars();
        int lit = 0;
        for (int y = bars.getBottom() - 1; y >= bars.getY(); --y, ++lit)
            if (image.getPixelAt(x, y) != juce::Colour(LivePage::meter))
                break;
        for (int y = bars.getY(); y < bars.getBottom() - lit; ++y)
            if (image.getPixelAt(x, y) != juce::Colour(LivePage::ground))
                return -1; // something else than the ground above the bar
        return lit;
    }

    void hit(int velocity)
    {
        sampler::NoteEvent event;
        event.piece = 0;
        event.velocity = velocity;
        rig.kits.live->ring.record(event);
    }

    test::TempDir dir;
    juce::File folder{juce::String(dir.path().string()) + "/Live_skin"};
    test::ControlsRig rig;
    ParamSet params{nullptr, "PARAMS"};
    juce::String mapText, mapName;
    std::unique_ptr<SkinView> view;
};

TEST_F(LivePageTest, AHitAndASignalAsAPersonSeesThem)
{
    openPage();
    view->tickAt(1000);
    auto image = paint();
    EXPECT_EQ(litHeight(image, LivePage::bars().getX()), 0);
    EXPECT_EQ(image.getPixelAt(LivePage::lamp().getCentreX(), LivePage::lamp().getCentreY()),
              juce::Colour(LivePage::lampOff));

    // A kick at velocity 127 and -6 dB on both channels of the master.
    hit(127);
    auto& master = rig.kits.live->meterBank.row(0);
    master.peak[0][0] = 0.5f;
    master.peak[1][0] = 0.5f;
    view->tickAt(1016);
    image = paint();

    const auto note = LivePage::note();
    EXPECT_EQ(differing(image, withNoteButton("C3"), note), 0) << "the menu reads C3";
    EXPECT_GT(differing(image, withNoteButton("C4"), note), 10) << "another name looks different";

    // Bars of 4 pixels at x 0 and 7 of the 11, both at -6 dB of a range of -60 .. 0 over 60 pixels.
    const auto bars = LivePage::bars();
    const int expected = static_cast<int>(std::lround(60 * (20 * std::log10(0.5) + 60) / 60));
    for (const int x : {0, 3, 7, 10})
        EXPECT_EQ(litHeight(image, bars.getX() + x), expected) << x;
    for (const int x : {4, 6})
        EXPECT_EQ(litHeight(image, bars.getX() + x), 0) << "the gap between the bars at " << x;

    const auto lamp = LivePage::lamp().getCentre();
    EXPECT_EQ(image.getPixelAt(lamp.x, lamp.y), juce::Colour(LivePage::lampOn)) << "full brightness";

    // A soft hit once the light is out shows its lit frame only partly.
    view->tickAt(5000);
    hit(1);
    view->tickAt(5016);
    const auto soft = paint().getPixelAt(lamp.x, lamp.y);
    EXPECT_NE(soft, juce::Colour(LivePage::lampOn));
    EXPECT_NE(soft, juce::Colour(LivePage::lampOff));
}

using LivePageProcessor = test::LivePageFixture;

// The page's meters and lights follow what the processor plays: its taps make the engine measure the master.
TEST_F(LivePageProcessor, AKickPlayedIntoTheProcessorLightsTheLampAndMovesBothBars)
{
    ASSERT_TRUE(openLivePage());
    ASSERT_TRUE(settlePage());
    auto* meter = dynamic_cast<BarMeter*>(widget("bars"));
    auto* lamp = dynamic_cast<SheetPicture*>(widget("lamp"));
    ASSERT_NE(meter, nullptr);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(meter->level, 0.0f);
    EXPECT_EQ(lamp->frame(), 0);

    playKick();
    editor->tick(juce::Time::getMillisecondCounterHiRes());
    EXPECT_EQ(lamp->frame(), 1);
    EXPECT_GT(meter->level, 0.0f);
    EXPECT_GT(meter->secondLevel, 0.0f);
    processor->releaseResources();
}
} // namespace
} // namespace halvek::drums::skin
