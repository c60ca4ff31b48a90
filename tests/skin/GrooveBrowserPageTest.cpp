#include "skin/SkinView.h"

#include "kithost/ControlsRig.h"
#include "kithost/KitSurface.h"
#include "skin/FileBrowser.h"
#include "skin/GrooveStrip.h"
#include "skin/SkinCache.h"
#include "skin/SkinFixture.h"
#include "state/ParamSet.h"
#include "support/MessagePump.h"
#include "support/RecordingShell.h"
#include "support/TaggedComponents.h"
#include "tools/DemoKitWriter.h"
#include "ui/Dialog.h"
#include "ui/ExternalDrag.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace halvek::drums::skin
{
namespace
{
// A groove browser with the groove strip under it; `more` adds elements to the page.
std::string groovePage(const std::string& more = "")
{
    return R"({"format":"halvek-skin","canvas":[600,300],"pages":[{"id":"main","elements":[
      {"type":"filebrowser","id":"browser","rect":[0,0,480,200],"columns":[160,160,160],"rowHeight":20},
      {"type":"text","id":"name","source":"groove","rect":[0,210,300,24]},
      {"type":"text","id":"tempo","source":"tempo","rect":[300,210,80,24]},
      {"type":"dragsource","id":"handle","source":"groove","rect":[400,210,40,24]})" +
           more + R"(]},{"id":"grooves","elements":[]}]})";
}

// Records the files dragged out and where from, as the window system would get them.
struct RecordingDrag : ExternalDrag
{
    bool dragFiles(const juce::StringArray& files, juce::Component& source) override
    {
        drags.emplace_back(files, &source);
        return true;
    }
    std::vector<std::pair<juce::StringArray, juce::Component*>> drags;
};

juce::MouseEvent mouse(juce::Component& on, juce::Point<int> at, juce::Point<int> pressedAt, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), {}, 1.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &on, &on, now, pressedAt.toFloat(), now, clicks, at != pressedAt);
}

void click(juce::Component& on, juce::Point<int> at)
{
    on.mouseDown(mouse(on, at, at));
    on.mouseUp(mouse(on, at, at));
}

// A kit page over the controls rig's kit surface, whose groove library is a generated folder of Rock grooves and
// whose user grooves folder holds one groove of its own. The page sits in a parent, where its dialogs show.
class GrooveBrowserPage : public ::testing::Test
{
protected:
    GrooveBrowserPage()
    {
        juce::MessageManager::getInstance();
        writeGroove(library.getChildFile("Rock/Rock Beats - 120bpm.mid"));
        writeGroove(library.getChildFile("Rock/Intro.mid"));
        writeGroove(user.getChildFile("Funk.mid"));
        rig.surface.setProductGroovesFolder(library, false);
        rig.surface.userGroovesFolder = user;
        rig.surface.chooseGroove = [this](const juce::String& id) { chosen.push_back(id.toStdString()); };
        rig.surface.startGroove = [this] { ++starts; };
        parent.setSize(700, 400);
    }
    ~GrooveBrowserPage() override
    {
        parent.removeAllChildren();
        page.reset();
        sharedSkinCache().waitIdle(5000);
    }

    static void writeGroove(const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        fixtures::writeDemoGroove(file.getFullPathName().toStdString(), 1, 120.0);
    }

    void open(const std::string& skinText = groovePage())
    {
        parent.removeAllChildren();
        page = std::make_unique<SkinView>(rig.surface, params, skins.parse(skinText));
        auto recording = std::make_unique<RecordingDrag>();
        drag = recording.get();
        page->setExternalDrag(std::move(recording));
        parent.addAndMakeVisible(*page);
        page->refresh();
    }

    template <typename Widget> Widget& widget()
    {
        for (const auto& item : page->placedItems())
            if (auto* found = dynamic_cast<Widget*>(item->widget.get()))
                return *found;
        throw std::runtime_error("no such widget");
    }

    FileBrowser& browser() { return widget<FileBrowser>(); }

