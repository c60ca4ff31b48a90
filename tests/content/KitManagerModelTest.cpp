/*
 * Checks what the kit manager shows and does as the host and the queue change around it: its mode,
 * tiles, pills, prompt, messages and folder row. A test usually sets the scripted state, calls
 * update() and then reads the screen, which is refreshed by such calls; tileState() instead works
 * out one tile on the spot. Load states run through the tests as 0 for not asked for, 1 for
 * loading, 2 for playing and 3 for failed.
 */
#include "KitManagerFixture.h"

using tavu::KitManagerModel;
using tavu::KitTileState;
using tavu::test::mib;
using State = tavu::KitQueue::State;

namespace
{
// Inherits the rig, so each test gets a new host, queue and model and can name the rig's members
// directly.
struct KitManagerModelTest : ::testing::Test, tavu::test::KitManagerRig
{
};
} // namespace

TEST_F(KitManagerModelTest, FirstRunOpensFullScreenUntilAKitIsPlayable)
{
    queue.manifestState = 1;
    // The result tells whether the manager covers the page: true here for the full screen, false
    // in later tests once it is closed and not blank.
    EXPECT_TRUE(model->update());
    EXPECT_EQ(model->mode(), KitManagerModel::fullScreenMode);
    EXPECT_TRUE(model->isFullScreen());
    // Held by reference across the updates below, so the later checks read the refreshed screen
    // without fetching it again.
    const auto& screen = model->screen();
    EXPECT_TRUE(screen.tilesVisible);
    EXPECT_FALSE(screen.closeVisible);
    ASSERT_EQ(screen.tiles.size(), 2u);
    for (const auto& t : screen.tiles)
    {
        EXPECT_FALSE(t.tickable) << t.name;
        EXPECT_EQ(t.status, "Checking for downloads...");
        EXPECT_EQ(t.mark, KitTileState::noMark);
        EXPECT_EQ(t.menuItems, juce::StringArray({"Download", "Locate..."}));
    }
    EXPECT_EQ(model->mainPillState(), KitManagerModel::idlePill);
    EXPECT_EQ(screen.pill.text, "Download selected");
    EXPECT_FALSE(screen.pill.enabled);
    EXPECT_TRUE(screen.pill.visible);
    EXPECT_EQ(model->presentedKit(), "");

    // The store answers: both kits can be downloaded and are ticked.
    queue.offer("DorvGrande", 24, "1.0", 1203 * mib);
    queue.offer("DorvGroove", 24, "1.0", 900 * mib);
    model->update();
    for (const auto& t : screen.tiles)
    {
        EXPECT_TRUE(t.tickable && t.ticked) << t.name;
        EXPECT_EQ(t.mark, KitTileState::tickedBox);
        EXPECT_EQ(t.status, "Ready to download");
        EXPECT_TRUE(t.statusBold);
    }
    // Tile 0 is DorvGrande and tile 1 is DorvGroove. 1203 MB is written in GB with one decimal,
    // while 900 MB stays in MB.
    EXPECT_EQ(tile(0).detail, "1.2 GB");
    EXPECT_EQ(tile(1).detail, "900 MB");
    EXPECT_EQ(model->mainPillState(), KitManagerModel::startPill);
    EXPECT_TRUE(screen.pill.enabled);
    EXPECT_EQ(screen.pill.icon, tavu::KitManagerScreen::downloadIcon);
    EXPECT_FALSE(screen.closeVisible);

    // One kit arrives: the close glyph shows; with the other un-ticked there is nothing left but "Done".
    host.install("DorvGrande", 24, "1.0");
    // Kits count as ticked unless they are in this set, which is why both were ticked above
    // without any action. The tile and the pill follow at the next update().
    model->untickedKits().insert("DorvGroove");
    model->update();
    EXPECT_TRUE(screen.closeVisible);
    EXPECT_EQ(tile(0).status, "Installed, up to date");
    EXPECT_EQ(tile(0).mark, KitTileState::installedMark);
    EXPECT_EQ(tile(1).mark, KitTileState::emptyBox);
    EXPECT_EQ(model->mainPillState(), KitManagerModel::closePill);
    EXPECT_EQ(screen.pill.text, "Done");
    EXPECT_EQ(screen.pill.icon, tavu::KitManagerScreen::noIcon);
    // An installed kit alone does not end the full screen: it stays up, now with a close glyph and
    // a "Done" pill, until something closes it or a kit loads.
    EXPECT_EQ(model->mode(), KitManagerModel::fullScreenMode);
}

