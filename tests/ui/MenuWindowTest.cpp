/*
 * Shows real popup menus over an editor in a real window and drives them by key presses, mouse
 * events and published entries. A test opens the window, shows a menu for the fixture's button,
 * waits for the menu windows, acts, and then checks choices, screenshots or the record of the last
 * closed menu. Showing, closing and choosing finish on the message loop, so steps wait for a
 * condition instead of checking at once. The mouse position is shared by the whole desktop and
 * decides what a dismissal records, so tests place it first.
 */
#include "support/RealWindow.h"
#include "ui/DialogFixtures.h"
#include "ui/DrawingProbe.h"

#include "ui/LookAndFeel.h"
#include "ui/Menu.h"
#include "ui/Palette.h"
#include "ui/PreviewRow.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
// Popup menus of an editor-sized window: shown as windows of their own over it, as the drum editor shows them.
class MenuWindowTest : public ::testing::Test
{
protected:
    // Sets up the editor with one button, 300 pixels wide, which the menus open from; the window
    // itself is left to openWindow().
    MenuWindowTest()
    {
        juce::MessageManager::getInstance();
        look.setTheme(themeFromPalette(embeddedPaletteText()));
        editor.setLookAndFeel(&look);
        button.setButtonText("Kits");
        editor.addAndMakeVisible(button);
        button.setBounds(40, 40, 300, 30);
    }
    ~MenuWindowTest() override
    {
        // Menus left open by a test go first. Their closing finishes on the message loop, so it
        // gets a moment to run while the look, the editor and the button still exist.
        juce::PopupMenu::dismissAllActiveMenus();
        test::pumpMessages(30);
        editor.setLookAndFeel(nullptr);
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(regularTypeface());
    }

    // Shows the editor in a real window that has the keyboard, as after a person's click on it.
    bool openWindow()
    {
        window = std::make_unique<test::RealWindow>(editor);
        // Focus is asked for once the window has been drawn, because the tests send keys and need
        // a window that is really there.
        return window->waitUntilDrawn() && window->focus();
    }

    static bool waitForMenus(std::size_t count, int timeoutMs = 3000)
    {
        // Waits for the exact number of menu windows and gives false when the time runs out, so a
        // menu too many fails as well as one too few.
        return test::pumpUntil([count] { return test::shownMenuWindows().size() == count; }, timeoutMs);
    }

    // Dismisses the open menus and waits for their completion, which clears the published rows.
    static bool dismissMenus()
    {
        // The windows go before the completion has run, so waiting for the windows alone could
        // leave old entries for the next step to read.
        juce::PopupMenu::dismissAllActiveMenus();
        return waitForMenus(0) && test::pumpUntil([] { return e2e::shownMenuEntries().empty(); });
    }

    static void moveMouseTo(juce::Point<int> screen)
    {
        // The new position may arrive late from the window system, hence the wait. Running out of
        // time is not reported here.
        juce::Desktop::setMousePosition(screen);
        test::pumpUntil([screen] { return juce::Desktop::getMousePosition() == screen; }, 2000);
    }

    // A menu of kits with a folder, a heading, a separator and a tagged action.
    static Menu<int> kitMenu(int& folderOpened)
    {
        // The action keeps a reference to the caller's counter, so the counter has to outlive the
        // menu that is shown.
        Menu<int> menu;
        menu.addHeading("Kits");
        menu.addValue("Studio", 1).addValue("Jazz", 2, true);
        auto& grande = menu.addSubMenu("Grande");
        grande.addValue("Rock", 11).addValue("Funk", 12).addValue("Soft", 13);
        menu.addSeparator();
        menu.addItem(
            "Open Kits Folder", [&folderOpened] { ++folderOpened; }, true, false, "menu.folder");
        return menu;
    }

    // Describes a single click without a drag at a point in the component's own coordinates, for
    // calling a row's mouse handler directly.
    static juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> p)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                &c, &c, now, p, now, 1, false);
    }

    test::ScopedDialogState state;
    LookAndFeel look;
    test::TestEditor editor{1000, 630, juce::Colour(0xff2f5f8f)};
    juce::TextButton button;
    // Declared last and so destroyed first, while the editor it shows still exists.
    std::unique_ptr<test::RealWindow> window;
};

