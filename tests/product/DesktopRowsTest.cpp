// The rows of the product's editor that open a folder, a file or a web page, through the desktop's own shell as
// the program uses it: with an opener on PATH each row starts it with its target as the last argument, and without
// any the user is told that no program to open it was found, with the path.
#include "platform/KnownFolders.h"
#include "platform/Shell.h"
#include "settings/AboutPanel.h"
#include "settings/BuildInfo.h"
#include "ui/Dialog.h"
#include "ui/PresetBarController.h"

#include "product/ProductFixture.h"
#include "product/TavuEditor.h"
#include "product/TavuHeader.h"
#include "skin/MapMenus.h"
#include "skin/SkinView.h"
#include "support/MessagePump.h"
#include "tools/DemoKitWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace halvek::test
{
namespace
{
// Every component of that type in or over a component.
template <typename Wanted> std::vector<Wanted*> allIn(juce::Component& root)
{
    // Depth first, with a parent ahead of its children. The pointers are not owned and hold only
    // until the component tree changes.
    std::vector<Wanted*> found;
    if (auto* wanted = dynamic_cast<Wanted*>(&root))
        found.push_back(wanted);
    for (auto* child : root.getChildren())
        for (auto* wanted : allIn<Wanted>(*child))
            found.push_back(wanted);
    return found;
}

std::vector<Dialog*> dialogsIn(juce::Component& root)
{
    return allIn<Dialog>(root);
}

// Runs the real editor with a small kit loaded and clicks each row of a common table. The tests
// differ only in what they put on PATH: scripts that log their arguments, one that fails late, or
// nothing.
class DesktopRows : public ProductFixture
{
protected:
    DesktopRows()
    {
        // The kit has to be on disk before the session is asked to load it.
        fixtures::writeDemoKit(kits().getFullPathName().toStdString(), fixtures::smallKitOptions("DorvGrande", 0.05));
        processor->kitSession().loadKit(processor->kitFile("DorvGrande").getFullPathName());
        processor->waitUntilReady(60.0);
        editor.reset(dynamic_cast<TavuEditor*>(processor->createEditor()));
        editor->setSize(1000, 800);
        // Processor and editor are ticked by hand until the kit page exists, since the map menu
        // row needs it. A timeout is not reported here; that row's own check for the page catches
        // it.
        pumpUntil(
            [this]
            {
                processor->tick();
                editor->tick(juce::Time::getMillisecondCounterHiRes());
                return editor->kitPages().page() != nullptr;
            },
            20000);
    }

    ~DesktopRows() override
    {
        // The editor works on the processor that created it, so it has to go first.
        editor.reset();
        processor.reset();
    }

    // A script named like an opener that writes its arguments, one line per call, fields split by "|".
    void installOpener(const std::string& name)
    {
        const auto script = bin / name;
        // "$*" joins the arguments with the first character of IFS, so a call with open and /x is
        // logged as open|/x. The script uses only shell built-ins and an absolute /bin/sh, so it
        // still runs when PATH holds nothing but the bin folder. The temporary stream is closed at
        // the end of the statement, before the file is made executable.
        std::ofstream(script) << "#!/bin/sh\nIFS='|'\nprintf '%s\\n' \"$*\" >> '" << log.string() << "'\n";
        ::chmod(script.c_str(), 0755);
    }

    // The lines the opener wrote, waiting (bounded) for the detached opener to write one.
    juce::StringArray openerLines(int wanted)
    {
        // On a timeout this returns the lines there are, so the caller's check of the count shows
        // what is missing. A log that does not exist yet reads as empty.
        juce::StringArray lines;
        pumpUntil(
            [&]
            {
                lines = juce::StringArray::fromLines(juce::File(juce::String(log.string())).loadFileAsString().trim());
                lines.removeEmptyStrings();
                return lines.size() >= wanted;
            },
            10000);
        return lines;
    }

    // One clickable row: how to trigger it, what it is expected to open, and how a failure reaches
    // the user.
    struct Row
    {
        const char* name;
        std::function<void(DesktopRows&)> click;
        // A function, not a string, because the paths depend on the fixture's folders and are
        // known only at run time.
        std::function<juce::String(DesktopRows&)> target;
        bool toldInADialog; // else as a notice of the processor
    };

    // Static, so each entry gets the fixture as an argument. The order matters to the test that
    // counts notices: the single row that reports by notice comes last.
    static std::vector<Row> rows()
    {
        return {
            {"kit manager: Show in folder",
             [](DesktopRows& t) { t.editor->kitManager().model().runMenu("DorvGrande", platform::showInFolderLabel); },
             [](DesktopRows& t) { return t.processor->kitFile("DorvGrande").getParentDirectory().getFullPathName(); },
             true},
            {"settings menu: User Manual",
             [](DesktopRows& t)
             {
                 // The menu is filled but never shown; the action of the matching item is called
                 // directly.
                 juce::PopupMenu menu;
                 t.editor->headerBar().productMenuItems(menu);
                 for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
                     if (it.getItem().text == "User Manual")
                         it.getItem().action();
             },
             [](DesktopRows&)
             {
                 return juce::File(juce::String(platform::privateTemporaryFolder()))
                     .getChildFile("Tavu Drums - User Manual.pdf")
                     .getFullPathName();
             },
             true},
            {"preset menu: Open User Presets Folder",
             [](DesktopRows& t)
             {
                 auto& controller = t.editor->productHeader().presetBar();
                 controller.dialogHost = t.editor->hostComponent(); // as the bar sets it when it opens the menu
                 auto menu = drums::kitPresetMenu(controller, t.processor->presetManager().presetLibrary().list(),
                                                  "DorvGrande", {}, {});
                 for (auto& item : menu.items)
                     if (item.label == "Open User Presets Folder")
                         item.action();
             },
             [](DesktopRows& t)
             { return t.processor->presetManager().presetSpec().userPresetRoot().getFullPathName(); },
             true},
            {"kit page map menu: Show Maps Folder",
             [](DesktopRows& t)
             {
                 auto* page = t.editor->kitPages().page();
                 // Inside a lambda a failed ASSERT leaves only the lambda, so the test itself goes
                 // on to look for the opener's result.
                 ASSERT_NE(page, nullptr);
                 for (auto& item : page->mapMenus().mapMenu().items)
                     if (item.label == "Show Maps Folder")
                         item.action();
             },
             [](DesktopRows& t) { return t.processor->kitSurface().drumMaps().userFolder.getFullPathName(); }, true},
            {"About card: web address",
             [](DesktopRows& t)
             {
                 showAbout(t.editor->hostComponent(), t.processor.get());
                 const auto panels = allIn<AboutPanel>(*t.editor);
                 ASSERT_EQ(panels.size(), 1u);
                 const auto links = allIn<juce::HyperlinkButton>(*panels[0]);
                 ASSERT_EQ(links.size(), 1u);
                 bool clicked = false;
                 // Only signals that the click has gone through. triggerClick posts the click
                 // instead of running it, so messages are pumped until this has been called.
                 links[0]->onClick = [&clicked] { clicked = true; };
                 links[0]->triggerClick();
                 pumpUntil([&clicked] { return clicked; });
                 // Closes the card again so that it does not stay over the editor for the rows
                 // that follow.
                 for (auto* panel : panels)
                     if (panel->onClose)
                         panel->onClose();
             },
             [](DesktopRows&) { return BuildInfo::current().website; }, true},
            {"settings menu: More from Halvek",
             [](DesktopRows& t)
             {
                 juce::PopupMenu menu;
                 std::vector<e2e::MenuEntry> entries;
                 // The entry is looked up in the list filled beside the popup menu, as that
                 // carries the label and the action.
                 t.processor->addMenuItems(menu, entries);
                 for (const auto& entry : entries)
                     if (entry.label == "More from Halvek")
                         entry.action();
             },
             [](DesktopRows&) { return BuildInfo::current().website; }, false},
        };
    }

    // Comes first because the members below build their paths from it.
    TempDir openerDir;
    std::filesystem::path bin = openerDir.path() / "bin";
    std::filesystem::path log = openerDir.path() / "opened.txt";
    // Members are initialised in order, so TMPDIR already points here when the processor is made.
    // The folder itself is created by each test.
    ScopedEnv tmp{"TMPDIR", (openerDir.path() / "tmp").c_str()};
    std::unique_ptr<TavuProcessor> processor =
        madeInWrapper<TavuProcessor>(juce::AudioProcessor::wrapperType_Standalone);
    // Declared after the processor, so it would also be destroyed before it without the explicit
    // resets.
    std::unique_ptr<TavuEditor> editor;
};

TEST_F(DesktopRows, EachRowStartsTheFirstOpenerOnPathWithItsTargetAsTheLastArgument)
{
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(openerDir.path() / "tmp");
    installOpener("gio"); // no xdg-open here: the next opener of the desktop does it
    // Both scripts append to the same log, so a row that started both would bring the count above
    // the number of clicks.
    installOpener("exo-open");
    // PATH holds the bin folder alone, which keeps the machine's real openers out of the test; the
    // old value returns at the end of the scope.
    const ScopedEnv path("PATH", bin.c_str());
    // With an empty address the two web rows would have no target to compare.
    ASSERT_FALSE(BuildInfo::current().website.isEmpty());

    int calls = 0;
    for (const auto& row : rows())
    {
        row.click(*this);
        // The log grows over the whole loop, so the nth row waits for n lines and then reads the
        // last: the first row waits for 1 and reads index 0.
        const auto lines = openerLines(++calls);
        ASSERT_EQ(lines.size(), calls) << row.name;
        EXPECT_EQ(lines[calls - 1], "open|" + row.target(*this)) << row.name;
        EXPECT_TRUE(dialogsIn(*editor).empty()) << row.name;
        // Closes what an unexpected failure left open, so that one bad row does not spoil the
        // next.
        for (auto* dialog : dialogsIn(*editor))
            dialog->finish(0);
    }
    EXPECT_TRUE(processor->messageCenter().pendingNotices().empty());
}

// An opener that decides only after the click returned (here one that waits for the test, then finds nothing to
// open the target with): the click never waits for it, and its failure is still told, in the row's own way.
TEST_F(DesktopRows, AnOpenerThatFailsAfterTheClickReturnedIsStillTold)
{
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(openerDir.path() / "tmp");
    // While this file exists the script keeps looping; the script creates the other one as soon as
    // it runs. Together they let the test hold an opener between its start and its failure.
    const auto gate = openerDir.path() / "gate";
    const auto started = openerDir.path() / "started";
    {
        std::ofstream script(bin / "xdg-open");
        // Marks its start, waits for the gate to go, then ends with a non-zero status, which is
        // what reports the failure.
        script << "#!/bin/sh\ntouch '" << started.string() << "'\nwhile [ -e '" << gate.string()
               << "' ]; do sleep 0.01; done\nexit 3\n";
    }
    ::chmod((bin / "xdg-open").c_str(), 0755);
    // The script needs touch and sleep, so the system folders stay on PATH, but after bin so that
    // the fake xdg-open is found first.
    const ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    // A shell that waited for its opener would hold each click until the gate opens, which happens only after
    // the click returned.
    platform::SystemShell patient(600000);
    // Declared after the shell it puts in place, so the replacement ends before that shell is
    // destroyed.
    const platform::Shell::ScopedReplacement replacement(patient);
    // The editor's presenter takes a notice as it comes: what was reported is seen on its way.
    auto& centre = processor->messageCenter();
    std::vector<Notice> reported;
    const auto previous = centre.listener;
    // Passes each notice on to the listener that was there, so the editor goes on presenting them
    // while the test keeps a copy.
    centre.listener = [&reported, previous](const Notice& notice)
    {
        reported.push_back(notice);
        if (previous)
            previous(notice);
    };

    for (const auto& row : rows())
    {
        SCOPED_TRACE(row.name);
        // The gate has to exist before the click, or the script would end at once, and the marker
        // of the previous row has to be gone, or the wait below would be met by it.
        std::ofstream(gate.string()) << "";
        std::filesystem::remove(started);
        row.click(*this);
        ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(started); }, 20000));
        // Gives a report that came too early the chance to show up before the checks for none.
        pumpMessages(20);
        EXPECT_TRUE(dialogsIn(*editor).empty());
        EXPECT_TRUE(reported.empty());

        // From here on the script can end and its failure can be told.
        std::filesystem::remove(gate);
        const auto target = row.target(*this);
        if (row.toldInADialog)
        {
            ASSERT_TRUE(pumpUntil([this] { return ! dialogsIn(*editor).empty(); }, 20000));
            const auto shown = dialogsIn(*editor);
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0]->title, "No program to open it");
            EXPECT_TRUE(shown[0]->message.startsWith("The desktop has no program set up to open it"))
                << shown[0]->message;
            EXPECT_TRUE(shown[0]->message.contains(target)) << shown[0]->message;
            shown[0]->finish(0);
            // The next row expects no dialog while its opener is held, so this one has to be gone
            // first.
            pumpUntil([this] { return dialogsIn(*editor).empty(); });
        }
        else
        {
            ASSERT_TRUE(pumpUntil([&] { return ! reported.empty(); }, 20000));
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0].id, "not-opened");
            EXPECT_TRUE(reported[0].text.contains(target)) << reported[0].text;
        }
        // The shell must have finished with this opener before the next row starts another, and
        // before the shell itself goes out of scope at the end.
        EXPECT_TRUE(pumpUntil([&] { return patient.watching() == 0; }, 20000));
        reported.clear();
    }
    // The listener above refers to a local list, so it must not stay behind when the test returns.
    centre.listener = previous;
}

