// The product's rows at the end of the settings menu: their labels, dots and link glyphs, what choosing them
// opens and remembers, and how they paint under the program's look and under a foreign one.
#include "product/NewsItem.h"
#include "product/Style.h"
#include "product/TavuProcessor.h"

#include "content/StoreFixture.h"
#include "settings/BuildInfo.h"
#include "ui/LookAndFeel.h"
#include "ui/MenuRows.h"
#include "ui/TestHooks.h"

#include "product/ProductFixture.h"
#include "support/RecordingShell.h"

namespace halvek::test
{
namespace
{
// A text of more than 40 characters keeps its first 20 and its last 19 around one ellipsis. The
// 41-character case therefore loses two characters, at indexes 20 and 21, and the 45-character
// case six, at 20 to 25. Exactly 40 characters stay whole. White space at the ends is dropped, and
// a text with nothing else in it gives the maker's label, as an empty one does.
TEST(NewsRows, LongPromotionTextsLoseTheirMiddle)
{
    const juce::String ellipsis = juce::String::charToString((juce::juce_wchar)0x2026);
    const juce::String letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"; // 45 characters
    struct Case
    {
        juce::String text;
        juce::String shown;
    };
    const Case cases[] = {
        {letters, letters.substring(0, 20) + ellipsis + letters.substring(26)},
        {letters.substring(0, 41), letters.substring(0, 20) + ellipsis + letters.substring(22, 41)},
        {letters.substring(0, 40), letters.substring(0, 40)},
        {"  Spring sale \n", "Spring sale"},
        {"", "More from Halvek"},
        {"   ", "More from Halvek"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavu::newsRowText(c.text), c.shown) << c.text;
    // The ellipsis counts as a single character: 20 + 1 + 19.
    EXPECT_EQ(tavu::newsRowText(letters).length(), 40);
}

// Paints the row across a menu line of the given width.
juce::Image paintRow(tavu::NewsItem& row, juce::LookAndFeel& look, int width, int height)
{
    juce::Component menuLine;
    // The look goes on the line, not on the row: a component without a look of its own takes its
    // parent's.
    menuLine.setLookAndFeel(&look);
    menuLine.setSize(width, height);
    menuLine.addAndMakeVisible(row);
    // The row is inset by 20 pixels at each side, so on a line of 300 it spans columns 20 to 279.
    row.setBounds(20, 0, width - 40, height);
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    // Calling paint directly skips what the component tree does for a child. The origin has to be
    // moved to the row by hand, and nothing clips to the row's bounds, so what it draws in the 20
    // pixels beside it also lands in the image.
    g.setOrigin(row.getPosition());
    row.paint(g);
    // The caller owns both the row and the look, so the line lets go of them before it is
    // destroyed.
    menuLine.removeChildComponent(&row);
    menuLine.setLookAndFeel(nullptr);
    return image;
}

// The same line painted as a plain menu item.
juce::Image paintPlain(juce::LookAndFeel& look, const juce::String& text, int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    look.drawPopupMenuItem(g, {0, 0, width, height}, false, true, false, false, false, text, {}, nullptr, nullptr);
    return image;
}

// Compares exact colours, so even a slight difference in smoothing counts as a pixel. The right
// and bottom edges of the area are exclusive.
int differingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return count;
}

// Runs the same checks under both looks, with a plain item drawn by the same look as the
// reference. Only differences that the row itself adds can show up, whatever the look's fonts and
// colours are.
TEST(NewsRows, OurLookAddsTheLinkGlyphAndItsRoomAForeignLookNeither)
{
    juce::MessageManager::getInstance();
    LookAndFeel ours;
    ours.theme.linkIcon = tavu::style::iconPath(); // as the product editor gives its look
    juce::LookAndFeel_V4 foreign;
    constexpr int width = 300, height = 28;
    const auto right = juce::Rectangle<int>(width - 40, 0, 40, height);
    const auto left = juce::Rectangle<int>(0, 0, 40, height);

    for (auto* look : std::initializer_list<juce::LookAndFeel*>{&ours, &foreign})
    {
        const bool isOurs = look == &ours;
        auto read = juce::ReferenceCountedObjectPtr<tavu::NewsItem>(new tavu::NewsItem("More from Halvek", 0));
        // The row has no parent yet to take a look from, so it gets one directly while it is
        // measured.
        read->setLookAndFeel(look);
        int w = 0, h = 0, plainW = 0, plainH = 0;
        read->getIdealSize(w, h);
        look->getIdealPopupMenuItemSize("More from Halvek", false, 0, plainW, plainH);
        // Under our look the row is wider than the plain item by exactly the glyph's room; under
        // the foreign one the widths must match to the pixel.
        EXPECT_EQ(w - plainW, isOurs ? detail::linkGlyphWidth(ours) : 0);
        EXPECT_EQ(h, plainH);
        // With its own look cleared, the row follows the menu line's look in paintRow.
        read->setLookAndFeel(nullptr);

        // Read: the plain item, plus the glyph at the right end under our look only.
        const auto plain = paintPlain(*look, "More from Halvek", width, height);
        const auto painted = paintRow(*read, *look, width, height);
        // The strip is the last 40 columns, 260 to 299. More than 10 changed pixels count as a
        // glyph.
        EXPECT_EQ(differingPixels(painted, plain, right) > 10, isOurs);
        EXPECT_EQ(differingPixels(painted, plain, left), 0);

        // Unread: the red dot sits at the left, as the item's icon.
        auto unread = juce::ReferenceCountedObjectPtr<tavu::NewsItem>(new tavu::NewsItem("More from Halvek", 1));
        const auto dotted = paintRow(*unread, *look, width, height);
        int red = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 60; ++x)
            {
                // A pixel counts as red only if all three channels fit: (220, 60, 50) does, while
                // white fails on green and blue and a dark text colour fails on red.
                const auto p = dotted.getPixelAt(x, y);
                red += p.getRed() > 180 && p.getGreen() < 120 && p.getBlue() < 110 ? 1 : 0;
            }
        EXPECT_GT(red, 10);
    }
    EXPECT_GT(detail::linkGlyphWidth(ours), 16);
}

// Builds the menu rows from a real processor and runs their actions directly, without opening a
// menu. The shell records the addresses that get opened, in order, so a test can compare the whole
// list after each action.
class NewsMenu : public ProductFixture
{
protected:
    NewsMenu() { store.addParts(1); }

