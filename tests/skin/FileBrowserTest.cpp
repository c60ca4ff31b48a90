#include "skin/FileBrowser.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace halvek::drums::skin
{
namespace
{
using Entry = FileBrowser::Entry;
using TreeRow = FileBrowser::TreeRow;

// A small groove library: two kit folders, a file at the top and the user's own grooves.
const std::vector<std::string> library = {
    "Rock/Rock Beats - 120bpm.mid",
    "Rock/Fills/Fill 10.mid",
    "Rock/Fills/Fill 2.mid",
    "Rock/Intro.mid",
    "Jazz/Swing.mid",
    "Jazz/Brushes/Slow/Ballad.mid",
    "Top.mid",
    "User Grooves/Mine.mid",
    "User Grooves/Live/Set A/Take.mid",
};

// A browser sized as its test needs; in root mode with the tree's title, the user's root and the add entry.
std::unique_ptr<FileBrowser> makeBrowser(std::vector<int> widths, int height, int rowHeight = 20, bool root = true)
{
    int width = 0;
    for (const int w : widths)
        width += w;
    auto browser = std::make_unique<FileBrowser>(std::move(widths), rowHeight, juce::Font(14.0f), juce::Colours::white,
                                                 juce::Colour(0xff30d060));
    browser->setBounds(0, 0, width, height);
    if (root)
    {
        browser->setRootTitle("Grooves");
        browser->setUserRoot("User Grooves");
        browser->setAddEntry(true);
    }
    return browser;
}

// A mouse event on the browser at a point, pressed at another.
juce::MouseEvent mouse(FileBrowser& browser, juce::Point<int> at, juce::Point<int> pressedAt, int clicks = 1,
                       juce::ModifierKeys modifiers = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), modifiers, 1.0f, 0.0f,
                            0.0f, 0.0f, 0.0f, &browser, &browser, now, pressedAt.toFloat(), now, clicks,
                            at != pressedAt);
}

void press(FileBrowser& browser, juce::Point<int> at)
{
    browser.mouseDown(mouse(browser, at, at));
    browser.mouseUp(mouse(browser, at, at));
}

std::vector<std::string> names(const std::vector<Entry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name + (e.folder ? "/" : ""));
    return out;
}

// A chain of single folders, depth of them, ending in one groove: "L1/L2/.../Ld/Deep.mid".
std::string chain(int depth)
{
    std::string path;
    for (int i = 1; i <= depth; ++i)
        path += "L" + std::to_string(i) + "/";
    return path + "Deep.mid";
}

struct FileBrowserTest : testing::Test
{
    FileBrowserTest() { juce::MessageManager::getInstance(); }
};

TEST_F(FileBrowserTest, ColumnsListFoldersFirstInNaturalOrderAndTheTreeKeepsUserGroovesApart)
{
    auto browser = makeBrowser({120, 120, 120}, 200);
    browser->setContents("lib", library, "", 1);
    const std::vector<TreeRow> tree = {
        {"Grooves", "/", 0, false, true},
        {"Jazz", "Jazz", 1, false, true},
        {"Rock", "Rock", 1, false, true},
        {"User Grooves", "User Grooves", 0, false, true},
        {"Live", "User Grooves/Live", 1, false, true},
        {"Add Grooves", "", 1, true, false},
    };
    EXPECT_EQ(browser->treeRows(), tree);
    EXPECT_EQ(browser->selectedName(0), "Jazz") << "without a groove the first folder of the tree is selected";

    struct Case
    {
        const char* treeSelection;
        std::vector<std::string> column1;
    };
    const Case cases[] = {
        {"/", {"Jazz/", "Rock/", "Top"}},
        {"Rock", {"Fills/", "Intro", "Rock Beats - 120bpm"}},
        {"Rock/Fills", {"Fill 2", "Fill 10"}},
        {"User Grooves", {"Live/", "Mine"}},
        {"Nowhere", {}},
    };
    for (const auto& c : cases)
    {
        browser->reveal(c.treeSelection);
        EXPECT_EQ(names(browser->listColumn(1)), c.column1) << c.treeSelection;
    }
    // A file's path is relative to its column's folder; the column's folder is what the columns before it select.
    browser->reveal("Rock");
    EXPECT_EQ(browser->listColumn(1)[2].path, "Rock Beats - 120bpm.mid");
    EXPECT_EQ(browser->folderPath(1), "Rock/");

    // Without a title there is no tree: column 0 lists the library's top, "User Grooves" among its folders.
    auto plain = makeBrowser({120, 120}, 200, 20, false);
    plain->setContents("lib", library, "", 1);
    EXPECT_FALSE(plain->rootMode());
    EXPECT_TRUE(plain->treeRows().empty());
    EXPECT_EQ(names(plain->listColumn(0)), (std::vector<std::string>{"Jazz/", "Rock/", "User Grooves/", "Top"}));
    EXPECT_EQ(plain->selectedName(0), "Jazz");
    EXPECT_EQ(plain->selectedPath(), "") << "only a tree has a selected path";

    // No library key: nothing at all.
    plain->setContents("", library, "", 2);
    EXPECT_TRUE(plain->listColumn(0).empty());
}