TEST_F(MenuWindowTest, MenuAndSubmenuShowInsideTheScreen)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    moveMouseTo({1270, 1010}); // out of the way: the keyboard drives the menus

    int folderOpened = 0;
    std::vector<int> chosen;
    auto menu = kitMenu(folderOpened);
    // The menu is to be at least as wide as its button, which the width check below relies on.
    menu.matchTargetWidth = true;
    menu.show(&button, [&](const int& v) { chosen.push_back(v); });
    ASSERT_TRUE(waitForMenus(1));

    juce::StringArray labels;
    for (const auto& e : e2e::shownMenuEntries())
        labels.add(e.label);
    EXPECT_EQ(labels,
              juce::StringArray({"Studio", "Jazz", "Grande/Rock", "Grande/Funk", "Grande/Soft", "Open Kits Folder"}));

    // Down to the folder, right into it.
    auto* main = test::shownMenuWindows()[0];
    EXPECT_GE(main->getWidth(), button.getWidth()) << "at least as wide as its button";
    // The heading cannot be selected, so three steps pass Studio and Jazz and stop on Grande.
    for (int i = 0; i < 3; ++i)
        main->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    main->keyPressed(juce::KeyPress(juce::KeyPress::rightKey));
    ASSERT_TRUE(waitForMenus(2));
    // Gives the menus time to close again if something were to dismiss them, for instance a change
    // of focus.
    test::pumpMessages(300);
    ASSERT_EQ(test::shownMenuWindows().size(), 2u) << "both menus stay open";

    const auto screen = test::screenBounds();
    // A screenshot has no transparency, so the colour is compared at full opacity.
    const auto menuColour = look.findColour(juce::PopupMenu::backgroundColourId).withAlpha(1.0f);
    const auto textColour = look.findColour(juce::PopupMenu::textColourId);
    for (auto* w : test::shownMenuWindows())
    {
        const auto area = w->getScreenBounds();
        SCOPED_TRACE(area.toString());
        EXPECT_TRUE(screen.contains(area)) << "inside the screen " << screen.toString();
        const auto shot = test::screenshotOfScreen(area);
        // A shot of another size would mean that part of the area was cut off or scaled, and the
        // pixel counts below would say nothing.
        ASSERT_EQ(shot.getBounds().getWidth(), area.getWidth());
        // The ground is flat and is matched closely. Text has soft edges, so its pixels get the
        // much wider tolerance of 60.
        const int ground = test::countNear(shot, menuColour, 3);
        int ink = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                ink += test::near(shot.getPixelAt(x, y), textColour, 60) ? 1 : 0;
        EXPECT_GT(ground, shot.getWidth() * shot.getHeight() / 3) << "the menu's own ground shows";
        EXPECT_GT(ink, 40) << "its rows' text shows";
    }
    ASSERT_EQ(test::shownMenuWindows().size(), 2u) << "both menus stay open";
    const auto mainArea = test::shownMenuWindows()[0]->getScreenBounds();
    const auto subArea = test::shownMenuWindows()[1]->getScreenBounds();
    // Allows the submenu to overlap the main menu by up to 8 pixels.
    EXPECT_GE(subArea.getX(), mainArea.getRight() - 8) << "the submenu opens beside its folder row";

    // Down to Funk and Return: the value reaches the choice function; the published rows go.
    auto* sub = test::shownMenuWindows()[1];
    // Opening the folder by key leaves its first row, Rock, selected, so one step down reaches
    // Funk with the value 12.
    sub->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    sub->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(test::pumpUntil([&] { return ! chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<int>{12});
    EXPECT_TRUE(e2e::shownMenuEntries().empty());
    EXPECT_EQ(folderOpened, 0);
}

TEST_F(MenuWindowTest, ActionRowsRunTheirActionAndPublishedRowsCanBePicked)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    moveMouseTo({1270, 1010});

    int folderOpened = 0;
    std::vector<int> chosen;
    // The description is a temporary that is gone after this statement, so the picks below work
    // only because showing the menu kept what it needs.
    kitMenu(folderOpened).show(&button, [&](const int& v) { chosen.push_back(v); });
    ASSERT_TRUE(waitForMenus(1));

    // A test picks a row by its published label.
    for (const auto& e : e2e::shownMenuEntries())
        if (e.label == "Grande/Soft")
            e.action();
    // The entry's action calls the choice function directly, so there is nothing to wait for, and
    // the menu stays open for the keys below.
    EXPECT_EQ(chosen, std::vector<int>{13});

    // The tagged action row reports itself as highlighted and runs its action when chosen.
    auto* main = test::shownMenuWindows()[0];
    // Four steps pass Studio, Jazz and Grande and end on the action row; the heading and the
    // separator are skipped.
    for (int i = 0; i < 4; ++i)
        main->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    // The tag appears once the highlighted row has been painted, which happens on the message
    // loop.
    ASSERT_TRUE(test::pumpUntil([] { return e2e::highlightedMenuRow() == "menu.folder"; }, 2000));
    main->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(test::pumpUntil([&] { return folderOpened == 1; }));
    EXPECT_EQ(chosen, std::vector<int>{13}) << "an action row hands no value on";
    EXPECT_TRUE(e2e::highlightedMenuRow().isEmpty());
}

