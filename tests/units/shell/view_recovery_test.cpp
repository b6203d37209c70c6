// When a web process that ended is started again on its own, and when the
// window waits for the user instead.
#include "view_recovery.h"

#include <gtest/gtest.h>

#include <chrono>

namespace corvel::view_recovery {
namespace {

using namespace std::chrono_literals;
using Clock = RestartGate::Clock;

TEST(RestartGate, RestartsOnItsOwnOnlyOnceInTenSecondsAndAReloadByHandCountsAsARestart) {
  const Clock::time_point start = Clock::time_point{} + 1h;
  RestartGate gate;
  EXPECT_TRUE(gate.admit(start)) << "the first end";
  EXPECT_FALSE(gate.admit(start + 9s)) << "again within ten seconds: the window asks";
  EXPECT_FALSE(gate.admit(start + 9900ms)) << "a refused end does not move the window";
  EXPECT_TRUE(gate.admit(start + 10s));
  // The user pressed Reload after an end that was not restarted.
  EXPECT_FALSE(gate.admit(start + 15s));
  gate.restarted(start + 40s);
  EXPECT_FALSE(gate.admit(start + 45s)) << "ending soon after the reload by hand: asked again, no loop";
  EXPECT_TRUE(gate.admit(start + 50s));
}

}  // namespace
}  // namespace corvel::view_recovery
