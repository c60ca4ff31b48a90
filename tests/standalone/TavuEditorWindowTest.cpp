#include "product/TavuEditor.h"

#include "content/KitManagerTexts.h"
#include "content/KitPictures.h"
#include "content/StoreFixture.h"
#include "product/NewsItem.h"
#include "product/ProductFixture.h"
#include "product/TavuProcessor.h"
#include "settings/SettingsCard.h"
#include "settings/SettingsMenu.h"
#include "support/MessagePump.h"
#include "support/RealWindow.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "tools/DemoKitWriter.h"
#include "ui/DevCommands.h"
#include "ui/DrawingProbe.h"
#include "ui/TestHooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace halvek::test
{
namespace
{
// The plug-in as a host makes it, playing a demo kit, with its editor in a real window at (40, 40).
class TavuEditorWindowTest : public ::testing::Test
{
protected:
    TavuEditorWindowTest()
        : kitsEnv("TAVU_DRUMS_KITS", (dir.path() / "Kits").c_str()),
          configEnv("HALVEK_DRUMS_APP_CONFIG", (dir.path() / "config.xml").c_str())
    {
        juce::MessageManager::getInstance();
    }

    ~TavuEditorWindowTest() override
    {
        window.reset();
        editor.reset();
        processor.reset();
    }

    juce::File kitsFolder() const { return juce::File((dir.path() / "Kits").string()); }

    // Plays the demo kit of that name from the folder; a factory kit's name in the kit folder installs it. Its
    // page has the product's design size, as a factory kit's has.
    bool open(const char* kitName = "Tavu Demo", std::optional<juce::File> folder = std::nullopt)
    {
        processor.reset(dynamic_cast<TavuProcessor*>(createPluginFilter()));
        if (processor == nullptr)
            return false;
        fixtures::DemoKitOptions options;
        options.name = kitName;
        options.layers = 1;
        options.robins = 1;
        options.lengthScale = 0.05;
        const auto kit =
            fixtures::writeDemoKit(folder ? folder->getFullPathName().toStdString() : dir.path().string(), options);
        const juce::File skin(kit.skin);
        const juce::String demoCanvas = "\"canvas\": [800, 400]";
        const auto page = skin.loadFileAsString();
        if (! page.contains(demoCanvas) || ! skin.replaceWithText(page.replace(demoCanvas, "\"canvas\": [1000, 630]")))
            return false;
        processor->kitSession().loadKit(juce::String(kit.description));
        if (! processor->waitUntilReady(60.0) || ! processor->kitSession().isKitReady())
            return false;
        processor->prepareToPlay(48000.0, 256);
        auto& state = processor->pluginState();
        state.skinScale.set(1.0f);
        state.keysOpen.set(true);
        editor.reset(dynamic_cast<TavuEditor*>(processor->createEditorIfNeeded()));
        if (editor == nullptr)
            return false;
        editor->displayArea = [](std::optional<juce::Rectangle<int>>) { return std::nullopt; };
        // The footer's hover hint would cover its status line wherever the pointer happens to be.
        editor->componentUnderMouse = [] { return nullptr; };
        editor->applyLayout();
        // The kit page of the demo kit comes up from its skin.
        if (! pumpUntil(
                [this]
                {
                    editor->tick(juce::Time::getMillisecondCounterHiRes());
                    processor->tick();
                    return editor->kitPage() != nullptr;
                },
                20000))
            return false;
        editor->kitManager().model().closeManager();
        editor->syncContentPanel();
        window = std::make_unique<RealWindow>(*editor);
        return window->waitUntilDrawn() && window->focus();
    }

    juce::Rectangle<int> areaOf(juce::Component& c) { return editor->getLocalArea(&c, c.getLocalBounds()); }

    // Logical screen or window pixels as the screen's physical ones.
    juce::Rectangle<int> physical(juce::Rectangle<int> r) const
    {
        return (r.toDouble() * window->displayScale()).toNearestInt();
    }
    juce::Point<int> physical(juce::Point<int> p) const { return (p.toDouble() * window->displayScale()).toInt(); }

    // A left click of the pointer where it is, as the X server gets it from a person.
    static bool clickHere()
    {
        if (! pressButton(true))
            return false;
        pumpMessages(60);
        return pressButton(false);
    }

    // Opens the settings menu as a person does: the pointer onto the header's menu button, then a click.
    bool openSettingsMenuWithTheMouse()
    {
        auto& button = editor->productHeader().menuButton();
        if (! movePointer(physical(button.getScreenBounds().getCentre())))
            return false;
        pumpMessages(100);
        if (! clickHere() || ! pumpUntil([] { return shownMenuWindows().size() == 1; }, 3000))
            return false;
        // The framework takes a click on a row only some time after the menu opened.
        pumpMessages(300);
        return true;
    }

    // The texts of the settings menu's rows as the product header builds it ("" for a separator).
    juce::StringArray settingsMenuRows()
    {
        drums::SettingsMenu probe(*processor);
        std::vector<e2e::MenuEntry> entries;
        auto& header = editor->productHeader();
        const auto menu = probe.build(header.menuButton(), header, {false, false}, entries);
        juce::StringArray rows;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            rows.add(it.getItem().isSeparator ? juce::String() : it.getItem().text);
        return rows;
    }

    // What read() shows once two reads in a row agree.
    template <typename Read> static juce::Image settled(Read read)
    {
        juce::Image shot;
        pumpUntil(
            [&]
            {
                auto again = read();
                const bool same = shot.isValid() && again.isValid() && samePixels(again, shot);
                shot = again;
                return same;
            },
            10000);
        return shot;
    }

    void playBlock()
    {
        juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    // The kit manager's content store on the fake server, when a test serves one (its address reaches the processor
    // through "TAVU_CONTENT_MANIFEST"); it outlives the processor.
    StoreFixture& serveStore()
    {
        shop.emplace();
        manifestEnv.emplace("TAVU_CONTENT_MANIFEST", shop->manifestUrl().c_str());
        return *shop;
    }

    // Ticks the editor and the processor once, as their timers would.
    void tickOnce()
    {
        editor->tick(juce::Time::getMillisecondCounterHiRes());
        processor->tick();
    }

    TempDir dir;
    ScopedEnv kitsEnv, configEnv;
    std::optional<StoreFixture> shop;
    std::optional<ScopedEnv> manifestEnv;
    std::unique_ptr<TavuProcessor> processor;
    std::unique_ptr<TavuEditor> editor;
    std::unique_ptr<RealWindow> window;
};

TEST_F(TavuEditorWindowTest, TheScreenShowsHeaderCanvasFooterAndKeysInTheirPlaces)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(open());
    auto& header = editor->headerBar();
    auto& footer = editor->footerBar();
    auto& keys = editor->keys();
    auto* canvas = editor->canvas();
    ASSERT_NE(canvas, nullptr);

    // Top to bottom without gaps: header, kit page, footer, keys strip, across the whole width.
    const auto headerArea = areaOf(header), canvasArea = areaOf(*canvas), footerArea = areaOf(footer),
               keysArea = areaOf(keys);
    EXPECT_EQ(headerArea.getY(), 0);
    EXPECT_EQ(canvasArea.getY(), headerArea.getBottom());
    EXPECT_EQ(footerArea.getY(), canvasArea.getBottom());
    EXPECT_EQ(keysArea.getY(), footerArea.getBottom());
    EXPECT_EQ(keysArea.getBottom(), editor->getHeight());
    for (const auto& area : {headerArea, canvasArea, footerArea, keysArea})
        EXPECT_EQ(area.getWidth(), editor->getWidth());

    // The layers back to front: the header, the footer and the keys strip, then the kit page added when its skin
    // came up, and the kit manager's welcome over it while no factory kit is installed.
    const auto layers = e2e::DevCommands::instance().call("layers");
    EXPECT_TRUE(layers.ok);
    EXPECT_EQ(layers.message, juce::String("-,-,keys,skin") + (editor->kitManager().isVisible() ? ",content" : ""));

    // What the screen shows there: the strip's dark ground left of the keys, light unlit white keys, and the
    // footer's and header's own grounds.
    pumpMessages(100);
    ASSERT_TRUE(window->waitUntilDrawn());
    const auto shot = window->screenshot();
    ASSERT_TRUE(shot.isValid());
    const double scale = window->displayScale();
    const auto pixel = [&](juce::Point<int> p) { return shot.getPixelAt((int)(p.x * scale), (int)(p.y * scale)); };
    EXPECT_LT(pixel({keysArea.getX() + 2, keysArea.getY() + 4}).getBrightness(), 0.15f) << "strip ground";
    const auto whiteKey = editor->getLocalArea(&keys.keys(), keys.keys().getRectangleForKey(62).toNearestInt());
    EXPECT_GT(pixel({whiteKey.getCentreX(), whiteKey.getY() + 10}).getBrightness(), 0.75f) << "an unlit white key";
    EXPECT_LT(pixel({footerArea.getX() + 3, footerArea.getCentreY()}).getBrightness(), 0.2f) << "footer";
    EXPECT_LT(pixel({headerArea.getRight() - 3, headerArea.getY() + 3}).getBrightness(), 0.35f) << "header";
}

TEST_F(TavuEditorWindowTest, ClickingAKeyPlaysItsNote)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(open());
    auto& keyboard = editor->keys().keys();
    const auto key = editor->getLocalArea(&keyboard, keyboard.getRectangleForKey(38).toNearestInt());
    const int before = processor->playedCount(38);
    ASSERT_TRUE(
        clickThroughPeer(*editor, {(float)key.getCentreX(), (float)key.getY() + (float)key.getHeight() * 0.8f}, 80));
    playBlock();
    EXPECT_EQ(processor->playedCount(38), before + 1);

    // The editor's tick lights the key for the note it played.
    editor->tick(juce::Time::getMillisecondCounterHiRes());
    EXPECT_TRUE(editor->keys().isLit(38));
}

TEST_F(TavuEditorWindowTest, TheSettingsMenuOpenedWithTheMouseEndsWithTheNewsRowAndItsLinkMark)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(open());
    ASSERT_TRUE(openSettingsMenuWithTheMouse());

    // The published entries: "Settings...", the product's news row, "About...".
    juce::StringArray labels;
    for (const auto& entry : e2e::shownMenuEntries())
        labels.add(entry.label);
    EXPECT_EQ(labels, (juce::StringArray{"Settings...", "More from Halvek", "About..."}));

    // The menu shows every row the header builds, no folder submenus among them, and ends with the news row.
    const auto rows = settingsMenuRows();
    auto* menu = shownMenuWindows()[0];
    ASSERT_EQ(menu->getNumChildComponents(), rows.size());
    EXPECT_FALSE(rows.contains("Kit folders"));
    EXPECT_EQ(rows[rows.size() - 1], "More from Halvek");
    auto* last = menu->getChildComponent(rows.size() - 1);
    ASSERT_EQ(last->getNumChildComponents(), 1);
    EXPECT_NE(dynamic_cast<tavu::NewsItem*>(last->getChildComponent(0)), nullptr);

    const auto menuArea = menu->getScreenBounds();
    const auto shot = settled([&] { return screenshotOfScreen(physical(menuArea)); });
    ASSERT_TRUE(shot.isValid());
    keepScreenshot(shot, "tavu-settings-menu.png");
    const auto rowInShot = [&](const juce::String& text)
    {
        auto* row = menu->getChildComponent(rows.indexOf(text));
        return physical(row->getScreenBounds() - menuArea.getPosition());
    };
    const auto news = rowInShot("More from Halvek"), about = rowInShot("About...");
    EXPECT_GE(news.getBottom(), shot.getHeight() - physical(juce::Rectangle<int>(0, 0, 1, 16)).getHeight())
        << "nothing below the news row but the menu's edge";
    // The link mark at the right end of the news row; the same place of an ordinary row stays empty.
    const auto rightEnd = [](juce::Rectangle<int> row) { return row.removeFromRight(row.getHeight() * 2); };
    EXPECT_GT(inkIn(shot, rightEnd(news)), 15) << "the link mark";
    EXPECT_LT(inkIn(shot, rightEnd(about)), 3) << "no mark on About";
    EXPECT_GT(inkIn(shot, news.withWidth(news.getWidth() / 2)), 40) << "the row's text";

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE(pumpUntil([] { return shownMenuWindows().empty() && e2e::shownMenuEntries().empty(); }, 3000));
}

