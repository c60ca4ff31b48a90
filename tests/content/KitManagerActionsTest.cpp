/*
 * Drives the kit manager's model through user actions such as cancelling, removing, locating,
 * changing the folder, downloading and closing. Each test sets up the rig's queue and host, calls
 * the model, then checks what they recorded or the model's mode and message. Questions appear as
 * dialogs on a test editor and are answered with finish(), while file choices are answered through
 * chooser. After changing the queue or host directly, a test calls update() or open() where the
 * model has to take the change in.
 */
#include "KitManagerFixture.h"
#include "support/MessagePump.h"
#include "support/TempDir.h"
#include "ui/DialogFixtures.h"

using tavu::KitManagerModel;
using tavu::test::mib;
using State = tavu::KitQueue::State;

namespace
{
// Gives the model a place to show dialogs and lets tests find and dismiss them. The destructor
// body runs before the editor and the rig are torn down, so waiting messages get a chance to run
// while both exist.
struct KitManagerActionsTest : ::testing::Test, tavu::test::KitManagerRig
{
    halvek::test::ScopedDialogState dialogState;
    halvek::test::TestEditor editor;

    KitManagerActionsTest()
    {
        juce::MessageManager::getInstance();
        model->dialogHost = [this] { return static_cast<juce::Component*>(&editor); };
    }
    ~KitManagerActionsTest() override { halvek::test::pumpMessages(10); }

    // The dialog shown over the editor, if any.
    halvek::Dialog* dialog()
    {
        // Searches from the front, since the last child is drawn on top, so a newer overlay is
        // found before an older one. Null also comes back when that overlay holds something other
        // than a Dialog.
        for (int i = editor.layer.getNumChildComponents(); --i >= 0;)
            if (auto* overlay = dynamic_cast<halvek::DialogOverlay*>(editor.layer.getChildComponent(i)))
                return dynamic_cast<halvek::Dialog*>(overlay->getContent());
        return nullptr;
    }
    void closeDialog()
    {
        // Waits for the dialog to leave the layer, so that the next dialog() call doesn't return
        // the answered one.
        halvek::test::pumpUntil([this] { return dialog() == nullptr; }, 2000);
    }

    std::vector<juce::String> calls() const { return queue.calls; }
};
} // namespace

TEST_F(KitManagerActionsTest, CancellingAQueuedKitWithoutBytesNeedsNoQuestion)
{
    queue.offer("DorvGrande", 24, "1.0", 1203 * mib);
    // Queued but with 0 bytes received, so cancelling loses nothing and goes straight to the
    // queue. The kit also stays ticked, unlike after the confirmed cancel in the next test.
    queue.downloading("DorvGrande", State::Idle, 0, 1203 * mib).queuedIdle = true;
    model->open();
    model->runMenu("DorvGrande", "Cancel");
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(calls(), std::vector<juce::String>{"cancel DorvGrande"});
    EXPECT_EQ(model->untickedKits().count("DorvGrande"), 0u);
}

TEST_F(KitManagerActionsTest, CancellingADownloadWithBytesAsksFirst)
{
    queue.offer("DorvGrande", 24, "1.0", 1203 * mib);
    queue.downloading("DorvGrande", State::Downloading, 100 * mib, 1203 * mib);
    model->open();

    model->confirmCancel("DorvGrande");
    auto* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title, "Cancel the DorvGrande download?");
    EXPECT_EQ(d->message, "You'll lose what's downloaded so far.");
    ASSERT_EQ(d->buttonSpecs.size(), 2u);
    EXPECT_EQ(d->buttonSpecs[0].label, "Keep Downloading");
    EXPECT_EQ(d->buttonSpecs[0].role, 1);
    EXPECT_EQ(d->buttonSpecs[1].label, "Cancel Download");
    EXPECT_EQ(d->buttonSpecs[1].role, 2);
    EXPECT_EQ(d->destructiveColour, juce::Colour(0xffd0605a));
    EXPECT_TRUE(calls().empty());

    // Escape keeps the download.
    d->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    closeDialog();
    EXPECT_TRUE(calls().empty());

    model->confirmCancel("DorvGrande");
    ASSERT_NE(dialog(), nullptr);
    // The argument is the button's position, not its role: 1 is Cancel Download, while role 1
    // belongs to Keep Downloading.
    dialog()->finish(1);
    closeDialog();
    EXPECT_EQ(calls(), std::vector<juce::String>{"cancel DorvGrande"});
    EXPECT_EQ(model->untickedKits().count("DorvGrande"), 1u);

    // Without a host for dialogs the cancel happens at once.
    model->dialogHost = nullptr;
    model->confirmCancel("DorvGrande");
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(KitManagerActionsTest, AnAnswerAfterTheModelIsGoneDoesNothing)
{
    queue.offer("DorvGrande", 24, "1.0", 1203 * mib);
    queue.downloading("DorvGrande", State::Downloading, 100 * mib, 1203 * mib);
    model->confirmCancel("DorvGrande");
    ASSERT_NE(dialog(), nullptr);
    // The dialog sits in the editor, not in the model, so it can still be answered after the model
    // is destroyed. That late answer must leave the queue alone.
    model.reset();
    chooser = nullptr;
    dialog()->finish(1);
    closeDialog();
    EXPECT_TRUE(calls().empty());
}