    // The settings menu's product rows as the processor adds them.
    struct Rows
    {
        juce::PopupMenu menu;
        std::vector<e2e::MenuEntry> entries;
        // Plain pointers to components that the menu's items keep alive; they are valid only as
        // long as this Rows is.
        std::vector<tavu::NewsItem*> items;
    };
    static std::unique_ptr<Rows> rowsOf(TavuProcessor& processor)
    {
        auto rows = std::make_unique<Rows>();
        // An item ahead of the product's rows gives them something to be separated from.
        rows->menu.addItem("About...", [] {});
        processor.addMenuItems(rows->menu, rows->entries);
        // Items with no custom component, or one of another type, give null in the cast and are
        // passed over.
        for (juce::PopupMenu::MenuItemIterator it(rows->menu); it.next();)
            if (auto* item = dynamic_cast<tavu::NewsItem*>(it.getItem().customComponent.get()))
                rows->items.push_back(item);
        return rows;
    }

    // Both texts are pasted into the JSON unescaped, so they must not contain quotes or
    // backslashes.
    void serveNews(const juce::String& menuText, const juce::String& menuUrl)
    {
        store.store.serve("/news", (R"({"version": 1, "campaigns": [{"id": "spring", "menu": {"text": ")" + menuText +
                                    R"(", "url": ")" + menuUrl + R"(", "dot": true}, "products": ["tavu-drums"]}]})")
                                       .toStdString());
    }

    StoreFixture store;
    RecordingShell shell;
};