TEST_F(TavuEditorWindowTest, ChoosingSettingsWithTheMouseShowsTheEngineSettingsCardOverTheEditor)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(open());
    ASSERT_TRUE(openSettingsMenuWithTheMouse());
    const auto rows = settingsMenuRows();
    ASSERT_TRUE(rows.contains("Settings..."));
    auto* menu = shownMenuWindows()[0];
    ASSERT_EQ(menu->getNumChildComponents(), rows.size());
    auto* settingsRow = menu->getChildComponent(rows.indexOf("Settings..."));
    ASSERT_TRUE(movePointer(physical(settingsRow->getScreenBounds().getCentre())));
    pumpMessages(200);
    ASSERT_TRUE(clickHere());

    SettingsCard* card = nullptr;
    const auto findCard = [this]() -> SettingsCard*
    {
        std::vector<juce::Component*> open{editor.get()};
        while (! open.empty())
        {
            auto* c = open.back();
            open.pop_back();
            if (auto* found = dynamic_cast<SettingsCard*>(c); found != nullptr && found->isShowing())
                return found;
            for (auto* child : c->getChildren())
                open.push_back(child);
        }
        return nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] { return (card = findCard()) != nullptr; }, 5000)) << "no settings card";
    EXPECT_TRUE(pumpUntil([] { return shownMenuWindows().empty(); }, 2000)) << "the menu closed";
    EXPECT_EQ(card->description().title, "Settings");

    // The card paints once the menu's window has gone; the screen then settles.
    pumpMessages(300);
    const auto shot = settled([this] { return window->screenshot(); });
    ASSERT_TRUE(shot.isValid());
    keepScreenshot(shot, "tavu-settings-card.png");
    const auto inShot = [&](juce::Component& c, juce::Rectangle<int> area)
    { return physical(editor->getLocalArea(&c, area)); };
    const auto cardArea = inShot(*card, card->getLocalBounds());
    ASSERT_TRUE(shot.getBounds().contains(cardArea)) << cardArea.toString();

    // The card's ground is the palette's dark surface over the dimmed editor, never white.
    const auto ground = shot.getPixelAt(cardArea.getX() + physical(juce::Point<int>(8, 0)).x, cardArea.getCentreY());
    EXPECT_LT(ground.getBrightness(), 0.4f) << ground.toDisplayString(false);
    EXPECT_GT(inkIn(shot, cardArea.withHeight(physical(juce::Rectangle<int>(0, 0, 1, 60)).getHeight())), 40)
        << "the title";

    // In this short editor the card scrolls: each row its viewport shows whole has its label and value on the
    // screen, and its "Default" link where it has one.
    juce::Viewport* viewport = nullptr;
    for (auto* child : card->getChildren())
        if (auto* found = dynamic_cast<juce::Viewport*>(child))
            viewport = found;
    ASSERT_NE(viewport, nullptr);
    const auto shown = inShot(*viewport, viewport->getLocalBounds());
    int whole = 0, links = 0;
    for (const auto& row : card->allRows())
    {
        SCOPED_TRACE(row->getName().toStdString());
        const auto rowArea = inShot(*row, row->getLocalBounds());
        if (! shown.contains(rowArea))
            continue;
        ++whole;
        EXPECT_TRUE(cardArea.contains(rowArea)) << rowArea.toString();
        EXPECT_GT(inkIn(shot, inShot(*row, row->labelArea().getSmallestIntegerContainer())), 20) << "label";
        // The value, the choice or the switch stands at the row's right end.
        EXPECT_GT(inkIn(shot, rowArea.withTrimmedLeft(rowArea.getWidth() * 3 / 4)), 10) << "value";
        if (auto* link = row->link())
        {
            ++links;
            EXPECT_TRUE(link->isShowing());
            const auto linkArea = inShot(*link, link->getLocalBounds());
            EXPECT_TRUE(rowArea.contains(linkArea)) << linkArea.toString();
            EXPECT_GT(inkIn(shot, linkArea), 10) << "link";
        }
    }
    EXPECT_GE(whole, 6);
    EXPECT_GE(links, 3);

    // Escape, as the window system delivers it, closes the card.
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    // The menu's window had the keyboard while the card came up; once the editor's window has it back, so does
    // the card.
    ASSERT_TRUE(pumpUntil([&] { return peer->isFocused() && card->hasKeyboardFocus(true); }, 3000));
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_TRUE(pumpUntil([&] { return findCard() == nullptr; }, 3000));
}