TEST_F(KitManagerActionsTest, RemovingAnInstalledKitAsksWithItsSize)
{
    halvek::test::TempDir dir;
    const juce::File file(dir.file("DorvGrande.hkit"));
    ASSERT_TRUE(file.replaceWithData(std::string(3 * 1024 * 1024, 'k').data(), 3 * 1024 * 1024));
    bothInstalled();
    host.files["DorvGrande"] = file;
    model->open();
    EXPECT_EQ(tile(0).menuItems, juce::StringArray({"Show in folder", "Remove from this computer"}));

    model->runMenu("DorvGrande", "Remove from this computer");
    auto* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title, "Remove DorvGrande from this computer?");
    EXPECT_EQ(d->message, "This frees up 3 MB. You can download it again any time.");
    EXPECT_EQ(d->buttonSpecs[0].label, "Keep");
    EXPECT_EQ(d->buttonSpecs[1].label, "Remove");
    // A text from the host is its reason for not removing the kit, and the model shows it as the
    // message for that kit.
    host.removeAnswers["DorvGrande"] = "Can't remove a kit loaded from source";
    d->finish(1);
    closeDialog();
    EXPECT_EQ(host.removals, std::vector<juce::String>{"DorvGrande"});
    EXPECT_EQ(model->message(), "Can't remove a kit loaded from source");
    EXPECT_EQ(model->messageSource(), "DorvGrande");

    // Without a download source nothing can bring the kit back, and the question promises nothing.
    queue.store = false;
    model->runMenu("DorvGrande", "Remove from this computer");
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->message, "This frees up 3 MB.");
    // Button 0 is Keep, so the removal count checked below stays at 1.
    dialog()->finish(0);
    closeDialog();
    queue.store = true;

    // No host for dialogs: nothing is removed.
    model->dialogHost = nullptr;
    model->confirmRemove("DorvGrande");
    EXPECT_EQ(host.removals.size(), 1u);

    model->runMenu("DorvGrande", "Show in folder");
    EXPECT_EQ(revealed, std::vector<juce::File>{file});
}

TEST_F(KitManagerActionsTest, TheOptionsMenuRunsItsRows)
{
    queue.offer("DorvGrande", 24, "1.0", 100);
    queue.downloading("DorvGrande", State::Downloading, 10, 100);
    model->open();
    const auto menu = model->kitMenu("DorvGrande");
    std::vector<juce::String> rows;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        auto& item = it.getItem();
        rows.push_back(item.text);
        EXPECT_EQ(item.colour, item.text == "Cancel" ? juce::Colour(0xffe2857f) : juce::Colour()) << item.text;
        // Calls the row's own action, as a click would, to prove that the row reaches the queue
        // and isn't only labelled.
        if (item.text == "Pause")
            item.action();
    }
    EXPECT_EQ(rows, (std::vector<juce::String>{"Pause", "Cancel"}));
    EXPECT_EQ(calls(), std::vector<juce::String>{"pause DorvGrande"});

    queue.refusals["DorvGrande"] = "Still being removed. Try again in a moment.";
    model->runMenu("DorvGrande", "Download");
    EXPECT_EQ(model->message(), "Still being removed. Try again in a moment.");
    EXPECT_EQ(model->messageKind(), KitManagerModel::problemMessage);
}