// A kit that is no factory kit plays (the user's own, or a demo kit): the manager never covers its page as if
// nothing could play, and once opened over it the manager can be closed.
TEST_F(KitManagerModelTest, AnotherKitThatPlaysEndsTheFirstRunsFullScreen)
{
    struct Case
    {
        const char* what;
        int loadStateAtFirstUpdate;
    };
    // The two rows differ in the first refresh only. A load already under way (1) keeps the
    // manager closed from the start, while 0 brings up the full screen, which must then go away by
    // itself once the kit plays.
    for (const auto& c : {Case{"loading at the first refresh", 1}, Case{"not yet asked for", 0}})
    {
        // A rig for each case makes the update below that model's first one, and leaves the
        // fixture's own model unused for the last part of the test.
        tavu::test::KitManagerRig rig;
        rig.host.loadState = c.loadStateAtFirstUpdate;
        rig.model->update();
        EXPECT_EQ(rig.model->mode(),
                  c.loadStateAtFirstUpdate == 1 ? KitManagerModel::closed : KitManagerModel::fullScreenMode)
            << c.what;
        rig.host.loadState = 2;
        rig.host.loaded = "Tavu Demo";
        EXPECT_FALSE(rig.model->update()) << c.what;
        EXPECT_EQ(rig.model->mode(), KitManagerModel::closed) << c.what;

        rig.model->open();
        EXPECT_EQ(rig.model->mode(), KitManagerModel::overlayMode) << c.what;
        EXPECT_TRUE(rig.model->screen().closeVisible) << c.what;
        rig.model->closeManager();
        EXPECT_EQ(rig.model->mode(), KitManagerModel::closed) << c.what;
    }

    // The full screen the user opened stays until the user closes it.
    queue.manifestState = 1;
    // This first refresh brings up the full screen unasked, as in the loop above. The open() that
    // follows makes it the user's own, and that call is the only reason the playing kit no longer
    // closes it.
    model->update();
    model->open();
    host.loadState = 2;
    host.loaded = "Tavu Demo";
    model->update();
    EXPECT_EQ(model->mode(), KitManagerModel::fullScreenMode);
}

TEST_F(KitManagerModelTest, AnInstalledKitWithANewerEntryOffersAnUpdate)
{
    queue.offer("DorvGrande", 24, "1.3", 1203 * mib);
    // The update needs only part of the kit's 1203 MB, and the tile's detail must show this
    // remaining 300 MB, not the full size.
    queue.kits["DorvGrande"].remaining = 300 * mib;
    host.install("DorvGrande", 24, "1.2");
    host.state.kitName.set("DorvGrande");
    // Opening refreshes the screen as well, so the tiles can be read with no update() in between.
    model->open();
    const auto& t = tile(0);
    EXPECT_TRUE(t.updateAvailable);
    EXPECT_TRUE(t.tickable && t.ticked);
    EXPECT_EQ(t.status, "Update available");
    EXPECT_EQ(t.statusColour, 0xffc9a04au);
    EXPECT_EQ(t.detail, "300 MB");
    // The version shown is the installed one, 1.2, not the 1.3 on offer.
    EXPECT_EQ(t.detail2, "v1.2");
    EXPECT_EQ(t.menuItems, juce::StringArray({"Download", "Show in folder"}));
    // The other kit has no entry in a ready manifest.
    EXPECT_EQ(tile(1).status, "No download for this version");
    EXPECT_FALSE(tile(1).tickable);
    // The wording follows what is ticked: the only ticked kit is already installed, so the pill
    // says "Update" where the first run said "Download".
    EXPECT_EQ(model->screen().pill.text, "Update selected");
    EXPECT_EQ(model->mode(), KitManagerModel::overlayMode);
}