    // The row of a column's entry as the browser shows it: a point in the middle of its name.
    juce::Point<int> rowOf(int slot, const std::string& name)
    {
        auto& b = browser();
        const auto list = b.listColumn(b.columnInSlot(slot));
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name)
                return {b.slotX(slot) + 60, (static_cast<int>(i) - b.firstRow(b.columnInSlot(slot))) * 20 + 10};
        ADD_FAILURE() << "no row " << name;
        return {};
    }

    Dialog* shownDialog() { return test::findFirstOf<Dialog>(parent); }

    test::ControlsRig rig;
    test::TempDir dir;
    const juce::File root{juce::String(dir.path().string())};
    const juce::File library = root.getChildFile("Grooves");
    const juce::File user = root.getChildFile("User Grooves");
    test::SkinFolder skins;
    ParamSet params{nullptr, "PARAMS"};
    juce::Component parent;
    std::unique_ptr<SkinView> page;
    RecordingDrag* drag = nullptr;
    std::vector<std::string> chosen;
    int starts = 0;
};

TEST_F(GrooveBrowserPage, TheBrowsersCallbacksReachTheKitSurface)
{
    const int generation = rig.surface.grooveListGeneration;
    open();
    EXPECT_EQ(rig.surface.grooveListGeneration, generation + 1) << "a placed browser lists the library afresh";
    auto& b = browser();
    EXPECT_EQ(b.libraryKey(), library.getFullPathName().toStdString());
    std::vector<std::string> tree;
    for (const auto& row : b.treeRows())
        tree.push_back(row.name);
    EXPECT_EQ(tree, (std::vector<std::string>{"Grooves", "Rock", "User Grooves", "Add Grooves"}));
    ASSERT_EQ(b.selectedName(0), "Rock");

    // A click chooses a groove, a double-click chooses it and starts it.
    click(b, rowOf(1, "Intro"));
    EXPECT_EQ(chosen, (std::vector<std::string>{"Rock/Intro.mid"}));
    EXPECT_EQ(starts, 0);
    const auto beats = rowOf(1, "Rock Beats - 120bpm");
    b.mouseDoubleClick(mouse(b, beats, beats, 2));
    EXPECT_EQ(chosen.back(), "Rock/Rock Beats - 120bpm.mid");
    EXPECT_EQ(starts, 1);

    // The user root's reveal mark shows the user's folder in the file manager.
    test::RecordingShell shell;
    click(b, {160 - 20 - 6, 2 * 20 + 10});
    EXPECT_EQ(shell.opened, juce::StringArray(user.getFullPathName()));

    // The selection is kept on the kit surface; the next page's browser starts from it.
    click(b, {60, 10});
    ASSERT_TRUE(rig.surface.grooveBrowserState.has_value());
    EXPECT_EQ(rig.surface.grooveBrowserState->selected[0], "/");
    open();
    EXPECT_EQ(browser().selectedName(0), "/");

    // Files dropped on the browser are offered to "User Grooves".
    const auto picked = root.getChildFile("Picked");
    writeGroove(picked.getChildFile("One.mid"));
    writeGroove(picked.getChildFile("Two.mid"));
    browser().filesDropped({picked.getFullPathName()}, 10, 10);
    auto* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title, "Add Grooves");
    EXPECT_TRUE(dialog->message.contains("these 2 grooves"));
    EXPECT_TRUE(dialog->message.contains(quotedName("User Grooves"))) << "nothing of the user's is selected";

    // Linked, the folder is revealed in the browser, where the next grooves would go.
    std::vector<std::pair<juce::File, juce::String>> links;
    rig.surface.linkGroove = [&](const juce::File& item, const juce::String& where)
    { links.emplace_back(item, where); };
    dialog->finish(1);
    test::pumpMessages(20);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].first, picked);
    EXPECT_EQ(browser().selectedName(0), "User Grooves/Picked");
    EXPECT_EQ(browser().selectedPath(), "User Grooves/Picked");
    EXPECT_EQ(page->grooveTarget(), "Picked");
    browser().reveal("/");
    EXPECT_EQ(page->grooveTarget(), "");

    // A page with its own "Add Grooves" button leaves the row out of its browsers; a product without a user
    // folder offers neither the row nor the user root.
    open(groovePage(R"(,{"type":"button","id":"add","text":"Add","rect":[450,210,40,20],"action":"addGrooves"})"));
    EXPECT_FALSE(browser().treeRows().back().add);
    rig.surface.userGroovesFolder = juce::File();
    open();
    tree.clear();
    for (const auto& row : browser().treeRows())
        tree.push_back(row.name);
    EXPECT_EQ(tree, (std::vector<std::string>{"Grooves", "Rock"}));
    EXPECT_FALSE(browser().isInterestedInFileDrag({picked.getFullPathName()}));
}