// The pixels of the area whose colour is near the given one.
int countNearIn(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return countNear(image.getClippedImage(area.getIntersection(image.getBounds())), colour, tolerance);
}

// With a factory kit installed and playing, the kit manager opens over the kit page (mode 2): the page shows through
// the veil around the card, and the card shows both tiles with their pictures and titles.
TEST_F(TavuEditorWindowTest, TheKitManagerOverTheKitPageShowsItsTilesAndLetsThePageShowThrough)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(open("DorvGroove", kitsFolder()));
    ASSERT_DOUBLE_EQ(window->displayScale(), 1.0);
    ASSERT_TRUE(pumpUntil([] { return tavu::kitPictures() != nullptr; }, 5000));
    pumpMessages(100);
    ASSERT_TRUE(window->waitUntilDrawn());
    const auto page = window->screenshot();
    ASSERT_TRUE(page.isValid());

    auto& manager = editor->kitManager();
    editor->openKitManager();
    ASSERT_EQ(manager.mode(), tavu::KitManagerModel::overlayMode);
    ASSERT_TRUE(manager.isVisible());
    EXPECT_FALSE(manager.isWelcome());
    EXPECT_EQ(e2e::DevCommands::instance().call("layers").message, "-,-,keys,skin,content");
    tickOnce();
    manager.repaint();
    ASSERT_TRUE(window->waitUntilDrawn());
    const auto shot = window->screenshot();
    ASSERT_TRUE(shot.isValid());
    keepScreenshot(shot, "tavu-kit-manager-over-page.png");
    const auto card = editor->getLocalArea(&manager, manager.contentArea());

    // Beside the card the kit page is dimmed by the veil (0xbd of #08080a), not covered.
    const auto canvasArea = areaOf(*editor->canvas());
    const float veil = 0xbd / 255.0f;
    const auto veiled = [veil](juce::uint8 c) { return (float)c * (1.0f - veil) + 8.0f * veil; };
    int compared = 0, distinct = 0;
    for (int y = card.getY(); y < canvasArea.getBottom() - 4; y += 7)
        for (const int x : {6, 20, 34, editor->getWidth() - 20})
        {
            const auto under = page.getPixelAt(x, y), over = shot.getPixelAt(x, y);
            EXPECT_NEAR(over.getRed(), veiled(under.getRed()), 4) << x << "," << y;
            EXPECT_NEAR(over.getGreen(), veiled(under.getGreen()), 4) << x << "," << y;
            EXPECT_NEAR(over.getBlue(), veiled(under.getBlue()), 4) << x << "," << y;
            distinct += under != page.getPixelAt(6, card.getY()) ? 1 : 0;
            ++compared;
        }
    EXPECT_GT(compared, 40);
    EXPECT_GT(distinct, 0) << "the samples cover parts of the page that differ";

    // Each tile: the kit's picture at its top (its gold ring and its own colours, not the tile's fill) and the
    // kit's title in white below it.
    const juce::Colour white(0xfff3f5f6), pictureRing(0xffe2a93b);
    for (int t = 0; t < 2; ++t)
    {
        auto& tile = manager.tile(t);
        const auto area = editor->getLocalArea(&tile, tile.getLocalBounds());
        const auto picture = area.withHeight(area.getHeight() * 164 / 253).reduced(2);
        EXPECT_GT(countNearIn(shot, picture, pictureRing, 40), 100) << t;
        EXPECT_LT(countNearIn(shot, picture, juce::Colour(0xff1f2023), 2), picture.getWidth() * picture.getHeight() / 4)
            << t;
        const auto title = area.withTrimmedTop(area.getHeight() * 166 / 253)
                               .withHeight(area.getHeight() * 48 / 253)
                               .withTrimmedLeft(area.getWidth() * 42 / 406)
                               .withTrimmedRight(area.getWidth() * 50 / 406);
        EXPECT_GT(countNearIn(shot, title, white, 40), 60) << t;
    }
}