TEST_F(KitManagerModelTest, TileStatesFollowTheQueue)
{
    // One queue or host state and the tile it must give. A progress of -1 means the tile has no
    // progress to show.
    struct Case
    {
        const char* what;
        std::function<void(tavu::test::FakeContentHost&)> setUp;
        const char* status;
        int mark;
        float progress;
        bool paused;
        juce::StringArray menu;
    };
    using Host = tavu::test::FakeContentHost;
    // Progress is done over total: 300 of 1200 MB gives 0.25, and 512 of 1000 MB gives 0.512,
    // written as 51%. Three rows leave that rule: installing shows 1.0 although 10 of 20 is set,
    // and both failed rows show -1 although 1 of 100 is set. A queued kit can be paused only once
    // it has bytes. A note is cut to its first sentence on the tile, so "Needs 9 GB." is dropped.
    const Case cases[] = {
        {"removing",
         [](Host& h) { h.removing.insert("DorvGrande"); },
         "Removing...",
         KitTileState::noMark,
         -1.0f,
         false,
         {}},
        {"queued without bytes",
         [](Host& h) { h.queue.downloading("DorvGrande", State::Idle, 0, 1203 * mib).queuedIdle = true; },
         "Queued",
         KitTileState::tickedBox,
         -1.0f,
         false,
         {"Cancel"}},
        {"queued with bytes",
         [](Host& h) { h.queue.downloading("DorvGrande", State::Idle, 300 * mib, 1200 * mib).queuedIdle = true; },
         "Queued",
         KitTileState::dimmedBox,
         0.25f,
         false,
         {"Pause", "Cancel"}},
        {"downloading",
         [](Host& h) { h.queue.downloading("DorvGrande", State::Downloading, 512 * mib, 1000 * mib); },
         "51%, 512 of 1000 MB",
         KitTileState::dimmedBox,
         0.512f,
         false,
         {"Pause", "Cancel"}},
        {"installing",
         [](Host& h) { h.queue.downloading("DorvGrande", State::Installing, 10, 20); },
         "Finishing up...",
         KitTileState::dimmedBox,
         1.0f,
         false,
         {"Pause", "Cancel"}},
        {"stopped",
         [](Host& h) { h.queue.downloading("DorvGrande", State::Stopped, 37, 100); },
         "Paused at 37%",
         KitTileState::dimmedBox,
         0.37f,
         true,
         {"Resume", "Cancel"}},
        {"stopped with a note",
         [](Host& h)
         { h.queue.downloading("DorvGrande", State::Stopped, 37, 100).note = "Not enough free space. Needs 9 GB."; },
         "Paused. Not enough free space.",
         KitTileState::dimmedBox,
         0.37f,
         true,
         {"Resume", "Cancel"}},
        {"failed with a message",
         [](Host& h) { h.queue.downloading("DorvGrande", State::Failed, 1, 100).status.message = "Server said no"; },
         "Server said no",
         KitTileState::tickedBox,
         -1.0f,
         false,
         {"Download", "Locate..."}},
        {"failed",
         [](Host& h) { h.queue.downloading("DorvGrande", State::Failed, 1, 100); },
         "The download stopped. Try again.",
         KitTileState::tickedBox,
         -1.0f,
         false,
         {"Download", "Locate..."}},
        {"store unreachable",
         [](Host& h) { h.queue.manifestState = 3; },
         "Can't reach the download server",
         KitTileState::noMark,
         -1.0f,
         false,
         {"Download", "Locate..."}},
        {"store sent a list it cannot use",
         [](Host& h)
         {
             // The same manifest state as the row above; the refusal text is what replaces "Can't
             // reach the download server" on the tile.
             h.queue.manifestState = 3;
             h.queue.refusedList = "The download server's kit list can't be used: it is not a JSON object";
         },
         "The download server's kit list can't be used: it is not a JSON object",
         KitTileState::noMark,
         -1.0f,
         false,
         {"Download", "Locate..."}},
        {"remembered file missing",
         [](Host& h) { h.state.kitFiles.set("DorvGrande=/no/such/place/DorvGrande.hkit"); },
         "Can't find this kit",
         KitTileState::tickedBox,
         -1.0f,
         false,
         {"Download", "Locate..."}},
    };
    for (const auto& c : cases)
    {
        tavu::test::KitManagerRig fresh;
        // Offered before setUp runs, so that a row can put its own queue state on top. Rows that
        // set no download, such as the missing file, rely on this entry for their tick box.
        fresh.queue.offer("DorvGrande", 24, "1.0", 100);
        c.setUp(fresh.host);
        const auto st = fresh.model->tileState("DorvGrande");
        EXPECT_EQ(st.status, c.status) << c.what;
        EXPECT_EQ(st.mark, c.mark) << c.what;
        EXPECT_NEAR(st.progress, c.progress, 1e-6f) << c.what;
        EXPECT_EQ(st.paused, c.paused) << c.what;
        EXPECT_EQ(st.menuItems, c.menu) << c.what;
        // The expected flag and colour are picked by the row's name, so renaming a row or adding a
        // failing one means changing these tests too. A stopped download is no problem, even when
        // it carries a note.
        const bool problem = juce::String(c.what).startsWith("failed") || juce::String(c.what) == "store unreachable" ||
                             juce::String(c.what).startsWith("store sent");
        EXPECT_EQ(st.problem, problem) << c.what;
        const bool offer = juce::String(c.what) == "remembered file missing";
        // Red marks a problem, amber an offer to act on (the same amber as "Update available"),
        // and grey everything else in the table.
        EXPECT_EQ(st.statusColour, problem ? 0xffe2857fu : offer ? 0xffc9a04au : 0xffa3abb0u) << c.what;
    }
}

