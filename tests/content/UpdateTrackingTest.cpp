/*
 * Checks how newer kits and a newer program are recognised, announced and remembered as seen,
 * against a fake host whose queue and stored state each test scripts. The first two tests pin the
 * rules as tables: how two labels compare, and when installed content is outdated against a store
 * entry. The fixture tests then go through the host: they offer and install kits, ask what is
 * outdated and read back the stored text. Announcements are recorded in updatesSeen and the menu's
 * in updatesMenuSeen, so the order of calls within a test matters.
 */
#include "content/UpdateTracking.h"

#include "ContentFixture.h"

#include <gtest/gtest.h>

using tavu::test::FakeContentHost;
using State = tavu::test::ScriptedQueue::State;

TEST(UpdateTracking, LabelsCompareAsWholeNumbersPartByPart)
{
    struct Case
    {
        const char* a;
        const char* b;
        int order;
    };
    // Missing, empty or non-numeric parts count as 0, so "" equals "0.0" and "1..2" equals
    // "1.0.2". A sign is read, which puts "1.-1" below "1.0", and letters after digits are
    // dropped. The run of nines is too large for 64 bits and must still rank above 1.
    const Case cases[] = {
        {"1.2.9", "1.2.10", -1}, {"1.2", "1.2.0", 0},   {"1.10", "1.2", 1},
        {"", "0.0", 0},          {" 2.+3", "2.3", 0},   {"1.-1", "1.0", -1},
        {"1.x", "1.0", 0},       {"1.2beta", "1.2", 0}, {"99999999999999999999999999", "1", 1},
        {"1..2", "1.0.2", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(tavu::compareLabels(c.a, c.b), c.order) << c.a << " / " << c.b;
        // Swapping the arguments must give the exact negative, so each row also proves the order
        // is symmetric.
        EXPECT_EQ(tavu::compareLabels(c.b, c.a), -c.order) << c.b << " / " << c.a;
    }
}

TEST(UpdateTracking, OutdatedContentRule)
{
    struct Case
    {
        int installed;
        const char* installedLabel;
        int entry;
        const char* entryLabel;
        bool outdated;
    };
    // Labels decide only between equal versions: 23 is outdated against 24 although "9.9" is above
    // "1.0". The last row shows it is no plain comparison of versions, as an entry at 25 does not
    // make 24 outdated.
    const Case cases[] = {
        {23, "9.9", 24, "1.0", true},  {0, "", 24, "", true},           {24, "1.2.9", 24, "1.2.10", true},
        {24, "1.2", 24, "1.10", true}, {24, "1.2", 24, "1.2.0", false}, {24, "1.2.10", 24, "1.2.9", false},
        {25, "1.0", 24, "2.0", false}, {24, "1.0", 25, "2.0", false},
    };
    for (const auto& c : cases)
    {
        tavu::KitQueue::StoreKit entry;
        entry.version = c.entry;
        entry.label = c.entryLabel;
        EXPECT_EQ(tavu::contentOutdated(c.installed, c.installedLabel, entry), c.outdated)
            << c.installed << " " << c.installedLabel << " against " << c.entry << " " << c.entryLabel;
    }
}

struct UpdateTrackingTest : ::testing::Test
{
    FakeContentHost host;
    // The host's own queue, so what a test scripts here is what the functions given the host read.
    tavu::test::ScriptedQueue& queue = host.queue;
};

TEST_F(UpdateTrackingTest, OutdatedKitsNeedInstalledContentAndNoDownloadUnderWay)
{
    queue.offer("DorvGrande", 24, "1.2.10", 1000);
    queue.offer("DorvGroove", 24, "1.0", 1000);
    host.install("DorvGrande", 24, "1.2.9");
    // Version -1 keeps this kit off the list although 24 is offered; at 23 it appears, despite its
    // higher label.
    host.install("DorvGroove", -1);
    EXPECT_EQ(tavu::outdatedKits(host), juce::StringArray{"DorvGrande"});

    host.install("DorvGroove", 23, "5.0");
    EXPECT_EQ(tavu::outdatedKits(host), juce::StringArray({"DorvGrande", "DorvGroove"}));

    struct Case
    {
        State state;
        bool queuedIdle;
        bool outdated;
    };
    // An idle kit still waiting in the queue counts as under way, while a stopped or failed
    // download leaves the kit outdated.
    const Case cases[] = {
        {State::Downloading, false, false}, {State::Installing, false, false}, {State::Idle, true, false},
        {State::Stopped, false, true},      {State::Failed, false, true},      {State::Idle, false, true},
    };
    for (const auto& c : cases)
    {
        queue.downloading("DorvGrande", c.state, 10, 1000).queuedIdle = c.queuedIdle;
        EXPECT_EQ(tavu::outdatedKits(host).contains("DorvGrande"), c.outdated) << static_cast<int>(c.state);
    }

    // No manifest yet: nothing is known to be newer.
    queue.manifestState = 1;
    EXPECT_TRUE(tavu::outdatedKits(host).isEmpty());
}

TEST_F(UpdateTrackingTest, NoticeAnnouncesKitsFirstThenTheProgramOnceEach)
{
    queue.offer("DorvGrande", 24, "1.3", 4000);
    queue.offer("DorvGroove", 24, "2.1", 1000);
    queue.kits["DorvGrande"].remaining = 3000;
    queue.kits["DorvGroove"].remaining = 500;
    queue.update = tavu::AppUpdate{25, "1.2.0", "https://example.com/tavu"};
    host.install("DorvGrande", 24, "1.2");
    host.install("DorvGroove", 24, "2.1");

    const auto first = tavu::takeNewUpdates(host);
    EXPECT_EQ(first.kits, juce::StringArray{"DorvGrande"});
    EXPECT_EQ(first.label, "1.3");
    // The bytes still to fetch, 3000, not the full 4000 of the offer.
    EXPECT_EQ(first.bytes, 3000);
    EXPECT_FALSE(first.app.has_value());

    // The program update was there all along but waits until a call has no new kit to announce.
    const auto second = tavu::takeNewUpdates(host);
    EXPECT_TRUE(second.kits.isEmpty());
    ASSERT_TRUE(second.app.has_value());
    EXPECT_EQ(second.app->label, "1.2.0");

    const auto third = tavu::takeNewUpdates(host);
    EXPECT_TRUE(third.kits.isEmpty());
    EXPECT_FALSE(third.app.has_value());
    EXPECT_EQ(host.state.updatesSeen.get(), "DorvGrande 1.3\nTavu Drums 1.2.0");

    // A new label is a new update.
    host.install("DorvGroove", 24, "2.0");
    queue.offer("DorvGroove", 24, "2.2", 1000);
    const auto fourth = tavu::takeNewUpdates(host);
    EXPECT_EQ(fourth.kits, juce::StringArray{"DorvGroove"});
    EXPECT_EQ(fourth.label, "2.2");
    EXPECT_EQ(fourth.bytes, 1000);
}

TEST_F(UpdateTrackingTest, MenuSeenListAnswersTheUnseenTests)
{
    queue.offer("DorvGrande", 24, "1.3", 4000);
    queue.offer("DorvGroove", 24, "2.1", 1000);
    host.install("DorvGrande", 24, "1.2");
    host.install("DorvGroove", 23);
    queue.update = tavu::AppUpdate{25, "1.2.0", {}};
    // Blank lines match nothing, and the lower-case g makes the last line a different name, so
    // DorvGrande still counts as unseen.
    host.state.updatesMenuSeen.set("\n  \nDorvgrande 1.3\n");

    EXPECT_EQ(tavu::unseenKitUpdates(host), juce::StringArray({"DorvGrande", "DorvGroove"}));
    EXPECT_TRUE(tavu::hasUnseenAppUpdate(host));
    tavu::markUpdatesSeen(host);
    EXPECT_EQ(host.state.updatesMenuSeen.get(), "Dorvgrande 1.3\nDorvGrande 1.3\nDorvGroove 2.1\nTavu Drums 1.2.0");
    EXPECT_TRUE(tavu::unseenKitUpdates(host).isEmpty());
    EXPECT_FALSE(tavu::hasUnseenAppUpdate(host));

    // Nothing new: the field is left as it is.
    host.state.updatesMenuSeen.set("DorvGrande 1.3\n\nDorvGroove 2.1\nTavu Drums 1.2.0\n");
    // A rewrite would drop the blank line and the final newline, as the marking above did, so the
    // unchanged text shows that nothing was written.
    tavu::markUpdatesSeen(host);
    EXPECT_EQ(host.state.updatesMenuSeen.get(), "DorvGrande 1.3\n\nDorvGroove 2.1\nTavu Drums 1.2.0\n");

    // The program update counts only while the manifest is ready.
    queue.manifestState = 3;
    // With the list emptied, only the manifest's state can make the answer false.
    host.state.updatesMenuSeen.set({});
    EXPECT_FALSE(tavu::hasUnseenAppUpdate(host));
    EXPECT_FALSE(tavu::appUpdate(host).has_value());
}
