/*
 * Checks the passing of objects between a message thread, which publishes and frees, and an audio
 * thread, which must do neither. There are two ways across: take() moves ownership to the audio
 * side, which later gives the object back with retire(), while acquire() and release() only borrow
 * what stays published. Retired objects wait in a bounded ring until the message side calls
 * freeRetired() or collectRetired(). Objects that count their own destruction show whether each
 * one is freed, and freed once.
 */
#include "platform/Handoff.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace halvek::platform
{
namespace
{
// Counts living instances in a plain int, which is enough because the tests that use it run on one
// thread. Each test has to bring the count back to 0, or the next would start from a wrong number.
struct Counted
{
    static inline int alive = 0;
    int value;
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
};
} // namespace

TEST(Handoff, PendingIsReplacedAndRetiredRingIsBounded)
{
    {
        Handoff<Counted> h;
        h.publish(std::make_unique<Counted>(1));
        h.publish(std::make_unique<Counted>(2)); // the first was never taken: freed here
        EXPECT_EQ(Counted::alive, 1);
        // take() gives up ownership as a raw pointer, so it is wrapped at once.
        std::unique_ptr<Counted> taken(h.take());
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->value, 2);
        EXPECT_EQ(h.take(), nullptr);

        std::vector<std::unique_ptr<Counted>> objects;
        // One more than the 16 places of the default ring, so that the last object meets a full
        // one.
        for (int k = 0; k < 17; ++k)
            objects.push_back(std::make_unique<Counted>(k));
        for (int k = 0; k < 16; ++k)
            EXPECT_TRUE(h.retire(objects[static_cast<std::size_t>(k)].release()));
        EXPECT_EQ(h.roomToRetire(), 0u);
        // A full ring refuses; the caller still owns the object.
        EXPECT_FALSE(h.retire(objects[16].get()));
        EXPECT_EQ(h.freeRetired(), 16);
        EXPECT_EQ(h.roomToRetire(), 16u);
        // The two left are the taken object and objects[16].
        EXPECT_EQ(Counted::alive, 2);
        // Leaves one object pending and one retired for the destructor to deal with.
        h.publish(std::make_unique<Counted>(3));
        h.retire(taken.release());
    }
    // The destructor frees what is pending and what is retired.
    EXPECT_EQ(Counted::alive, 0);
}

TEST(HandoffConcurrency, EveryPublishedObjectIsFreedExactlyOnce)
{
    std::atomic<int> freed{0};
    struct Tracked
    {
        std::atomic<int>* freed;
        ~Tracked() { freed->fetch_add(1); }
    };
    constexpr int published = 2000;
    {
        Handoff<Tracked> h;
        std::atomic<bool> done{false};
        std::thread messageSide(
            [&]
            {
                for (int k = 0; k < published; ++k)
                {
                    // Emptying the ring in every round makes room again for the other side, which
                    // takes nothing while the ring is full.
                    h.freeRetired();
                    // An object that publish() hands back is destroyed with the ignored return
                    // value, and so is counted as well.
                    h.publish(std::unique_ptr<Tracked>(new Tracked{&freed}));
                }
                done = true;
            });
        Tracked* current = nullptr;
        while (! done.load())
        {
            // Room is checked before taking. Once next is taken, current must have a place in the
            // ring, or this loop would hold two objects with nowhere to put the older one.
            if (h.roomToRetire() >= 1)
                if (Tracked* next = h.take())
                {
                    // In the first round current is null, which retire() accepts.
                    EXPECT_TRUE(h.retire(current));
                    current = next;
                }
        }
        messageSide.join();
        // The message thread has ended, so this thread may act for it. Emptying the ring first
        // guarantees a place for the last object, which the destructor then frees together with
        // anything still pending.
        h.freeRetired();
        EXPECT_TRUE(h.retire(current));
    }
    // Every object: freed once, whether replaced while pending or retired.
    EXPECT_EQ(freed.load(), published);
}

