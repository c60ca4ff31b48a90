#include "ui/DialogFixtures.h"
#include "ui/DrawingProbe.h"

#include "ui/LookAndFeel.h"
#include "ui/Menu.h"

#include "state/ParameterStore.h"

#include <gtest/gtest.h>

namespace halvek
{
// Reads what a menu description builds and publishes.
struct MenuInspector
{
    // The caller supplies the registry, which the build fills with the ids it hands out, so a test
    // can compare rows and registry afterwards.
    template <typename T> static juce::PopupMenu build(const Menu<T>& menu, typename Menu<T>::Registry& registry)
    {
        return menu.build(registry);
    }
    // Gives the flat list that tests pick rows from. An empty onChoose is allowed and leaves value
    // entries without an action.
    template <typename T>
    static std::vector<e2e::MenuEntry> entries(const Menu<T>& menu, std::function<void(const T&)> onChoose)
    {
        return menu.entriesFor(onChoose, {});
    }
};

namespace
{
// One built row as a short word: "sep", "head", "row <id>", "sub(<rows>)"; a tick adds "+".
juce::String describe(const juce::PopupMenu& menu)
{
    juce::StringArray words;
    // The iterator stays on one level, so folders are followed by the recursive call below.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        juce::String word;
        // The order of these checks matters. A heading may be a custom component instead of a JUCE
        // section header, and a folder has id 0, so the id is used only when nothing else fits.
        if (item.isSeparator)
            word = "sep";
        else if (item.isSectionHeader || dynamic_cast<detail::MenuHeadingRow*>(item.customComponent.get()) != nullptr)
            word = "head";
        else if (item.subMenu != nullptr)
            word = "sub(" + describe(*item.subMenu) + ")";
        else
            word = "row " + juce::String(item.itemID);
        // The mark follows the closing bracket of a folder, so "sub(row 1+)+" is a ticked row in a
        // ticked folder, and "sub(row 1+)" a ticked row in an unticked one.
        if (item.isTicked)
            word << "+";
        words.add(word);
    }
    return words.joinIntoString(", ");
}

class MenuTest : public ::testing::Test
{
protected:
    MenuTest() { juce::MessageManager::getInstance(); }

    // Describes a menu for tests that care about its structure alone; the registry is dropped on
    // return.
    template <typename T> static juce::String built(const Menu<T>& menu)
    {
        typename Menu<T>::Registry registry;
        return describe(MenuInspector::build(menu, registry));
    }

    test::ScopedDialogState state;
};

// A folder takes no id of its own: the rows inside it are numbered at the place where it stands,
// and counting goes on after it.
TEST_F(MenuTest, IdsRunDepthFirstOverTheWholeTree)
{
    Menu<int> menu;
    menu.addValue("a", 10).addValue("b", 20);
    auto& sub = menu.addSubMenu("More");
    sub.addValue("c", 30).addValue("d", 40).addValue("e", 50);
    menu.addValue("f", 60);

    Menu<int>::Registry registry;
    EXPECT_EQ(describe(MenuInspector::build(menu, registry)), "row 1, row 2, sub(row 3, row 4, row 5), row 6");
    EXPECT_EQ(registry.values, (std::map<int, int>{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}}));
    // Six rows used the ids 1 to 6, so the next free one is 7.
    EXPECT_EQ(registry.nextId, 7);

    // Each showing numbers afresh.
    Menu<int>::Registry again;
    // An id has a meaning only together with the registry of its own build; a new registry starts
    // at 1 again.
    MenuInspector::build(menu, again);
    EXPECT_EQ(again.values.begin()->first, 1);
}

