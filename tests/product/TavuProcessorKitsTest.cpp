// Choosing and removing the product's factory kits, their variant previews, and the store's updates of them.
#include "product/TavuProcessor.h"

#include "content/StoreFixture.h"
#include "content/UpdateTracking.h"
#include "product/TavuEditor.h"
#include "tools/DemoKitWriter.h"
#include "tools/KitFileWriter.h"
#include "ui/DevCommands.h"

#include "product/ProductFixture.h"

#include <fstream>

namespace halvek::test
{
namespace
{
// Starts the tests from kit files on disk, written straight into the product's kit folder. A kit
// can be there as a packed ".hkit" file or as a source description; the two differ in label and in
// whether they may be removed, so a test picks the helper that matches the rule it checks.
class TavuKits : public ProductFixture
{
protected:
    juce::File writePacked(const juce::String& kit, const std::string& description)
    {
        const auto file = kits().getChildFile(kit + ".hkit");
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned.
        std::ofstream(file.getFullPathName().toStdString(), std::ios::binary)
            << kitFileBytes({member("kit", "{}"), member("content.json", description)});
        return file;
    }
    fixtures::DemoKit writeSource(const std::string& kit)
    {
        return fixtures::writeDemoKit(kits().getFullPathName().toStdString(), {kit, 48000.0, 1, 1, 0, 0, 0.1, true});
    }
};

TEST_F(TavuKits, ChoosingAFactoryKitLoadsItAndLabelsItWithItsContent)
{
    writeSource("DorvGrande");
    TavuProcessor processor;
    processor.chooseKit("DorvGroove"); // not installed: nothing happens
    EXPECT_EQ(processor.pendingKit(), "");
    EXPECT_EQ(processor.kitSession().loadingKitPath(), "");

    processor.chooseKit("DorvGrande");
    // chooseKit() only records the request: the name is pending at once, while the load itself
    // finishes during later ticks.
    EXPECT_EQ(processor.pendingKit(), "DorvGrande");
    EXPECT_EQ(processor.installedFactoryKits().focusKit(), "DorvGrande");
    // Reads the same processor through the interface the kit manager uses, so both views have to
    // agree at each stage of the load. Its load state is 1 while the kit is loading and 2 once it
    // plays.
    const tavu::ContentHost& kitManagerView = processor;
    EXPECT_EQ(kitManagerView.chosenKit(), "DorvGrande");
    EXPECT_EQ(kitManagerView.kitLoadState(), 1);
    // Waits for both conditions, since a ready session and a cleared pending name are separate
    // pieces of state and the checks below rely on both.
    ASSERT_TRUE(
        tickUntil(processor, [&] { return processor.kitSession().isKitReady() && processor.pendingKit().isEmpty(); }));
    EXPECT_EQ(processor.kitSurface().loadedKitName(), "DorvGrande");
    EXPECT_EQ(processor.kitSurface().kitLabel, "KIT SOURCE");
    EXPECT_EQ(kitManagerView.kitLoadState(), 2);
    EXPECT_EQ(kitManagerView.loadedKitName(), "DorvGrande");
    EXPECT_EQ(processor.pluginState().kitName.get(), "DorvGrande");
    EXPECT_EQ(e2e::DevCommands::instance().call("kit").message, "ready");

    // The kit that plays is not asked for again.
    processor.chooseKit("DorvGrande");
    // Checked before any tick: a second load would leave the name pending here, just as the first
    // choice did.
    EXPECT_EQ(processor.pendingKit(), "");
}

TEST_F(TavuKits, FactoryKitsResolveToTheirFilesOnlyWhenReady)
{
    TavuProcessor processor;
    EXPECT_EQ(processor.factoryKitPath("DorvGrande"), "");
    EXPECT_FALSE(processor.canLoadKit("DorvGrande"));
    // A name that is not one of the factory kits passes without a file; only factory names are
    // held to being installed.
    EXPECT_TRUE(processor.canLoadKit("Somebody's Kit"));
    // For a factory kit the stored path is not trusted: without an installed file the answer is
    // empty, and once the kit is there the same stale path resolves to the installed file.
    EXPECT_EQ(processor.resolveKitPath("DorvGrande", "/gone/DorvGrande.hkit"), "");

    // Written after the processor was made, and no tick follows: the questions below look at the
    // disk when asked.
    const auto file = writePacked("DorvGrande", R"({"version": 24})");
    EXPECT_EQ(processor.factoryKitPath("DorvGrande"), file.getFullPathName());
    EXPECT_EQ(processor.resolveKitPath("DorvGrande", "/gone/DorvGrande.hkit"), file.getFullPathName());
    EXPECT_TRUE(processor.canLoadKit("DorvGrande"));
    EXPECT_EQ(processor.factoryKitPath("Other"), "");
    // Any other kit keeps the path it came with, even when that path happens to be a factory kit's
    // file.
    EXPECT_EQ(processor.resolveKitPath("Other", file.getFullPathName()), file.getFullPathName());
}

TEST_F(TavuKits, RemovingAKitDeletesItsFileOnceAndReportsTheOutcome)
{
    TavuProcessor processor;
    writeSource("DorvGroove");
    // A refusal comes back at once as text for the user. An empty answer means there is nothing to
    // complain about yet, not that the file is already gone.
    EXPECT_EQ(processor.removeKit("DorvGroove", false), "Can't remove a kit loaded from source");
    EXPECT_TRUE(kits().getChildFile("DorvGroove/DorvGroove.json").existsAsFile());

    const auto file = writePacked("DorvGrande", R"({"version": 24})");
    // Remembered on purpose, so that the test can see the removal clear the entry as well as the
    // file.
    processor.installedFactoryKits().rememberKitFile("DorvGrande", file.getFullPathName());
    ASSERT_TRUE(processor.factoryKitReady("DorvGrande"));
    EXPECT_EQ(processor.removeKit("DorvGrande", false), "");
    // Under removal the kit can be neither chosen nor resolved, and a second removal starts nothing.
    EXPECT_FALSE(processor.factoryKitReady("DorvGrande"));
    EXPECT_EQ(processor.factoryKitPath("DorvGrande"), "");
    EXPECT_EQ(processor.kitDownloads().beingRemoved.count("DorvGrande"), 1u);
    tavu::ContentHost& kitManagerView = processor;
    EXPECT_TRUE(kitManagerView.isBeingRemoved("DorvGrande"));
    EXPECT_FALSE(kitManagerView.canLoadKit("DorvGrande"));
    // The second argument asks for a reinstall after the removal. While the first removal is under
    // way this call too gets the empty answer.
    EXPECT_EQ(processor.removeKit("DorvGrande", true), "");

    // Waits for the entry itself, not for a text: a removal that succeeded reports an empty
    // message, so a test for a non-empty one would wait in vain.
    ASSERT_TRUE(tickUntil(processor, [&] { return processor.removalMessages().count("DorvGrande") > 0; }));
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(processor.removalMessages().at("DorvGrande"), "");
    EXPECT_EQ(processor.pluginState().kitFiles.get(), ""); // the remembered file is forgotten
    EXPECT_EQ(processor.kitDownloads().beingRemoved.count("DorvGrande"), 0u);
    EXPECT_FALSE(processor.factoryKitReady("DorvGrande"));
    EXPECT_FALSE(kitManagerView.isBeingRemoved("DorvGrande"));
    // The kit manager takes the outcome once.
    EXPECT_EQ(kitManagerView.takeRemovalResults(), (std::map<juce::String, juce::String>{{"DorvGrande", ""}}));
    // Taking the results empties them, so a caller must keep what it was given; a second call will
    // not repeat it.
    EXPECT_TRUE(kitManagerView.takeRemovalResults().empty());
}

TEST_F(TavuKits, AReinstallOfAKitThatIsGoneAsksTheStoreAtOnce)
{
    TavuProcessor processor; // no store manifest
    // With no file to delete there is no removal to wait for, so the store's answer is returned
    // directly. A plain removal of the same missing kit counts as done and gives no message.
    EXPECT_EQ(processor.removeKit("DorvGrande", true), "Not available to download right now. Try again later.");
    EXPECT_EQ(processor.removeKit("DorvGrande", false), "");
}

TEST_F(TavuKits, NamesThatReachOtherFilesRemoveNothing)
{
    TavuProcessor processor;
    const auto outside = juce::File(dir.path().string()).getChildFile("Victim.hkit");
    ASSERT_TRUE(outside.replaceWithText("not a kit of the product"));
    // The names cover a step to the parent folder, that step alone, one hidden behind another
    // folder, and a line break inside the name. Each is dropped silently, with or without a
    // reinstall.
    for (const char* name : {"../Victim", "..", "a/../../Victim", "Vic\ntim"})
    {
        EXPECT_EQ(processor.removeKit(name, false), "") << name;
        EXPECT_EQ(processor.removeKit(name, true), "") << name;
    }
    // Gives a removal that was started by mistake the chance to act and report before the checks.
    processor.tick();
    EXPECT_TRUE(outside.existsAsFile());
    EXPECT_TRUE(processor.removalMessages().empty());
}

TEST_F(TavuKits, AVariantPreviewPlaysTheKitsRecordingAtTheProcessorsRate)
{
    writeSource("DorvGrande");
    TavuProcessor processor;
    // As a host does: the rate first, then prepare.
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    processor.prepareToPlay(48000.0, 256);
    processor.chooseKit("DorvGrande");
    ASSERT_TRUE(tickUntil(processor, [&] { return processor.kitSession().isKitReady(); }));

    // No operation of the product switches previews on.
    EXPECT_FALSE(processor.hasPreview("cymbal", "Bell"));
    // The hook is a callable that the next line invokes, so the test stops here if nobody has set
    // it.
    ASSERT_TRUE(processor.kitSurface().previewHooks.has);
    EXPECT_FALSE(processor.kitSurface().previewHooks.has("cymbal", "Bell"));

    // hasPreview() answers false for this very variant, yet playing it works: that answer does not
    // gate playPreview().
    processor.playPreview("cymbal", "Bell");
    ASSERT_TRUE(processor.isPreviewPlaying());
    EXPECT_TRUE(processor.kitSurface().previewHooks.playing());
    // 0.3 s at 44.1 kHz played at 48 kHz.
    int blocks = 0;
    float loudest = 0.0f;
    juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    // The limit ends the loop if the preview never stops; 1000 blocks of 256 samples are about 5.3
    // s at 48 kHz, far more than the recording needs.
    while (processor.isPreviewPlaying() && blocks < 1000)
    {
        // Cleared for each block, so the peak measured below does not include what the previous
        // block left behind.
        buffer.clear();
        processor.processBlock(buffer, midi);
        loudest = std::max({loudest, buffer.getMagnitude(0, 0, 256), buffer.getMagnitude(1, 0, 256)});
        ++blocks;
    }
    // 0.3 s at 44.1 kHz are 13230 samples, which become 14400 at 48 kHz. 14400 / 256 = 56.25, so
    // the preview ends in the 57th block, of which it fills only 64 samples. Without the rate
    // conversion it would take 52 blocks.
    EXPECT_EQ(blocks, (int)std::ceil(std::ceil(13230.0 * 48000.0 / 44100.0) / 256.0));
    EXPECT_GT(loudest, 0.05f);

    // A variant without a recording stops the preview.
    processor.playPreview("cymbal", "Bell");
    ASSERT_TRUE(processor.isPreviewPlaying());
    processor.playPreview("cymbal", "NoSuchVariant");
    EXPECT_FALSE(processor.isPreviewPlaying());
}

// Runs the processor against a store served by the fixture. The tests set the address in the
// environment before they make the processor, and as the variable is declared first it is also
// restored only after the processor is gone.
class TavuUpdates : public ProductFixture
{
protected:
    // Gives every test a part with index 0 for its manifest to refer to; a test that needs index 1
    // adds it itself.
    TavuUpdates() { store.addParts(1); }