// Walks through three closings: a click 100 ms later is refused, one 600 ms later opens the menu,
// and a closing with the mouse elsewhere leaves no owner behind.
TEST_F(MenuWindowTest, AClickOnTheMenusButtonRightAfterItClosedIsNotAReopen)
{
    TAVU_NEED_WINDOW_SYSTEM();
    // Replaces the clock of the rule, so the real time spent waiting for windows does not count
    // towards the 600 ms.
    test::ManualClock clock;
    ASSERT_TRUE(openWindow());

    int folderOpened = 0, chosen = 0;
    button.onClick = [&] { kitMenu(folderOpened).show(&button, [&](const int&) { ++chosen; }); };
    // The mouse has to be over the button when the menu closes; otherwise the button is not
    // recorded as the owner.
    moveMouseTo(button.getScreenBounds().getCentre());

    // A failed ASSERT in here leaves the lambda only; the test goes on with its next line.
    const auto openThenDismiss = [&]
    {
        button.triggerClick();
        ASSERT_TRUE(waitForMenus(1));
        // The click that lands on the button while its menu is open dismisses the menu first.
        ASSERT_TRUE(dismissMenus());
    };

    openThenDismiss();
    EXPECT_EQ(detail::lastClosedMenu().owner.getComponent(), &button);
    clock.now += 100.0;
    button.triggerClick();
    // Waits in real time, so that a menu opened by mistake would have appeared before the check.
    test::pumpMessages(300);
    EXPECT_TRUE(test::shownMenuWindows().empty()) << "the same click must not open the menu again";
    EXPECT_TRUE(e2e::shownMenuEntries().empty());

    // The refused click used up the record, so the menu opens here although the clock has not
    // moved since.
    openThenDismiss();
    clock.now += 600.0;
    button.triggerClick();
    EXPECT_TRUE(waitForMenus(1)) << "a click 600 ms later opens it again";
    EXPECT_EQ(chosen, 0);
    ASSERT_TRUE(dismissMenus());

    // A dismissal with the mouse away from the button (Escape, a click elsewhere) records no owner.
    clock.now += 1000.0;
    button.triggerClick();
    ASSERT_TRUE(waitForMenus(1));
    // The button ends 70 pixels down the editor and the centre is at 315, so the mouse is clearly
    // off it.
    moveMouseTo(editor.getScreenBounds().getCentre());
    ASSERT_TRUE(dismissMenus());
    EXPECT_EQ(detail::lastClosedMenu().owner.getComponent(), nullptr);
}

