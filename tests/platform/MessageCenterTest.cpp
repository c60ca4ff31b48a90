/*
 * Drives a centre of notices from report to delivery, and checks what it remembers as seen and how
 * it takes back notices an editor did not show. A test reports small made-up notices, then lets
 * them go to a presenter lambda or, with none set, to the overridable message box, and compares
 * the ids shown with the ids still pending. Delivery is either called directly or reached by
 * running the message queue by hand. Centres built on an empty juce::File keep nothing on disk,
 * but seen ids of process scope are shared between centres, so those ids must not repeat across
 * tests.
 */
#include "platform/MessageCenter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace juce
{
// The framework's own step of its message loop (Linux); lets a test run the
// calls posted to the message thread without a running application.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace halvek
{
namespace
{
// Title and text are derived from the id, so comparing ids is enough. The default scope 0 means
// that a shown notice is never remembered as seen.
Notice notice(int kind, const juce::String& id, int seenScope = 0)
{
    return Notice{kind, id, "Title " + id, "Text of " + id, seenScope};
}

// The process remembers seen ids for its whole life: ids of tests that mark
// notices seen for the process are made unique per run.
juce::String uniqueId(const juce::String& base)
{
    // One counter for the whole process, so the same base gives another id on each call, even when
    // the tests are repeated within one run.
    static int next = 0;
    return base + "-" + juce::String(++next);
}

// Keeps the order of the list, so comparing the result also checks the order of the notices.
juce::StringArray idsOf(const std::vector<Notice>& notices)
{
    juce::StringArray ids;
    for (const auto& n : notices)
        ids.add(n.id);
    return ids;
}

// A centre whose native message box is replaced by a counter.
struct CountingCenter : MessageCenter
{
    using MessageCenter::MessageCenter;
    // Answering true counts as shown, which lets deliver() take the notice off the pending list.
    bool showAlert(const Notice& n) override
    {
        alerts.add(n.id);
        return true;
    }
    juce::StringArray alerts;
};

juce::File fileIn(const test::TempDir& dir, const std::string& name)
{
    return juce::File(juce::String(dir.file(name)));
}
} // namespace

TEST(MessageCenter, RepeatedIdIsPendingOnceAndEveryReportIsHeard)
{
    MessageCenter centre{juce::File()};
    int heard = 0;
    centre.listener = [&](const Notice&) { ++heard; };
    centre.report(notice(1, "kit-missing"));
    centre.report(notice(2, "kit-missing"));
    EXPECT_EQ(heard, 2);
    ASSERT_EQ(centre.pendingNotices().size(), 1u);
    // The first report wins: the one of kind 2 reaches the listener but does not replace the
    // pending notice of kind 1.
    EXPECT_EQ(centre.pendingNotices()[0].kind, 1);
}

TEST(MessageCenter, FullListMakesRoomByImportance)
{
    struct Case
    {
        const char* what;
        int oldestKind;
        int otherKinds;
        int newKind;
        bool newKept;
        bool oldestKept;
    };
    // In the second row the oldest is of kind 3 and may not go, so one of the kind 1 notices
    // leaves and the new one fits. In the third row nothing pending may go, so the newcomer itself
    // is lost.
    const Case cases[] = {
        {"oldest below 3 makes room", 0, 1, 1, true, false},
        {"oldest of kind 3 stays, next below 3 goes", 3, 1, 2, true, true},
        {"all of kind 3: a lesser notice is dropped", 3, 3, 2, false, true},
        {"all of kind 3: one that must reach the user is kept", 3, 3, 3, true, true},
    };
    for (const auto& c : cases)
    {
        MessageCenter centre{juce::File()};
        centre.report(notice(c.oldestKind, "oldest"));
        // Starts at 1: with the oldest that makes 32 notices, a full list, and the next report has
        // to push one out, be dropped or exceed the limit.
        for (int i = 1; i < 32; ++i)
            centre.report(notice(c.otherKinds, "n" + juce::String(i)));
        centre.report(notice(c.newKind, "new"));
        const auto ids = idsOf(centre.pendingNotices());
        EXPECT_EQ(ids.contains("new"), c.newKept) << c.what;
        EXPECT_EQ(ids.contains("oldest"), c.oldestKept) << c.what;
        // The limit gives way only to kind 3: 32 of them and one more make 33, while the other
        // rows end at 32.
        EXPECT_EQ(ids.size(), c.newKind == 3 && c.otherKinds == 3 ? 33 : 32) << c.what;
    }
}

TEST(MessageCenter, DeliveryIsByKindThenReportOrder)
{
    MessageCenter centre{juce::File()};
    juce::StringArray shown;
    centre.presenter = [&](const Notice& n)
    {
        // False tells the centre that the notice was not taken, so it must stay pending.
        if (n.id == "refused")
            return false;
        shown.add(n.id);
        return true;
    };
    for (const auto& n :
         {notice(0, "a"), notice(2, "b"), notice(1, "c"), notice(2, "d"), notice(0, "refused"), notice(3, "e")})
        centre.report(n);
    centre.deliver();
    // Higher kinds come first: e is 3, b and d are 2 in the order reported, c is 1 and a is 0.
    EXPECT_EQ(shown, juce::StringArray({"e", "b", "d", "c", "a"}));
    EXPECT_EQ(idsOf(centre.pendingNotices()), juce::StringArray({"refused"}));
}

TEST(MessageCenter, WithoutAPresenterOnlyNoticesThatMustReachTheUserAreShown)
{
    CountingCenter centre{juce::File()};
    centre.report(notice(1, "content-outdated-Studio"));
    centre.deliver();
    EXPECT_TRUE(centre.alerts.isEmpty());
    EXPECT_EQ(centre.pendingNotices().size(), 1u);

    // Scope 2 marks the id for the process, so a fixed id could already be seen when the tests are
    // repeated and no alert would come.
    const auto missing = uniqueId("kit-missing");
    centre.report(notice(3, missing, 2));
    centre.deliver();
    EXPECT_EQ(centre.alerts, juce::StringArray({missing}));
    // The lesser notice waits for an editor; the shown one is remembered.
    EXPECT_EQ(idsOf(centre.pendingNotices()), juce::StringArray({"content-outdated-Studio"}));
    centre.report(notice(3, missing, 2));
    centre.deliver();
    // The second report of an id already seen raises no new alert, so the count stays at one.
    EXPECT_EQ(centre.alerts.size(), 1);
}

TEST(MessageCenter, QuietOrHeadlessShowsNoMessageBox)
{
    MessageCenter centre{juce::File()};
    centre.quiet = [] { return true; };
    centre.report(notice(3, "audio-dropout"));
    // Even kind 3 is held back while quiet answers true, and it stays pending instead of being
    // lost.
    centre.deliver();
    EXPECT_EQ(idsOf(centre.pendingNotices()), juce::StringArray({"audio-dropout"}));
    // Called directly, past deliver(): the box refuses by itself when quiet.
    EXPECT_FALSE(centre.showAlert(notice(3, "x")));

    // This machine has no display: the real message box is never attempted.
    centre.quiet = [] { return false; };
    EXPECT_FALSE(centre.showAlert(notice(3, "x")));
}

TEST(MessageCenter, KeptNoticeThatMustReachTheUserSurvivesAFullList)
{
    MessageCenter centre{juce::File()};
    bool flooded = false;
    // Reports from inside the presenter, so the pending list changes while deliver() is still at
    // work.
    centre.presenter = [&](const Notice& n)
    {
        if (! flooded)
        {
            // While the editor presents, 32 lesser notices arrive.
            flooded = true;
            for (int i = 0; i < 32; ++i)
                centre.report(notice(0, "late-" + juce::String(i)));
        }
        return n.kind != 3; // the editor cannot take the urgent ones now
    };
    centre.report(notice(3, "kit-missing"));
    centre.report(notice(3, "samples-missing"));
    centre.deliver();
    const auto ids = idsOf(centre.pendingNotices());
    EXPECT_TRUE(ids.contains("kit-missing"));
    EXPECT_TRUE(ids.contains("samples-missing"));
    // The 32 late notices and the two refused ones make 34, so two late ones make room. The
    // presenter would have accepted kind 0, so the 30 that remain were not offered to it in this
    // delivery.
    EXPECT_EQ(ids.size(), 32);
}

TEST(MessageCenter, SeenScopes)
{
    // Two centres in one process tell a mark kept by one centre from a mark shared by the process.
    MessageCenter first{juce::File()};
    MessageCenter second{juce::File()};
    const auto instanceOnly = notice(1, uniqueId("scope-test-instance"), 1);
    const auto process = notice(1, uniqueId("scope-test-process"), 2);
    const auto forGood = notice(1, uniqueId("scope-test-file"), 3); // no file: behaves as the process scope
    const auto never = notice(1, uniqueId("scope-test-never"), 0);
    for (const auto& n : {instanceOnly, process, forGood, never})
    {
        // Asked before marking, so a later true can only come from the mark made here.
        EXPECT_FALSE(first.isSeen(n)) << n.id;
        first.markSeen(n);
    }
    EXPECT_TRUE(first.isSeen(instanceOnly));
    EXPECT_FALSE(second.isSeen(instanceOnly));
    EXPECT_TRUE(second.isSeen(process));
    EXPECT_TRUE(second.isSeen(forGood));
    // Marking a notice of scope 0 has no effect, even in the centre that marked it.
    EXPECT_FALSE(first.isSeen(never));
}

TEST(MessageCenter, NoticesFileRemembersEachKeyOnce)
{
    test::TempDir dir;
    // The test makes neither of the two folders in this path; the first mark has to create them.
    const auto file = fileIn(dir, "Halvek/Tavu Drums/notices.xml");
    {
        MessageCenter centre(file);
        const auto n = notice(3, "welcome-" + juce::String(juce::Random::getSystemRandom().nextInt64()), 3);
        EXPECT_FALSE(centre.isSeen(n));
        centre.markSeen(n);
        const auto written = file.loadFileAsString();
        centre.markSeen(n);
        // Marking a key already in the file leaves its text unchanged, so repeated marks do not
        // make it grow.
        EXPECT_EQ(file.loadFileAsString(), written);
        EXPECT_TRUE(centre.isSeen(n));

        const auto other = notice(1, "kit-incomplete", 3);
        centre.markSeen(other);
        const auto xml = juce::parseXML(file);
        ASSERT_NE(xml, nullptr);
        EXPECT_TRUE(xml->hasTagName("HALVEK_NOTICES"));
        // One SHOWN element for each key, in the order marked; the repeated mark added none.
        ASSERT_EQ(xml->getNumChildElements(), 2);
        EXPECT_TRUE(xml->getChildElement(0)->hasTagName("SHOWN"));
        EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("key"), n.id);
        EXPECT_EQ(xml->getChildElement(1)->getStringAttribute("key"), "kit-incomplete");
        // Read as plain text because parsing would hide the declaration and its line ending.
        const auto text = file.loadFileAsString();
        EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    }

    // After a restart (a new process would have an empty process set, so use a
    // key never marked in this one) the file alone answers.
    MessageCenter restarted(file);
    EXPECT_TRUE(restarted.isSeen(notice(1, "kit-incomplete", 3)));
}

TEST(MessageCenter, ChangesOfTheFileByOthersAreSeenAtTheNextQuestion)
{
    test::TempDir dir;
    const auto file = fileIn(dir, "notices.xml");
    MessageCenter centre(file);
    // This key is never passed to markSeen(), so only the file can make it seen.
    const auto n = notice(1, "file-only-key", 3);
    EXPECT_FALSE(centre.isSeen(n));

    // Stands for another process writing the file. The centre has already answered once, so a list
    // read once and kept would still say false.
    ASSERT_TRUE(file.replaceWithText("<HALVEK_NOTICES><SHOWN key=\"file-only-key\"/></HALVEK_NOTICES>"));
    EXPECT_TRUE(centre.isSeen(n));

    ASSERT_TRUE(file.replaceWithText("not xml at all, and longer than before"));
    // Text that does not parse counts as a file without keys; the keys read before are not kept.
    EXPECT_FALSE(centre.isSeen(n));

    ASSERT_TRUE(file.deleteFile());
    EXPECT_FALSE(centre.isSeen(n));
}

TEST(MessageCenter, PostedDeliveryReachesTheCentreOnlyWhileItLives)
{
    juce::MessageManager::getInstance();
    // Runs what is queued and returns once nothing is left, without waiting for more.
    const auto pump = []
    {
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
    };
    // Runs what earlier tests left in the queue, so that only deliveries posted below are
    // observed.
    pump();

    // Declared outside the centre's scope because it is read after the centre is gone.
    juce::StringArray shown;
    {
        MessageCenter centre{juce::File()};
        centre.presenter = [&](const Notice& n)
        {
            shown.add(n.id);
            return true;
        };
        centre.report(notice(1, "groove-failed"));
        pump();
        EXPECT_EQ(shown, juce::StringArray({"groove-failed"}));
        // Not pumped before the scope ends, so its delivery is still queued when the centre is
        // destroyed.
        centre.report(notice(1, "posted-after-close"));
    }
    pump(); // the centre is gone: the posted delivery does nothing
    EXPECT_EQ(shown.size(), 1);
}
} // namespace halvek

