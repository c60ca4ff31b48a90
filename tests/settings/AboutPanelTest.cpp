// The About card: which lines and buttons a build shows, its size, the keys, its painting as a person sees it,
// showing it over an editor and saving the machine information.
#include "settings/AboutPanel.h"

#include "settings/MachineInfoSource.h"
#include "state/ParameterStore.h"
#include "ui/Dialog.h"
#include "ui/LookAndFeel.h"
#include "ui/TestHooks.h"

#include "support/MessagePump.h"
#include "support/RecordingShell.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedChooser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// Stands in for the plugin's processor and numbers its reports, so that a test can tell from the
// text in a file which call produced it. The report uses bare line feeds, which the export has to
// turn into CR LF.
class ReportingProcessor : public ParameterStore, public MachineInfoSource
{
public:
    // Counts before it formats: the first call says "report 1" and asked is then 1, the number of
    // calls so far.
    juce::String machineInfo() override { return "[Kits]\nreport " + juce::String(++asked); }
    int asked = 0;

    const juce::String getName() const override { return "Reporting"; }
    bool acceptsMidi() const override { return true; }
};

// The revision, type and website vary between tests; the other fields are fixed because the tests
// look for their literal texts, such as "1.1.1" and the date in the build line.
BuildInfo buildOf(const juce::String& type, const juce::String& commit, const juce::String& website)
{
    BuildInfo info;
    info.productName = "Tavu Drums";
    info.version = "1.1.1";
    info.buildType = type;
    info.commit = commit;
    info.buildDate = "2026-12-18 10:20:30";
    info.website = website;
    return info;
}

// Searches direct children and does not descend. A child without the property yields an empty
// string, so it can't match a real id; with no match the result is null, which callers also use to
// show that a part is absent.
juce::Component* childWithId(juce::Component& parent, const juce::String& id)
{
    for (auto* child : parent.getChildren())
        if (child->getProperties()[e2e::testIdProperty].toString() == id)
            return child;
    return nullptr;
}

juce::Component* childShowing(juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getText().contains(text))
            return child;
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == text)
            return child;
    }
    return nullptr;
}

class AboutPanelTest : public ::testing::Test
{
protected:
    // Creates the message manager on the thread of the test, which JUCE needs before components
    // are used and messages pumped.
    AboutPanelTest() { juce::MessageManager::getInstance(); }

    // setLookAndFeel does not take ownership. As a member of the fixture this object outlives the
    // panels, which are locals of the test body.
    LookAndFeel look;
};

TEST_F(AboutPanelTest, OnlyATestBuildWithARevisionShowsTheBuildLine)
{
    struct Case
    {
        const char* type;
        const char* commit;
        bool shown;
    };
    // The line needs both the type "Test" and a known revision; an empty one and the word
    // "unknown" both count as none.
    for (const auto& c : {Case{"Release", "0123abcd", false}, Case{"Test", "0123abcd", true}, Case{"Test", "", false},
                          Case{"Test", "unknown", false}, Case{"Release", "", false}})
    {
        AboutPanel panel(buildOf(c.type, c.commit, "https://www.halvek.com"), nullptr);
        EXPECT_EQ(panel.showsBuildLine(), c.shown) << c.type << " " << c.commit;
        // The constructor sizes the card by itself, and the build line adds 15 to its height: 245
        // becomes 260.
        EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 380, c.shown ? 260 : 245)) << c.type << c.commit;
        EXPECT_EQ(childShowing(panel, "Build ") != nullptr, c.shown);
        if (c.shown)
        {
            EXPECT_TRUE(childShowing(panel, "Build 0123abcd, 2026-12-18 10:20:30")->isVisible());
        }
    }
}