TEST_F(KitManagerModelTest, AKitThatFailedToLoadAsksForADownloadAgain)
{
    bothInstalled();
    host.loadState = 3;
    // The file's form matters here: with this .hkit file the failed load asks for a new download,
    // while the .json file set further down, under the same load state, does not.
    host.files["DorvGrande"] = juce::File("/kits/DorvGrande.hkit");
    const auto st = model->tileState("DorvGrande");
    EXPECT_TRUE(st.loadFailed && st.problem && st.tickable && st.ticked);
    EXPECT_EQ(st.status, "Kit failed to load. Please download again.");

    // The focus kit is playable but failed: its prompt comes up.
    model->update();
    // Both kits are installed, so the manager does not take the full screen; it shows only a
    // prompt about the kit in focus.
    EXPECT_EQ(model->mode(), KitManagerModel::promptMode);
    EXPECT_EQ(model->promptText(), "This kit couldn't load. Download it again to fix it.");
    EXPECT_EQ(model->screen().promptPills, juce::StringArray({"Back", "Download"}));

    // A kit in its source form never counts as a failed download.
    host.files["DorvGrande"] = juce::File("/kits/DorvGrande/DorvGrande.json");
    const auto source = model->tileState("DorvGrande");
    EXPECT_FALSE(source.loadFailed);
    EXPECT_EQ(source.menuItems, juce::StringArray{"Show in folder"});
}

TEST_F(KitManagerModelTest, PromptFollowsTheFocusKitAndEndsWhenItBecomesPlayable)
{
    bothInstalled();
    // Takes the kit away from the host but leaves its entry in the queue, so it can't be played
    // yet can still be downloaded.
    host.content.erase("DorvGroove");
    model->update(); // DorvGrande was playable once
    host.state.kitName.set("DorvGroove");
    EXPECT_TRUE(model->update());
    EXPECT_EQ(model->mode(), KitManagerModel::promptMode);
    EXPECT_EQ(model->presentedKit(), "DorvGroove");
    EXPECT_EQ(model->promptText(), "This kit is yours. Download it to start playing.");
    EXPECT_EQ(model->screen().promptPills, juce::StringArray({"Back", "Download"}));
    // The hook reports changes of the pill list, not refreshes. The earlier update with the
    // manager closed did not count; the new pair does, and dropping "Download" below makes it two.
    EXPECT_EQ(promptPillChanges, 1);

    queue.downloading("DorvGroove", State::Downloading, 450 * mib, 900 * mib);
    model->update();
    EXPECT_EQ(model->promptText(), "Downloading 50%");
    EXPECT_NEAR(model->promptProgress(), 0.5f, 1e-6f);
    EXPECT_EQ(model->screen().promptPills, juce::StringArray{"Back"});
    EXPECT_EQ(promptPillChanges, 2);

    queue.downloading("DorvGroove", State::Stopped, 450 * mib, 900 * mib).note = "Not enough free space. Needs 1 GB.";
    model->update();
    // The prompt has room for the whole note, while the tile checked below keeps only its first
    // sentence after "Paused."
    EXPECT_EQ(model->promptText(), "Not enough free space. Needs 1 GB.");
    EXPECT_EQ(model->screen().promptPills, juce::StringArray({"Back", "Resume"}));
    EXPECT_EQ(tile(1).status, "Paused. Not enough free space.");

    queue.downloading("DorvGroove", State::Installed, 900 * mib, 900 * mib);
    // With the kit now in the host, the next update() closes the prompt and chooses the kit the
    // prompt was about, with no click from the user.
    host.install("DorvGroove", 24, "1.0");
    EXPECT_FALSE(model->update());
    EXPECT_EQ(model->mode(), KitManagerModel::closed);
    EXPECT_EQ(host.chosenKits.back(), "DorvGroove");
    EXPECT_TRUE(model->screen().promptPills.isEmpty());
}

