// Interrupt controller, 0x01e00000..0x01e0003f.
//   INTCON 00  INTPND 04 (RO)  INTMOD 08  INTMSK 0c  I_PSLV 10  I_PMST 14
//   I_CSLV 18 (RO)  I_CMST 1c (RO)  I_ISPR 20 (RO)  I_ISPC 24 (WO, W1C)
//   F_ISPR 38 (RO)  F_ISPC 3c (WO, W1C)
// Inputs: one request Line per source (26, `request[bit]` with bit numbers
// as in INTPND, or `input("TIMER0")` by name), pulsed (edge) or held
// (level). Outputs: the core's `irq` and `fiq` Lines.
// A request latches its INTPND bit whether masked or not. The IRQ line is
// up when INTCON lets IRQs out, the global mask (INTMSK.GLOBAL) is clear and
// an unmasked IRQ-mode source is pending. When the core takes the IRQ the
// highest-priority eligible source (I_PMST / I_PSLV ranking) goes in service
// (I_ISPR) and, in vectored mode, the core is sent to that source's vector.
//
// Misuse reported: an I_ISPC (F_ISPC) write of a source that is not in
// service while another one is (a handler acknowledging the wrong bit), and
// an interrupt storm: one source taken STORM_ENTRIES times in a row with
// nothing new in between (not acknowledged, or its level request still
// standing after the acknowledge; no new request edge; the core interrupted
// at the same place each time, so the program it interrupts does not get
// on). Writing I_ISPC with nothing in service is how a stale request is
// dropped before unmasking, and is not reported.
#pragma once
#include <array>
#include <string_view>

#include "../core/device.h"
#include "../core/interrupts.h"
#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

class InterruptController : public RegisterDevice, public InterruptLines {
 public:
  static constexpr uint32_t BASE = 0x01e00000;
  static constexpr int SOURCES = 26;

  explicit InterruptController(Context& ctx);

  std::array<Line, SOURCES> request;
  Line irq{"nIRQ"}, fiq{"nFIQ"};
  // The request line of a source by its name ("TIMER0", "EINT4567", ...).
  Line& input(std::string_view source);

  // Source side, as a device would drive the lines.
  void pulse(int bit) { request[size_t(bit)].pulse(); }
  void set_level(int bit, bool asserted) { request[size_t(bit)].set(asserted); }

  uint32_t pending() const;
  uint32_t mask() const;
  uint32_t in_service() const;
  bool vectored() const;

  static const char* source_name(int bit);
  static uint32_t vector_of(int bit);
  // Priority rank of a source with the current I_PMST/I_PSLV: lower wins.
  int rank(int bit) const;

  // A storm is this many entries of one source in a row without progress
  // (at about 1.5 us a handler at 64 MHz, some 1.5 ms of a starved program).
  static constexpr unsigned STORM_ENTRIES = 1000;

  void reset() override;

  bool irq_asserted() override;
  bool fiq_asserted() override;
  uint32_t take_irq() override;
  void take_fiq() override;
  bool wake_request() override;

  void state(StateArchive& a) override;

 private:
  void update();
  void request_changed(int bit, bool level);
  int winner(uint32_t eligible) const;
  // An acknowledge of the sources in `clear` (I_ISPC or F_ISPC) with the
  // in-service register `service` (I_ISPR or F_ISPR).
  void acknowledge(uint32_t clear, unsigned service);
  uint32_t cmst() const;
  void watch_storm(int bit);

  uint32_t levels_ = 0;  // the request lines held up
  // Per source bit: a request edge since its last entry or acknowledge;
  // taken and not acknowledged since; a storm already reported.
  uint32_t fresh_ = 0, unacked_ = 0, told_storm_ = 0;
  struct Storm {
    uint32_t pc = 0xffffffff;  // where the core was when the source was last taken
    unsigned entries = 0;      // entries in a row without progress
    void state(StateArchive& a) { a(pc, entries); }
  };
  std::array<Storm, SOURCES> storm_{};
};

}  // namespace zorl
