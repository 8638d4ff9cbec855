// The same inputs give the same run, to the bit: twice the same, and the same
// again with the busy-wait fast-forward turned off.
#include "fixture.h"

using namespace zorl;
using namespace zorl::test;

namespace {

struct BootRun {
  std::string serial, trace;
  uint64_t instructions;
  Time end;
};

BootRun run_boot(bool fast_forward) {
  HarnessOptions o = image_options();
  o.machine.fast_forward = fast_forward;
  Harness h(o);
  h.expect_warning("uart-rx");  // typed before the firmware's receiver is ready
  std::string trace;
  h.machine().trace().subscribe([&](const TraceEvent& e) { trace += e.to_json() + "\n"; });
  h.uart_send("typed while booting\r");
  // Past the banner and the driver start-up, into the wait for a button.
  h.run_for(700 * MS);
  return {h.serial(), trace, h.machine().instructions(), h.now()};
}

}  // namespace

TEST(Determinism, SameRunTwiceAndWithoutFastForward) {
  BootRun a = run_boot(true), b = run_boot(true), c = run_boot(false);
  ASSERT_GT(a.serial.size(), 600u);
  ASSERT_GT(a.trace.size(), 0u);
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.serial, c.serial);
  EXPECT_EQ(a.trace, c.trace) << "skipping spins must not move any event in time";
  EXPECT_EQ(a.instructions, c.instructions);
  EXPECT_EQ(a.end, c.end);
}