// A separator goes in where a value and a folder meet, in either order. Neighbours of the same
// kind get none.
TEST_F(MenuTest, SeparateSubMenusPutsSeparatorsBetweenValueRunsAndFolderRuns)
{
    // Builds the same items with and without the option, so the two descriptions differ in nothing
    // but the separators.
    const auto make = [](bool separate)
    {
        Menu<int> menu;
        menu.separateSubMenus = separate;
        menu.addValue("v1", 1).addValue("v2", 2);
        menu.addSubMenu("s1").addValue("x", 3);
        menu.addSubMenu("s2").addValue("y", 4);
        menu.addValue("v3", 5);
        // This action takes id 6, so the value 6 in the last folder becomes row 7: ids follow
        // position, not value.
        menu.addItem("act", [] {});
        menu.addSubMenu("s3").addValue("z", 6);
        return menu;
    };
    // An action next to a folder never gets a separator.
    EXPECT_EQ(built(make(true)), "row 1, row 2, sep, sub(row 3), sub(row 4), sep, row 5, row 6, sub(row 7)");
    EXPECT_EQ(built(make(false)), "row 1, row 2, sub(row 3), sub(row 4), row 5, row 6, sub(row 7)");

    // Starts with a folder to cover the case where there is no earlier item to compare with.
    Menu<int> folderFirst;
    folderFirst.separateSubMenus = true;
    folderFirst.addSubMenu("s").addValue("x", 1);
    folderFirst.addValue("v", 2);
    EXPECT_EQ(built(folderFirst), "sub(row 1), sep, row 2") << "nothing before the first item";
}

// The tick climbs through every level, so with one ticked value both the inner and the outer
// folder are ticked.
TEST_F(MenuTest, TickFoldersTicksEveryFolderAboveATickedValue)
{
    const auto make = [](bool tickFolders, bool tickedAction)
    {
        Menu<int> menu;
        menu.tickFolders = tickFolders;
        auto& outer = menu.addSubMenu("Grande");
        auto& inner = outer.addSubMenu("Rock");
        // The trailing flags differ in order: addItem takes enabled and then ticked, while
        // addValue takes ticked first.
        if (tickedAction)
            inner.addItem(
                "Reload", [] {}, true, true);
        else
            inner.addValue("Crisp", 1, true);
        return menu;
    };
    EXPECT_EQ(built(make(true, false)), "sub(sub(row 1+)+)+");
    EXPECT_EQ(built(make(false, false)), "sub(sub(row 1+))");
    EXPECT_EQ(built(make(true, true)), "sub(sub(row 1+))") << "a ticked action does not tick its folders";

    // The question is about values, not about the folder option: a ticked value is found with
    // tickFolders off, and a ticked action is not found.
    EXPECT_TRUE(make(false, false).containsTicked());
    EXPECT_FALSE(make(false, true).containsTicked());
}

// A submenu copies the separator and tick options when it is added. The width and mouse options
// concern where the whole menu opens, so they stay with the outer menu.
TEST_F(MenuTest, SubMenusTakeTheFolderOptionsAsTheyAreWhenAdded)
{
    Menu<int> menu;
    menu.separateSubMenus = true;
    menu.tickFolders = true;
    menu.matchTargetWidth = true;
    menu.atMouse = true;
    auto& first = menu.addSubMenu("first");
    // Changing the option now affects the second folder but not the first, which shows that the
    // setting is copied and not looked up later. The first reference must also stay valid while
    // another folder is added.
    menu.separateSubMenus = false;
    auto& second = menu.addSubMenu("second");
    EXPECT_TRUE(first.separateSubMenus);
    EXPECT_TRUE(first.tickFolders);
    EXPECT_FALSE(first.matchTargetWidth);
    EXPECT_FALSE(first.atMouse);
    EXPECT_FALSE(second.separateSubMenus);
    EXPECT_TRUE(second.tickFolders);
}