TEST_F(KitManagerActionsTest, LocatingTakesOnlyTheExactFileName)
{
    halvek::test::TempDir dir;
    const juce::File lower(dir.file("dorvgrande.hkit"));
    const juce::File exact(dir.file("DorvGrande.hkit"));
    // Both files hold the same text, so only the case of the name can decide which one is
    // accepted.
    lower.replaceWithText("kit");
    exact.replaceWithText("kit");
    queue.offer("DorvGrande", 24, "1.0", 100);
    model->open();

    model->runMenu("DorvGrande", "Locate...");
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].title, "Locate DorvGrande");
    EXPECT_EQ(chooser->requests[0].patterns, "*.hkit");
    EXPECT_EQ(chooser->requests[0].start, host.defaultFolder);
    EXPECT_FALSE(chooser->requests[0].folder);
    chooser->answer(lower);
    EXPECT_EQ(model->message(), "Please locate DorvGrande.hkit");
    EXPECT_EQ(model->messageSource(), "DorvGrande");
    // A rejected choice is not remembered; the entry appears only after the exact name is chosen,
    // as name=full path.
    EXPECT_EQ(host.state.kitFiles.get(), "");

    model->locateKit("DorvGrande");
    chooser->answer({}); // cancelled: nothing changes
    EXPECT_EQ(model->message(), "Please locate DorvGrande.hkit");

    model->locateKit("DorvGrande");
    chooser->answer(exact);
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(host.state.kitFiles.get(), "DorvGrande=" + exact.getFullPathName());
}

TEST_F(KitManagerActionsTest, ChangingTheFolder)
{
    halvek::test::TempDir dir;
    const juce::File mine(juce::String(dir.path().string()));
    const juce::File locked(dir.file("locked"));
    locked.createDirectory();
    unwritable.insert(locked.getFullPathName());
    bothInstalled();
    model->open();

    // An active queue is noticed before the chooser opens: the message appears and no folder is
    // asked for.
    queue.active = true;
    model->changeFolder();
    EXPECT_TRUE(chooser->requests.empty());
    EXPECT_EQ(model->message(), "You can't change the folder while downloading.");
    EXPECT_EQ(model->messageSource(), "folder");

    queue.active = false;
    model->changeFolder();
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].title, "Choose a folder for your Tavu Drums kits");
    EXPECT_TRUE(chooser->requests[0].folder);
    EXPECT_EQ(chooser->requests[0].start, host.defaultFolder);
    chooser->answer(locked);
    EXPECT_EQ(model->message(), "Tavu Drums can't save to that folder. Pick another one.");
    // The folder is turned down before anything changes, so the queue's folder and the stored
    // setting both keep their old values.
    EXPECT_EQ(queue.folder, host.defaultFolder);
    EXPECT_EQ(host.state.downloadFolder.get(), "");

    model->changeFolder();
    chooser->answer(mine);
    EXPECT_EQ(queue.folder, mine);
    EXPECT_EQ(host.state.downloadFolder.get(), mine.getFullPathName());

    // The queue refuses when something started meanwhile: the choice is not stored.
    model->changeFolder();
    // The queue becomes active while the chooser is open, so the check made at the start has
    // already passed. The chosen path isn't in unwritable, which leaves the queue's own refusal to
    // stop the change.
    queue.active = true;
    chooser->answer(locked.getParentDirectory().getChildFile("other"));
    EXPECT_EQ(host.state.downloadFolder.get(), mine.getFullPathName());
}

TEST_F(KitManagerActionsTest, DownloadSelectedRequestsTickedAndPausedKitsInOrder)
{
    queue.offer("DorvGrande", 24, "1.0", 1000);
    queue.offer("DorvGroove", 24, "1.0", 1000);
    // One stopped kit with 300 of 1000 bytes is enough to make the pill say resume, although
    // DorvGrande hasn't started. The action still requests both.
    queue.downloading("DorvGroove", State::Stopped, 300, 1000);
    model->open();
    EXPECT_EQ(model->mainPillState(), KitManagerModel::resumePill);
    EXPECT_EQ(model->screen().pill.text, "Resume downloads");
    EXPECT_EQ(model->screen().pill.icon, tavu::KitManagerScreen::playIcon);
    model->mainAction();
    EXPECT_EQ(calls(), (std::vector<juce::String>{"request DorvGrande", "request DorvGroove"}));

    // Running downloads: the pill pauses them.
    queue.calls.clear();
    queue.downloading("DorvGrande", State::Downloading, 10, 1000);
    queue.downloading("DorvGroove", State::Downloading, 10, 1000);
    model->update();
    EXPECT_EQ(model->screen().pill.text, "Pause downloads");
    EXPECT_FALSE(model->screen().pill.primary);
    model->mainAction();
    EXPECT_EQ(calls(), (std::vector<juce::String>{"pause DorvGrande", "pause DorvGroove"}));
}

