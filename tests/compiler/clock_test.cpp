// The standard timers on a wall clock that steps back between two scans (the time is set back): the
// step counts as no time passing, and the timers go on from there instead of starting over or
// waiting until the clock is back where it was.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "tests/compiler/app_harness.h"

namespace {

struct Timers {
    std::string on_q, on_et, off_q, off_et, pulse_q, pulse_et;
    bool operator==(const Timers&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Timers& t) {
    return out << "TON " << t.on_q << " " << t.on_et << ", TOF " << t.off_q << " " << t.off_et
               << ", TP " << t.pulse_q << " " << t.pulse_et;
}

Timers timers(const app_test::Runtime& runtime) {
    return {runtime.value("ON_Q"),   runtime.value("ON_ET"),   runtime.value("OFF_Q"),
            runtime.value("OFF_ET"), runtime.value("PULSE_Q"), runtime.value("PULSE_ET")};
}

// The wall clock set back by `seconds`; the scan that follows moves it one tick on from there.
void step_back(int32_t seconds) {
    int32_t now_s = 0;
    int32_t now_ms = 0;
    plat::wall_clock(&now_s, &now_ms);
    sim::set_wall_clock(now_s - seconds, now_ms);
}

TEST(TimersOnAClockThatStepsBack, TheStepCountsAsNoTime) {
    for (int32_t back : {3600, 1}) {
        SCOPED_TRACE(std::to_string(back) + " s back");
        app_test::Runtime runtime(QUENBAR_APP_VARS);
        runtime.start();
        runtime.scan();
        runtime.force("RUN", "TRUE");
        runtime.scan();  // all three start here
        runtime.scan(2);
        const Timers running = {"FALSE", "T#40ms", "TRUE", "T#40ms", "TRUE", "T#40ms"};
        EXPECT_EQ(timers(runtime), running);

        step_back(back);
        runtime.scan();  // the clock reads earlier than in the scan before: no time
        EXPECT_EQ(timers(runtime), running);
        runtime.scan();  // one tick on from there
        EXPECT_EQ(timers(runtime), (Timers{"FALSE", "T#60ms", "TRUE", "T#60ms", "TRUE", "T#60ms"}));
        runtime.scan(2);
        EXPECT_EQ(timers(runtime),
                  (Timers{"TRUE", "T#100ms", "FALSE", "T#100ms", "FALSE", "T#100ms"}));
        runtime.release();
        runtime.stop();
    }
}

}  // namespace