TEST_F(AboutPanelTest, TheLinkShowsItsHostAndTheExportNeedsAProcessor)
{
    struct Case
    {
        const char* address;
        const char* host;
    };
    for (const auto& c : {Case{"https://www.halvek.com/tavu", "www.halvek.com"},
                          Case{"https://halvek.com:8443/x", "halvek.com"}, Case{"https://halvek.com", "halvek.com"}})
        EXPECT_EQ(AboutPanel::hostOf(c.address), c.host);

    ReportingProcessor processor;
    AboutPanel with(buildOf("Release", "x", "https://www.halvek.com/tavu"), &processor);
    // A dynamic_cast of null is null, so a child that isn't found and a child of another type both
    // end at the assertion below.
    auto* link = dynamic_cast<juce::HyperlinkButton*>(childShowing(with, "www.halvek.com"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isVisible());
    // The button shows the host alone but keeps the whole address, path included, for opening.
    EXPECT_EQ(link->getURL().toString(false), "https://www.halvek.com/tavu");
    auto* exportButton = childWithId(with, "about.export");
    ASSERT_NE(exportButton, nullptr);
    EXPECT_EQ(dynamic_cast<juce::Button*>(exportButton)->getButtonText(), "Save Machine Info for Support");
    EXPECT_EQ(dynamic_cast<juce::TextButton*>(exportButton)->getTooltip(),
              "Saves a file you can send to Support if something goes wrong.");
    // Centred in the card: 115 on the left, 150 for the button and 115 on the right make 380.
    EXPECT_EQ(exportButton->getBounds(), juce::Rectangle<int>(115, 201, 150, 22));
    EXPECT_EQ(with.getProperties()[e2e::testIdProperty].toString(), "dialog");

    // The link opens through the desktop, which takes https addresses with a host only.
    RecordingShell shell;
    // triggerClick posts the click, so nothing has been opened until messages are pumped. The
    // recording shell has to be alive until then to receive the address.
    link->triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return ! shell.opened.isEmpty(); }));
    EXPECT_EQ(shell.opened, juce::StringArray("https://www.halvek.com/tavu"));

    AboutPanel without(buildOf("Release", "x", ""), nullptr);
    EXPECT_EQ(childWithId(without, "about.export"), nullptr);
    // With no website the card may hold a hidden link or none; the loop accepts both.
    for (auto* child : without.getChildren())
    {
        if (auto* hyperlink = dynamic_cast<juce::HyperlinkButton*>(child))
        {
            EXPECT_FALSE(hyperlink->isVisible());
        }
    }
    // Leaving out the link and the export button does not shrink the card.
    EXPECT_EQ(without.getHeight(), 245);
}

TEST_F(AboutPanelTest, EscapeClosesAndOtherKeysPassOn)
{
    AboutPanel panel(buildOf("Release", "x", "https://www.halvek.com"), nullptr);
    int closed = 0;
    panel.onClose = [&] { ++closed; };
    // False means the key was not used, so JUCE can offer it to other components; the Return key
    // is not taken as a confirmation here.
    EXPECT_FALSE(panel.keyPressed(juce::KeyPress('a')));
    EXPECT_FALSE(panel.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(closed, 1);
    auto* close = dynamic_cast<juce::Button*>(childWithId(panel, "dialog.done"));
    ASSERT_NE(close, nullptr);
    // The button keeps 12 from the top and from the right edge: 338 + 30 + 12 = 380.
    EXPECT_EQ(close->getBounds(), juce::Rectangle<int>(338, 12, 30, 30));
    close->triggerClick();
    // The second close arrives through a posted click, unlike Escape, which called onClose before
    // keyPressed returned.
    EXPECT_TRUE(pumpUntil([&] { return closed == 2; }));
}

// Pixels that differ between two paintings of the same size.
juce::Rectangle<int> differences(const juce::Image& a, const juce::Image& b, int& count)
{
    juce::Rectangle<int> area;
    count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
            {
                ++count;
                // The first differing pixel replaces the empty area, because joining it to an
                // empty rectangle at 0, 0 would stretch the result to the origin. Pixels (10, 20)
                // and (12, 25) give x 10, y 20, width 3 and height 6.
                area = area.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : area.getUnion({x, y, 1, 1});
            }
    return area;
}

TEST_F(AboutPanelTest, PaintedHeadlesslyEveryLineIsVisibleInsideTheCardWithoutOverlaps)
{
    ReportingProcessor processor;
    AboutPanel panel(buildOf("Release", "x", "https://www.halvek.com/tavu"), &processor);
    panel.setLookAndFeel(&look);
    ASSERT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 380, 245));
    // Scale 1 makes one image pixel equal one unit of the layout, so areas of changed pixels can
    // be compared with component bounds directly.
    const auto paint = [&] { return panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f); };
    // The reference with every part visible. Each part is later hidden alone and the new painting
    // compared with this one.
    const auto whole = paint();

    // The card itself is painted: its middle shows the card's fill, which hides what is behind it.
    EXPECT_EQ(whole.getPixelAt(190, 120).getAlpha(), 255);

    // Holds the parts already checked. Comparing each new part with these covers each pair once,
    // six pairs for the four texts.
    std::vector<juce::Component*> parts;
    for (const char* text : {"Tavu Drums", "1.1.1", "www.halvek.com", "Save Machine Info for Support"})
    {
        auto* part = childShowing(panel, text);
        ASSERT_NE(part, nullptr) << text;
        EXPECT_TRUE(part->isVisible()) << text;
        EXPECT_TRUE(panel.getLocalBounds().contains(part->getBounds())) << text;
        for (auto* other : parts)
            EXPECT_FALSE(other->getBounds().intersects(part->getBounds())) << text;
        parts.push_back(part);

        // What the part adds to the painting lies within its own bounds and is more than a speck.
        part->setVisible(false);
        int count = 0;
        const auto changed = differences(whole, paint(), count);
        // Shown again before the next part is examined, or the next comparison with the reference
        // would also contain this part's pixels.
        part->setVisible(true);
        // A part that is visible by its flag but painted in the colour of the card, or with an
        // empty text, would change too few pixels to pass.
        EXPECT_GT(count, 20) << text;
        EXPECT_TRUE(part->getBounds().contains(changed)) << text << " paints at " << changed.toString();
    }
    panel.setLookAndFeel(nullptr);
}