TEST_F(KitManagerModelTest, WithoutAManifestAddressTilesSaySoAndThePromptOffersToLocateTheKit)
{
    queue.store = false;
    // One playable kit is needed to get a prompt; with none, the first refresh would bring up the
    // full screen instead.
    host.install("DorvGrande", 24, "1.0");
    host.state.kitName.set("DorvGroove");
    model->update();
    EXPECT_EQ(model->mode(), KitManagerModel::promptMode);
    EXPECT_EQ(tile(1).status, "No download source is set up");
    EXPECT_EQ(tile(1).menuItems, juce::StringArray({"Download", "Locate..."}));
    EXPECT_EQ(model->promptText(), "No download source is set up. Locate the kit's file.");
    EXPECT_EQ(model->screen().promptPills, juce::StringArray({"Back", "Locate..."}));

    // With a store that has not answered yet the tile waits for it.
    queue.store = true;
    model->update();
    EXPECT_EQ(tile(1).status, "Checking for downloads...");
    EXPECT_EQ(model->screen().promptPills, juce::StringArray{"Back"});
    queue.store = false;

    // A remembered file of the kit that went missing offers to locate it.
    host.state.kitFiles.set("DorvGroove=/media/gone/Kits/DorvGroove.hkit");
    model->update();
    EXPECT_EQ(model->promptText(), "Can't find this kit in /media/gone/Kits. Locate it or download it again.");
    EXPECT_EQ(model->screen().promptPills, juce::StringArray({"Back", "Locate...", "Download"}));
}

TEST_F(KitManagerModelTest, MessagesLastEightSecondsAndRemovalResultsShowTheLastKit)
{
    bothInstalled();
    model->open();
    // Two removals are reported at once. The empty text for DorvGrande must not push out the
    // message about DorvGroove, and update() takes both results off the host's list.
    host.removalResults = {{"DorvGroove", "Open in another session. Close it there and try again."},
                           {"DorvGrande", ""}};
    model->update();
    EXPECT_EQ(model->message(), "Open in another session. Close it there and try again.");
    EXPECT_EQ(model->messageSource(), "DorvGroove");
    EXPECT_EQ(model->messageKind(), KitManagerModel::problemMessage);
    EXPECT_TRUE(host.removalResults.empty());

    // With the kit gone, its own status would be "Ready to download", as the end of the test
    // shows. Until the message runs out it takes the place of that status and blanks the size.
    host.content.erase("DorvGroove");
    model->update();
    EXPECT_EQ(tile(1).status, "Open in another session. Close it there and try again.");
    EXPECT_EQ(tile(1).statusColour, 0xffe2857fu);
    EXPECT_EQ(tile(1).detail, "");

    // The message was set at 1000 ms. At 9000 ms, exactly eight seconds later, it still shows; at
    // 9001 ms it is gone.
    clock += 8000.0;
    model->update();
    EXPECT_EQ(tile(1).status, "Open in another session. Close it there and try again.");
    clock += 1.0;
    model->update();
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(tile(1).status, "Ready to download");
}