TEST_F(FileBrowserTest, ClicksSelectOpenRevealAddAndChoose)
{
    auto browser = makeBrowser({120, 120, 120, 120}, 200);
    std::vector<std::string> chosen, revealed;
    int adds = 0, changes = 0;
    browser->onFileChosen = [&](const std::string& path) { chosen.push_back(path); };
    browser->onReveal = [&](const std::string& folder) { revealed.push_back(folder); };
    browser->onAdd = [&] { ++adds; };
    browser->onStateChanged = [&] { ++changes; };
    auto lib = library;
    lib.push_back("Chain/B/C/D/x.mid");
    browser->setContents("lib", lib, "", 1);
    const auto rowY = [](int row) { return row * 20 + 10; };

    // The tree's title row selects the library's top.
    press(*browser, {60, rowY(0)});
    EXPECT_EQ(browser->selectedName(0), "/");
    EXPECT_EQ(changes, 1);

    // A folder of only folders selects the first one in each following column, short of the last visible slot.
    ASSERT_EQ(names(browser->listColumn(1))[0], "Chain/");
    press(*browser, {180, rowY(0)});
    EXPECT_EQ(browser->selectedName(1), "Chain");
    EXPECT_EQ(browser->selectedName(2), "B");
    EXPECT_EQ(browser->selectedName(3), "") << "the last visible slot is left to the user";
    EXPECT_EQ(names(browser->listColumn(3)), (std::vector<std::string>{"C/"}));

    // Another folder clears the columns after it; a groove file is chosen by its library path.
    press(*browser, {180, rowY(2)});
    EXPECT_EQ(browser->selectedName(1), "Rock");
    EXPECT_EQ(browser->selectedName(2), "");
    press(*browser, {300, rowY(1)});
    EXPECT_EQ(chosen, (std::vector<std::string>{"Rock/Intro.mid"}));

    // The triangle of a tree row opens and closes it without selecting it.
    const auto before = browser->treeRows().size();
    const int rock = 3; // Grooves, Chain, Jazz, Rock
    ASSERT_EQ(browser->treeRows()[rock].path, "Rock");
    press(*browser, {30, rowY(rock)});
    EXPECT_EQ(browser->treeRows().size(), before + 1);
    EXPECT_EQ(browser->treeRows()[rock + 1].path, "Rock/Fills");
    EXPECT_EQ(browser->treeRows()[rock + 1].depth, 2);
    EXPECT_EQ(browser->selectedName(0), "/");
    press(*browser, {30, rowY(rock)});
    EXPECT_EQ(browser->treeRows().size(), before);

    // The user root's reveal mark, its tooltip, and the add entry.
    int users = -1, add = -1;
    for (std::size_t i = 0; i < browser->treeRows().size(); ++i)
    {
        if (browser->treeRows()[i].path == "User Grooves")
            users = static_cast<int>(i);
        if (browser->treeRows()[i].add)
            add = static_cast<int>(i);
    }
    ASSERT_GE(users, 0);
    ASSERT_GE(add, 0);
    press(*browser, {120 - 20 - 6, rowY(users)});
    EXPECT_EQ(revealed, (std::vector<std::string>{"User Grooves"}));
    EXPECT_EQ(browser->selectedName(0), "/") << "the reveal mark selects nothing";
    press(*browser, {60, rowY(add)});
    EXPECT_EQ(adds, 1);
    // Without a reveal callback the mark's place selects the row.
    browser->onReveal = nullptr;
    press(*browser, {110, rowY(users)});
    EXPECT_EQ(browser->selectedName(0), "User Grooves");
}

