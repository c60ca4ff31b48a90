/*
 * Drives the kit manager screen without a window and checks its layout, modes, component ids and
 * painted pixels. PanelRig joins a TavuContentPanel to a scripted host, queue and clock; a test
 * changes those, calls update() or open() so that the panel takes the new state, and then looks at
 * the result. Paint checks render a component into an image and search it for known colours, with
 * a tolerance because text and rounded edges are smoothed. Expected positions are mostly for a
 * panel of 1000 x 700, and tile parts are given in the tile's own coordinates.
 */
#include "content/TavuContentPanel.h"
#include "ContentFixture.h"
#include "content/KitPictures.h"
#include "support/ScriptedChooser.h"
#include "ui/ComponentProperties.h"
#include "ui/TestHooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavu::test
{
namespace
{
using Rect = juce::Rectangle<int>;
constexpr std::int64_t mib = 1024 * 1024;

// Compares red, green and blue separately and leaves alpha out, so tests about transparency must
// read alpha themselves.
bool near(juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// Paints the component with its children. The image starts out cleared, so whatever is not painted
// stays transparent, and the veil test can read the veil's own alpha from a corner. The true
// passed to paintEntireComponent ignores the component's own alpha level.
juce::Image painted(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}

// Pixels in the area that are close to the colour.
int countNear(const juce::Image& image, Rect area, juce::Colour colour, int tolerance = 6)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += near(image.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

// The smallest rectangle holding the pixels of the area that are close to the colour.
Rect extentOf(const juce::Image& image, Rect area, juce::Colour colour, int tolerance = 40)
{
    // Stays empty when no pixel matches, so tests that need ink check isEmpty() before they trust
    // a position.
    Rect found;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near(image.getPixelAt(x, y), colour, tolerance))
                found = found.isEmpty() ? Rect(x, y, 1, 1) : found.getUnion(Rect(x, y, 1, 1));
    return found;
}

const juce::Colour white(0xfff3f5f6), gold(0xffc9a04a), tileFill(0xff1f2023), deep(0xff111214);

// The kit manager screen over the scripted queue and product, at 1000 x 700.
struct PanelRig
{
    // Members are destroyed in reverse order, so the panel goes first, while the host it was given
    // and the clock its services read still exist. Keep the panel last.
    FakeContentHost host;
    ScriptedQueue& queue = host.queue;
    double clock = 1000.0;
    std::unique_ptr<TavuContentPanel> panel;

    PanelRig()
    {
        // JUCE components need the message manager, so it is created before the panel.
        juce::MessageManager::getInstance();
        host.defaultFolder = juce::File("/kits/Default");
        queue.folder = host.defaultFolder;
        queue.offer("DorvGrande", 24, "1.0", 1203 * mib);
        queue.offer("DorvGroove", 24, "1.0", 900 * mib);
        KitManagerModel::Services s;
        // The services capture this rig's address, so a rig must not be copied or moved once
        // built. Time stands still unless a test changes the clock.
        s.nowMs = [this] { return clock; };
        s.canWrite = [](const juce::File&) { return true; };
        s.reveal = [](const juce::File&) {};
        s.picturesReady = [] { return true; };
        s.chooser = std::make_unique<halvek::test::ScriptedChooser>();
        panel = std::make_unique<TavuContentPanel>(host, std::move(s));
        panel->setSize(1000, 700);
        panel->setVisible(true);
    }

    // Installs the versions the queue offers, so neither kit has an update waiting, and makes
    // DorvGrande the chosen and loaded kit. Call update() or open() afterwards for the panel to
    // see it.
    void bothInstalled()
    {
        host.install("DorvGrande", 24, "1.0");
        host.install("DorvGroove", 24, "1.0");
        host.state.kitName.set("DorvGrande");
        host.loaded = "DorvGrande";
        host.loadState = 2;
    }

    // A click on a tile as the mouse gives it: pressed and released at the same place.
    void click(TavuContentPanel::TileView& tile)
    {
        // Calls mouseUp directly, without going through the desktop. Press and release share one
        // position and time, with one click and no drag. The point lies in the tile's picture,
        // well away from the options glyph.
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Point<float> at(100.0f, 60.0f);
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e(source, at, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &tile, &tile, now, at,
                                 now, 1, false);
        tile.mouseUp(e);
    }
};

TEST(TavuContentPanel, FullScreenAt1000By700PlacesTheCardGlyphHeadingAndTiles)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    // Nothing is installed in a fresh rig, which is what puts the manager in full screen.
    ASSERT_TRUE(panel.update());
    ASSERT_EQ(panel.mode(), KitManagerModel::fullScreenMode);

    // The widths add up: 44 pixels of margin, two tiles of 406 with 20 between them, and 44 again
    // make 920, which is centred in 1000 with 40 left on each side.
    EXPECT_EQ(panel.contentArea(), Rect(40, 72, 920, 487));
    EXPECT_EQ(panel.tile(0).getBounds(), Rect(84, 170, 406, 253));
    EXPECT_EQ(panel.tile(1).getBounds(), Rect(510, 170, 406, 253));
    EXPECT_TRUE(panel.tile(0).isVisible());
    EXPECT_EQ(panel.mainPill().getBounds(), Rect(392, 481, 216, 48));
    EXPECT_TRUE(panel.mainPill().isVisible());
    EXPECT_EQ(panel.mainPill().getButtonText(), "Download selected");
    // Nothing plays yet: there is nothing to close to.
    EXPECT_FALSE(panel.closeGlyph().isVisible());
    // The glyph is laid out even while hidden, 18 pixels in from the card's top and right edges.
    EXPECT_EQ(panel.closeGlyph().getBounds(), Rect(906, 90, 36, 36));

    const auto shot = painted(panel);
    // The first point lies left of the card, which starts at x 40; the second lies inside the card
    // but left of the first tile at x 84.
    EXPECT_TRUE(near(shot.getPixelAt(20, 20), deep)) << "the screen's background";
    EXPECT_TRUE(near(shot.getPixelAt(60, 300), juce::Colour(0xff1c1d1f))) << "the card";
    // The heading's ink lies in its box, centred.
    const auto heading = extentOf(shot, Rect(40, 72, 920, 96), white);
    EXPECT_TRUE(Rect(84, 102, 832, 44).contains(heading)) << heading.toString();
    EXPECT_NEAR(heading.getCentreX(), 500, 3);

    // Welcome while the splash shows: a longer heading in the same box.
    panel.setWelcome(true);
    const auto welcome = extentOf(painted(panel), Rect(40, 72, 920, 96), white);
    EXPECT_TRUE(Rect(84, 102, 832, 44).contains(welcome));
    // Comparing widths shows that the text changed without depending on the exact font metrics.
    EXPECT_GT(welcome.getWidth(), heading.getWidth() + 100);
    panel.setWelcome(false);
    EXPECT_EQ(extentOf(painted(panel), Rect(40, 72, 920, 96), white).getWidth(), heading.getWidth());

    // Escape is consumed in full screen and changes nothing.
    EXPECT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(panel.mode(), KitManagerModel::fullScreenMode);
    EXPECT_FALSE(panel.keyPressed(juce::KeyPress('a')));
    EXPECT_FALSE(panel.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));

    EXPECT_EQ(panel.getProperties()["test-id"].toString(), "content");
    // Component ids use the kit's name in lower case.
    EXPECT_EQ(panel.tile(0).getComponentID(), "kits.tile.dorvgrande");
    EXPECT_EQ(panel.mainPill().getComponentID(), "kits.main");
    EXPECT_EQ(panel.changeLink().getComponentID(), "kits.change");
}

TEST(TavuContentPanel, TheCardStaysAtTheTopUpTo572PixelsThenGrowsOnePixelPerTwo)
{
    PanelRig rig;
    struct Case
    {
        int height, top, cardHeight;
    };
    // Below 503 pixels the card keeps 8 pixels free under it too.
    for (const auto c : {Case{300, 8, 284}, Case{502, 8, 486}, Case{503, 8, 487}, Case{571, 8, 487}, Case{572, 8, 487},
                         Case{573, 9, 487}, Case{574, 9, 487}, Case{575, 10, 487}, Case{700, 72, 487}})
    {
        // Above 572 the top is 8 plus half the extra height, rounded up: 573 gives 9, 575 gives
        // 10, and 700 gives 8 + 64 = 72. Below 503 the card shrinks to the height less 16, so 300
        // leaves 284 and 502 leaves 486.
        rig.panel->setSize(1000, c.height);
        EXPECT_EQ(rig.panel->contentArea().getY(), c.top) << c.height;
        EXPECT_EQ(rig.panel->contentArea().getHeight(), c.cardHeight) << c.height;
    }
}

// The kit manager over a kit page 800 pixels wide (and the editor around it, its keys strip closed): the card, its
// close glyph, tiles and pill stay on the screen.
TEST(TavuContentPanel, OverASmallPageTheCardAndItsButtonsFitTheScreen)
{
    // The first two sizes are too low for the full card height of 487, and the last is narrower
    // than its full width of 920.
    for (const auto size : {juce::Point<int>(800, 400), juce::Point<int>(800, 492), juce::Point<int>(700, 600)})
    {
        PanelRig rig;
        rig.bothInstalled();
        auto& panel = *rig.panel;
        panel.setSize(size.x, size.y);
        panel.open();
        ASSERT_EQ(panel.mode(), KitManagerModel::overlayMode);
        const auto screen = panel.getLocalBounds();
        const auto card = panel.contentArea();
        // The card must keep 8 pixels free on all four sides.
        EXPECT_TRUE(screen.reduced(8).contains(card)) << size.toString() << ": " << card.toString();
        EXPECT_TRUE(panel.closeGlyph().isVisible());
        // The casts give the list one element type; the glyph, pill and tiles are different
        // classes.
        for (juce::Component* c : {(juce::Component*)&panel.closeGlyph(), (juce::Component*)&panel.mainPill(),
                                   (juce::Component*)&panel.tile(0), (juce::Component*)&panel.tile(1)})
            EXPECT_TRUE(card.contains(c->getBounds())) << size.toString() << ": " << c->getBounds().toString();
        EXPECT_FALSE(panel.tile(0).getBounds().intersects(panel.tile(1).getBounds()));
        EXPECT_FALSE(panel.mainPill().getBounds().intersects(panel.tile(0).getBounds()));
        const auto tile = panel.tile(0).getLocalBounds();
        // The status line is the lowest part of a tile, so it would be the first to fall outside
        // when a tile gets too low.
        const auto parts = tavu::TavuContentPanel::TileView::geometry(tile);
        EXPECT_TRUE(tile.toFloat().contains(parts.status)) << size.toString() << ": the status line shows";
        EXPECT_GT(parts.status.getHeight(), 0.0f);
    }
}

TEST(TavuContentPanel, TheFolderRowCentresTextAndLinkAsOneGroupAndAFolderMessageReplacesTheText)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    panel.update();
    const auto link = panel.changeLink().getBounds();
    EXPECT_EQ(link.getY(), 441);
    // The property holds an array of areas, each as text with x, y, width and height separated by
    // spaces. Here it is the whole folder row, text and link together, so its right edge must be
    // the link's.
    const auto volatileRows = panel.getProperties()[halvek::properties::parityVolatile];
    ASSERT_TRUE(volatileRows.isArray());
    ASSERT_EQ(volatileRows.size(), 1);
    const auto row = juce::StringArray::fromTokens(volatileRows[0].toString(), " ", "");
    ASSERT_EQ(row.size(), 4);
    const Rect group(row[0].getIntValue(), row[1].getIntValue(), row[2].getIntValue(), row[3].getIntValue());
    EXPECT_EQ(group.getRight(), link.getRight());
    EXPECT_NEAR(group.getCentreX(), 500, 1);
    EXPECT_EQ(group.getY(), 441);

    // The folder text and "Download to" are drawn left of the link.
    const auto shot = painted(panel);
    // The row's two texts have different colours, so each is looked for on its own. The first must
    // end before the link begins.
    const auto ink = extentOf(shot, Rect(84, 441, 832, 22), juce::Colour(0xffd2dce1), 20);
    EXPECT_LT(ink.getRight(), link.getX());
    EXPECT_GT(countNear(shot, Rect(84, 441, link.getX() - 84, 22), juce::Colour(0xffa3abb0), 20), 10);

    // A short message replaces both, and the link moves so that the group stays centred.
    panel.model().setMessage("Saved", KitManagerModel::goodMessage, "folder");
    panel.update();
    // The message is shorter than the texts it replaces, so the centred group narrows and its
    // right end, the link, moves left.
    EXPECT_LT(panel.changeLink().getX(), link.getX());
    const auto message = painted(panel);
    EXPECT_EQ(countNear(message, Rect(84, 441, 832, 22), juce::Colour(0xffd2dce1), 20), 0);
    EXPECT_GT(countNear(message, Rect(84, 441, panel.changeLink().getX() - 84, 22), juce::Colour(0xff7fc08a), 20), 5);
}