TEST_F(GrooveBrowserPage, ARenamedGrooveLeavesNoStaleRow)
{
    open();
    auto& b = browser();
    b.reveal("User Grooves");
    ASSERT_EQ(b.listColumn(1).size(), 1u);
    ASSERT_EQ(b.listColumn(1)[0].name, "Funk");

    // Renamed on disk: the list keeps its length, and the row follows the new name.
    ASSERT_TRUE(user.getChildFile("Funk.mid").moveFileTo(user.getChildFile("Soul.mid")));
    user.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(10));
    page->refresh();
    ASSERT_EQ(b.listColumn(1).size(), 1u);
    EXPECT_EQ(b.listColumn(1)[0].name, "Soul");
    click(b, rowOf(1, "Soul"));
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen.back(), "User Grooves/Soul.mid");
    EXPECT_TRUE(juce::File(juce::String(rig.surface.groovePath(chosen.back()))).existsAsFile());
}

TEST_F(GrooveBrowserPage, LinkedAndMissingFoldersAreMarkedAndLargeFilesAndCyclesLeftOut)
{
    // A linked folder, a groove over the size limit, and a folder link back up that would loop.
    const auto shared = root.getChildFile("Shared");
    writeGroove(shared.getChildFile("Beat.mid"));
    const auto loops = user.getChildFile("Loops");
    ASSERT_TRUE(loops.createDirectory());
    juce::MemoryBlock big(maxGrooveBytes + 1, true);
    ASSERT_TRUE(loops.getChildFile("Big.mid").replaceWithData(big.getData(), big.getSize()));
    writeGroove(loops.getChildFile("Small.mid"));
    ASSERT_EQ(symlink(user.getFullPathName().toRawUTF8(), loops.getChildFile("Again").getFullPathName().toRawUTF8()),
              0);
    rig.surface.setGrooveLinks({{shared, ""}});
    open();
    auto& b = browser();
    b.reveal("User Grooves");
    std::vector<std::string> rows;
    for (const auto& entry : b.listColumn(1))
        rows.push_back(entry.name);
    EXPECT_EQ(rows, (std::vector<std::string>{"Loops", "Shared", "Funk"}));
    b.reveal("User Grooves/Loops");
    rows.clear();
    for (const auto& entry : b.listColumn(1))
        rows.push_back(entry.name);
    EXPECT_EQ(rows, (std::vector<std::string>{"Small"})) << "the large file is left out and the loop walked once";
    EXPECT_EQ(b.linkedFolders(), (std::set<std::string>{"User Grooves/Shared"}));
    EXPECT_TRUE(b.missingFolders().empty());

    // The linked folder goes: it stays in the list, marked as not found.
    ASSERT_TRUE(shared.deleteRecursively());
    ++rig.surface.grooveListGeneration;
    page->refresh();
    EXPECT_EQ(b.missingFolders(), (std::set<std::string>{"User Grooves/Shared"}));
    b.reveal("User Grooves");
    bool listed = false;
    for (const auto& entry : b.listColumn(1))
        listed = listed || (entry.name == "Shared" && entry.folder);
    EXPECT_TRUE(listed);
}