namespace halvek
{
TEST(MessageCenter, TakenBackNoticesWaitAheadOfNewerOnesWithoutBeingHeardAgain)
{
    juce::MessageManager::getInstance();
    MessageCenter centre{juce::File()};
    juce::StringArray heard;
    centre.listener = [&](const Notice& n) { heard.add(n.id); };
    centre.report(notice(1, "newer"));
    centre.report(notice(0, "again"));

    // An editor closed with these still queued; "again" was reported anew meanwhile.
    centre.takeBack({notice(1, "first"), notice(1, "second"), notice(0, "again")});
    // "first" and "second" go to the front in their own order. "again" is already pending, so the
    // copy taken back is dropped and the newer report keeps its place at the end.
    EXPECT_EQ(idsOf(centre.pendingNotices()), juce::StringArray({"first", "second", "newer", "again"}));
    EXPECT_EQ(heard, juce::StringArray({"newer", "again"})) << "taking back reports nothing again";

    juce::StringArray shown;
    centre.presenter = [&](const Notice& n)
    {
        shown.add(n.id);
        return true;
    };
    // The centre posts a delivery for them as for a report.
    for (int i = 0; i < 100 && shown.isEmpty(); ++i)
        juce::dispatchNextMessageOnSystemQueue(true);
    // The loop gives up after 100 tries, so a delivery that was never posted fails here instead of
    // hanging the test.
    EXPECT_EQ(shown, juce::StringArray({"first", "second", "newer", "again"}));
}

TEST(MessageCenter, TakingBackKeepsTheListBounded)
{
    MessageCenter centre{juce::File()};
    std::vector<Notice> taken;
    for (int i = 0; i < 20; ++i)
        taken.push_back(notice(0, "old-" + juce::String(i)));
    for (int i = 0; i < 20; ++i)
        centre.report(notice(1, "new-" + juce::String(i)));
    centre.takeBack(taken);
    const auto pending = idsOf(centre.pendingNotices());
    EXPECT_EQ(pending.size(), (int)MessageCenter::maxPending);
    // 20 taken back and 20 pending make 40 for 32 places, so eight go: old-0 to old-7.
    EXPECT_EQ(pending[0], "old-8") << "the oldest taken-back notices make room";
    EXPECT_EQ(pending[pending.size() - 1], "new-19");
}
} // namespace halvek
