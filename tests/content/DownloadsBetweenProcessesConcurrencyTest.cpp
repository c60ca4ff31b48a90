// A second process of the program, played by tavu-downloads-peer, shares the
// named locks and the download folder with this one.
#include "content/KitDownloads.h"

#include "StoreFixture.h"
#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace halvek;
using tavu::KitDownloads;
using State = KitDownloads::Download::State;

namespace
{
// The peer's next line of output (bounded by the process ending).
juce::String readLine(juce::ChildProcess& peer)
{
    juce::String line;
    char c = 0;
    while (peer.readProcessOutput(&c, 1) == 1 && c != '\n')
        line += c;
    return line;
}
} // namespace

TEST(DownloadsBetweenProcessesConcurrency, ANamedLockHeldByAnotherProcessCannotBeTaken)
{
    test::TempDir dir;
    const juce::File release(dir.file("release"));
    juce::ChildProcess peer;
    ASSERT_TRUE(
        peer.start(juce::StringArray{TAVU_DOWNLOADS_PEER, "hold-lock", "HalvekTest_lock", release.getFullPathName()}));
    ASSERT_EQ(readLine(peer), "locked");

    platform::NamedLock lock("HalvekTest_lock");
    EXPECT_FALSE(lock.tryEnter());
    ASSERT_TRUE(release.create());
    ASSERT_TRUE(peer.waitForProcessToFinish(20000));
    EXPECT_TRUE(lock.tryEnter()); // released when the other process ended
}

TEST(DownloadsBetweenProcessesConcurrency, TheOtherProcessSeesTheKitWaitingAndItsCancelIsObeyed)
{
    test::StoreFixture f;
    f.addParts(2);
    f.serveManifest({{"Studio", "Studio.hkit", {0, 1}}});
    f.store.holdAfter(f.partPath(1), 100);
    KitDownloads owner(juce::URL(f.manifestUrl()), f.folder(), 24);
    ASSERT_TRUE(test::eventually([&] { return owner.state() == 2; }));
    ASSERT_EQ(owner.request("Studio"), "");
    ASSERT_TRUE(f.store.waitForRequests(f.partPath(1), 1));

    juce::ChildProcess peer;
    ASSERT_TRUE(peer.start(juce::StringArray{TAVU_DOWNLOADS_PEER, "queue", juce::String(f.manifestUrl()),
                                             f.folder().getFullPathName(), "Studio", "cancel"}));
    // Shown as downloading, from the files on disk, but not run there.
    EXPECT_EQ(readLine(peer), "state=1 busy=1 active=0");
    EXPECT_EQ(readLine(peer), "done");
    ASSERT_TRUE(peer.waitForProcessToFinish(20000));
    const auto request = f.folder().getChildFile("Studio.hkit.part.request");
    EXPECT_EQ(request.loadFileAsString(), "cancel");
    EXPECT_EQ(KitDownloads::readQueueFile(owner.queueFile()),
              juce::StringArray({"Studio"})); // not the peer's to change

    EXPECT_EQ(owner.progressOf("Studio").state, State::Downloading);
    owner.poll();
    EXPECT_EQ(owner.progressOf("Studio").state, State::Idle);
    EXPECT_FALSE(request.exists());
    EXPECT_TRUE(test::eventually([&] { return ! f.folder().getChildFile("Studio.hkit.part").exists(); }));
    owner.poll();
    EXPECT_FALSE(owner.queueFile().exists());
}

// Two instances of the program, one in another process, ask for the same kit within a second: one downloads it and
// the other waits for it, so neither sees it paused, the store gives each part once, and the kit file is whole and
// no larger than the same kit downloaded alone.
TEST(DownloadsBetweenProcessesConcurrency, TwoProcessesAskingForOneKitGetOneDownloadAndAWholeFile)
{
    test::StoreFixture f;
    f.addParts(3);
    f.serveManifest({{"Studio", "Studio.hkit", {0, 1, 2}}});
    f.store.holdAfter(f.partPath(1), 100);
    KitDownloads owner(juce::URL(f.manifestUrl()), f.folder(), 24);
    ASSERT_TRUE(test::eventually([&] { return owner.state() == 2; }));
    ASSERT_EQ(owner.request("Studio"), "");
    ASSERT_TRUE(f.store.waitForRequests(f.partPath(1), 1));

    juce::ChildProcess peer;
    ASSERT_TRUE(peer.start(juce::StringArray{TAVU_DOWNLOADS_PEER, "download", juce::String(f.manifestUrl()),
                                             f.folder().getFullPathName(), "Studio"}));
    EXPECT_EQ(readLine(peer), "requested");
    // The peer waits on the owner's download while it runs; the owner is never told to pause.
    juce::Thread::sleep(600);
    owner.poll();
    EXPECT_EQ(owner.progressOf("Studio").state, State::Downloading);
    EXPECT_FALSE(owner.pausedMarker("Studio").exists());
    f.store.release();
    ASSERT_TRUE(test::eventually(
        [&]
        {
            owner.poll();
            return owner.progressOf("Studio").state == State::Installed;
        }));
    EXPECT_EQ(readLine(peer), "state=4 paused=0 ran=0");
    ASSERT_TRUE(peer.waitForProcessToFinish(20000));
    // Each part asked for from its start once; a held part may be resumed with a range.
    for (int part = 0; part < 3; ++part)
    {
        const auto requests = f.store.requests();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [&](const auto& r) { return r.path == f.partPath(part) && r.range.empty(); }),
                  1)
            << "part " << part;
    }

    // The same kit downloaded alone, into a folder of its own.
    test::TempDir alone;
    KitDownloads single(juce::URL(f.manifestUrl()), juce::File(alone.path().string()), 24);
    ASSERT_TRUE(test::eventually([&] { return single.state() == 2; }));
    ASSERT_EQ(single.request("Studio"), "");
    ASSERT_TRUE(test::eventually(
        [&]
        {
            single.poll();
            return single.progressOf("Studio").state == State::Installed;
        }));
    const auto file = f.folder().getChildFile("Studio.hkit");
    ASSERT_TRUE(owner.manifestEntry("Studio")->isInstalled(file));
    EXPECT_EQ(file.getSize(), juce::File(alone.path().string()).getChildFile("Studio.hkit").getSize());
    EXPECT_FALSE(f.folder().getChildFile("Studio.hkit.part").exists());
}