    void installed(const juce::String& kit, const std::string& description)
    {
        std::ofstream(kits().getChildFile(kit + ".hkit").getFullPathName().toStdString(), std::ios::binary)
            << kitFileBytes({member("kit", "{}"), member("content.json", description)});
    }

    // A member of the fixture, so it outlives the processors and editors, which are locals of the
    // test bodies.
    StoreFixture store;
};

TEST_F(TavuUpdates, TheStoresNewerReleasesAreOfferedUntilSeen)
{
    store.serveManifest(
        {{"DorvGrande", "DorvGrande.hkit", {0}, 24, "1.10"}, {"DorvGroove", "DorvGroove.hkit", {0}, 24, "1.0"}},
        R"(, "newer": {"version": 30, "label": "1.2.0", "url": "https://example.com/get"})");
    const ScopedEnv manifest("TAVU_CONTENT_MANIFEST", store.manifestUrl().c_str());
    installed("DorvGrande", R"({"version": 24, "label": "1.2"})");
    installed("DorvGroove", R"({"version": 24, "label": "1.0"})");

    TavuProcessor processor;
    // State 2 means the manifest was read and 3 that it could not be. Waiting for either lets a
    // failure show at the next line instead of after the whole timeout.
    ASSERT_TRUE(tickUntil(processor, [&] { return processor.kitDownloads().state() >= 2; }));
    ASSERT_EQ(processor.kitDownloads().state(), 2);
    // Both kits have version 24 on either side, so the labels decide, and they compare by number:
    // 1.10 is newer than 1.2 because 10 > 2, though as text it would sort first. DorvGroove has
    // 1.0 on both sides and is not offered.
    EXPECT_EQ(tavu::outdatedKits(processor), juce::StringArray("DorvGrande"));
    EXPECT_EQ(tavu::unseenKitUpdates(processor), juce::StringArray("DorvGrande"));
    ASSERT_TRUE(tavu::appUpdate(processor));
    EXPECT_EQ(tavu::appUpdate(processor)->label, "1.2.0");
    EXPECT_TRUE(tavu::hasUnseenAppUpdate(processor));
    EXPECT_TRUE(processor.hasUnseenNews(true));
    EXPECT_TRUE(processor.hasUnseenNews(false));
    // Asked through the base class, whose form takes no argument: the drum layer has to reach the
    // same answer as the product's own calls.
    auto& drumLayer = static_cast<drums::DrumProcessor&>(processor);
    EXPECT_TRUE(drumLayer.hasUnseenNews());

    tavu::markUpdatesSeen(processor);
    // One line for each offer, with its name and label: the kits first, then the program itself.
    EXPECT_EQ(processor.pluginState().updatesMenuSeen.get(), "DorvGrande 1.10\nTavu Drums 1.2.0");
    EXPECT_TRUE(tavu::unseenKitUpdates(processor).isEmpty());
    EXPECT_FALSE(tavu::hasUnseenAppUpdate(processor));
    EXPECT_FALSE(processor.hasUnseenNews(true));
    EXPECT_FALSE(drumLayer.hasUnseenNews());
    tavu::markUpdatesSeen(processor); // nothing new: nothing written twice
    EXPECT_EQ(processor.pluginState().updatesMenuSeen.get(), "DorvGrande 1.10\nTavu Drums 1.2.0");
}
// A finished download becomes the kit's remembered file; the kit the product presents is loaded at once.
TEST_F(TavuUpdates, AFinishedDownloadIsRememberedAndThePresentedKitLoads)
{
    store.serveManifest({{"DorvGroove", "DorvGroove.hkit", {0}, 24, "1.0"}});
    const ScopedEnv manifest("TAVU_CONTENT_MANIFEST", store.manifestUrl().c_str());
    TavuProcessor processor;
    ASSERT_TRUE(tickUntil(processor, [&] { return processor.kitDownloads().state() == 2; }));
    EXPECT_EQ(processor.installedFactoryKits().focusKit(), "DorvGroove"); // "lastKit" names its file
    EXPECT_EQ(processor.kitDownloads().request("DorvGroove"), "");
    const auto target = kits().getChildFile("DorvGroove.hkit").getFullPathName();
    ASSERT_TRUE(tickUntil(processor, [&] { return processor.pluginState().kitFiles.get().isNotEmpty(); }));
    EXPECT_EQ(processor.pluginState().kitFiles.get(), "DorvGroove=" + target);
    // Checked without a further tick: by the time the file is remembered, its load must have been
    // asked for too.
    EXPECT_EQ(processor.pendingKit(), "DorvGroove");
    EXPECT_EQ(processor.kitSession().kitPathInPlay(), target);
}

// A changed kit folder reaches the shared download queue with the next tick.
TEST_F(TavuUpdates, TheDownloadQueueFollowsTheChosenKitFolder)
{
    TavuProcessor processor;
    // The folder is not created: the queue takes over the path whether or not it exists yet, and
    // an empty setting leads back to the product's own folder.
    const auto chosen = juce::File((dir.path() / "Chosen").string());
    processor.pluginState().downloadFolder.set(chosen.getFullPathName());
    processor.tick();
    EXPECT_EQ(processor.kitDownloads().downloadFolder(), chosen);
    processor.pluginState().downloadFolder.set("");
    processor.tick();
    EXPECT_EQ(processor.kitDownloads().downloadFolder(), kits());
}

// A news campaign that asks for a dot counts as unseen until its id is the one seen last.
TEST_F(TavuUpdates, NewsIsUnseenUntilItsIdIsRemembered)
{
    store.store.serve("/news", R"({"version": 1, "campaigns": [{"id": "spring", "title": "Spring",
        "url": "https://example.com/spring", "menu": {"text": "Spring sale", "url": "https://example.com/m",
        "dot": true}, "products": ["tavu-drums"]}]})");
    const ScopedEnv promo("HALVEK_PROMO_URL", store.store.url("/news").c_str());
    TavuProcessor processor;
    EXPECT_EQ(processor.newsFeed()->config().feed.toString(true), juce::String(store.store.url("/news")));
    ASSERT_TRUE(tickUntil(processor, [&] { return processor.currentPromotion().has_value(); }));
    EXPECT_EQ(processor.currentPromotion()->menuText, "Spring sale");
    EXPECT_TRUE(processor.newsUnseen());
    EXPECT_TRUE(processor.hasUnseenNews(false));
    processor.pluginState().newsSeen.set("spring");
    EXPECT_FALSE(processor.newsUnseen());
    // This test serves no store manifest, so the news alone decides this answer.
    EXPECT_FALSE(processor.hasUnseenNews(true));
}

