// Tests of the input-event queue: capacity, time order and pop-until.
#include <gtest/gtest.h>

#include "platform/event.h"

namespace {

// Checks a queue of 256 input events, kept in time order. Tests push codes with a press flag and a
// time into a zeroed local queue, which needs no other setup, then pop them and compare. An event
// with an earlier time moves ahead of later ones, equal times keep their push order, and a full
// queue refuses the next push. This struct gathers the four values that one pop hands back.
struct popped {
    vren_code code;
    int pressed;
    int64_t seconds;
    int microseconds;
};

popped pop_one(vren_event_queue *q)
{
    popped p{};
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(vren_event_queue_pop(q, &p.code, &p.pressed, &p.seconds, &p.microseconds), 1);
    return p;
}

} // namespace

TEST(EventQueue, FullQueueRefusesThe257thAndKeepsOrder)
{
    vren_event_queue q{};
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(vren_event_queue_push(&q, 0x1000 + i, 1, 10, i * 1000), 1) << i;
    // The refused event must not push out or overwrite another, which the pops below confirm one
    // by one.
    EXPECT_EQ(vren_event_queue_push(&q, 0x1fff, 0, 11, 0), 0);
    EXPECT_EQ(vren_event_queue_free(&q), 0);
    for (int i = 0; i < 256; i++) {
        popped p = pop_one(&q);
        EXPECT_EQ(p.code, 0x1000 + i);
        EXPECT_EQ(p.microseconds, i * 1000);
    }
    vren_code code;
    int pressed;
    EXPECT_EQ(vren_event_queue_pop_code(&q, &code, &pressed), 0);
}

TEST(EventQueue, RingWrapsAroundAfterPops)
{
    vren_event_queue q{};
    vren_code code;
    int pressed;
    // Three rounds of 200 pass through 256 slots, so the second round runs past the end of the
    // array and on from its start. Using round as the seconds keeps the times rising.
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 200; i++)
            ASSERT_EQ(vren_event_queue_push(&q, i, 1, round, i), 1);
        for (int i = 0; i < 200; i++) {
            ASSERT_EQ(vren_event_queue_pop_code(&q, &code, &pressed), 1);
            ASSERT_EQ(code, i);
        }
    }
    EXPECT_EQ(q.count, 0);
}

TEST(EventQueue, EarlierEventMovesBeforeLaterOnesAndEqualTimesKeepOrder)
{
    vren_event_queue q{};
    vren_event_queue_push(&q, 0x101e, 1, 5, 300000);
    vren_event_queue_push(&q, 0x1030, 1, 5, 300000);
    vren_event_queue_push(&q, 0x1031, 1, 6, 0);
    // A device button stamped before the queued keys comes out first; one
    // stamped equal to the first two goes after them.
    vren_event_queue_push(&q, 0x10000, 1, 5, 100000);
    vren_event_queue_push(&q, 0x10001, 1, 5, 300000);
    // By time: 5.1 s, then the three at 5.3 s in push order, then 6.0 s.
    const vren_code expected[] = {0x10000, 0x101e, 0x1030, 0x10001, 0x1031};
    for (vren_code want : expected)
        EXPECT_EQ(pop_one(&q).code, want);
}

TEST(EventQueue, PopUntilHoldsLaterEvents)
{
    vren_event_queue q{};
    vren_event_queue_push(&q, 0x1039, 1, 100, 500000);
    vren_event_queue_push(&q, 0x1039, 0, 100, 508000);
    vren_code code;
    int pressed;
    // The limit is inclusive: one microsecond short holds the event back, the exact time releases
    // it. A held event stays queued.
    EXPECT_EQ(vren_event_queue_pop_until(&q, &code, &pressed, 100, 499999), 0);
    EXPECT_EQ(vren_event_queue_pop_until(&q, &code, &pressed, 100, 500000), 1);
    EXPECT_EQ(code, 0x1039);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(vren_event_queue_pop_until(&q, &code, &pressed, 100, 507999), 0);
    EXPECT_EQ(q.count, 1);
    // Seconds weigh more than microseconds.
    EXPECT_EQ(vren_event_queue_pop_until(&q, &code, &pressed, 101, 0), 1);
    EXPECT_EQ(pressed, 0);
}

TEST(EventQueue, ReleaseFlagRoundTripsForEveryKindOfCode)
{
    // The codes reach up to bit 30, and each must come back unchanged with either flag, so no bit
    // of the code may be mistaken for the release flag.
    const vren_code codes[] = {0x00, 0x7f, 0xff, 0x1001, 0x11ff, 0x2000, 0x2002, 0xdead,
                               0x7fff0000 + 255};
    for (vren_code c : codes) {
        for (int pressed = 0; pressed <= 1; pressed++) {
            vren_event_queue q{};
            ASSERT_EQ(vren_event_queue_push(&q, c, pressed, 1, 2), 1);
            popped p = pop_one(&q);
            EXPECT_EQ(p.code, c);
            EXPECT_EQ(p.pressed, pressed) << std::hex << c;
        }
    }
}

TEST(EventQueue, PushNowStampsTheClock)
{
    vren_event_queue q{};
    ASSERT_EQ(vren_event_queue_push_now(&q, 0x2000, 1), 1);
    popped p = pop_one(&q);
    EXPECT_GT(p.seconds * 1000000 + p.microseconds, 0);
    // The clock used for the stamp counts whole milliseconds.
    EXPECT_EQ(p.microseconds % 1000, 0);
}

TEST(EventQueue, NullWindowGivesNoEvent)
{
    vren_code code;
    int pressed;
    EXPECT_EQ(vren_next_event(nullptr, &code, &pressed), 0);
    EXPECT_EQ(vren_next_event_until(nullptr, &code, &pressed, 0, 0), 0);
}