TEST_F(AboutPanelTest, ShownOverAnEditorItClosesWithItsButtonOrAClickOutside)
{
    juce::Component editor;
    editor.setSize(900, 600);
    showAbout(nullptr, nullptr); // nothing to show it over: nothing happens
    showAbout(&editor, nullptr);
    ASSERT_EQ(editor.getNumChildComponents(), 1);
    // A SafePointer turns null when its component is deleted, which is how the test sees that the
    // card has closed. The overlay is the editor's child and the card is the overlay's first
    // child.
    juce::Component::SafePointer<juce::Component> overlay(editor.getChildComponent(0));
    auto* panel = dynamic_cast<AboutPanel*>(overlay->getChildComponent(0));
    ASSERT_NE(panel, nullptr);
    // The middle of the 900 by 600 editor.
    EXPECT_EQ(panel->getBounds().getCentre(), juce::Point<int>(450, 300));
    EXPECT_EQ(childWithId(*panel, "about.export"), nullptr);

    panel->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(pumpUntil([&] { return overlay == nullptr; }));
    EXPECT_EQ(editor.getNumChildComponents(), 0);

    ReportingProcessor processor;
    showAbout(&editor, &processor);
    ASSERT_EQ(editor.getNumChildComponents(), 1);
    // The first overlay and its card are deleted by now, so both pointers have to be fetched again
    // before use.
    overlay = editor.getChildComponent(0);
    panel = dynamic_cast<AboutPanel*>(overlay->getChildComponent(0));
    ASSERT_NE(childWithId(*panel, "about.export"), nullptr);
    const auto now = juce::Time::getCurrentTime();
    // The card is 380 wide around x = 450 and so begins at 260; a point at 5, 5 lies on the
    // overlay beside it. The event is handed to the overlay directly, without a real mouse or a
    // window.
    const juce::Point<float> outside(5.0f, 5.0f);
    overlay->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), outside, {}, 1.0f, 0.0f,
                                        0.0f, 0.0f, 0.0f, overlay.getComponent(), overlay.getComponent(), now, outside,
                                        now, 1, false));
    ASSERT_TRUE(pumpUntil([&] { return overlay == nullptr; }));
}