TEST(TavuContentPanel, OverTheEditorTheVeilLetsALoadedKitShowThrough)
{
    // In state 2 the kit is loaded and the veil is see-through, with alpha 0xbd, or 189 of 255. In
    // state 1 nothing may show through, so the same corner must be fully opaque.
    for (const int loadState : {2, 1})
    {
        PanelRig rig;
        rig.bothInstalled();
        rig.host.loadState = loadState;
        rig.panel->open();
        ASSERT_EQ(rig.panel->mode(), KitManagerModel::overlayMode);
        EXPECT_TRUE(rig.panel->closeGlyph().isVisible());
        const auto corner = painted(*rig.panel).getPixelAt(10, 10);
        if (loadState == 2)
            EXPECT_NEAR(corner.getAlpha(), 0xbd, 1);
        else
            EXPECT_EQ(corner.getAlpha(), 255);

        // Escape over the editor closes the manager.
        EXPECT_TRUE(rig.panel->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        EXPECT_EQ(rig.panel->mode(), KitManagerModel::closed);
    }
}

TEST(TavuContentPanel, APromptOfThreeButtonsStandsInOneCentredRow448Wide)
{
    PanelRig rig;
    rig.host.install("DorvGrande", 24, "1.0");
    // The chosen kit is not installed, and the file remembered for it is in a folder the host
    // knows nothing of. That combination brings up the prompt, even though another kit is
    // installed.
    rig.host.state.kitName.set("DorvGroove");
    rig.host.state.kitFiles.set("DorvGroove=/media/gone/Kits/DorvGroove.hkit");
    auto& panel = *rig.panel;
    panel.update();
    ASSERT_EQ(panel.mode(), KitManagerModel::promptMode);
    const auto& pills = panel.promptPills();
    ASSERT_EQ(pills.size(), 3u);
    const juce::StringArray labels{"Back", "Locate...", "Download"};
    for (std::size_t i = 0; i < pills.size(); ++i)
    {
        EXPECT_EQ(pills[i]->getButtonText(), labels[(int)i]);
        EXPECT_TRUE(pills[i]->isVisible());
        // The middle of the panel is 350 and the prompt card starts 195 above it, at 155; the
        // buttons stand 310 below that, at 465.
        EXPECT_EQ(pills[i]->getY(), 350 - 195 + 310);
        EXPECT_EQ(pills[i]->getHeight(), 48);
    }
    EXPECT_EQ(pills[0]->getComponentID(), "kits.popup.back");
    EXPECT_EQ(pills[0]->getWidth(), 120);
    // "Back" is the plain choice: grey outline; the others are primary, in gold.
    EXPECT_TRUE(near(painted(*pills[0]).getPixelAt(60, 0), juce::Colour(0xff5d6066), 20));
    EXPECT_TRUE(near(painted(*pills[1]).getPixelAt(75, 0), gold, 30));
    EXPECT_TRUE(near(painted(*pills[2]).getPixelAt(75, 0), gold, 30));
    EXPECT_EQ(pills[1]->getX(), pills[0]->getRight() + 14);
    // With "Back" at 120 and two gaps of 14, the other two buttons share the remaining 300 pixels.
    EXPECT_EQ(pills[2]->getRight() - pills[0]->getX(), 448);
    EXPECT_EQ(pills[0]->getX(), 500 - 224);
    EXPECT_FALSE(panel.tile(0).isVisible());
    EXPECT_FALSE(panel.mainPill().isVisible());

    // The card: the kit's name as the title and the message line under it.
    const auto shot = painted(panel);
    // 276 is the left edge of the button row, 500 - 224, and 155 is the top of the card.
    const auto title = extentOf(shot, Rect(276, 155 + 224, 448, 28), white);
    EXPECT_FALSE(title.isEmpty());
    EXPECT_NEAR(title.getCentreX(), 500, 3);
    EXPECT_GT(countNear(shot, Rect(276, 155 + 224 + 46, 448, 22), juce::Colour(0xffc3cbd0), 30), 20);

    // Escape in the prompt goes back.
    EXPECT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    // Only leaving the prompt is checked, not which mode follows.
    EXPECT_NE(panel.mode(), KitManagerModel::promptMode);
}

TEST(TavuContentPanel, ATilePlacesItsPartsAndDrawsTheTickedState)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    panel.update();
    auto& tile = panel.tile(0);
    // The same size as in the full layout, but placed at the origin, so the numbers below can be
    // read as the tile's own coordinates.
    tile.setBounds(0, 0, 406, 253);

    const auto at = TavuContentPanel::TileView::geometry(tile.getLocalBounds());
    // The picture keeps clear of a border of 2 pixels, so 406 leaves 402. It ends at 166, where
    // the title row of 48 begins, and the status row follows at 214. The mark and the options
    // glyph are both centred on the title row at y 190: 181 + 9 and 174 + 16.
    EXPECT_EQ(at.picture, juce::Rectangle<float>(2, 2, 402, 164));
    EXPECT_EQ(at.mark, juce::Rectangle<float>(14, 181, 18, 18));
    EXPECT_EQ(at.title, juce::Rectangle<float>(42, 166, 362, 48));
    EXPECT_EQ(at.status, juce::Rectangle<float>(14, 214, 378, 24));
    EXPECT_EQ(tile.optionsGlyph.getBounds(), Rect(364, 174, 36, 32));
    const auto volatileArea = tile.getProperties()[halvek::properties::parityVolatile];
    ASSERT_TRUE(volatileArea.isArray());
    // Runs from the top of the status row to the inner edge of the bottom border: 214 + 37 = 251,
    // which is 253 - 2.
    EXPECT_EQ(volatileArea[0].toString(), "2 214 402 37");
    EXPECT_EQ(tile.optionsGlyph.getComponentID(), "kits.menu.dorvgrande");

    ASSERT_EQ(tile.tileState().mark, KitTileState::tickedBox);
    // Wait for the pictures so that the tile shows its kit's.
    for (int i = 0; i < 500 && kitPictures() == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Pictures become available in the background; the loop above gives them at most 500 waits of
    // 10 ms, about five seconds. Without them the picture check below would have nothing to find.
    ASSERT_NE(kitPictures(), nullptr);
    const auto shot = painted(tile);
    EXPECT_TRUE(near(shot.getPixelAt(17, 184), gold, 10)) << "the filled tick box";
    EXPECT_TRUE(near(shot.getPixelAt(10, 190), tileFill, 4)) << "left of the box";
    EXPECT_TRUE(near(shot.getPixelAt(1, 120), gold, 40)) << "the gold border of a ticked tile";
    EXPECT_FALSE(near(shot.getPixelAt(200, 40), tileFill, 4)) << "the picture";
    const auto title = extentOf(shot, Rect(42, 166, 362, 48), white);
    EXPECT_FALSE(title.isEmpty());
    // The title is aligned to the left: its box starts at 42, so the ink must begin within the
    // first few pixels.
    EXPECT_LT(title.getX(), 50);
    EXPECT_GT(countNear(shot, Rect(14, 214, 378, 24), gold, 30), 10) << "the offer in gold";

    // Un-ticked, the box is an outline and the border grey.
    rig.click(tile);
    EXPECT_EQ(tile.tileState().mark, KitTileState::emptyBox);
    const auto plain = painted(tile);
    // This is the centre of the box, 14 + 9 and 181 + 9. Without a tick the tile's own fill shows
    // there.
    EXPECT_TRUE(near(plain.getPixelAt(23, 190), tileFill, 4));
    EXPECT_TRUE(near(plain.getPixelAt(1, 120), juce::Colour(0xff3a3d43), 30));
}

// The options glyph shows only when the tile has menu rows (a kit being removed has none), and only a tile that a
// click ticks shows the pointing hand.
TEST(TavuContentPanel, ATileShowsItsOptionsGlyphOnlyWithMenuRowsAndThePointerOnlyWhenTickable)
{
    PanelRig rig;
    rig.bothInstalled();
    // Takes one kit away again, so the two tiles show an installed kit and an offered one side by
    // side.
    rig.host.content.erase("DorvGroove");
    auto& panel = *rig.panel;
    panel.open();
    // These references are used across later updates, so the test relies on the panel keeping its
    // tile objects and refreshing them.
    auto& installed = panel.tile(0);
    auto& offered = panel.tile(1);
    const juce::MouseCursor hand(juce::MouseCursor::PointingHandCursor), arrow(juce::MouseCursor::NormalCursor);
    ASSERT_FALSE(installed.tileState().tickable);
    ASSERT_TRUE(offered.tileState().tickable);
    EXPECT_TRUE(installed.optionsGlyph.isVisible());
    EXPECT_TRUE(offered.optionsGlyph.isVisible());
    EXPECT_EQ(installed.getMouseCursor(), arrow);
    EXPECT_EQ(offered.getMouseCursor(), hand);

    // The kit is still in the host's content while it is being removed, so the status has to come
    // from the removing set.
    rig.host.removing.insert("DorvGrande");
    panel.update();
    ASSERT_EQ(installed.tileState().status, "Removing...");
    EXPECT_FALSE(installed.optionsGlyph.isVisible());
    EXPECT_EQ(installed.getMouseCursor(), arrow);

    // Removed: the tile offers the kit again, with its menu and the pointer, the glyph where it belongs.
    rig.host.removing.clear();
    rig.host.content.erase("DorvGrande");
    panel.update();
    ASSERT_TRUE(installed.tileState().tickable);
    EXPECT_TRUE(installed.optionsGlyph.isVisible());
    EXPECT_EQ(installed.getMouseCursor(), hand);
    // The glyph was hidden during an update, so its place is checked again after it returns.
    EXPECT_EQ(installed.optionsGlyph.getBounds(), Rect(364, 174, 36, 32));
}

TEST(TavuContentPanel, ClicksOnATileToggleItsTickAndCancelAQueuedKitThatHasNotStarted)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    panel.update();
    rig.click(panel.tile(1));
    // Kits start out ticked, and the model stores the exceptions: a first click adds the name to
    // the un-ticked set, a second takes it out. With no download running, neither click touches
    // the queue.
    EXPECT_EQ(panel.model().untickedKits().count("DorvGroove"), 1u);
    rig.click(panel.tile(1));
    EXPECT_EQ(panel.model().untickedKits().count("DorvGroove"), 0u);
    EXPECT_TRUE(rig.queue.calls.empty());

    // Ticked again while the other kit downloads: requested at once.
    rig.click(panel.tile(1));
    rig.queue.downloading("DorvGrande", KitQueue::State::Downloading, 10 * mib, 1203 * mib);
    panel.update();
    rig.click(panel.tile(1));
    EXPECT_EQ(rig.queue.calls, std::vector<juce::String>{"request DorvGroove"});

    // Queued and not started: the click cancels it and leaves it un-ticked.
    rig.queue.calls.clear();
    // An idle entry with queuedIdle set is one that waits its turn. The returned reference changes
    // the scripted queue's own entry, so update() sees the flag.
    auto& queued = rig.queue.downloading("DorvGroove", KitQueue::State::Idle, 0, 900 * mib);
    queued.queuedIdle = true;
    panel.update();
    ASSERT_TRUE(panel.tile(1).tileState().tickable);
    rig.click(panel.tile(1));
    EXPECT_EQ(rig.queue.calls, std::vector<juce::String>{"cancel DorvGroove"});
    EXPECT_EQ(panel.model().untickedKits().count("DorvGroove"), 1u);

    // A tile that cannot be ticked ignores clicks.
    PanelRig installed;
    installed.bothInstalled();
    installed.panel->open();
    ASSERT_FALSE(installed.panel->tile(0).tileState().tickable);
    installed.click(installed.panel->tile(0));
    EXPECT_TRUE(installed.panel->model().untickedKits().empty());
}

