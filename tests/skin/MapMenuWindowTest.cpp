/*
 * Drives a skin page's map menu and note picker in a real editor window with pointer moves and
 * button presses, then judges the outcome from screenshots as well as from the map state. The
 * single test is one long sequence: it checks the open menu, saves a user map, moves a note in it
 * through the picker, and finally picks the kit map so that the save question has to appear. Every
 * step builds on the one before, and a menu must be gone before the next click opens another. The
 * fixture does the clicking, while the free helpers find a dialog by title and count drawn pixels.
 */
#include "skin/KitPageFixture.h"

#include "kithost/KitSurface.h"
#include "kits/DrumMaps.h"
#include "state/PluginState.h"
#include "support/RealWindow.h"
#include "ui/Dialog.h"
#include "ui/DrawingProbe.h"
#include "ui/TestHooks.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// The demo kit's art with the map menu and the kick's first note picker.
const char* mapPage = R"({"format":"halvek-skin","canvas":[800,400],
  "images":{"main":{"file":"main.png"},"fader":{"file":"fader.png","frames":2}},
  "pages":[{"id":"main","background":{"image":"main"},"elements":[
    {"type":"menu","id":"maps","image":"fader","at":[100,60],"list":"mapPresets"},
    {"type":"menu","id":"kickNote","image":"fader","at":[400,60],"list":"notes","bind":"map:kick.0"}]}]})";

// Searches depth first, root included, for an exact title. Null is an ordinary answer here, as the
// test polls until the dialog turns up.
Dialog* findDialog(juce::Component& root, const juce::String& title)
{
    if (auto* dialog = dynamic_cast<Dialog*>(&root); dialog != nullptr && dialog->title == title)
        return dialog;
    for (auto* child : root.getChildren())
        if (auto* found = findDialog(*child, title))
            return found;
    return nullptr;
}

// Pixels of an area that differ from a colour by more than a tolerance.
int inkIn(const juce::Image& image, juce::Rectangle<int> area, juce::Colour ground)
{
    int count = 0;
    // Clipping keeps the loops inside the picture when a row reaches past its edge; an area wholly
    // outside counts 0.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near(image.getPixelAt(x, y), ground, 40) ? 0 : 1;
    return count;
}

class MapMenuWindowTest : public KitPageFixture
{
protected:
    // A failed ASSERT leaves the test early, perhaps with a menu open or the button still down, so
    // both are undone here. The window is reset last but still before the base fixture, which
    // holds the editor the window was built on.
    ~MapMenuWindowTest() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(30);
        pressButton(false);
        window.reset();
    }

    juce::Component* widget(const std::string& id)
    {
        for (const auto& item : editor->page()->placedItems())
            if (item->element.id == id)
                return item->widget.get();
        return nullptr;
    }

    // A person's click: the pointer moves there, the button goes down and up.
    static bool clickAt(juce::Point<int> screen)
    {
        // The pauses let the message loop handle each event before the next one is sent.
        if (! movePointer(screen))
            return false;
        pumpMessages(80);
        if (! pressButton(true))
            return false;
        pumpMessages(60);
        // The result is stored so that the release can still be handled before the caller looks
        // for its effect.
        const bool up = pressButton(false);
        pumpMessages(80);
        return up;
    }

    // Succeeds only when exactly one menu window is up within 3 seconds, so a menu left from an
    // earlier step would spoil the count.
    bool openMenuOf(const std::string& id)
    {
        auto* button = widget(id);
        return button != nullptr && clickAt(button->localPointToGlobal(button->getLocalBounds().getCentre())) &&
               pumpUntil([] { return shownMenuWindows().size() == 1; }, 3000);
    }

    std::unique_ptr<RealWindow> window;
};