TEST(Handoff, ABorrowedObjectWaitsUntilTheAudioThreadLetsGoOfIt)
{
    {
        Handoff<Counted> h;
        EXPECT_EQ(h.acquire(), nullptr);
        h.publish(std::make_unique<Counted>(1));
        // Trace of what follows: 1 is borrowed and replaced by 2, so 1 waits. After release() it
        // can be freed, and 2 remains.
        Counted* first = h.acquire();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->value, 1);
        // Borrowing leaves the object published.
        EXPECT_EQ(h.current(), first);
        EXPECT_EQ(h.acquire(), first);

        // Replaced while borrowed: nothing comes back and nothing is freed until the audio thread lets go.
        EXPECT_EQ(h.publish(std::make_unique<Counted>(2)), nullptr);
        EXPECT_EQ(h.freeRetired(), 0);
        EXPECT_EQ(first->value, 1);
        EXPECT_EQ(Counted::alive, 2);
        h.release();
        EXPECT_EQ(h.freeRetired(), 1);
        EXPECT_EQ(Counted::alive, 1);

        // The next block borrows the newer one; once that is replaced too, the one that waited is handed back.
        EXPECT_EQ(h.acquire()->value, 2);
        EXPECT_EQ(h.publish(std::make_unique<Counted>(3)), nullptr);
        // Acquiring 3 also lets go of 2, without a release() in between. That is why the next
        // publish can hand 2 back, while 3, now borrowed and replaced, begins to wait.
        EXPECT_EQ(h.acquire()->value, 3);
        auto back = h.publish(std::make_unique<Counted>(4));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->value, 2);
        back.reset();

        // Publishing nothing: the audio thread's next block sees no object.
        h.release();
        // Object 4 was never borrowed, so it comes back at once. Object 3 stays among the retired
        // until collectRetired() hands it over below.
        auto unborrowed = h.publish(nullptr);
        ASSERT_NE(unborrowed, nullptr);
        EXPECT_EQ(unborrowed->value, 4);
        unborrowed.reset();
        EXPECT_EQ(h.acquire(), nullptr);
        EXPECT_EQ(h.collectRetired([](std::unique_ptr<Counted> object) { EXPECT_EQ(object->value, 3); }), 1);
        EXPECT_EQ(Counted::alive, 0);

        h.publish(std::make_unique<Counted>(5));
        EXPECT_NE(h.acquire(), nullptr);
    }
    // The destructor frees the published object, borrowed or not.
    EXPECT_EQ(Counted::alive, 0);

    {
        // Destroyed while a replaced object waits and the audio thread has moved on to a newer one: each is
        // freed once.
        Handoff<Counted> h;
        h.publish(std::make_unique<Counted>(1));
        h.acquire();
        EXPECT_EQ(h.publish(std::make_unique<Counted>(2)), nullptr);
        // The borrow moves from 1 to 2, so at the end 1 is waiting and 2 is both published and
        // borrowed.
        h.acquire();
        EXPECT_EQ(Counted::alive, 2);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(Handoff, RetiredObjectsComeBackInOrderAndTheAudioSideNeitherAllocatesNorFrees)
{
    // The second template argument is the number of places in the ring.
    Handoff<Counted, 4> h;
    std::vector<std::unique_ptr<Counted>> made;
    for (int k = 0; k < 4; ++k)
        made.push_back(std::make_unique<Counted>(k));
    {
        // The objects are made before the guard starts and collected after it ends, since both
        // steps use the heap; only the audio side's calls are measured.
        test::RealtimeGuard guard;
        for (auto& object : made)
            EXPECT_TRUE(h.retire(object.release()));
        EXPECT_EQ(h.roomToRetire(), 0u);
        // Null takes no place, so it is accepted even though the ring is full.
        EXPECT_TRUE(h.retire(nullptr));
        EXPECT_EQ(h.take(), nullptr);
        EXPECT_EQ(h.acquire(), nullptr);
        h.release();
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.frees(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    std::vector<int> order;
    // The callback receives ownership, so each object dies as its call ends.
    EXPECT_EQ(h.collectRetired([&](std::unique_ptr<Counted> object) { order.push_back(object->value); }), 4);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(h.roomToRetire(), 4u);
    EXPECT_EQ(Counted::alive, 0);
}

TEST(HandoffConcurrency, ABorrowedObjectIsNeverFreedWhileTheAudioThreadUsesIt)
{
    // Each object starts with the same stamp and its destructor clears it, so a different value
    // seen through a borrowed pointer means that the object was destroyed while in use.
    struct Checked
    {
        std::atomic<int>* freed;
        int stamp = 0x5eed;
        ~Checked()
        {
            stamp = 0;
            freed->fetch_add(1);
        }
    };
    std::atomic<int> freed{0};
    constexpr int published = 3000;
    {
        Handoff<Checked> h;
        std::atomic<bool> done{false};
        std::atomic<int> seenBad{0};
        std::thread audio(
            [&]
            {
                while (! done.load())
                {
                    // Before the first publish acquire() gives null, which doesn't count as bad.
                    if (Checked* object = h.acquire(); object != nullptr && object->stamp != 0x5eed)
                        seenBad.fetch_add(1);
                    h.release();
                }
            });
        for (int k = 0; k < published; ++k)
        {
            h.publish(std::unique_ptr<Checked>(new Checked{&freed}));
            h.freeRetired();
        }
        done = true;
        audio.join();
        h.freeRetired();
        EXPECT_EQ(seenBad.load(), 0);
    }
    // Checked after the scope, because the last published object is freed only by the destructor
    // of h.
    EXPECT_EQ(freed.load(), published);
}
} // namespace halvek::platform