TEST_F(KitManagerModelTest, FolderRowFitsThePathAndShortensItsTooltip)
{
    bothInstalled();
    // Two slashes, 44 and 45 letters make 91 characters, too wide for the folder row and just long
    // enough for the tooltip to be shortened.
    const auto longFolder =
        juce::File("/" + juce::String::repeatedString("k", 44) + "/" + juce::String::repeatedString("m", 45));
    ASSERT_EQ(longFolder.getFullPathName().length(), 91);
    queue.folder = longFolder;
    model->open();
    const auto& screen = model->screen();
    EXPECT_TRUE(screen.changeLinkVisible);
    EXPECT_TRUE(screen.pathTipVisible);
    EXPECT_TRUE(screen.folderText.contains("..."));
    EXPECT_LE(tavu::folderFont().getStringWidthFloat(screen.folderText), 690.0f);
    // Four characters in the middle (44 to 47) give way to three dots: 44 + 3 + 43 makes 90.
    EXPECT_EQ(screen.pathTip,
              longFolder.getFullPathName().substring(0, 44) + "..." + longFolder.getFullPathName().substring(48));

    // The source "folder" ties the message to the folder row, and the path's tooltip is then held
    // back.
    model->setMessage("You can't change the folder while downloading.", KitManagerModel::problemMessage, "folder");
    model->update();
    EXPECT_FALSE(screen.pathTipVisible);

    queue.folder = juce::File("/kits");
    model->update();
    EXPECT_EQ(screen.folderText, "/kits");
    EXPECT_FALSE(screen.pathTipVisible);
}

TEST_F(KitManagerModelTest, ClosedManagerCoversAKitOnItsWayAndLaysOutOnlyOnChange)
{
    bothInstalled();
    bool kitPage = false;
    model->hasKitPage = [&] { return kitPage; };
    // True although the mode is closed: the kit plays but has no page yet, so the manager covers
    // the gap with a blank, and that counts as covering too.
    EXPECT_TRUE(model->update());
    EXPECT_EQ(model->mode(), KitManagerModel::closed);
    EXPECT_TRUE(model->isBlank());
    EXPECT_EQ(blankChanges, 1);
    EXPECT_FALSE(model->screen().tilesVisible);
    EXPECT_FALSE(model->screen().pill.visible);
    // Later checks count from here, so they do not depend on how many layouts the first refresh
    // took.
    const int laidOut = layouts;

    kitPage = true;
    EXPECT_FALSE(model->update());
    EXPECT_FALSE(model->isBlank());
    EXPECT_EQ(blankChanges, 2);
    EXPECT_EQ(layouts, laidOut + 1);
    // Nothing has changed since the last refresh, so this one must not lay out again.
    model->update();
    EXPECT_EQ(layouts, laidOut + 1);

    // Whether the pictures are ready is part of the layout key, so this alone causes one more
    // layout.
    picturesReady = true;
    model->update();
    EXPECT_EQ(layouts, laidOut + 2);
    EXPECT_TRUE(model->layoutKey().endsWith("|0|1"));
}

TEST_F(KitManagerModelTest, TheFocusKitIsChosenWhenNothingElseLoads)
{
    bothInstalled();
    // Both kits stay installed, but nothing is loaded or loading, so update() has to choose the
    // focus kit itself.
    host.loaded = {};
    host.loadState = 0;
    model->update();
    EXPECT_EQ(host.chosenKits, std::vector<juce::String>{"DorvGrande"});
    host.chosenKits.clear();
    // Neither a load in progress nor a failed one may be chosen again, or each refresh would ask
    // for the same kit anew.
    for (const int state : {1, 3})
    {
        host.loadState = state;
        model->update();
    }
    EXPECT_TRUE(host.chosenKits.empty());
}

TEST_F(KitManagerModelTest, SelectingKitsOpensAndClosesPrompts)
{
    bothInstalled();
    host.content.erase("DorvGroove");
    model->update();

    model->open();
    EXPECT_EQ(model->mode(), KitManagerModel::overlayMode);
    model->selectKit("DorvGroove"); // not playable: nothing happens while open
    EXPECT_EQ(model->mode(), KitManagerModel::overlayMode);
    EXPECT_TRUE(model->isOpen());
    // A playable kit picked in the open manager is chosen and closes it.
    model->selectKit("DorvGrande");
    EXPECT_EQ(model->mode(), KitManagerModel::closed);
    EXPECT_EQ(host.chosenKits.back(), "DorvGrande");

    // The same call that did nothing while the manager was open now brings up a prompt, because
    // the manager is closed.
    model->selectKit("DorvGroove");
    EXPECT_EQ(model->mode(), KitManagerModel::promptMode);
    EXPECT_EQ(model->promptKitName(), "DorvGroove");
    // Opening the manager from the prompt remembers the kit the prompt was about.
    model->open();
    // The kit from the prompt is presented although DorvGrande was the last one chosen; the
    // prompt's own kit name is cleared as the manager opens.
    EXPECT_EQ(model->presentedKit(), "DorvGroove");
    EXPECT_EQ(model->promptKitName(), "");
}