TEST(TavuContentPanel, StatusLinesShowTheProgressBarOrTheDetailsAndStatus)
{
    juce::Image bar(juce::Image::ARGB, 300, 6, true);
    {
        juce::Graphics g(bar);
        // One percent of 300 would be 3 pixels, too short for rounded ends on a bar 6 high. The
        // filled part is therefore expected to be as wide as the bar is high.
        drawProgressBar(g, {0.0f, 0.0f, 300.0f, 6.0f}, 0.01f, juce::Colour(0xff6aa56f));
    }
    // The filled part's coverage along the middle row: 6 pixels, its rounded ends smoothed.
    float filled = 0.0f;
    for (int x = 0; x < 300; ++x)
        filled += (bar.getPixelAt(x, 3).getFloatGreen() - juce::Colour(0xff2c2e33).getFloatGreen()) /
                  (juce::Colour(0xff6aa56f).getFloatGreen() - juce::Colour(0xff2c2e33).getFloatGreen());
    EXPECT_NEAR(filled, 6.0f, 0.75f);
    EXPECT_TRUE(near(bar.getPixelAt(150, 3), juce::Colour(0xff2c2e33), 2)) << "the track";

    juce::Image empty(juce::Image::ARGB, 300, 6, true);
    {
        juce::Graphics g(empty);
        drawProgressBar(g, {0.0f, 0.0f, 300.0f, 6.0f}, 0.0f, juce::Colour(0xff6aa56f));
    }
    // At exactly zero nothing is filled, so the smallest width applies only once there is some
    // progress.
    EXPECT_EQ(countNear(empty, Rect(0, 0, 300, 6), juce::Colour(0xff6aa56f), 12), 0);
    EXPECT_TRUE(near(empty.getPixelAt(3, 3), juce::Colour(0xff2c2e33), 2));

    // A download in progress: the bar left, the status in soft grey at the right.
    PanelRig rig;
    rig.queue.downloading("DorvGrande", KitQueue::State::Downloading, 601 * mib, 1203 * mib);
    rig.panel->update();
    auto& tile = rig.panel->tile(0);
    tile.setBounds(0, 0, 406, 253);
    ASSERT_GE(tile.tileState().progress, 0.0f);
    const auto shot = painted(tile);
    // Row 226 is the middle of the status row, 214 + 12, and x 20 lies just inside the bar's left
    // end, so it is filled at about half progress.
    EXPECT_TRUE(near(shot.getPixelAt(20, 226), juce::Colour(0xff6aa56f), 12));
    EXPECT_GT(countNear(shot, Rect(250, 214, 142, 24), juce::Colour(0xffc3cbd0), 40), 10);
}

