/*
 * Checks how notices reported to a message centre become dialogs in an editor's layer, one at a
 * time. A reported notice reaches the presenter's queue once messages are pumped, and a later tick
 * shows it if the layer is free. It counts as seen from the moment it shows, or without showing
 * when it is muted or only concerns content versions. The centre outlives editors and presenters,
 * so what one of them leaves unshown passes to the next.
 */
#include "product/Notices.h"

#include "ui/DialogFixtures.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace tavu
{
namespace
{
using halvek::Dialog;
using halvek::Notice;
namespace test = halvek::test;

class NoticesTest : public ::testing::Test
{
protected:
    NoticesTest() { juce::MessageManager::getInstance(); }

    // Reports notices and runs the delivery the centre posts for them.
    void report(std::initializer_list<Notice> notices)
    {
        for (const auto& n : notices)
            centre.report(n);
        test::pumpMessages(5);
    }

    static Notice notice(const juce::String& id, int kind = 1)
    {
        // Title and text follow from the id, so a test can build an equal notice again to ask the
        // centre whether it was seen.
        return Notice{kind, id, "Title " + id, "Text of " + id, 1};
    }

    // The dialog the layer shows; null when none.
    Dialog* shownDialog() const
    {
        const int n = editor->layer.getNumChildComponents();
        if (n == 0)
            return nullptr;
        // The last child is the topmost overlay. Its first child is the card, and the cast gives
        // null when that card is not a Dialog.
        auto* overlay = editor->layer.getChildComponent(n - 1);
        return overlay->getNumChildComponents() > 0 ? dynamic_cast<Dialog*>(overlay->getChildComponent(0)) : nullptr;
    }

    // Presses the shown dialog's OK and waits for its overlay to go.
    void closeShown()
    {
        auto* d = shownDialog();
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_NE(d, nullptr);
        d->finish(0);
        ASSERT_TRUE(test::pumpUntil([&] { return editor->layer.getNumChildComponents() == 0; }));
    }

    test::ScopedDialogState state;
    halvek::MessageCenter centre{juce::File()};
    // Held by pointer so that a test can close the editor early and open another on the same
    // centre.
    std::unique_ptr<test::TestEditor> editor = std::make_unique<test::TestEditor>();
};

TEST_F(NoticesTest, NoticesShowOneAfterTheOther)
{
    Notices notices(centre, &editor->layer);
    report({notice("kit-missing"), notice("samples-missing")});
    EXPECT_EQ(notices.waiting().size(), 2u);

    notices.tick();
    auto* first = shownDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title, "Title kit-missing");
    EXPECT_EQ(first->message, "Text of kit-missing");
    ASSERT_EQ(first->buttonSpecs.size(), 1u);
    EXPECT_EQ(first->buttonSpecs[0].label, "OK");
    EXPECT_EQ(first->metrics.layout, 1);
    EXPECT_EQ(notices.shownOverlay(), first->getParentComponent());
    EXPECT_TRUE(centre.isSeen(notice("kit-missing"))) << "seen once it starts to show";
    EXPECT_FALSE(centre.isSeen(notice("samples-missing")));

    notices.tick();
    EXPECT_EQ(shownDialog(), first) << "the second waits for the first to close";

    closeShown();
    EXPECT_EQ(notices.shownOverlay(), nullptr);
    notices.tick();
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(shownDialog()->title, "Title samples-missing");
    EXPECT_EQ(notices.titles(), juce::StringArray({"Title kit-missing", "Title samples-missing"}));
}

// These ids are acknowledged on delivery, before any tick, and never enter the queue or the list
// of titles.
TEST_F(NoticesTest, ContentVersionNoticesAreSeenNeverShown)
{
    Notices notices(centre, &editor->layer);
    report({notice("content-outdated-Grande"), notice("content-newer-Studio")});
    EXPECT_TRUE(notices.waiting().empty());
    EXPECT_TRUE(notices.titles().isEmpty());
    EXPECT_TRUE(centre.isSeen(notice("content-outdated-Grande")));
    EXPECT_TRUE(centre.isSeen(notice("content-newer-Studio")));
    notices.tick();
    EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(NoticesTest, NothingShowsWhileAnotherOverlayIsOpen)
{
    Notices notices(centre, &editor->layer);
    report({notice("kit-missing")});
    auto card = std::make_unique<juce::Component>();
    card->setSize(100, 100);
    // An overlay that the presenter did not open, so it has to look at the layer itself and not
    // just at its own dialog.
    auto* settings = halvek::DialogOverlay::present(&editor->layer, std::move(card), {0.65f, true}, {}, {});
    notices.tick();
    EXPECT_EQ(editor->layer.getNumChildComponents(), 1);
    EXPECT_EQ(notices.waiting().size(), 1u);
    EXPECT_FALSE(centre.isSeen(notice("kit-missing")));

    // Deleting a component takes it off its parent, so the layer is free at once and the next tick
    // can show the notice.
    delete settings;
    notices.tick();
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(shownDialog()->title, "Title kit-missing");
}

TEST_F(NoticesTest, MutingClosesTheOpenNoticeAndAcknowledgesTheRest)
{
    Notices notices(centre, &editor->layer);
    report({notice("one"), notice("two"), notice("three")});
    notices.tick();
    ASSERT_NE(shownDialog(), nullptr);
    test::ResultProbe probe;
    // Takes the place of the dialog's own result callback, to show that muting closes the dialog
    // without reporting an answer.
    shownDialog()->onResult = probe.callback();

    notices.mute();
    EXPECT_EQ(editor->layer.getNumChildComponents(), 0) << "the open notice is closed at once";
    EXPECT_EQ(notices.shownOverlay(), nullptr);
    EXPECT_TRUE(notices.waiting().empty());
    EXPECT_TRUE(centre.isSeen(notice("two")));
    EXPECT_TRUE(centre.isSeen(notice("three")));
    // A result might be posted rather than called at once, so messages run before the count is
    // checked.
    test::pumpMessages(10);
    EXPECT_EQ(probe.calls, 0);

    // Muting lasts: a notice reported afterwards is acknowledged without being shown.
    report({notice("later")});
    notices.tick();
    EXPECT_EQ(editor->layer.getNumChildComponents(), 0);
    EXPECT_TRUE(centre.isSeen(notice("later")));
}

TEST_F(NoticesTest, ClosingTheEditorHandsQueuedNoticesToTheNext)
{
    auto first = std::make_unique<Notices>(centre, &editor->layer);
    report({notice("shown"), notice("queued-1"), notice("queued-2")});
    first->tick();
    ASSERT_NE(shownDialog(), nullptr);

    // The editor goes with a notice on screen and two waiting.
    first.reset();
    editor.reset();
    // The presenter has unhooked itself, so the centre no longer calls into a destroyed object.
    // "shown" is not pending again, as it was seen when it appeared.
    EXPECT_FALSE((bool)centre.presenter);
    const auto pending = centre.pendingNotices();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].id, "queued-1");
    EXPECT_EQ(pending[1].id, "queued-2");

    editor = std::make_unique<test::TestEditor>();
    Notices second(centre, &editor->layer);
    EXPECT_EQ(second.waiting().size(), 2u) << "delivered when the presenter is made";
    second.tick();
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(shownDialog()->title, "Title queued-1");
    closeShown();
    second.tick();
    EXPECT_EQ(shownDialog()->title, "Title queued-2");
    EXPECT_TRUE(centre.pendingNotices().empty());
}

// Here the presenter outlives the layer it was given. A tick must then neither use the layer nor
// take from the queue, or the notice would be lost unseen.
TEST_F(NoticesTest, AVanishedHostKeepsTheQueue)
{
    Notices notices(centre, &editor->layer);
    report({notice("kit-missing")});
    editor.reset();
    notices.tick();
    EXPECT_EQ(notices.waiting().size(), 1u);
    EXPECT_FALSE(centre.isSeen(notice("kit-missing")));
}
} // namespace
} // namespace tavu
