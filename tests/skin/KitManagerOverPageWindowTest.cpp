#include "content/ContentFixture.h"
#include "content/KitPictures.h"
#include "content/TavuContentPanel.h"
#include "skin/KitPageFixture.h"
#include "state/PluginState.h"
#include "support/RealWindow.h"
#include "support/ScriptedChooser.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// The kit manager over the editor (mode 2) while a kit page shows, in a real window: the page shows through the
// veil around the card, and the card shows the tiles.
class KitManagerOverPageWindowTest : public KitPageFixture
{
protected:
    ~KitManagerOverPageWindowTest() override
    {
        window.reset();
        panel.reset();
    }

    tavu::test::FakeContentHost host;
    std::unique_ptr<tavu::TavuContentPanel> panel;
    std::unique_ptr<RealWindow> window;
};

TEST_F(KitManagerOverPageWindowTest, ThePageShowsThroughTheVeilAroundTheCard)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(loadKit());
    processor->pluginState().skinScale.set(1.25f);
    ASSERT_TRUE(openEditor());
    window = std::make_unique<RealWindow>(*editor);
    ASSERT_TRUE(window->waitUntilDrawn());
    ASSERT_TRUE(settlePage());
    ASSERT_TRUE(window->waitUntilDrawn());
    ASSERT_DOUBLE_EQ(window->displayScale(), 1.0);
    ASSERT_GE(editor->getWidth(), 1000);
    const auto page = window->screenshot();
    ASSERT_TRUE(page.isValid());

    // Both factory kits installed and one playing: the manager opens over the editor.
    host.defaultFolder = juce::File("/kits/Default");
    host.queue.folder = host.defaultFolder;
    host.queue.offer("DorvGrande", 24, "1.0", 1203 * 1024 * 1024);
    host.queue.offer("DorvGroove", 24, "1.0", 900 * 1024 * 1024);
    host.install("DorvGrande", 24, "1.0");
    host.install("DorvGroove", 24, "1.0");
    host.state.kitName.set("DorvGrande");
    host.loaded = "DorvGrande";
    host.loadState = 2;
    tavu::KitManagerModel::Services services;
    services.canWrite = [](const juce::File&) { return true; };
    services.reveal = [](const juce::File&) {};
    services.chooser = std::make_unique<ScriptedChooser>();
    panel = std::make_unique<tavu::TavuContentPanel>(host, std::move(services));
    editor->addAndMakeVisible(*panel);
    panel->setBounds(editor->getLocalBounds());
    panel->open();
    ASSERT_EQ(panel->mode(), tavu::KitManagerModel::overlayMode);
    ASSERT_TRUE(panel->update());
    ASSERT_TRUE(pumpUntil([] { return tavu::kitPictures() != nullptr; }, 5000));
    panel->update();
    panel->repaint();
    ASSERT_TRUE(window->waitUntilDrawn());
    const auto shot = window->screenshot();
    ASSERT_TRUE(shot.isValid());

    // Beside and below the card the page is dimmed by the veil (0xbd of #08080a), not covered.
    const auto card = panel->contentArea();
    const float veil = 0xbd / 255.0f;
    int compared = 0, distinct = 0;
    juce::Colour first;
    for (int y = card.getY(); y < editor->getHeight() - 4; y += 7)
        for (const int x : {6, 20, 34, editor->getWidth() - 20})
        {
            const auto under = page.getPixelAt(x, y), over = shot.getPixelAt(x, y);
            const auto expected = [veil](juce::uint8 c) { return c * (1.0f - veil) + 8.0f * veil; };
            EXPECT_NEAR(over.getRed(), expected(under.getRed()), 4) << x << "," << y;
            EXPECT_NEAR(over.getGreen(), expected(under.getGreen()), 4) << x << "," << y;
            EXPECT_NEAR(over.getBlue(), expected(under.getBlue()), 4) << x << "," << y;
            if (compared++ == 0)
                first = under;
            distinct += under != first ? 1 : 0;
        }
    EXPECT_GT(compared, 40);
    EXPECT_GT(distinct, 0) << "the samples cover parts of the page that differ";

    // The card is opaque and shows both tiles with their titles.
    const auto cardFill = shot.getPixelAt(card.getX() + 20, card.getY() + 200);
    EXPECT_EQ(cardFill, juce::Colour(0xff1c1d1f));
    for (int t = 0; t < 2; ++t)
    {
        const auto tile = panel->tile(t).getBounds();
        int ink = 0;
        for (int y = tile.getY() + 166; y < tile.getY() + 214; ++y)
            for (int x = tile.getX() + 42; x < tile.getRight() - 50; ++x)
                ink += shot.getPixelAt(x, y).getBrightness() > 0.8f ? 1 : 0;
        EXPECT_GT(ink, 60) << t;
    }
}
} // namespace
} // namespace halvek::test