TEST_F(FileBrowserTest, TooltipsNameTheRevealMarkAndTheAddEntry)
{
    auto browser = makeBrowser({120, 120}, 200);
    browser->onReveal = [](const std::string&) {};
    browser->setContents("lib", library, "", 1);
    // Rows: Grooves, Jazz, Rock, User Grooves, Live, Add Grooves.
    struct Case
    {
        juce::Point<int> at;
        const char* tip;
    };
    const Case cases[] = {
        {{100, 3 * 20 + 5}, "Show in folder"},
        {{40, 3 * 20 + 5}, ""},
        {{40, 5 * 20 + 5}, "Add MIDI grooves or folders of them"},
        {{180, 5 * 20 + 5}, ""},
        {{40, 9 * 20 + 5}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser->tooltipAt(c.at), c.tip) << c.at.toString();
    auto plain = makeBrowser({120, 120}, 200, 20, false);
    plain->setContents("lib", library, "", 1);
    EXPECT_EQ(plain->tooltipAt({40, 5 * 20 + 5}), "");
}

TEST_F(FileBrowserTest, ColumnArrowsPageByTheVisibleRowsLessTwo)
{
    std::vector<std::string> many;
    for (int i = 1; i <= 30; ++i)
        many.push_back("Beat " + std::to_string(i) + ".mid");
    struct Case
    {
        int rows;
        int page;
    };
    for (const auto c : {Case{10, 8}, Case{3, 1}, Case{4, 2}})
    {
        SCOPED_TRACE(c.rows);
        auto browser = makeBrowser({150}, c.rows * 20, 20, false);
        browser->setContents("lib", many, "", 1);
        ASSERT_EQ(browser->visibleRows(), c.rows);
        const int bottom = (c.rows - 1) * 20 + 10;
        press(*browser, {50, bottom});
        EXPECT_EQ(browser->firstRow(0), c.page);
        press(*browser, {50, bottom});
        EXPECT_EQ(browser->firstRow(0), 2 * c.page);
        press(*browser, {50, 5});
        EXPECT_EQ(browser->firstRow(0), c.page);
        // Paging stops at the last full page.
        for (int i = 0; i < 40; ++i)
            press(*browser, {50, bottom});
        EXPECT_EQ(browser->firstRow(0), 30 - c.rows);
    }
}

TEST_F(FileBrowserTest, TheStripThumbIsNeverShorterThan24Pixels)
{
    struct Case
    {
        int depth;    // folders down to the groove: depth + 1 columns
        float length; // of the strip thumb
        float lastX;  // its x once the strip is scrolled to its end
    };
    // Two slots of 40: the thumb takes 2 x 80 / (2 + last first column).
    const Case cases[] = {{7, 24.0f, 56.0f}, {6, 24.0f, 56.0f}, {4, 32.0f, 48.0f}, {3, 40.0f, 40.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.depth);
        auto browser = makeBrowser({40, 40}, 100, 20, false);
        browser->setContents("lib", {chain(c.depth)}, chain(c.depth), 1);
        ASSERT_EQ(browser->columnCount(), c.depth + 1);
        ASSERT_TRUE(browser->stripScrolls());
        EXPECT_EQ(browser->firstColumn(), browser->lastFirstColumn()) << "the loaded groove's column is shown";
        const auto thumb = browser->stripThumb();
        EXPECT_NEAR(thumb.getWidth(), c.length, 1e-3);
        EXPECT_NEAR(thumb.getX(), c.lastX, 1e-3);
        EXPECT_EQ(thumb.getY(), 94.0f);
        EXPECT_EQ(thumb.getHeight(), 4.0f);

        // Dragging the thumb to the strip's start shows the first columns.
        const auto grab = thumb.getCentre().toInt();
        browser->mouseDown(mouse(*browser, grab, grab));
        browser->mouseDrag(mouse(*browser, {0, grab.y}, grab));
        browser->mouseUp(mouse(*browser, {0, grab.y}, grab));
        EXPECT_EQ(browser->firstColumn(), 0);
    }
}

TEST_F(FileBrowserTest, ColumnThumbsDragWhereTheyHaveRoomAndOtherwiseStay)
{
    std::vector<std::string> grooves;
    for (int i = 1; i <= 20; ++i)
        grooves.push_back("Beat " + std::to_string(i) + ".mid");
    struct Case
    {
        int height;
        int rowHeight;
        int entries;
        float thumb;
        int lastFirstRow; // where a drag to the bottom leaves the column
    };
    const Case cases[] = {
        {20, 18, 3, 16.0f, 0}, // a thumb as tall as its track: the drag does nothing
        {100, 20, 20, 24.0f, 15},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.height);
        auto browser = makeBrowser({150}, c.height, c.rowHeight, false);
        int changes = 0;
        browser->onStateChanged = [&] { ++changes; };
        browser->setContents("lib", {grooves.begin(), grooves.begin() + c.entries}, "", 1);
        const auto thumb = browser->columnThumb(0);
        EXPECT_EQ(thumb.getHeight(), c.thumb);
        const auto grab = thumb.getCentre().toInt();
        browser->mouseDown(mouse(*browser, grab, grab));
        for (const int y : {c.height / 2, c.height + 50, -30, c.height + 500})
            browser->mouseDrag(mouse(*browser, {grab.x, y}, grab));
        browser->mouseUp(mouse(*browser, {grab.x, c.height + 500}, grab));
        EXPECT_EQ(browser->firstRow(0), c.lastFirstRow);
        EXPECT_EQ(changes > 0, c.lastFirstRow > 0);
    }
}