TEST_F(DesktopRows, WithoutAnyOpenerEachRowSaysSoAndNamesItsTarget)
{
    std::filesystem::create_directories(bin); // empty: no opener anywhere on PATH
    std::filesystem::create_directories(openerDir.path() / "tmp");
    const ScopedEnv path("PATH", bin.c_str());

    for (const auto& row : rows())
    {
        // With no program to start, the failure is known during the click, so the dialog or notice
        // is looked for at once, without pumping messages.
        row.click(*this);
        const auto target = row.target(*this);
        if (row.toldInADialog)
        {
            const auto shown = dialogsIn(*editor);
            ASSERT_EQ(shown.size(), 1u) << row.name;
            EXPECT_EQ(shown[0]->title, "No program to open it") << row.name;
            EXPECT_TRUE(shown[0]->message.startsWith("No program to open it was found on this computer"))
                << shown[0]->message;
            EXPECT_TRUE(shown[0]->message.contains(target)) << row.name << ": " << shown[0]->message;
            shown[0]->finish(0);
            pumpUntil([this] { return dialogsIn(*editor).empty(); });
        }
        else
        {
            // Still pending because no messages have run since the click. One notice is expected
            // since only one row reports this way.
            const auto notices = processor->messageCenter().pendingNotices();
            ASSERT_EQ(notices.size(), 1u) << row.name;
            EXPECT_EQ(notices[0].id, "not-opened");
            EXPECT_EQ(notices[0].title, "No program to open it");
            EXPECT_TRUE(notices[0].text.contains(target)) << notices[0].text;
        }
    }
    // The log is created by the opener scripts alone, so its absence shows that none of them ran.
    EXPECT_FALSE(std::filesystem::exists(log));
}
} // namespace
} // namespace halvek::test