// Entries come in menu order, with the folder names joined by slashes in front of the label.
TEST_F(MenuTest, PublishedEntriesCarryFolderPathsAndChoose)
{
    Menu<juce::String> menu;
    menu.addHeading("Kits");
    menu.addSubMenu("Grande").addSubMenu("Rock").addValue("Crisp", "grande-rock-crisp");
    menu.addSeparator();
    int ran = 0;
    menu.addItem(
        "Open folder", [&] { ++ran; }, false);
    // The first flag is the tick, the second says whether the row is enabled.
    menu.addValue("Off", "off", false, false);

    juce::String chosen;
    const auto entries = MenuInspector::entries<juce::String>(menu, [&](const juce::String& v) { chosen = v; });
    ASSERT_EQ(entries.size(), 3u) << "headings and separators are not published";
    EXPECT_EQ(entries[0].label, "Grande/Rock/Crisp");
    EXPECT_TRUE(entries[0].enabled);
    // Running the entry's action does what choosing the row does: it hands the value itself, not
    // its label or id, to the choice function.
    entries[0].action();
    EXPECT_EQ(chosen, "grande-rock-crisp");
    EXPECT_EQ(entries[1].label, "Open folder");
    EXPECT_FALSE(entries[1].enabled);
    // The action runs although the entry is disabled. Whoever picks from the published list has to
    // look at the enabled flag first.
    entries[1].action();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(entries[2].label, "Off");
    EXPECT_FALSE(entries[2].enabled);

    // Calling an empty std::function throws, so a caller must test the action before using it when
    // no choice function was given.
    const auto silent = MenuInspector::entries<juce::String>(menu, {});
    EXPECT_FALSE((bool)silent[0].action) << "no choice function, no action";
}

// Values start at 0 while the labels start at 1, so entry 4 is labelled "Automation 5" and hands
// on 4.
TEST_F(MenuTest, IntegerMenuOfAutomationSlots)
{
    Menu<int> menu;
    menu.addHeading("Snare Level");
    auto& slots = menu.addSubMenu("Automate from Your DAW");
    for (int i = 0; i < 32; ++i)
        slots.addValue("Automation " + juce::String(i + 1), i, i == 2);
    menu.addSeparator();
    menu.addItem(
        "Stop Automating", [] {}, false);

    std::vector<int> chosen;
    const auto entries = MenuInspector::entries<int>(menu, [&](const int& v) { chosen.push_back(v); });
    // The 32 slots and the one action are published; the heading and the separator are not.
    ASSERT_EQ(entries.size(), 33u);
    EXPECT_EQ(entries[0].label, "Automate from Your DAW/Automation 1");
    EXPECT_EQ(entries[31].label, "Automate from Your DAW/Automation 32");
    EXPECT_EQ(entries[32].label, "Stop Automating");
    EXPECT_FALSE(entries[32].enabled);
    entries[4].action();
    EXPECT_EQ(chosen, std::vector<int>{4});

    // The same value in two folders: two rows, two ids, one value.
    Menu<int> twice;
    twice.addSubMenu("A").addValue("x", 7);
    twice.addSubMenu("B").addValue("x", 7);
    Menu<int>::Registry registry;
    EXPECT_EQ(describe(MenuInspector::build(twice, registry)), "sub(row 1), sub(row 2)");
    EXPECT_EQ(registry.values, (std::map<int, int>{{1, 7}, {2, 7}}));
}