TEST_F(FileBrowserTest, DropsTakeFoldersAndMidiFilesOnly)
{
    test::TempDir dir;
    const auto folder = juce::File(juce::String(dir.path().string())).getChildFile("Loops");
    ASSERT_TRUE(folder.createDirectory());
    auto browser = makeBrowser({120}, 100);
    juce::StringArray dropped;
    browser->onFilesDropped = [&](const juce::StringArray& paths) { dropped = paths; };
    struct Case
    {
        juce::StringArray files;
        bool accepted;
    };
    const Case cases[] = {
        {{folder.getFullPathName()}, true},
        {{"/music/Groove.MID"}, true},
        {{"/music/a.wav", "/music/b.wav"}, false},
        {{"/music/a.wav", "/music/b.mid"}, true},
        {{"/music/b.midi"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser->isInterestedInFileDrag(c.files), c.accepted) << c.files.joinIntoString(", ");

    browser->fileDragEnter({"/music/b.mid"}, 5, 5);
    EXPECT_TRUE(browser->isDraggedOver());
    browser->filesDropped({"/music/a.wav", "/music/b.mid"}, 5, 5);
    EXPECT_FALSE(browser->isDraggedOver());
    EXPECT_EQ(dropped, (juce::StringArray{"/music/a.wav", "/music/b.mid"}));
    browser->fileDragEnter({"/music/b.mid"}, 5, 5);
    browser->fileDragExit({"/music/b.mid"});
    EXPECT_FALSE(browser->isDraggedOver());

    browser->onFilesDropped = nullptr;
    EXPECT_FALSE(browser->isInterestedInFileDrag({folder.getFullPathName()})) << "no one to take them";
}

TEST_F(FileBrowserTest, RowsDeeperThanEightLevelsLeaveTheTreeButTheColumnsReachThem)
{
    auto browser = makeBrowser({140, 100, 100, 100}, 200);
    const auto deep = chain(12);
    browser->setContents("lib", {deep}, "", 1);
    // Open the whole chain in the tree: only the first eight levels become rows.
    std::string path;
    for (int depth = 1; depth <= 12; ++depth)
        path += (depth == 1 ? "" : "/") + ("L" + std::to_string(depth));
    browser->reveal(path + "/x");
    int deepest = 0;
    for (const auto& row : browser->treeRows())
        deepest = std::max(deepest, row.depth);
    EXPECT_EQ(deepest, FileBrowser::maxTreeDepth);
    EXPECT_EQ(browser->treeRows().size(), 1u + 8u + 2u) << "the title, L1 .. L8, the user root and the add entry";

    // Loading the deep groove selects its folders down the columns; its column lists it, and a double-click
    // there activates it by its whole path.
    browser->setContents("lib", {deep}, deep, 2);
    EXPECT_EQ(browser->selectedName(0), "L1");
    EXPECT_EQ(browser->selectedName(11), "L12");
    EXPECT_EQ(browser->columnCount(), 13);
    EXPECT_EQ(names(browser->listColumn(12)), (std::vector<std::string>{"Deep"}));
    std::string activated;
    browser->onFileActivated = [&](const std::string& p) { activated = p; };
    const int slot = 12 - browser->firstColumn();
    ASSERT_GT(slot, 0);
    ASSERT_LT(slot, browser->slots());
    const juce::Point<int> row{browser->slotX(slot) + 30, 10};
    browser->mouseDoubleClick(mouse(*browser, row, row, 2));
    EXPECT_EQ(activated, deep);
}

TEST_F(FileBrowserTest, ContentsChangeWithTheirRevisionAndANewGrooveIsRevealed)
{
    auto browser = makeBrowser({120, 120, 120}, 200);
    // The library's entries arrive after its key (a scan finishing later): the tree shows their folders then.
    browser->setContents("lib", {}, "", 1);
    EXPECT_EQ(browser->treeRows().size(), 3u);
    EXPECT_EQ(browser->selectedName(0), "");
    browser->setContents("lib", library, "", 2);
    EXPECT_EQ(browser->treeRows().size(), 6u);
    EXPECT_EQ(browser->selectedName(0), "Jazz");
    browser->setContents("lib", library, "", 1);
    browser->reveal("Rock");

    // The same key, groove and revision change nothing, even with other entries.
    browser->setContents("lib", {"Else/x.mid"}, "", 1);
    EXPECT_EQ(browser->selectedName(0), "Rock");
    EXPECT_EQ(names(browser->listColumn(1))[1], "Intro");

    // A rename keeps the number of entries; a new revision still shows it.
    auto renamed = library;
    renamed[3] = "Rock/Opening.mid";
    EXPECT_TRUE(browser->contentsDiffer("lib", "", 2));
    browser->setContents("lib", renamed, "", 2);
    EXPECT_EQ(names(browser->listColumn(1)), (std::vector<std::string>{"Fills/", "Opening", "Rock Beats - 120bpm"}));
    EXPECT_EQ(browser->selectedName(0), "Rock") << "the selection stays";

    // A loaded groove is revealed: the tree selects its root's folder, the columns the rest.
    struct Case
    {
        const char* current;
        std::vector<std::string> slots; // 0, 1, 2
    };
    const Case cases[] = {
        {"Rock/Fills/Fill 2.mid", {"Rock", "Fills", ""}},
        {"User Grooves/Live/Set A/Take.mid", {"User Grooves/Live", "Set A", ""}},
        {"Top.mid", {"/", "", ""}},
        {"Jazz/Brushes/Slow/Ballad.mid", {"/", "Jazz", "Brushes"}}, // the library's top stays selected
    };
    for (const auto& c : cases)
    {
        browser->setContents("lib", renamed, c.current, 2);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(browser->selectedName(i), c.slots[static_cast<std::size_t>(i)]) << c.current << " slot " << i;
    }
    // The tree's top stays selected for a groove outside "User Grooves", and gives way for one inside it.
    browser->reveal("/");
    browser->setContents("lib", renamed, "Rock/Intro.mid", 2);
    EXPECT_EQ(browser->selectedName(0), "/");
    EXPECT_EQ(browser->selectedName(1), "Rock");
    browser->setContents("lib", renamed, "User Grooves/Mine.mid", 2);
    EXPECT_EQ(browser->selectedName(0), "User Grooves");
    EXPECT_EQ(browser->selectedName(1), "");

    // A new library clears the selection; a browser that starts from a remembered state of that library takes its
    // selection and first rows back.
    browser->reveal("Rock/Fills");
    const auto kept = browser->navigationState();
    browser->setContents("other", {"Funk/One.mid"}, "", 3);
    EXPECT_EQ(browser->selectedName(0), "Funk");
    auto next = makeBrowser({120, 120, 120}, 200);
    next->startFrom(kept);
    next->setContents("lib", renamed, "", 2);
    EXPECT_EQ(next->selectedName(0), "Rock/Fills");
    EXPECT_EQ(next->navigationState().opened, kept.opened);
    auto stranger = makeBrowser({120, 120, 120}, 200);
    stranger->startFrom(kept);
    stranger->setContents("other", {"Funk/One.mid"}, "", 3);
    EXPECT_EQ(stranger->selectedName(0), "Funk") << "a remembered state of another library is not taken";
}

TEST_F(FileBrowserTest, RevealOpensTheWayAndSelectedPathFollowsTheColumns)
{
    auto browser = makeBrowser({120, 120, 120}, 200);
    int changes = 0;
    browser->onStateChanged = [&] { ++changes; };
    browser->setContents("lib", library, "", 1);
    // Close both roots, then reveal a folder inside the user's grooves.
    press(*browser, {5, 10}); // the title row's triangle
    ASSERT_EQ(browser->treeRows()[1].path, "User Grooves");
    press(*browser, {5, 30});
    ASSERT_EQ(browser->treeRows().size(), 3u);
    browser->reveal("User Grooves/Live/Set A");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(browser->selectedName(0), "User Grooves/Live/Set A");
    std::vector<std::string> paths;
    for (const auto& row : browser->treeRows())
        paths.push_back(row.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/", "User Grooves", "User Grooves/Live", "User Grooves/Live/Set A", ""}))
        << "the user root opens down to the folder; the title row stays closed";

    struct Case
    {
        std::vector<std::string> selected;
        const char* path;
    };
    const Case cases[] = {
        {{"/"}, ""},
        {{"/", "Rock", "Fills"}, "Rock/Fills"},
        {{"User Grooves", "Live", "", "Later"}, "User Grooves/Live"},
        {{"Rock/Fills"}, "Rock/Fills"},
    };
    for (const auto& c : cases)
    {
        browser->reveal(c.selected[0]);
        auto state = browser->navigationState();
        for (std::size_t i = 1; i < c.selected.size(); ++i)
            state.selected[i] = c.selected[i];
        auto copy = makeBrowser({120, 120, 120}, 200);
        copy->startFrom(state);
        copy->setContents("lib", library, "", 1);
        EXPECT_EQ(copy->selectedPath(), c.path);
    }
}

TEST_F(FileBrowserTest, TheWheelScrollsRowsAndShiftedTheStrip)
{
    std::vector<std::string> grooves;
    for (int i = 1; i <= 20; ++i)
        grooves.push_back("A/B/C/Beat " + std::to_string(i) + ".mid");
    auto browser = makeBrowser({60, 60}, 100, 20, false);
    browser->setContents("lib", grooves, grooves.front(), 1);
    ASSERT_EQ(browser->lastFirstColumn(), 2);
    const int lastSlot = 1;
    ASSERT_EQ(browser->columnInSlot(lastSlot), 3);
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = -0.25f; // a notch down: 4.5 rows
    const juce::Point<int> over{90, 50};
    browser->mouseWheelMove(mouse(*browser, over, over), wheel);
    EXPECT_EQ(browser->firstRow(3), 4);
    browser->mouseWheelMove(mouse(*browser, over, over), wheel);
    EXPECT_EQ(browser->firstRow(3), 9) << "the half rows add up";
    for (int i = 0; i < 3; ++i)
        browser->mouseWheelMove(mouse(*browser, over, over), wheel);
    EXPECT_EQ(browser->firstRow(3), 15) << "no further than the last page";

    wheel.deltaY = 0.5f; // with Shift, across: two columns back
    browser->mouseWheelMove(mouse(*browser, over, over, 1, juce::ModifierKeys::shiftModifier), wheel);
    EXPECT_EQ(browser->firstColumn(), 0);
    EXPECT_EQ(browser->firstRow(3), 15) << "the rows stay";
}
} // namespace
} // namespace halvek::drums::skin
