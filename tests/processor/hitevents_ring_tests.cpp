/*
 * Tests the hit event ring without a processor: packing a number and a level, a full ring, and one
 * publishing thread against one popping thread. Events come out of the queue first; after that pop
 * hands out the last published hit if it has not been seen yet. The newest hit therefore arrives
 * even when the queue had no room for it.
 */
#include "processor/HitEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// A level that can be told from the hit number alone, so that a torn event shows.
float levelFor (int n) { return -0.25f * (float) (n % 397); }
} // namespace

TEST (HitEventRing, PackingRoundTrips)
{
    // 0x7fffffff is the largest 32-bit signed int and the levels include a positive one. Packing
    // must lose nothing, hence the exact comparison.
    for (auto [n, db] : std::vector<std::pair<int, float>> { { 1, -100.0f }, { 300, -6.02f }, { 0x7fffffff, 0.0f }, { 7, 3.5f } })
    {
        const auto e = unpackHitEvent (packHitEvent (n, db));
        EXPECT_EQ (e.hitNumber, n);
        EXPECT_EQ (e.levelDb, db);
    }
}

TEST (HitEventRing, FullRingKeepsTheNewest)
{
    HitEventRing ring;
    HitEvent e;
    EXPECT_FALSE (ring.pop (e)); // nothing published yet

    int queued = 0;
    for (int n = 1; n <= 300; ++n)
        queued += ring.publish (n, levelFor (n)) ? 1 : 0;
    // publish returns false once the ring is full, so hits 257 to 300 are not queued. Of those
    // only 300 survives, and it comes out after the 256 older ones.
    EXPECT_EQ (queued, 256);

    for (int n = 1; n <= 256; ++n)
    {
        ASSERT_TRUE (ring.pop (e));
        EXPECT_EQ (e.hitNumber, n);
        EXPECT_EQ (e.levelDb, levelFor (n));
    }
    ASSERT_TRUE (ring.pop (e));
    EXPECT_EQ (e.hitNumber, 300);
    EXPECT_EQ (e.levelDb, levelFor (300));
    EXPECT_FALSE (ring.pop (e));

    // A raised level of the same hit comes out once more.
    ring.publish (300, -1.0f);
    // The number is unchanged and the level goes from -75 to -1, so what was seen has to include
    // the level, not the number alone.
    ASSERT_TRUE (ring.pop (e));
    EXPECT_EQ (e.hitNumber, 300);
    EXPECT_EQ (e.levelDb, -1.0f);
    EXPECT_FALSE (ring.pop (e)); // the last-hit word equals what was seen
}

TEST (HitEventRing, TwoThreadsNeverTearAnEvent)
{
    HitEventRing ring;
    constexpr int total = 200000;
    std::atomic<bool> done { false };
    // Plain variables suffice: the consumer alone writes them, and the main thread reads them
    // after join.
    int seen = 0, last = 0, newest = 0;
    bool torn = false, backwards = false;

    std::thread consumer ([&] {
        HitEvent e;
        for (;;)
        {
            // Read before draining. If it were read afterwards, an event published between the
            // last pop and the flag could be missed; this way a true flag guarantees one more full
            // drain after the final publish.
            const bool finished = done.load (std::memory_order_acquire);
            while (ring.pop (e))
            {
                ++seen;
                torn = torn || e.levelDb != levelFor (e.hitNumber);
                backwards = backwards || e.hitNumber < last;
                last = e.hitNumber;
            }
            if (finished)
                break;
            std::this_thread::yield();
        }
        newest = last;
    });

    for (int n = 1; n <= total; ++n)
    {
        ring.publish (n, levelFor (n));
        if ((n % 1000) == 0)
            std::this_thread::yield();
    }
    done.store (true, std::memory_order_release);
    consumer.join();

    EXPECT_FALSE (torn);
    EXPECT_FALSE (backwards);
    EXPECT_EQ (newest, total); // the newest event always arrives
    EXPECT_GT (seen, 0);
}