TEST_F(KitManagerActionsTest, AKitThatFailedToLoadIsRemovedAndDownloadedAgain)
{
    bothInstalled();
    // This load state together with a known file makes the model prompt for the kit even though it
    // is installed.
    host.loadState = 3;
    host.files["DorvGrande"] = juce::File("/kits/DorvGrande.hkit");
    model->update();
    ASSERT_EQ(model->mode(), KitManagerModel::promptMode);
    model->promptAction("Download");
    // The suffix marks a removal that is to be followed by a new download. The queue gets no
    // request from the model here, because the kit that failed to load has to go first.
    EXPECT_EQ(host.removals, std::vector<juce::String>{"DorvGrande again"});
    EXPECT_TRUE(calls().empty());

    model->open();
    model->downloadSelected();
    // Downloading the selected kits takes the same route through the host, giving a second removal
    // instead of a queue request.
    EXPECT_EQ(host.removals.size(), 2u);

    // The menu's "Download" asks the queue directly.
    model->runMenu("DorvGrande", "Download");
    EXPECT_EQ(calls(), std::vector<juce::String>{"request DorvGrande"});
}

TEST_F(KitManagerActionsTest, BackReturnsToThePlayingKitOrOpensTheManager)
{
    bothInstalled();
    // DorvGroove stops being playable while DorvGrande stays, so selecting it brings up the prompt
    // and Back has a kit to return to.
    host.content.erase("DorvGroove");
    model->update();
    model->selectKit("DorvGroove");
    ASSERT_EQ(model->mode(), KitManagerModel::promptMode);
    model->promptAction("Back");
    EXPECT_EQ(model->mode(), KitManagerModel::closed);
    EXPECT_EQ(host.chosenKits.back(), "DorvGrande");

    // With nothing playable the manager opens instead.
    host.content.clear();
    // Clears the installed content and the chosen kit, so Back finds nothing to play. The count
    // taken below shows that no kit was chosen on the way.
    host.chosen = {};
    host.state.kitName.set("DorvGroove");
    model->update();
    ASSERT_EQ(model->mode(), KitManagerModel::promptMode);
    const auto chosenBefore = host.chosenKits.size();
    model->goBack();
    EXPECT_TRUE(model->isOpen());
    EXPECT_EQ(model->mode(), KitManagerModel::overlayMode);
    EXPECT_EQ(host.chosenKits.size(), chosenBefore);
}

TEST_F(KitManagerActionsTest, ClosingNeedsAPlayableKitOrAnOverlay)
{
    // Offered but not installed: with nothing playable the manager fills the screen, and closing
    // it is ignored.
    queue.offer("DorvGrande", 24, "1.0", 1000);
    model->update();
    ASSERT_EQ(model->mode(), KitManagerModel::fullScreenMode);
    model->closeManager();
    EXPECT_EQ(model->mode(), KitManagerModel::fullScreenMode);
    model->mainAction(); // the start pill downloads instead
    EXPECT_EQ(calls(), std::vector<juce::String>{"request DorvGrande"});

    host.install("DorvGrande", 24, "1.0");
    // The focus is set to a kit that isn't installed, so closing must choose DorvGrande, the only
    // playable one, rather than keep it.
    host.state.kitName.set("DorvGroove");
    model->setMessage("Removed from this computer", KitManagerModel::neutralMessage, "DorvGroove");
    model->closeManager();
    EXPECT_FALSE(model->isOpen());
    EXPECT_EQ(model->message(), "");
    // The focus kit cannot play: the first playable kit is chosen and becomes the focus.
    ASSERT_FALSE(host.chosenKits.empty());
    EXPECT_EQ(host.chosenKits.front(), "DorvGrande");
    EXPECT_EQ(host.installed.focusKit(), "DorvGrande");
    EXPECT_EQ(model->mode(), KitManagerModel::closed);

    // A prompt that was showing when the manager opened comes back when it closes.
    model->selectKit("DorvGroove");
    ASSERT_EQ(model->mode(), KitManagerModel::promptMode);
    // Opening moves from the prompt to the overlay but keeps DorvGroove as the presented kit, and
    // closing returns to its prompt even though DorvGroove still can't play.
    model->open();
    EXPECT_EQ(model->presentedKit(), "DorvGroove");
    EXPECT_EQ(model->mode(), KitManagerModel::overlayMode);
    model->closeManager();
    EXPECT_EQ(model->promptKitName(), "DorvGroove");
    EXPECT_EQ(model->mode(), KitManagerModel::promptMode);
}