TEST(TavuContentPanel, ADisabledPillWithAnIconDrawsInTheDisabledColours)
{
    // The pill is painted alone, without a panel, so its colours depend on nothing but the
    // settings made here.
    TavuContentPanel::Pill pill("Download selected", 17.5f);
    pill.outlineStyle = true;
    pill.icon = TavuContentPanel::Pill::downloadIcon;
    pill.setBounds(0, 0, 216, 48);
    pill.setEnabled(false);
    const auto off = painted(pill);
    EXPECT_GT(countNear(off, Rect(0, 0, 216, 48), juce::Colour(0xffa39a8a), 20), 20);
    // Neither gold nor white may be left anywhere when disabled, so the icon, the text and the
    // outline must all change colour.
    EXPECT_EQ(countNear(off, Rect(0, 0, 216, 48), gold, 30), 0);
    EXPECT_EQ(countNear(off, Rect(0, 0, 216, 48), white, 10), 0);
    EXPECT_TRUE(near(off.getPixelAt(108, 0), juce::Colour(0xff3a3d43), 20)) << "the outline";

    pill.setEnabled(true);
    const auto on = painted(pill);
    EXPECT_GT(countNear(on, Rect(0, 0, 60, 48), gold, 30), 10) << "the icon";
    EXPECT_GT(countNear(on, Rect(0, 0, 216, 48), white, 30), 20) << "the text";
    // The middle of the top edge, 216 / 2, is the same outline pixel that was grey while the pill
    // was disabled.
    EXPECT_TRUE(near(on.getPixelAt(108, 0), gold, 30));
}
} // namespace
} // namespace tavu::test
