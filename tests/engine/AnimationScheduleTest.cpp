// The placement animation's schedule on a fake clock: the times are plain numbers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/MosaicAnimationSchedule.h"

using namespace quorvel;

namespace {

using Step = MosaicAnimationSchedule::Step;

}  // namespace

TEST(MosaicAnimationSchedule, StepsOfEachTick) {
    // Each case starts the clock at 100 and ticks at the given times.
    struct Case {
        const char* name;
        MosaicAnimationSpeed speed;
        std::int64_t total;
        std::size_t available;
        std::vector<double> ticks;
        std::vector<Step> steps;
        double nextTime;  // after the last tick
    };
    // clang-format off
    const Case cases[] = {
        {"one a second", MosaicAnimationSpeed::one, 3000, 3000,
         {100, 100.5, 101, 102}, {{0, 1}, {1, 1}, {1, 2}, {2, 3}}, 103},
        {"automatic: total ÷ 360 rounded up", MosaicAnimationSpeed::automatic, 3000, 3000,
         {100, 100 + 1.0 / 30}, {{0, 9}, {9, 18}}, 100 + 2.0 / 30},
        {"automatic, 360 in all", MosaicAnimationSpeed::automatic, 360, 360,
         {100}, {{0, 1}}, 100 + 1.0 / 30},
        {"automatic, 361 in all", MosaicAnimationSpeed::automatic, 361, 361,
         {100}, {{0, 2}}, 100 + 1.0 / 30},
        {"automatic, none announced yet", MosaicAnimationSpeed::automatic, 0, 5,
         {100}, {{0, 1}}, 100 + 1.0 / 30},
        {"a late tick starts one step and goes on from now", MosaicAnimationSpeed::two, 100, 100,
         {100, 102}, {{0, 1}, {1, 2}}, 102.5},
        {"a tick half a frame early after a late one still starts a step",
         MosaicAnimationSpeed::thirty, 100, 100,
         {100, 100.04, 100.07}, {{0, 1}, {1, 2}, {2, 3}}, 100.04 + 2.0 / 30},
        {"but not one more than half a frame early", MosaicAnimationSpeed::thirty, 100, 100,
         {100, 100.04, 100.055}, {{0, 1}, {1, 2}, {2, 2}}, 100.04 + 1.0 / 30},
        {"never beyond what has arrived", MosaicAnimationSpeed::automatic, 3000, 4,
         {100, 101, 102}, {{0, 4}, {4, 4}, {4, 4}}, 100 + 1.0 / 30},
        {"nothing to show", MosaicAnimationSpeed::five, 10, 0,
         {100, 200}, {{0, 0}, {0, 0}}, 100},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MosaicAnimationSchedule schedule;
        schedule.setSpeed(c.speed, 0);
        schedule.start(100);
        std::vector<Step> steps;
        for (double tick : c.ticks) steps.push_back(schedule.advance(tick, c.available, c.total));
        EXPECT_EQ(steps, c.steps);
        EXPECT_DOUBLE_EQ(schedule.nextTime(), c.nextTime);
        EXPECT_EQ(schedule.next(), c.steps.back().end);
    }
}

TEST(MosaicAnimationSchedule, ThreeThousandCellsAutomaticallyInAbout334Steps) {
    MosaicAnimationSchedule schedule;
    schedule.setSpeed(MosaicAnimationSpeed::automatic, 0);
    schedule.start(0);
    int steps = 0;
    for (double now = 0; schedule.next() < 3000; now += 1.0 / 30) {
        if (!schedule.advance(now, 3000, 3000).empty()) ++steps;
    }
    EXPECT_EQ(steps, 334);
}

TEST(MosaicAnimationSchedule, KeepsItsRateOnAClockThatJitters) {
    // Ticks 34 ms apart on their own grid, each up to 10 ms late: every tick starts a step.
    MosaicAnimationSchedule schedule;
    schedule.setSpeed(MosaicAnimationSpeed::thirty, 0);
    schedule.start(0);
    const int ticks = 600;
    int steps = 0;
    for (int i = 0; i < ticks; ++i) {
        const double lateness = (i * 7 % 11) / 1000.0;
        if (!schedule.advance(i * 0.034 + lateness, 10000, 10000).empty()) ++steps;
    }
    EXPECT_EQ(steps, ticks);

    // Ticks every 10 ms for 10 s: the slack never makes the steps come faster than 30 a second.
    MosaicAnimationSchedule fast;
    fast.setSpeed(MosaicAnimationSpeed::thirty, 0);
    fast.start(0);
    int fastSteps = 0;
    for (int i = 0; i <= 1000; ++i) {
        if (!fast.advance(i * 0.010, 10000, 10000).empty()) ++fastSteps;
    }
    EXPECT_LE(fastSteps, 301);
    EXPECT_GE(fastSteps, 295);
}

TEST(MosaicAnimationSchedule, PauseResumeAndSpeedChanges) {
    // One script on one schedule; each row acts at a time and states what follows.
    enum class Act { tick, pause, resume, speed, rewind };
    struct Row {
        Act act;
        double now;
        MosaicAnimationSpeed speed;  // for Act::speed
        std::size_t next;            // next() afterwards
        double nextTime;             // nextTime() afterwards
        bool paused;
        double resumed = 0;  // what resume() gives
    };
    using S = MosaicAnimationSpeed;
    const Row rows[] = {
        {Act::tick, 0, S::one, 1, 1, false},
        {Act::tick, 0.2, S::one, 1, 1, false},
        {Act::pause, 0.2, S::one, 1, 1, true},
        {Act::tick, 10.2, S::one, 1, 1, true},  // nothing starts during the pause
        {Act::resume, 10.2, S::one, 1, 11, false, 10},
        {Act::tick, 10.98, S::one, 1, 11, false},  // more than half a frame early
        {Act::tick, 11, S::one, 2, 12, false},
        {Act::tick, 14, S::one, 3, 15, false},  // late: one step, then from now
        // A new speed counts from now, and while paused from the moment of pausing.
        {Act::speed, 14, S::thirty, 3, 14 + 1.0 / 30, false},
        {Act::pause, 14, S::thirty, 3, 14 + 1.0 / 30, true},
        {Act::speed, 20, S::two, 3, 14.5, true},
        {Act::resume, 20, S::two, 3, 20.5, false, 6},
        // Rewinding keeps the due time.
        {Act::pause, 21, S::two, 3, 20.5, true},
        {Act::rewind, 22, S::two, 0, 20.5, false},
        {Act::tick, 22, S::two, 1, 22.5, false},
    };
    MosaicAnimationSchedule schedule;
    schedule.setSpeed(S::one, 0);
    schedule.start(0);
    int line = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << line++);
        switch (row.act) {
            case Act::tick:
                schedule.advance(row.now, 100, 100);
                break;
            case Act::pause:
                schedule.pause(row.now);
                EXPECT_EQ(schedule.pausedAt(), row.now);
                break;
            case Act::resume:
                EXPECT_DOUBLE_EQ(schedule.resume(row.now), row.resumed);
                break;
            case Act::speed:
                schedule.setSpeed(row.speed, row.now);
                EXPECT_EQ(schedule.speed(), row.speed);
                break;
            case Act::rewind:
                schedule.rewind();
                break;
        }
        EXPECT_EQ(schedule.next(), row.next);
        EXPECT_DOUBLE_EQ(schedule.nextTime(), row.nextTime);
        EXPECT_EQ(schedule.isPaused(), row.paused);
    }
}