TEST_F(GrooveBrowserPage, GroovesAreDraggedOutAsTheirMidiFiles)
{
    std::vector<std::string> asked;
    rig.surface.grooveMidiFile = [&](const std::string& id)
    {
        asked.push_back(id);
        const auto file = root.getChildFile("Export").getChildFile(juce::File(juce::String(id)).getFileName());
        writeGroove(file);
        return id.find("Gone") == std::string::npos ? file : juce::File();
    };
    open();
    auto& b = browser();

    // A file row dragged 4 pixels or more drags its file, once per press; folders and short moves drag nothing.
    struct Case
    {
        const char* row;
        int distance;
        bool drags;
    };
    b.reveal("Rock");
    for (const auto c : {Case{"Intro", 3, false}, Case{"Intro", 4, true}, Case{"Rock Beats - 120bpm", 12, true}})
    {
        const auto start = rowOf(1, c.row);
        const auto before = drag->drags.size();
        b.mouseDown(mouse(b, start, start));
        const auto further = start + juce::Point<int>(c.distance + (c.drags ? 5 : 0), 1);
        b.mouseDrag(mouse(b, start + juce::Point<int>(c.distance, 0), start));
        b.mouseDrag(mouse(b, further, start));
        b.mouseUp(mouse(b, further, start));
        EXPECT_EQ(drag->drags.size(), before + (c.drags ? 1 : 0)) << c.row << " " << c.distance;
        if (c.drags)
        {
            EXPECT_EQ(drag->drags.back().first[0],
                      root.getChildFile("Export").getChildFile(juce::String(c.row) + ".mid").getFullPathName());
            EXPECT_EQ(drag->drags.back().second, &b);
        }
    }
    b.reveal("/");
    const auto folder = rowOf(1, "Rock");
    b.mouseDown(mouse(b, folder, folder));
    b.mouseDrag(mouse(b, folder + juce::Point<int>(10, 0), folder));
    EXPECT_EQ(drag->drags.size(), 2u) << "a folder row drags nothing";

    // The handle drags the loaded groove; while none is loaded a click on it opens the groove page instead.
    auto& handle = widget<DragSource>();
    rig.surface.currentGroove = "Rock/Intro.mid";
    rig.surface.grooveName = "Intro";
    page->refresh();
    EXPECT_FALSE(handle.clickEnabled());
    EXPECT_EQ(handle.getMouseCursor(), handle.draggingCursor());
    click(handle, {5, 5});
    EXPECT_EQ(page->stateValue("ui.page"), "main");
    handle.mouseDown(mouse(handle, {5, 5}, {5, 5}));
    handle.mouseDrag(mouse(handle, {10, 5}, {5, 5}));
    handle.mouseUp(mouse(handle, {10, 5}, {5, 5}));
    ASSERT_EQ(drag->drags.size(), 3u);
    EXPECT_EQ(drag->drags.back().second, &handle);
    EXPECT_EQ(asked.back(), "Rock/Intro.mid");

    rig.surface.currentGroove = "Rock/Gone.mid";
    handle.mouseDown(mouse(handle, {5, 5}, {5, 5}));
    handle.mouseDrag(mouse(handle, {10, 5}, {5, 5}));
    EXPECT_EQ(drag->drags.size(), 3u) << "no file, no drag";

    rig.surface.currentGroove.clear();
    rig.surface.grooveName.clear();
    page->refresh();
    EXPECT_TRUE(handle.clickEnabled());
    EXPECT_EQ(handle.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    click(handle, {5, 5});
    EXPECT_EQ(page->stateValue("ui.page"), "grooves");
}

TEST_F(GrooveBrowserPage, TheStripShowsTheLoadedGrooveAndFollowsTheTempo)
{
    float reading = 97.0f;
    bool followsHost = false;
    std::vector<float> sent;
    rig.surface.hostTempo = [&] { return reading; };
    rig.surface.hostTempoKnown = [&] { return followsHost; };
    rig.surface.setTempo = [&](float bpm) { sent.push_back(bpm); };
    open();
    auto& name = widget<GrooveName>();
    auto& tempo = widget<TempoBox>();
    auto& handle = widget<DragSource>();
    EXPECT_EQ(page->tipFor(handle), "No groove loaded yet. Click to choose one.");
    EXPECT_EQ(page->tipFor(tempo), "Groove tempo: drag up or down, or double-click to type");

    rig.surface.grooveName = "Rock Beats - 120bpm";
    page->refresh();
    EXPECT_EQ(name.text(), "Rock Beats - 120bpm");
    EXPECT_EQ(name.fittedParts().main, "Rock Beats");
    EXPECT_EQ(name.fittedParts().detail, "120 bpm");
    EXPECT_EQ(tempo.getValue(), 97.0);
    EXPECT_TRUE(tempo.isEnabled());
    EXPECT_TRUE(sent.empty()) << "the page's own values go nowhere";

    // The user's tempo goes to the groove player; one from the host disables the box.
    tempo.setValue(133.0, juce::sendNotificationSync);
    EXPECT_EQ(sent, (std::vector<float>{133.0f}));
    reading = 133.0f;
    followsHost = true;
    page->refresh();
    EXPECT_FALSE(tempo.isEnabled());
    EXPECT_EQ(page->tipFor(tempo), "Grooves follow your DAW's tempo");
    EXPECT_EQ(page->tipFor(handle), "") << "a loaded groove is dragged, not clicked";
    rig.surface.grooveName.clear();
    page->refresh();
    EXPECT_EQ(name.text(), "");
    EXPECT_EQ(sent.size(), 1u);
}
} // namespace
} // namespace halvek::drums::skin
