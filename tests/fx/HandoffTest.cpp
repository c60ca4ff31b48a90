/*
 * Checks the passing of owned objects from one thread to another and back for freeing. publish
 * puts an object in a single pending place, take hands it to the consumer, retire queues used
 * objects in a ring of 16, and freeRetired deletes those. Counting destructions shows leaks and
 * double frees.
 */
#include "fx/reverb/Handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace halvek::fx
{
namespace
{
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
        std::unique_ptr<Counted> taken(h.take());
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->value, 2);
        EXPECT_EQ(h.take(), nullptr);

        std::vector<std::unique_ptr<Counted>> objects;
        for (int k = 0; k < 17; ++k)
            objects.push_back(std::make_unique<Counted>(k));
        for (int k = 0; k < 16; ++k)
            EXPECT_TRUE(h.retire(objects[static_cast<std::size_t>(k)].release()));
        EXPECT_EQ(h.roomToRetire(), 0u);
        // A full ring refuses; the caller still owns the object.
        EXPECT_FALSE(h.retire(objects[16].get()));
        EXPECT_EQ(h.freeRetired(), 16);
        EXPECT_EQ(h.roomToRetire(), 16u);
        // The two left are taken and objects[16].
        EXPECT_EQ(Counted::alive, 2);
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
                    h.freeRetired();
                    h.publish(std::unique_ptr<Tracked>(new Tracked{&freed}));
                }
                done = true;
            });
        Tracked* current = nullptr;
        while (! done.load())
        {
            // Room comes first: a taken object cannot be handed back, and the one it replaces must
            // find a place.
            if (h.roomToRetire() >= 1)
                if (Tracked* next = h.take())
                {
                    // current is null on the first pass, so retire has to accept null.
                    EXPECT_TRUE(h.retire(current));
                    current = next;
                }
        }
        messageSide.join();
        // The other thread has ended, so freeing here does not run alongside it, and it makes room
        // for current.
        h.freeRetired();
        EXPECT_TRUE(h.retire(current));
    }
    // Every object: freed once, whether replaced while pending or retired.
    EXPECT_EQ(freed.load(), published);
}
} // namespace halvek::fx