// A download that an earlier run left unfinished goes on by itself once the first editor of the next run opens,
// and not before.
TEST_F(TavuUpdates, ADownloadLeftByTheLastRunGoesOnOnceTheEditorOpens)
{
    store.addParts(1);
    store.serveManifest({{"DorvGroove", "DorvGroove.hkit", {0, 1}, 24, "1.0"}});
    // Holds back the second part, so the first run is sure to end with the kit incomplete.
    store.store.holdAfter(store.partPath(1), 100);
    const ScopedEnv manifest("TAVU_CONTENT_MANIFEST", store.manifestUrl().c_str());
    {
        TavuProcessor last;
        ASSERT_TRUE(tickUntil(last, [&] { return last.kitDownloads().state() == 2; }));
        ASSERT_EQ(last.kitDownloads().request("DorvGroove"), "");
        ASSERT_TRUE(store.store.waitForRequests(store.partPath(1), 1));
    } // the program ends with the kit's second part on its way
    // Released only after the first processor is gone; earlier, the download could finish in the
    // first run and leave nothing to resume.
    store.store.release();
    ASSERT_EQ(tavu::KitDownloads::readQueueFile(kits().getChildFile(".download-queue")),
              juce::StringArray("DorvGroove"));

    TavuProcessor next;
    auto& queue = next.kitDownloads();
    // With the manifest read and the kit on the wanted list, the missing editor is the only thing
    // left that can hold the download back during the ticks below.
    ASSERT_TRUE(tickUntil(next, [&] { return queue.state() == 2 && queue.wanted().contains("DorvGroove"); }));
    for (int i = 0; i < 20; ++i)
        next.tick();
    EXPECT_FALSE(queue.isActive("DorvGroove")) << "nothing goes on before an editor opens";
    EXPECT_TRUE(queue.resumePending());

    // createEditor() hands over ownership. Declared after the processor, the editor is destroyed
    // before it, as JUCE requires.
    const std::unique_ptr<TavuEditor> editor(dynamic_cast<TavuEditor*>(next.createEditor()));
    ASSERT_NE(editor, nullptr);
    // No tick lies between: creating the editor is itself what lets the download go on.
    EXPECT_FALSE(queue.resumePending());
    ASSERT_TRUE(
        tickUntil(next, [&] { return queue.progressOf("DorvGroove").state == tavu::KitQueue::State::Installed; }));
    // The counts cover both runs: the first part was fetched once, by the first run, while the
    // second was asked for once in each.
    EXPECT_EQ(store.store.requestCount(store.partPath(0)), 1u) << "the stored part is kept";
    EXPECT_EQ(store.store.requestCount(store.partPath(1)), 2u);
}

