// Every test that boots the firmware runs strict: a hardware-misuse warning
// that the test does not expect (Harness::expect_warning) fails it, so a
// driver that starts misusing the chip cannot pass quietly.
#include <gtest/gtest.h>

#include "harness/harness.h"

namespace {

const bool installed = [] {
  zorl::Harness::on_unexpected_warnings([](const std::string& warnings) {
    ADD_FAILURE() << "hardware-misuse warnings the test does not expect: " << warnings;
  });
  return true;
}();

}  // namespace