// Adds one row of each form and then checks which component class each became. The indexes below
// follow the order in which the rows are added.
TEST_F(MenuTest, RowsTakeTheirCustomForms)
{
    Menu<int> menu;
    menu.addItem(
        "Manual", [] {}, true, false, "menu.manual");
    menu.addItem("Web site", [] {});
    // The option is set on the item just added, so this line has to come before the next addItem.
    menu.items.back().linkGlyph = true;
    menu.addItem("Plain", [] {});
    auto& headed = menu.addSubMenu("Factory");
    // The option belongs to the folder's item in the outer menu, while the returned reference is
    // the menu inside it. That is why it is set through items.back().
    menu.items.back().headed = true;
    headed.addValue("p", 1);
    auto icon = std::make_shared<juce::DrawableRectangle>();
    icon->setRectangle(juce::Parallelogram<float>(juce::Rectangle<float>(0.0f, 0.0f, 8.0f, 8.0f)));
    menu.addValue("With icon", 2).setIcon(icon);
    // Counts how often the row factory runs. The popup item takes over the new component through
    // its reference count.
    int made = 0;
    menu.addItem("Custom", [] {})
        .setCustomRow(
            [&]
            {
                ++made;
                return new detail::TipMenuItem("Custom", false, true, false);
            });
    auto& disabledFolder = menu.addSubMenu("Disabled folder");
    menu.items.back().enabled = false;
    disabledFolder.addValue("q", 3);

    Menu<int>::Registry registry;
    const auto popup = MenuInspector::build(menu, registry);
    // The items are copied, but the copies share the custom components by reference count, so the
    // casts below look at the rows that were built.
    std::vector<juce::PopupMenu::Item> rows;
    for (juce::PopupMenu::MenuItemIterator it(popup); it.next();)
        rows.push_back(it.getItem());
    ASSERT_EQ(rows.size(), 7u);

    auto* tagged = dynamic_cast<detail::TipMenuItem*>(rows[0].customComponent.get());
    ASSERT_NE(tagged, nullptr);
    EXPECT_EQ(rows[0].itemID, 1);
    // The tag is stored both as a property and as the component id, so the row can be found by
    // either.
    EXPECT_EQ(tagged->getProperties()[e2e::testIdProperty].toString(), "menu.manual");
    EXPECT_EQ(tagged->getComponentID(), "menu.manual");
    auto* linked = dynamic_cast<detail::TipMenuItem*>(rows[1].customComponent.get());
    ASSERT_NE(linked, nullptr);
    EXPECT_TRUE(linked->linkGlyph);
    auto* plain = dynamic_cast<detail::FlaggedMenuRow*>(rows[2].customComponent.get());
    ASSERT_NE(plain, nullptr) << "drawn by the look's flagged item drawing";
    EXPECT_FALSE(plain->current);
    EXPECT_NE(dynamic_cast<detail::HeadedFolderItem*>(rows[3].customComponent.get()), nullptr);
    // A folder opens instead of being chosen, so it gets no id that could be looked up in the
    // registry.
    EXPECT_EQ(rows[3].itemID, 0);
    EXPECT_NE(rows[3].subMenu, nullptr);
    EXPECT_NE(rows[4].image, nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(registry.actions.count(rows[5].itemID), 1u);
    EXPECT_TRUE(rows[6].isEnabled) << "a folder ignores its own enabled flag";

    MenuInspector::build(menu, registry);
    EXPECT_EQ(made, 2) << "every showing gets fresh custom rows";

    Menu<int> empty;
    // Both calls apply to the last item added. On an empty menu there is none, and they must
    // neither fail nor add one.
    empty.setIcon(icon).setCustomRow([] { return nullptr; });
    EXPECT_TRUE(empty.items.empty());
}

// The value in force keeps its soft background even under the pointer, while other values and
// actions get the strong highlight there and no fill otherwise.
TEST_F(MenuTest, TheValueInForceIsSoftlyHighlightedAndHeadingsTakeTheLooksHeaderHeight)
{
    LookAndFeel look;
    // Two plain colours far apart, so a pixel within the tolerance can belong to one fill only.
    const auto soft = juce::Colours::red, strong = juce::Colours::blue;
    look.setColour(LookAndFeel::softHighlightColourId, soft);
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, strong);
    Menu<int> menu;
    menu.addHeading("Kits");
    menu.addValue("Current", 1, true).addValue("Other", 2);
    menu.addItem("Rescan", [] {});

    Menu<int>::Registry registry;
    const auto popup = MenuInspector::build(menu, registry);
    std::vector<juce::PopupMenu::CustomComponent*> rows;
    // These plain pointers stay valid because the popup's items own the rows, so the popup has to
    // live until the last check.
    for (juce::PopupMenu::MenuItemIterator it(popup); it.next();)
        rows.push_back(it.getItem().customComponent.get());
    ASSERT_EQ(rows.size(), 4u);
    auto* current = dynamic_cast<detail::FlaggedMenuRow*>(rows[1]);
    auto* other = dynamic_cast<detail::FlaggedMenuRow*>(rows[2]);
    auto* action = dynamic_cast<detail::FlaggedMenuRow*>(rows[3]);
    ASSERT_NE(current, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(action, nullptr);

    // Painted in the place a menu window gives a row, with and without the pointer over it.
    juce::Component window;
    // The rows get no look of their own; they find this one through their parent, which is why
    // they are added before being painted or measured.
    window.setLookAndFeel(&look);
    window.setSize(240, 40);
    struct Case
    {
        detail::FlaggedMenuRow* row;
        bool highlighted, softFill, strongFill;
    };
    for (const auto& c :
         {Case{current, false, true, false}, Case{current, true, true, false}, Case{other, false, false, false},
          Case{other, true, false, true}, Case{action, true, false, true}})
    {
        window.addAndMakeVisible(*c.row);
        c.row->setBounds(0, 0, 240, 40);
        c.row->setHighlighted(c.highlighted);
        const auto image = test::paintComponent(window, juce::Colours::black);
        window.removeChildComponent(c.row);
        const auto label = c.row->shown.text + (c.highlighted ? " under the pointer" : "");
        // The row covers 240 * 40 = 9600 pixels. More than 2000 in a colour means a filled
        // background, and a few stray edge pixels stay far below that.
        EXPECT_EQ(test::countNear(image, soft, 8) > 2000, c.softFill) << label;
        EXPECT_EQ(test::countNear(image, strong, 8) > 2000, c.strongFill) << label;
    }

    // A heading is the look's section header: half a row more, times the header factor the header menus set.
    auto* heading = dynamic_cast<detail::MenuHeadingRow*>(rows[0]);
    ASSERT_NE(heading, nullptr);
    window.addAndMakeVisible(*heading);
    int width = 0, row = 0, plain = 0, scaled = 0;
    look.getIdealPopupMenuItemSize("Kits", false, -1, width, row);
    heading->getIdealSize(width, plain);
    look.headerHeightFactor = 0.75f;
    heading->getIdealSize(width, scaled);
    window.removeChildComponent(heading);
    window.setLookAndFeel(nullptr);
    // The half is a whole-number division: a row of 24 gives a heading of 24 + 12 = 36, which the
    // factor 0.75 then brings to 27. A row of 21 gives 21 + 10 = 31.
    EXPECT_EQ(plain, row + row / 2);
    EXPECT_EQ(scaled, juce::roundToInt((float)plain * 0.75f));
}

// The rule lets a button tell that the click it just got is the one that closed its menu. The
// window is half open: 599 ms still counts, 600 ms does not.
TEST_F(MenuTest, JustClosedRuleHoldsForSixHundredMilliseconds)
{
    // Time moves only when the test adds to it, so the limit can be checked to the millisecond.
    test::ManualClock clock;
    juce::Component button, other;
    struct Case
    {
        const char* what;
        juce::Component* recorded;
        double after;
        juce::Component* asked;
        bool expected;
    };
    const Case cases[] = {
        {"the same button at once", &button, 0.0, &button, true},
        {"the same button after 599 ms", &button, 599.0, &button, true},
        {"the same button after 600 ms", &button, 600.0, &button, false},
        {"another component", &button, 10.0, &other, false},
        {"a dismissal away from the button", nullptr, 10.0, &button, false},
        {"no component", &button, 10.0, nullptr, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case stamps the record with the current time, so the time added by earlier cases
        // does not matter.
        detail::lastClosedMenu() = {c.recorded, clock.now};
        clock.now += c.after;
        EXPECT_EQ(detail::menuJustClosedBy(c.asked), c.expected);
        // Any query consumes the record.
        EXPECT_FALSE(detail::menuJustClosedBy(&button));
    }

    // A component off screen is never recorded as the owner.
    detail::setMenuTarget(&button);
    EXPECT_EQ(detail::lastClosedMenu().owner.getComponent(), nullptr);
    EXPECT_EQ(detail::lastClosedMenu().when, clock.now);
}

// A menu asked for by the button that has just closed one is refused. The caller must cope with
// that as with a dismissal.
TEST_F(MenuTest, AGuardedMenuShowsNothing)
{
    test::ManualClock clock;
    juce::Component button;

    detail::lastClosedMenu() = {&button, clock.now};
    int chosen = 0;
    Menu<int> menu;
    menu.addValue("a", 1);
    // The choice function must not run for a refused menu, and the published list must stay empty.
    menu.showResolved(
        &button, [&](const int&) { ++chosen; }, MenuStyle::ownWindow, nullptr);
    EXPECT_TRUE(e2e::shownMenuEntries().empty()) << "nothing was published, so nothing was shown";
    EXPECT_EQ(chosen, 0);

    // The refused menu above has used up the record, so it is written again for the second way of
    // showing a menu.
    detail::lastClosedMenu() = {&button, clock.now};
    int reported = -1;
    // The callback still runs, with 0 for nothing chosen. Starting from -1 tells that apart from a
    // callback that was not called.
    showMenu(juce::PopupMenu(), &button, [&](int r) { reported = r; });
    EXPECT_EQ(reported, 0);
}

// The components nest as top, editor, scaled, inner, leaf. The search starts at the leaf and
// prefers an outer transformed ancestor to a nearer one.
TEST_F(MenuTest, MenuParentIsTheScaledContentElseTheEditorElseTheTop)
{
    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor(juce::AudioProcessor& p) : juce::AudioProcessorEditor(p) {}
    };
    // The editor refers to this processor, so the processor is declared first and destroyed last.
    ParameterStore processor;
    Editor editor(processor);
    juce::Component top, scaled, inner, leaf;
    top.addChildComponent(editor);
    editor.addChildComponent(scaled);
    scaled.addChildComponent(inner);
    inner.addChildComponent(leaf);

    EXPECT_EQ(detail::menuParentFor(&leaf), &editor);
    // Two ancestors now have a transform, so the test can tell the outermost from the nearest.
    scaled.setTransform(juce::AffineTransform::scale(1.5f));
    inner.setTransform(juce::AffineTransform::translation(3.0f, 0.0f));
    EXPECT_EQ(detail::menuParentFor(&leaf), &scaled) << "the outermost transformed ancestor";
    scaled.setTransform({});
    inner.setTransform({});
    // With the transforms cleared and the editor out of the chain, the top component is the one
    // left to choose.
    editor.removeChildComponent(&scaled);
    top.addChildComponent(scaled);
    EXPECT_EQ(detail::menuParentFor(&leaf), &top);
    EXPECT_EQ(detail::menuParentFor(nullptr), nullptr);
    top.removeAllChildren();
}

// The height is the look's ideal row height times the scale at the place where the menu is
// parented. If the look gives 20, the result is 40 inside the scaled content and 20 in the editor
// itself.
TEST_F(MenuTest, RowHeightIsMeasuredInTopLevelCoordinates)
{
    LookAndFeel look;
    test::TestEditor editor(400, 300);
    editor.setLookAndFeel(&look);
    juce::Component scaled, control;
    editor.addChildComponent(scaled);
    scaled.addChildComponent(control);
    scaled.setTransform(juce::AffineTransform::scale(2.0f));

    int w = 0, h = 0;
    look.getIdealPopupMenuItemSize("Row", false, -1, w, h);
    ASSERT_GT(h, 0);
    EXPECT_FLOAT_EQ(detail::menuRowHeight(&control), 2.0f * (float)h) << "a desktop menu measured at the control";

    // The mode switches to menus inside the editor. No parent is named yet, so the scaled content
    // is used and the factor 2 stays.
    editor.mode = 1;
    EXPECT_FLOAT_EQ(detail::menuRowHeight(&control), 2.0f * (float)h) << "parented to the scaled content";
    editor.parentForMenus = &editor;
    EXPECT_FLOAT_EQ(detail::menuRowHeight(&control), (float)h) << "parented to the unscaled editor";

    LookAndFeel big(1.5f);
    // A separate menu look replaces the editor's own for measuring. The parent is still the
    // unscaled editor, so its height comes through without a factor.
    editor.menuLook = &big;
    int bw = 0, bh = 0;
    big.getIdealPopupMenuItemSize("Row", false, -1, bw, bh);
    EXPECT_FLOAT_EQ(detail::menuRowHeight(&control), (float)bh) << "the presentation's menu look";
    EXPECT_EQ(detail::menuRowHeight(nullptr), 0.0f);
    editor.setLookAndFeel(nullptr);
}
} // namespace
} // namespace halvek