// The fallback row has no news id to record, so choosing it must leave an id remembered earlier
// untouched.
TEST_F(NewsMenu, WithoutAPromotionTheRowLeadsToTheMakerAndRemembersNothing)
{
    TavuProcessor processor;
    processor.pluginState().newsSeen.set("earlier");
    const auto rows = rowsOf(processor);
    ASSERT_EQ(rows->entries.size(), 1u);
    EXPECT_EQ(rows->entries[0].label, "More from Halvek");
    EXPECT_TRUE(rows->entries[0].enabled);
    ASSERT_EQ(rows->items.size(), 1u);
    EXPECT_EQ(rows->items[0]->text, "More from Halvek");
    EXPECT_EQ(rows->items[0]->unread, 0);
    // A separator goes before the product's rows.
    juce::PopupMenu::MenuItemIterator it(rows->menu);
    // The iterator starts before the first item: the first step reaches "About...", the second the
    // separator.
    ASSERT_TRUE(it.next() && it.next());
    EXPECT_TRUE(it.getItem().isSeparator);

    rows->entries[0].action();
    EXPECT_EQ(shell.opened, juce::StringArray(BuildInfo::current().website));
    EXPECT_EQ(processor.pluginState().newsSeen.get(), "earlier");
}

// The two rows differ in what choosing them leaves behind. The update row only opens its page and
// keeps its dot, while the news row also stores the campaign's id, which takes its dot away in the
// next menu built.
TEST_F(NewsMenu, APromotionAndAProgramUpdateEachGetARowWithADot)
{
    const juce::String letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"; // 45 characters
    serveNews(letters, "https://example.com/spring");
    store.serveManifest({{"DorvGroove", "DorvGroove.hkit", {0}, 24, "1.0"}},
                        R"(, "newer": {"version": 30, "label": "1.2.0", "url": "https://example.com/get"})");
    // Declared before the processor, the two variables stay set until after it is destroyed.
    const ScopedEnv manifest("TAVU_CONTENT_MANIFEST", store.manifestUrl().c_str());
    const ScopedEnv promo("HALVEK_PROMO_URL", store.store.url("/news").c_str());
    TavuProcessor processor;
    // The promotion and the manifest arrive separately. Rows built before both are in could lack
    // one of the two.
    ASSERT_TRUE(
        tickUntil(processor, [&] { return processor.currentPromotion() && processor.kitDownloads().state() == 2; }));

    auto rows = rowsOf(processor);
    ASSERT_EQ(rows->entries.size(), 2u);
    const auto shown = tavu::newsRowText(letters);
    EXPECT_EQ(rows->entries[0].label, "Update Tavu Drums...");
    EXPECT_EQ(rows->entries[1].label, shown);
    ASSERT_EQ(rows->items.size(), 2u);
    EXPECT_EQ(rows->items[0]->unread, 1);
    EXPECT_EQ(rows->items[1]->text, shown);
    EXPECT_EQ(rows->items[1]->unread, 1);

    rows->entries[0].action();
    EXPECT_EQ(shell.opened, juce::StringArray("https://example.com/get"));
    EXPECT_EQ(processor.pluginState().newsSeen.get(), "");
    rows->entries[1].action();
    // The recorder keeps earlier addresses, so the list now holds both, in the order they were
    // chosen.
    EXPECT_EQ(shell.opened, juce::StringArray({"https://example.com/get", "https://example.com/spring"}));
    EXPECT_EQ(processor.pluginState().newsSeen.get(), "spring");

    // Seen: the news row loses its dot; the update row always has one.
    rows = rowsOf(processor);
    ASSERT_EQ(rows->items.size(), 2u);
    EXPECT_EQ(rows->items[0]->unread, 1);
    EXPECT_EQ(rows->items[1]->unread, 0);
}

// Nothing stands between the second and third slash, so the address has no host. The row is still
// offered with its text, and choosing it stores the id although no page opens, so being seen does
// not depend on the page.
TEST_F(NewsMenu, AnAddressWithoutAHostOpensNothingButTheNewsCountsAsSeen)
{
    serveNews("Spring sale", "https:///spring");
    const ScopedEnv promo("HALVEK_PROMO_URL", store.store.url("/news").c_str());
    TavuProcessor processor;
    ASSERT_TRUE(tickUntil(processor, [&] { return processor.currentPromotion().has_value(); }));
    const auto rows = rowsOf(processor);
    ASSERT_EQ(rows->entries.size(), 1u);
    EXPECT_EQ(rows->entries[0].label, "Spring sale");
    rows->entries[0].action();
    EXPECT_TRUE(shell.opened.isEmpty());
    EXPECT_EQ(processor.pluginState().newsSeen.get(), "spring");
}
} // namespace
} // namespace halvek::test