// A store that could not be read when the program started is asked again when the user opens the kit manager, and
// its kits can then be downloaded.
TEST_F(TavuUpdates, AStoreThatWasDownIsAskedAgainWhenTheKitManagerOpens)
{
    const std::string path = "/store/manifest.json";
    store.serveManifest({{"DorvGroove", "DorvGroove.hkit", {0}, 24, "1.0"}});
    store.store.failWith(path, 503);
    const ScopedEnv manifest("TAVU_CONTENT_MANIFEST", store.manifestUrl().c_str());
    TavuProcessor processor;
    auto& queue = processor.kitDownloads();
    // Waits until the check is over as well as failed, so that no request still under way can
    // disturb the count below.
    ASSERT_TRUE(tickUntil(processor, [&] { return queue.state() == 3 && ! queue.checkingManifest(); }));
    const std::unique_ptr<TavuEditor> editor(dynamic_cast<TavuEditor*>(processor.createEditor()));
    ASSERT_NE(editor, nullptr);
    auto& manager = editor->kitManager().model();
    EXPECT_EQ(manager.tileState("DorvGroove").status, "Can't reach the download server");
    // Still one request after the editor was made, so the second one must come from opening the
    // kit manager.
    ASSERT_EQ(store.store.requestCount(path), 1u);

    editor->openKitManager();
    ASSERT_TRUE(store.store.waitForRequests(path, 2, std::chrono::milliseconds(3000)));
    ASSERT_TRUE(tickUntil(processor, [&] { return queue.state() == 2; }));
    // Brings the tiles up to date with the queue before the status is read.
    editor->syncContentPanel();
    EXPECT_EQ(manager.tileState("DorvGroove").status, "Ready to download");
    // The processor's log tells why the first check gave nothing.
    processor.diagnostics().drain();
    juce::StringArray lines;
    for (const auto& line : processor.diagnostics().getHistory())
        lines.add(line);
    EXPECT_TRUE(lines.joinIntoString("\n").contains("store manifest not read: the server answered 503"))
        << lines.joinIntoString("\n");
}