// A menu at the mouse is no button's drop-down, so a recent closing must not keep it from opening.
TEST_F(MenuWindowTest, MenusAtTheMouseFollowTheirOwnRule)
{
    TAVU_NEED_WINDOW_SYSTEM();
    test::ManualClock clock;
    ASSERT_TRUE(openWindow());
    moveMouseTo(button.getScreenBounds().getCentre());

    // The common helper at the mouse never records a dismissal...
    juce::PopupMenu popup;
    popup.addItem(1, "Assign");
    int reported = -1;
    // The true asks for the mouse position. The callback reports 0 when the menu is dismissed
    // without a choice.
    detail::showMenu(popup, &button, true, [&](int r) { reported = r; });
    ASSERT_TRUE(waitForMenus(1));
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(test::pumpUntil([&] { return reported == 0; }));
    EXPECT_EQ(detail::lastClosedMenu().owner.getComponent(), nullptr);
    EXPECT_EQ(detail::lastClosedMenu().when, 0.0);

    // ...while the builder records one even at the mouse, and opens at the mouse whatever was recorded.
    Menu<int> atMouse;
    atMouse.atMouse = true;
    atMouse.addValue("Assign", 1);
    atMouse.show(&button, {});
    ASSERT_TRUE(waitForMenus(1));
    ASSERT_TRUE(dismissMenus());
    EXPECT_EQ(detail::lastClosedMenu().owner.getComponent(), &button);
    // The clock has not moved and the button is on record, which would stop a menu opening at the
    // button but must not stop this one.
    Menu<int> again;
    again.atMouse = true;
    again.addValue("Assign", 1);
    again.show(&button, {});
    EXPECT_TRUE(waitForMenus(1));
}

// A release on the preview button plays and leaves the menu open; a release on the text chooses
// the row and closes the menu with its value.
TEST_F(MenuWindowTest, PreviewRowPlaysInPlaceAndChoosesOnItsText)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    moveMouseTo({1270, 1010});

    int previews = 0;
    std::vector<int> chosen;
    // Filled in by the row factory and owned by the open menu, so it must not be used once a
    // choice has closed the menu.
    drums::skin::PreviewRow* row = nullptr;
    Menu<int> menu;
    menu.addValue("Crisp", 5)
        .setCustomRow(
            [&]
            {
                // The row's own choose callback does nothing here, so the value that arrives must
                // come through the menu's choice function.
                row = new drums::skin::PreviewRow(
                    "Crisp", [] {}, [&] { ++previews; }, [] { return false; });
                return row;
            });
    menu.addValue("Dry", 6);
    menu.show(&button, [&](const int& v) { chosen.push_back(v); });
    ASSERT_TRUE(waitForMenus(1));
    ASSERT_NE(row, nullptr);
    // The button area depends on the row's width, so the test waits until the menu has laid the
    // row out.
    ASSERT_TRUE(test::pumpUntil([&] { return row->isShowing() && row->getWidth() > 40; }));

    row->mouseUp(mouseAt(*row, row->previewButtonArea().getCentre().toFloat()));
    test::pumpMessages(100);
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(test::shownMenuWindows().size(), 1u) << "previewing keeps the menu open";
    EXPECT_TRUE(chosen.empty());

    // x 12 is at the left end of the row, over the text and away from the button at the right.
    row->mouseUp(mouseAt(*row, {12.0f, (float)row->getHeight() / 2.0f}));
    ASSERT_TRUE(test::pumpUntil([&] { return ! chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<int>{5});
}

TEST_F(MenuWindowTest, ParentedMenusOpenInsideTheirParent)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    moveMouseTo({1270, 1010});

    // Mode and parent together make the menu a child of the editor instead of a window on the
    // desktop.
    editor.mode = 1;
    editor.parentForMenus = &editor;
    Menu<int> menu;
    menu.addValue("Studio", 1);
    menu.show(&button, {});
    // JUCE names its menu component "menu", which is how it is found among the editor's children.
    // The cast gives both return statements the same type.
    const auto childMenu = [&]
    {
        for (auto* c : editor.getChildren())
            if (c->getName() == "menu" && c->isVisible())
                return c;
        return static_cast<juce::Component*>(nullptr);
    };
    ASSERT_TRUE(test::pumpUntil([&] { return childMenu() != nullptr; }));
    EXPECT_TRUE(test::shownMenuWindows().empty()) << "no window of its own";
    // A child's bounds are in its parent's coordinates, so they compare directly with the editor's
    // local bounds.
    EXPECT_TRUE(editor.getLocalBounds().contains(childMenu()->getBounds()));
}
} // namespace
} // namespace halvek
