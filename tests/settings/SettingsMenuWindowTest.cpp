/*
 * Opens the settings menu as a real window over a drawn, focused host window and checks its rows,
 * its published entries and its closing. One test calls the callable that attach puts into a plain
 * header; the other clicks the button of the generic header. Both pump messages until the menu
 * window appears, read it, dismiss it and pump again until it is gone.
 */
#include "settings/SettingsMenu.h"

#include "support/RealWindow.h"
#include "support/ScriptedChooser.h"
#include "ui/EditorFixture.h"
#include "ui/HeaderBar.h"
#include "ui/MenuPresentation.h"
#include "ui/PlainHeader.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// A window's content that shows menus as windows of their own, as the drum editor does.
struct Backdrop : juce::Component, MenuPresentation
{
    int hostMode() override { return 0; }
    juce::Component* menuParent() override { return nullptr; }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgrey); }
};

// The rows of the one menu window shown, separators included.
int shownRows()
{
    // Gives -1 unless exactly one menu window is up, so a missing or second window fails the row
    // comparison instead of being counted.
    const auto windows = shownMenuWindows();
    return windows.size() == 1 ? windows[0]->getNumChildComponents() : -1;
}

TEST(SettingsMenuWindow, TheAttachedMenuShowsWithOrWithoutFoldersAndPublishesItsEntriesUntilItCloses)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::MessageManager::getInstance();
    Backdrop content;
    content.setSize(300, 200);
    juce::TextButton anchor("Settings");
    anchor.setBounds(10, 10, 80, 24);
    content.addAndMakeVisible(anchor);
    RealWindow window(content);
    ASSERT_TRUE(window.waitUntilDrawn());
    ASSERT_TRUE(window.focus());
    PrivateSettings settings;
    auto processor = makeProcessor();
    PlainHeader header;
    // attach fills header.settingsMenu, which takes the component to open at and whether to offer
    // the folder submenus.
    drums::SettingsMenu::attach(header, *processor, std::make_unique<ScriptedChooser>());
    ASSERT_TRUE(header.settingsMenu);

    // "Kit folders", "Sample folders", a separator, "Settings..." and "About..."; without folders the last two.
    for (const auto& [withFolders, rows] : {std::pair{true, 5}, std::pair{false, 2}})
    {
        ASSERT_TRUE(window.focus());
        header.settingsMenu(anchor, withFolders);
        ASSERT_TRUE(pumpUntil([] { return shownMenuWindows().size() == 1; }, 3000));
        EXPECT_EQ(shownRows(), rows) << withFolders;
        // Two entries are published in both rounds, although the first shows five rows: the
        // submenu rows and the separator are not in this list.
        ASSERT_EQ(e2e::shownMenuEntries().size(), 2u);
        EXPECT_EQ(e2e::shownMenuEntries()[0].label, "Settings...");
        EXPECT_EQ(e2e::shownMenuEntries()[1].label, "About...");
        juce::PopupMenu::dismissAllActiveMenus();
        // Closing finishes while messages are pumped. Without the wait, the next round could still
        // find the old window and its entries.
        EXPECT_TRUE(pumpUntil([] { return e2e::shownMenuEntries().empty() && shownMenuWindows().empty(); }, 5000));
    }
}

TEST(SettingsMenuWindow, TheGenericHeadersSettingsButtonOpensTheAttachedMenuWithBothFolderSubmenus)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::MessageManager::getInstance();
    PrivateSettings settings;
    auto processor = makeProcessor();
    Backdrop content;
    content.setSize(900, 200);
    drums::HeaderBar bar(*processor);
    bar.setBounds(0, 0, 900, bar.barHeight());
    content.addAndMakeVisible(bar);
    drums::SettingsMenu::attach(bar, *processor, std::make_unique<ScriptedChooser>());
    RealWindow window(content);
    ASSERT_TRUE(window.waitUntilDrawn());
    ASSERT_TRUE(window.focus());

    auto& button = bar.settingsButton();
    // The click goes through the window's peer, so the button's centre is first converted to the
    // content's coordinates.
    ASSERT_TRUE(
        clickThroughPeer(content, content.getLocalArea(&button, button.getLocalBounds()).getCentre().toFloat(), 80));
    ASSERT_TRUE(pumpUntil([] { return shownMenuWindows().size() == 1; }, 3000));
    EXPECT_EQ(shownRows(), 5) << "the folder submenus, a separator, Settings and About";
    ASSERT_EQ(e2e::shownMenuEntries().size(), 2u);
    EXPECT_EQ(e2e::shownMenuEntries()[0].label, "Settings...");
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE(pumpUntil([] { return shownMenuWindows().empty(); }, 5000));
}
} // namespace
} // namespace halvek::test