// A kit the store offers with a part above 256 MiB is left out, and the processor's log names it.
TEST_F(TavuUpdates, AKitLeftOutOfTheStoreIsNamedInTheLog)
{
    const auto good = store.manifestText({{"DorvGroove", "DorvGroove.hkit", {0}, 24, "1.0"}});
    // Uses the id of a part that exists, so the size is the only thing wrong: 300000000 bytes
    // against a limit of 268435456.
    const std::string huge = R"({"name": "DorvGrande", "file": "DorvGrande.hkit", "parts": [{"id": ")" +
                             store.parts[0].id + R"(", "bytes": 300000000}]})";
    // Cuts the closing "]}" off the good manifest, appends the second kit and closes it again.
    // This depends on the manifest text ending in exactly those two characters.
    store.store.serve("/store/manifest.json", good.substr(0, good.size() - 2) + ", " + huge + "]}");
    const ScopedEnv manifest("TAVU_CONTENT_MANIFEST", store.manifestUrl().c_str());
    TavuProcessor processor;
    // One bad entry does not spoil the manifest: the state is still 2, and only that kit is
    // missing from it.
    ASSERT_TRUE(tickUntil(processor, [&] { return processor.kitDownloads().state() == 2; }));
    processor.tick();
    processor.diagnostics().drain();
    int named = 0;
    for (const auto& line : processor.diagnostics().getHistory())
        named += line.contains("store kit \"DorvGrande\" left out: a part is larger than 256 MiB") ? 1 : 0;
    EXPECT_EQ(named, 1);
    EXPECT_FALSE(processor.kitDownloads().manifestEntry("DorvGrande").has_value());
}
} // namespace
} // namespace halvek::test