// The footer's status line in a real window while the kit manager's download of DorvGrande, served by a store on
// this machine, is paused at 37 %.
TEST_F(TavuEditorWindowTest, TheFooterTellsOfADownloadPausedInTheKitManager)
{
    TAVU_NEED_WINDOW_SYSTEM();
    // DorvGrande comes in two parts, the first 37 % of its bytes; the store holds the second back.
    auto& store = serveStore();
    store.addParts(1, 6000);
    const auto sent = (std::int64_t)store.parts[0].bytes.size();
    for (int frames = 9000; store.parts.size() < 2 && frames < 14000; frames += 8)
    {
        auto rest = fixtures::simplePart("rest", frames, 1);
        if (tavu::percentOf(sent, sent + (std::int64_t)rest.bytes.size()) == 37)
            store.parts.push_back(std::move(rest));
    }
    ASSERT_EQ(store.parts.size(), 2u);
    store.store.serve(store.partPath(1), store.parts[1].bytes);
    store.addParts(1);
    store.serveManifest({{"DorvGrande", "DorvGrande.hkit", {0, 1}}, {"DorvGroove", "DorvGroove.hkit", {2}}});
    const auto held = store.partPath(1);
    store.store.holdAfter(held, 0);
    ASSERT_TRUE(open());
    auto& downloads = processor->kitDownloads();
    ASSERT_TRUE(pumpUntil([&] { return downloads.state() == 2; }, 20000));

    // The user asks for DorvGrande alone, then pauses it once the held bytes are on the disk.
    auto& manager = editor->kitManager();
    editor->openKitManager();
    auto& model = manager.model();
    // Over the demo kit that plays, not full screen.
    ASSERT_EQ(model.mode(), tavu::KitManagerModel::overlayMode);
    model.untickedKits().insert("DorvGroove");
    model.mainAction();
    ASSERT_TRUE(store.store.waitForRequests(held, 1));
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            downloads.poll();
            return downloads.progressOf("DorvGrande").done >= sent;
        },
        20000));
    editor->syncContentPanel();
    ASSERT_EQ(model.mainPillText(), "Pause downloads");
    model.mainAction();
    ASSERT_EQ(downloads.progressOf("DorvGrande").state, tavu::KitQueue::State::Stopped);
    store.store.release();
    tickOnce();

    auto& footer = editor->footerBar();
    EXPECT_EQ(footer.detailText, "DorvGrande download paused at 37%");
    EXPECT_LT(footer.progress, 0.0f);
    ASSERT_TRUE(window->waitUntilDrawn());
    const auto shot = window->screenshot();
    ASSERT_TRUE(shot.isValid());
    keepScreenshot(shot, "tavu-footer-download-paused.png");

    // The screen shows the footer as it paints this line: light text at its left over its dark ground.
    const auto area = areaOf(footer);
    const auto painted = footer.createComponentSnapshot(footer.getLocalBounds(), true, 1.0f);
    const auto text = juce::Rectangle<int>(12, 0, footer.getWidth() / 2, footer.getHeight());
    int ink = 0, differing = 0;
    for (int y = text.getY(); y < text.getBottom(); ++y)
        for (int x = text.getX(); x < text.getRight(); ++x)
        {
            const auto seen = shot.getPixelAt(area.getX() + x, area.getY() + y);
            ink += seen.getBrightness() > 0.6f ? 1 : 0;
            differing += near(seen, painted.getPixelAt(x, y), 8) ? 0 : 1;
        }
    EXPECT_GT(ink, 100);
    EXPECT_LE(differing, text.getWidth() * text.getHeight() / 50);
}
// The kit manager with the mouse and the keyboard, as a person meets it: the header's GROOVE button of a kit that is
// not installed opens the kit prompt, whose "Back" pill (or Escape) returns to the kit that plays; the manager opened
// over the page closes with Escape and with its close glyph.
TEST_F(TavuEditorWindowTest, TheKitPromptAndTheKitManagerCloseWithTheMouseAndWithEscape)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(open("DorvGrande", kitsFolder()));
    auto& manager = editor->kitManager();
    const auto clickOn = [this](juce::Component& c)
    {
        if (! movePointer(physical(c.getScreenBounds().getCentre())))
            return false;
        pumpMessages(80);
        const bool clicked = clickHere();
        pumpMessages(120);
        tickOnce();
        return clicked;
    };
    const auto openPrompt = [&]
    {
        EXPECT_TRUE(clickOn(editor->productHeader().kitButton(1)));
        return pumpUntil(
            [&]
            {
                tickOnce();
                return manager.mode() == tavu::KitManagerModel::promptMode && ! manager.promptPills().empty() &&
                       manager.isShowing();
            },
            3000);
    };
    const auto back = [&](const char* how)
    {
        EXPECT_TRUE(pumpUntil(
            [&]
            {
                tickOnce();
                return manager.mode() == tavu::KitManagerModel::closed && ! manager.isVisible();
            },
            3000))
            << how;
        EXPECT_EQ(processor->installedFactoryKits().focusKit(), "DorvGrande") << how;
    };

    // "Back" with the mouse: its click rebuilds the prompt's pills, its own among them.
    ASSERT_TRUE(openPrompt());
    juce::Component* pill = nullptr;
    for (const auto& p : manager.promptPills())
        if (p->getButtonText() == "Back")
            pill = p.get();
    ASSERT_NE(pill, nullptr);
    ASSERT_TRUE(clickOn(*pill));
    back("the Back pill");

    // Escape in the prompt runs the same back action.
    ASSERT_TRUE(openPrompt());
    ASSERT_TRUE(pressKey("Escape"));
    pumpMessages(120);
    back("Escape in the prompt");

    // Opened from the settings menu with the mouse: the window hands the keyboard back to the menu's button once
    // the menu has gone, and Escape still reaches the manager.
    ASSERT_TRUE(openSettingsMenuWithTheMouse());
    const auto rows = settingsMenuRows();
    ASSERT_TRUE(rows.contains("Manage Kits..."));
    auto* row = shownMenuWindows()[0]->getChildComponent(rows.indexOf("Manage Kits..."));
    ASSERT_TRUE(movePointer(physical(row->getScreenBounds().getCentre())));
    pumpMessages(200);
    ASSERT_TRUE(clickHere());
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            tickOnce();
            return shownMenuWindows().empty() && manager.mode() == tavu::KitManagerModel::overlayMode;
        },
        3000));
    pumpMessages(200);
    tickOnce();
    ASSERT_TRUE(pressKey("Escape"));
    pumpMessages(120);
    back("Escape after the settings menu");

    // Over the page, the manager closes with Escape and with its close glyph.
    for (const bool escape : {true, false})
    {
        editor->openKitManager();
        tickOnce();
        ASSERT_EQ(manager.mode(), tavu::KitManagerModel::overlayMode);
        ASSERT_TRUE(pumpUntil([&] { return manager.isShowing(); }, 2000));
        pumpMessages(80);
        if (escape)
            ASSERT_TRUE(pressKey("Escape"));
        else
        {
            ASSERT_TRUE(manager.closeGlyph().isShowing());
            ASSERT_TRUE(clickOn(manager.closeGlyph()));
        }
        pumpMessages(120);
        back(escape ? "Escape over the page" : "the close glyph");
    }
}
} // namespace
} // namespace halvek::test