TEST_F(AboutPanelTest, TheExportWritesTheTextOfTheClickToTheChosenFile)
{
    TempDir dir;
    ReportingProcessor processor;
    AboutPanel panel(buildOf("Release", "0123abcd", "https://www.halvek.com"), &processor);
    auto port = std::make_unique<ScriptedChooser>();
    // The reference is taken before the move, since port is null afterwards. It stays usable while
    // the panel keeps the chooser, and the test steers the dialog through it.
    auto& chooser = *port;
    panel.useChooser(std::move(port));

    dynamic_cast<juce::Button*>(childWithId(panel, "about.export"))->triggerClick();
    // The posted click has to be handled before there is a request to look at.
    ASSERT_TRUE(pumpUntil([&] { return chooser.isOpen(); }));
    ASSERT_EQ(chooser.requests.size(), 1u);
    const auto& request = chooser.requests[0];
    EXPECT_EQ(request.title, "Export machine info");
    EXPECT_EQ(request.patterns, "*.txt");
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.start,
              juce::File(juce::String(std::getenv("XDG_DESKTOP_DIR"))).getChildFile("Tavu Drums-machine-info.txt"));
    // The report was fetched when the button was clicked, with the dialog still unanswered.
    EXPECT_EQ(processor.asked, 1);

    // The processor's report moves on while the dialog is open; the file holds the text of the click.
    processor.machineInfo();
    const juce::File chosen(dir.file("support.txt"));
    ASSERT_TRUE(chooser.answer(chosen));
    juce::MemoryBlock bytes;
    // Reads raw bytes, so that the line endings can be checked exactly as written.
    ASSERT_TRUE(chosen.loadFileAsData(bytes));
    const auto written = bytes.toString();
    EXPECT_TRUE(written.startsWith("Tavu Drums 1.1.1 (Release)\r\nCommit: 0123abcd\r\n")) << written;
    // A blank line parts the heading from the report, the bare line feed inside the report has
    // become CR LF, and the last line is ended too. "report 1" rather than "report 2" shows that
    // the text dates from the click.
    EXPECT_TRUE(written.endsWith("\r\n\r\n[Kits]\r\nreport 1\r\n")) << written;
    // With every CR LF pair removed, a line feed that is left over would be one written without
    // its carriage return.
    EXPECT_FALSE(written.replace("\r\n", "").containsChar('\n'));

    // A second export replaces the first request; a cancelled dialog writes nothing.
    chosen.deleteFile();
    // Called directly rather than through a click, so the request exists at once and can be
    // answered without pumping. The empty file stands for a cancelled dialog.
    panel.exportInfo();
    ASSERT_TRUE(chooser.answer(juce::File()));
    EXPECT_FALSE(chosen.exists());
    EXPECT_EQ(chooser.requests.size(), 2u);
}
// A fresh home lacks a desktop, and may lack a documents folder: the export proposes a folder that exists. A file
// that cannot be written is reported over the component the card is shown on, not passed over in silence.
TEST_F(AboutPanelTest, TheExportProposesAFolderThatExistsAndReportsAFailedWrite)
{
    TempDir dir;
    const juce::File home(dir.file("home"));
    ASSERT_TRUE(home.createDirectory().wasOk());
    const auto documents = home.getChildFile("Documents");
    // The three variables are replaced for this test alone, and ScopedEnv objects are undone when
    // the test ends. The desktop variable names a folder that is never created, so that choice has
    // to be passed over.
    const ScopedEnv homeEnv("HOME", home.getFullPathName().toRawUTF8());
    const ScopedEnv desktopEnv("XDG_DESKTOP_DIR", home.getChildFile("Desktop").getFullPathName().toRawUTF8());
    const ScopedEnv documentsEnv("XDG_DOCUMENTS_DIR", documents.getFullPathName().toRawUTF8());
    EXPECT_EQ(AboutPanel::exportFolder(), home) << "neither desktop nor documents: the home folder";
    ASSERT_TRUE(documents.createDirectory().wasOk());
    // The same call answers differently once the folder has been created, so existence is checked
    // at each call and not remembered.
    EXPECT_EQ(AboutPanel::exportFolder(), documents);

    ReportingProcessor processor;
    // Declared before the panel, so the panel is destroyed first and leaves a parent that still
    // exists.
    juce::Component host;
    host.setSize(800, 600);
    AboutPanel panel(buildOf("Release", "0123abcd", "https://www.halvek.com"), &processor);
    host.addAndMakeVisible(panel);
    auto port = std::make_unique<ScriptedChooser>();
    auto& chooser = *port;
    panel.useChooser(std::move(port));
    panel.exportInfo();
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].start, documents.getChildFile("Tavu Drums-machine-info.txt"));

    // An ordinary file used as if it were a folder. Nothing can be created beneath it, whatever
    // rights the account running the test has, which would not hold for a write-protected folder.
    const juce::File unwritable(dir.file("not a folder"));
    ASSERT_TRUE(unwritable.replaceWithText("a file"));
    ASSERT_TRUE(chooser.answer(unwritable.getChildFile("info.txt")));
    pumpMessages(20);
    // Searches the whole tree below the host with a stack of its own and stops at the first
    // Dialog, so the test need not know how deep the dialog is placed. It returns null when none
    // is open.
    const auto shownDialog = [&host]
    {
        Dialog* dialog = nullptr;
        std::vector<juce::Component*> open{&host};
        while (! open.empty() && dialog == nullptr)
        {
            auto* c = open.back();
            open.pop_back();
            dialog = dynamic_cast<Dialog*>(c);
            for (auto* child : c->getChildren())
                open.push_back(child);
        }
        return dialog;
    };
    auto* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr) << "the failed write is reported";
    EXPECT_EQ(dialog->title, "Couldn't save the machine info");
    // The first dialog has to be gone before the next export, or the search would find it again
    // instead of the confirmation.
    dialog->finish(0);
    pumpMessages(20);
    ASSERT_EQ(shownDialog(), nullptr);

    // A saved file is confirmed with its place, so the user can find it to send it.
    panel.exportInfo();
    const juce::File saved(dir.file("info for support.txt"));
    ASSERT_TRUE(chooser.answer(saved));
    pumpMessages(20);
    EXPECT_TRUE(saved.existsAsFile());
    dialog = shownDialog();
    ASSERT_NE(dialog, nullptr) << "the saved file is confirmed";
    EXPECT_EQ(dialog->title, "Machine info saved");
    EXPECT_TRUE(dialog->message.contains(saved.getFullPathName())) << dialog->message;
}
} // namespace
} // namespace halvek::test
