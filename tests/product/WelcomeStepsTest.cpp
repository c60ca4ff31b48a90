/*
 * Runs the greeting steps of the product editor against a fake host, one tick at a time.
 * tickSplash() decides once whether to show the splash, then keeps it sized, feeds it the loading
 * status and removes it after its fade. tickUpdateNotice() stays silent until that decision is
 * made and the splash is gone, then offers kit updates and the program update in separate dialogs.
 * The tests change the fake's flags and its scripted queue between ticks, and a flag shared by the
 * editors of a process limits the splash to one.
 */
#include "product/WelcomeSteps.h"
#include "content/ContentFixture.h"
#include "ui/Dialog.h"
#include "ui/DialogLayer.h"
#include "ui/DialogOverlay.h"
#include "ui/MovieFixture.h"

#include "support/MessagePump.h"
#include "support/RecordingShell.h"
#include "support/ScriptedChooser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tavu::test
{
namespace
{
using halvek::test::MovieBytes;
constexpr std::int64_t mib = 1024 * 1024;

// The product editor as the greeting steps see it, over the scripted queue and product.
class FakeEditor : public WelcomeHost
{
public:
    // Builds the panel over the scripted content host with a constant clock and a scripted
    // chooser, so nothing depends on real time or a real file dialog. The panel and the dialog
    // layer are added hidden and are the editor's two children, a number that a later test relies
    // on to see that the splash has gone.
    FakeEditor()
    {
        juce::MessageManager::getInstance();
        contentHost.queue.folder = juce::File("/kits/Default");
        KitManagerModel::Services s;
        s.nowMs = [] { return 1000.0; };
        s.canWrite = [](const juce::File&) { return true; };
        s.reveal = [](const juce::File&) {};
        s.picturesReady = [] { return true; };
        s.chooser = std::make_unique<halvek::test::ScriptedChooser>();
        panel = std::make_unique<TavuContentPanel>(contentHost, std::move(s));
        editor.setSize(800, 500);
        editor.addChildComponent(*panel);
        editor.addChildComponent(dialogs);
        dialogs.setUiScale(1.0f, 800, 500);
    }

    juce::Component& splashParent() override { return editor; }
    ContentHost& content() override { return contentHost; }
    TavuContentPanel& kitManager() override { return *panel; }
    bool insideWrapper() override { return wrapped; }
    bool contentBusy() override { return busy; }
    bool splashWanted() override { return wanted; }
    // Status and progress stay the same however often they are asked for. A change to "Ready"
    // therefore comes from the steps and not from here.
    juce::String loadingStatus(float& progress) override
    {
        progress = 0.25f;
        return "Loading DorvGrande...";
    }
    juce::Component* dialogHost() override { return withDialogs ? &dialogs : nullptr; }
    void paintOverSplash(juce::Graphics&) override { ++paintsOver; }
    // Mirrors the order that the panel needs: open() first, then update(), whose result decides
    // whether the panel is visible. The counter tells a test that the request arrived.
    void openKitManager() override
    {
        ++opens;
        panel->open();
        panel->setVisible(panel->update());
    }

    // The dialog on show, or null.
    halvek::Dialog* dialog()
    {
        for (auto* child : dialogs.getChildren())
            if (auto* overlay = dynamic_cast<halvek::DialogOverlay*>(child))
                return dynamic_cast<halvek::Dialog*>(overlay->getContent());
        return nullptr;
    }

    // Declared before the panel, which is built with a reference to it and has to be destroyed
    // first.
    FakeContentHost contentHost;
    std::unique_ptr<TavuContentPanel> panel;
    juce::Component editor;
    halvek::DialogLayer dialogs;
    // The defaults let the splash appear: inside a wrapper, wanted, and with content still
    // loading. Each test switches off what it needs to.
    bool wrapped = true, busy = true, wanted = true, withDialogs = true;
    int paintsOver = 0, opens = 0;
};

// Steps over the fake editor with a flag of their own and a movie file.
struct StepsRig
{
    // The members are already built when this body runs, so the movie is on disk and its path set
    // before the first tick reads it.
    StepsRig()
    {
        movieFile.replaceWithData(movie.getData(), movie.getSize());
        steps.movieFile = movieFile;
    }

    halvek::test::TempDir dir;
    juce::MemoryBlock movie = MovieBytes::of(3, 64, 36).build();
    juce::File movieFile{juce::String(dir.path().string()) + "/welcome.hmovie"};
    FakeEditor editor;
    // One flag for each rig in place of a process-wide one, or the first test to show a splash
    // would stop it in those that follow.
    std::atomic<bool> shownInProcess{false};
    // Last of the members because it refers to the editor and the flag. It is therefore destroyed
    // first, along with a splash that may still sit in the editor.
    WelcomeSteps steps{editor, shownInProcess};
};

// Each case turns one condition against a rig that would otherwise show the splash. A refusal
// still counts as the decision, so splashChecked() becomes true and the update notice is not held
// back, but it must not use up the process's one showing.
TEST(WelcomeSteps, NoSplashWhenSomethingSaysNo)
{
    struct Case
    {
        const char* what;
        std::function<void(StepsRig&)> setUp;
    };
    const Case cases[] = {
        {"outside any wrapper", [](StepsRig& r) { r.editor.wrapped = false; }},
        {"shown before in this process", [](StepsRig& r) { r.shownInProcess = true; }},
        {"welcome video off", [](StepsRig& r) { r.editor.contentHost.state.welcomeVideo.set(false, {}); }},
        {"a download active", [](StepsRig& r) { r.editor.contentHost.queue.active = true; }},
        {"downloads of an earlier run to resume", [](StepsRig& r) { r.editor.contentHost.queue.leftQueue = true; }},
        {"a factory kit busy",
         [](StepsRig& r) { r.editor.contentHost.queue.downloading("DorvGroove", KitQueue::State::Idle, 0, 10); }},
        {"a quick load", [](StepsRig& r) { r.editor.wanted = false; }},
        {"a movie without frames", [](StepsRig& r) { r.movieFile.replaceWithText("HMV1"); }},
        {"no movie", [](StepsRig& r) { r.steps.movieFile = r.movieFile.getSiblingFile("none.hmovie"); }},
    };
    for (const auto& c : cases)
    {
        StepsRig rig;
        c.setUp(rig);
        // Read after setUp, because one case raises the flag itself and must find it still raised.
        const bool before = rig.shownInProcess;
        rig.steps.tickSplash();
        EXPECT_TRUE(rig.steps.splashChecked()) << c.what;
        EXPECT_EQ(rig.steps.splash(), nullptr) << c.what;
        EXPECT_EQ(rig.shownInProcess.load(), before) << c.what;
        EXPECT_FALSE(rig.editor.panel->isWelcome()) << c.what;
    }
}

TEST(WelcomeSteps, TheSplashCoversTheEditorOncePerProcessAndTheBoxSetsTheWelcomeVideo)
{
    StepsRig rig;
    rig.steps.tickSplash();
    auto* splash = rig.steps.splash();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(rig.shownInProcess.load());
    EXPECT_EQ(splash->getParentComponent(), &rig.editor.editor);
    EXPECT_EQ(splash->getBounds(), rig.editor.editor.getLocalBounds());
    // The movie starts together with the splash, without waiting for a further tick.
    EXPECT_TRUE(splash->movie().isTimerRunning());
    EXPECT_TRUE(rig.editor.panel->isWelcome());
    EXPECT_FALSE(splash->dontShowBox().getToggleState());

    auto& welcomeVideo = rig.editor.contentHost.state.welcomeVideo;
    // The box means "don't show", so its state is the reverse of the setting: ticking it stores
    // false, clearing it stores true.
    splash->dontShowBox().triggerClick();
    halvek::test::pumpMessages(20);
    EXPECT_FALSE(welcomeVideo.get()) << "at once";
    splash->dontShowBox().triggerClick();
    halvek::test::pumpMessages(20);
    EXPECT_TRUE(welcomeVideo.get());

    // The splash follows the editor's size.
    rig.editor.editor.setSize(900, 600);
    rig.steps.tickSplash();
    EXPECT_EQ(splash->getBounds(), juce::Rectangle<int>(0, 0, 900, 600));

    // A second editor of the process shows none.
    FakeEditor second;
    // This editor meets every other condition and has the same movie, so the shared flag is what
    // stops its splash.
    WelcomeSteps other(second, rig.shownInProcess);
    other.movieFile = rig.movieFile;
    other.tickSplash();
    EXPECT_EQ(other.splash(), nullptr);
}

TEST(WelcomeSteps, ReadyShowsTwentyTicksAfterTheKitSettledAndNeverWhileItLoads)
{
    StepsRig rig;
    rig.steps.tickSplash();
    auto* splash = rig.steps.splash();
    ASSERT_NE(splash, nullptr);
    // Loading has no time limit: a hundred ticks, five times the settling count, still leave the
    // splash on the loading status.
    for (int i = 0; i < 100; ++i)
        rig.steps.tickSplash();
    EXPECT_FALSE(splash->isReady());
    EXPECT_EQ(splash->state().lastStatus, "Loading DorvGrande...");

    rig.editor.busy = false;
    // One short of the twenty quiet ticks. The single busy tick after them throws the count away,
    // so the next 19 aren't enough either, and the one after those makes it ready.
    for (int i = 0; i < 19; ++i)
        rig.steps.tickSplash();
    EXPECT_FALSE(splash->isReady());
    // A page that goes back to loading starts the count again.
    rig.editor.busy = true;
    rig.steps.tickSplash();
    rig.editor.busy = false;
    for (int i = 0; i < 19; ++i)
        rig.steps.tickSplash();
    EXPECT_FALSE(splash->isReady());
    rig.steps.tickSplash();
    EXPECT_TRUE(splash->isReady());
    EXPECT_EQ(splash->state().lastStatus, "Ready");
}

TEST(WelcomeSteps, ADismissedSplashFadesClosesAndGoesWithTheWelcomeHeading)
{
    StepsRig rig;
    rig.editor.busy = false;
    rig.steps.tickSplash();
    ASSERT_NE(rig.steps.splash(), nullptr);
    // The offer has revision 24 and the installed kit 23, so a notice is due from here on. The
    // splash alone holds it back.
    rig.editor.contentHost.queue.offer("DorvGrande", 24, "1.2", 100 * mib);
    rig.editor.contentHost.install("DorvGrande", 23, "1.0");
    rig.steps.tickUpdateNotice();
    EXPECT_EQ(rig.editor.dialog(), nullptr) << "no notice while the splash shows";

    EXPECT_TRUE(rig.steps.splash()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    // The fade takes fifteen steps, and the splash still exists after fifteen ticks. The next tick
    // takes it out of the editor and clears the welcome heading.
    for (int i = 0; i < 15; ++i)
        rig.steps.tickSplash();
    ASSERT_NE(rig.steps.splash(), nullptr);
    rig.steps.tickSplash();
    EXPECT_EQ(rig.steps.splash(), nullptr);
    EXPECT_FALSE(rig.editor.panel->isWelcome());
    EXPECT_EQ(rig.editor.editor.getNumChildComponents(), 2) << "the kit manager and the dialog layer";

    rig.steps.tickUpdateNotice();
    EXPECT_NE(rig.editor.dialog(), nullptr);
}

TEST(WelcomeSteps, TwoOutdatedKitsGiveOneDialogWhoseAcceptOpensTheKitManager)
{
    StepsRig rig;
    auto& e = rig.editor;
    // With the video off no splash comes up, yet tickSplash() still has to run once to record that
    // decision before a notice may appear.
    e.contentHost.state.welcomeVideo.set(false, {});
    e.busy = false;
    // Both offers are one revision ahead of the installed kits, and the program update is pending
    // from the start too, which lets the test see that the kits are told first and the program
    // separately.
    e.contentHost.queue.offer("DorvGrande", 24, "1.1", 100 * mib);
    e.contentHost.queue.offer("DorvGroove", 24, "1.3", 100 * mib);
    e.contentHost.install("DorvGrande", 23, "1.0");
    e.contentHost.install("DorvGroove", 23, "1.0");
    e.contentHost.queue.update = AppUpdate{2, "2.0", "https://example.com/get"};

    rig.steps.tickUpdateNotice();
    EXPECT_EQ(e.dialog(), nullptr) << "nothing before the splash decision";
    rig.steps.tickSplash();
    rig.steps.tickUpdateNotice();
    auto* dialog = e.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title, "Kit updates available");
    // Both kits are named but one version appears: 1.3, the higher of 1.1 and 1.3.
    EXPECT_EQ(dialog->message, "DorvGrande and DorvGroove 1.3 are ready with the latest fixes.");
    ASSERT_EQ(dialog->buttonSpecs.size(), 2u);
    EXPECT_EQ(dialog->buttonSpecs[0].label, "Later");
    EXPECT_EQ(dialog->buttonSpecs[1].label, "Manage Kits");

    // Nothing more while the dialog is open.
    rig.steps.tickUpdateNotice();
    // The argument is the index of the chosen button, here "Manage Kits". The dialog leaves
    // through the message loop, so its removal is awaited before the next tick.
    dialog->finish(1);
    halvek::test::pumpUntil([&] { return e.dialog() == nullptr; }, 2000);
    EXPECT_EQ(e.opens, 1);

    // The program update comes on a later tick, alone; Download opens its https address.
    halvek::test::RecordingShell shell;
    // Accepting opened the kit manager. It is hidden again because updates found while it shows
    // count as told without a dialog.
    e.panel->setVisible(false);
    rig.steps.tickUpdateNotice();
    dialog = e.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title, "A newer version of Tavu Drums is available");
    EXPECT_EQ(dialog->message, "Update Tavu Drums to get the 2.0 kit updates.");
    dialog->finish(1);
    halvek::test::pumpUntil([&] { return e.dialog() == nullptr; }, 2000);
    EXPECT_EQ(shell.opened, juce::StringArray{"https://example.com/get"});

    // A last tick finds nothing left to tell and marks the notice as done.
    rig.steps.tickUpdateNotice();
    EXPECT_TRUE(rig.steps.updateNoticeDone());
    EXPECT_EQ(e.dialog(), nullptr);
}

TEST(WelcomeSteps, UpdatesFoundWhileTheKitManagerShowsCountAsToldWithoutADialog)
{
    StepsRig rig;
    auto& e = rig.editor;
    e.busy = false;
    e.wanted = false;
    e.contentHost.queue.offer("DorvGrande", 24, "1.1", 100 * mib);
    e.contentHost.install("DorvGrande", 23, "1.0");
    e.contentHost.install("DorvGroove", 24, "1.0");
    // The selected name, the loaded kit and the load state all agree on the up-to-date DorvGroove,
    // which gives the panel a working kit to lie over. The assertion on overlayMode guards this
    // setup.
    e.contentHost.state.kitName.set("DorvGroove");
    e.contentHost.loaded = "DorvGroove";
    e.contentHost.loadState = 2;
    e.openKitManager();
    ASSERT_EQ(e.panel->mode(), KitManagerModel::overlayMode);
    ASSERT_TRUE(e.panel->isVisible());

    rig.steps.tickSplash();
    rig.steps.tickUpdateNotice();
    EXPECT_EQ(e.dialog(), nullptr);
    // The entry joins kit name and version, so a later version of the same kit makes a different
    // text.
    EXPECT_TRUE(e.contentHost.state.updatesSeen.get().contains("DorvGrande 1.1"));
    rig.steps.tickUpdateNotice();
    EXPECT_TRUE(rig.steps.updateNoticeDone());
}

TEST(WelcomeSteps, OnlyAnHttpsAddressWithAHostIsOpened)
{
    struct Case
    {
        const char* address;
        bool opened;
    };
    for (const auto c :
         {Case{"https://example.com/tavu", true}, Case{"http://example.com/tavu", false}, Case{"https://", false},
          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false}, Case{"", false}})
        EXPECT_EQ(isDownloadAddress(c.address), c.opened) << c.address;

    StepsRig rig;
    auto& e = rig.editor;
    e.busy = false;
    e.wanted = false;
    // No kit is offered here, so the manifest state is set by hand for the program update to be
    // considered.
    e.contentHost.queue.manifestState = 2;
    e.contentHost.queue.update = AppUpdate{2, "2.0", "http://example.com/get"};
    halvek::test::RecordingShell shell;
    rig.steps.tickSplash();
    rig.steps.tickUpdateNotice();
    auto* dialog = e.dialog();
    ASSERT_NE(dialog, nullptr);
    // The notice appears even with a plain http address. Accepting it closes the dialog and opens
    // nothing, which shows that the address check also applies on the way from the button.
    dialog->finish(1);
    halvek::test::pumpUntil([&] { return e.dialog() == nullptr; }, 2000);
    EXPECT_TRUE(shell.opened.isEmpty());
}
} // namespace
} // namespace tavu::test