TEST_F(MapMenuWindowTest, TheMapMenuOpensUnderTheMouseAndAnEditAsksBeforeSwitching)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(loadKit("Tavu Demo", mapPage));
    processor->pluginState().skinScale.set(1.0f);
    auto& maps = processor->kitSurface().drumMaps();
    // Redirected before saveUserMap is called, so that "Mine" is written into the temporary
    // directory.
    maps.userFolder = juce::File(juce::String(dir.path().string())).getChildFile("MIDI Maps");
    maps.select("Tavu Drums");
    ASSERT_TRUE(openEditor());
    window = std::make_unique<RealWindow>(*editor);
    ASSERT_TRUE(window->waitUntilDrawn());
    ASSERT_TRUE(settlePage());
    // The second wait lets what settlePage changed reach the screen before the clicks and
    // screenshots.
    ASSERT_TRUE(window->waitUntilDrawn());
    ASSERT_TRUE(window->focus());

    // The menu, opened with the mouse: the kit's maps, the user maps heading, the kit map ticked.
    ASSERT_TRUE(openMenuOf("maps"));
    juce::StringArray entries;
    for (const auto& entry : e2e::shownMenuEntries())
        entries.add(entry.label);
    EXPECT_EQ(entries[0], "Tavu Drums");
    EXPECT_EQ(entries[1], "General MIDI");
    EXPECT_TRUE(entries.contains("Export to Pro Tools..."));
    // A menu window can be listed before its rows are painted, hence the pause before the
    // screenshot.
    pumpMessages(200);
    auto* menuWindow = shownMenuWindows()[0];
    const auto area = menuWindow->getScreenBounds();
    EXPECT_TRUE(screenBounds().contains(area));
    // The shot covers just the menu window, so the bounds of its children serve directly as pixel
    // positions.
    const auto shot = screenshotOfScreen(area);
    ASSERT_TRUE(shot.isValid());
    std::vector<juce::Rectangle<int>> rows;
    for (auto* child : menuWindow->getChildren())
        if (child->isVisible() && child->getHeight() > 0)
            rows.push_back(child->getBounds());
    // Child order need not be screen order; after sorting, rows[0] is the top row.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.getY() < b.getY(); });
    ASSERT_GE(rows.size(), 5u);
    // Taken as the menu's background: 2 pixels in from the right edge, halfway down.
    const auto ground = shot.getPixelAt(shot.getWidth() - 2, shot.getHeight() / 2);
    // The square at a row's left end: a row 24 high gives a 24 by 24 area.
    const auto tickArea = [](juce::Rectangle<int> row) { return row.withWidth(row.getHeight()); };
    // Measured against the unticked second row, so that whatever both rows draw there cancels out.
    EXPECT_GT(inkIn(shot, tickArea(rows[0]), ground), inkIn(shot, tickArea(rows[1]), ground) + 10)
        << "the kit map shows its tick";
    EXPECT_GT(inkIn(shot, rows[1], ground), 20) << "General MIDI's row shows its text";
    EXPECT_GT(inkIn(shot, rows[2], ground), 20) << "the User maps heading shows";
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(pumpUntil([] { return shownMenuWindows().empty(); }));

    // A user map with a note moved by the note picker.
    ASSERT_TRUE(maps.saveUserMap("Mine"));
    pumpMessages(700); // past the rule that keeps a just-closed menu from opening again
    ASSERT_TRUE(openMenuOf("kickNote"));
    std::function<void()> pickC3;
    // Matched by its start because a label can go on with the name of the piece that uses the
    // note. The action is copied out to run after the menu has closed.
    for (const auto& entry : e2e::shownMenuEntries())
        if (entry.label.startsWith("Octave 3 (60-71)/C3"))
            pickC3 = entry.action;
    ASSERT_TRUE(pickC3);
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(pumpUntil([] { return shownMenuWindows().empty(); }));
    pickC3();
    EXPECT_EQ(maps.noteForPiece("kick")[0], 60);
    EXPECT_TRUE(maps.isModified());

    // Choosing the kit map with the mouse asks about the edits over the page.
    pumpMessages(700);
    // Taken while no menu is open, so the later comparison shows what the question itself changed.
    const auto before = window->screenshot();
    ASSERT_TRUE(openMenuOf("maps"));
    pumpMessages(200);
    auto* again = shownMenuWindows()[0];
    std::vector<juce::Component*> items;
    for (auto* child : again->getChildren())
        if (child->isVisible() && child->getHeight() > 0)
            items.push_back(child);
    std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->getY() < b->getY(); });
    ASSERT_FALSE(items.empty());
    ASSERT_TRUE(clickAt(items[0]->localPointToGlobal(items[0]->getLocalBounds().getCentre())));
    Dialog* question = nullptr;
    ASSERT_TRUE(
        pumpUntil([&] { return (question = findDialog(*editor, "Save changes to \"Mine\"?")) != nullptr; }, 3000));
    // The dialog can be found in the tree before it is showing, so this is a wait of its own.
    ASSERT_TRUE(pumpUntil([&] { return question->isShowing(); }, 2000));
    ASSERT_TRUE(window->waitUntilDrawn());
    const auto after = window->screenshot();
    const auto card = editor->getLocalArea(question, question->getLocalBounds());
    EXPECT_TRUE(editor->getLocalBounds().contains(card)) << "over the page";
    int changed = 0;
    for (int y = card.getY(); y < card.getBottom(); ++y)
        for (int x = card.getX(); x < card.getRight(); ++x)
            changed += before.getPixelAt(x, y) != after.getPixelAt(x, y) ? 1 : 0;
    // A third leaves room for card pixels that happen to match the page: a 300 by 150 card needs
    // more than 15000 changed pixels.
    EXPECT_GT(changed, card.getWidth() * card.getHeight() / 3) << "the question is on screen";
    EXPECT_EQ(maps.currentName(), "Mine") << "nothing switched before the answer";
}
} // namespace
} // namespace halvek::test
