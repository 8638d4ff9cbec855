// PWM timers 0..5, 0x01d50000..0x01d5004f.
//   TCFG0 00  TCFG1 04  TCON 08
//   TCNTB0 0c  TCMPB0 10  TCNTO0 14 (RO)    TCNTB1 18  TCMPB1 1c  TCNTO1 20 (RO)
//   TCNTB2 24  TCMPB2 28  TCNTO2 2c (RO)    TCNTB3 30  TCMPB3 34  TCNTO3 38 (RO)
//   TCNTB4 3c  TCMPB4 40  TCNTO4 44 (RO)    TCNTB5 48  TCNTO5 4c (RO, no TCMPB5)
//
// Timer clock: MCLK / (prescaler + 1) / divider. TCFG0 holds three 8-bit
// prescalers (timers 0-1, 2-3, 4-5) and the dead-zone length; TCFG1 one
// 4-bit divider per timer (0000 1/2, 0001 1/4, 0010 1/8, 0011 1/16, 01xx
// 1/32 for timers 0..3, the external clock for 4 and 5) and, in bits
// 27:24, which timer (1..6 = timer 0..5) sends its requests to the DMA
// instead of the interrupt controller.
//
// TCON, per timer: start, manual update, output inverter, auto-reload, at
// bits 0-3 for timer 0 (bit 4: dead zone), then after a gap 8-11, 12-15,
// 16-19, 20-23 for timers 1..4 and 24-26 for timer 5, which has no inverter.
//
// Lines: `irq[n]` pulses when timer n reaches 0, unless TCFG1 sends its
// requests to the DMA, which `dma_request` then carries; `tout[n]`, the
// levels of the outputs TOUT0..TOUT4 (below); `clock` is the block's gate
// in CLKCON.
//
// Outputs: TOUTn is low after reset; from the first manual update on it
// is high while the counter is at or below the compare value latched from
// TCMPBn and low above it: low from each load, high from the tick at which
// the count comes down to TCMPn until the reload (a TCMPBn of TCNTBn or more
// keeps it high). TCON's inverter bit inverts it. With the dead zone
// (TCON.DEADZONE) timer 0 drives two outputs: TOUT0 and, on TOUT1's pin
// instead of timer 1, its complement, each of them rising TCFG0.DEADZONE
// ticks of timer 0 after the edge that calls for it (a pulse shorter than
// that does not appear) and falling at once, so the two are never high
// together. The inverter acts before the dead zone. Timer 5 has no output.
//
// Counting: manual update loads TCNTBn (and TCMPBn) into the counter and
// holds it there while the bit stays set. A started timer counts down by one
// per tick from the loaded value. When the counter reaches 0 the timer
// raises its interrupt once; a one-shot timer then stays
// at 0, TCNTOn reading 0, until it is loaded again; with auto-reload the
// counter shows 0 for one tick and then reloads TCNTBn, so a period is
// TCNTBn + 1 ticks after the first. A timer started while its counter is 0
// has reached the end of its count at once. Clearing the start bit freezes
// the counter where it is; setting it again continues from there.
//
// Nothing is ticked: each running timer keeps the time its count started
// from and one scheduled event (its next expiry or reload), and TCNTOn is
// derived from the time of the read. A change of MCLK, or of a running
// timer's prescaler or divider, re-derives the deadlines from the ticks and
// cycles already counted.
//
// Not modelled: the external clock input TCLK, which MUX4 and MUX5 codes
// 01xx select for timers 4 and 5, is driven by nothing on this board: such a
// timer, started, does not count (reported), and goes on once TCFG1 gives it
// an internal divider. The block's registers are reached only while CLKCON
// bit 3 clocks it, and the counters stand still while that clock is off:
// every count picks up where it stopped once the clock is back.
#pragma once
#include <array>
#include <memory>

#include "../core/register_device.h"
#include "../core/line.h"
#include "../core/state.h"

namespace zorl {

class Timers : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01d50000;
  static constexpr int COUNT = 6;
  explicit Timers(Context& ctx);

  static constexpr int OUTPUTS = 5;
  std::array<Line, COUNT> irq;
  Line dma_request;
  std::array<Line, OUTPUTS> tout;

  // MCLK cycles per tick of timer n with the current TCFG0 and TCFG1.
  uint64_t tick_cycles(int n) const;
  // TCNTOn as a read would give it now (no side effects).
  uint32_t count(int n) const;
  // Timer n is started and its counter moves (not held by a manual update,
  // not finished at 0 in one-shot mode).
  bool counting(int n) const;
  // TCFG1 takes timer n's clock from the external input (TCLK).
  bool external_clock(int n) const;
  // How many times timer n's counter has reached 0 since reset.
  uint64_t expiries(int n) const { return t_[size_t(n)].expiries; }

  void reset() override;
  void reset_lines() override { update_outputs(); }

  void state(StateArchive& a) override;

 private:
  enum class Phase {
    Stopped,    // not started, or held by its manual-update bit: `count` holds
    Counting,   // counting down from `count`, which it held at `base`
    Reloading,  // auto-reload: reached 0 at `base`, reloads one tick later
    Ended,      // one-shot: reached 0 and stays there
  };
  struct Timer {
    uint32_t tcmp = 0;  // the compare value latched from TCMPBn
    uint32_t count = 0;
    Time base = 0;
    Phase phase = Phase::Stopped;
    // The tick the current deadline was derived with: MCLK cycles, and
    // femtoseconds at the MCLK of that moment.
    uint64_t tick_cycles = 2;
    Time tick = 0;
    uint64_t expiries = 0;
    bool loaded = false;  // a manual update or a reload has set the output logic going
    void state(StateArchive& a) {
      a(tcmp, count, base, phase, tick_cycles, tick, expiries, loaded);
    }
  };

  // TCON bits of timer n.
  static uint32_t start_bit(int n);
  static uint32_t update_bit(int n);
  static uint32_t reload_bit(int n);

  uint32_t value_at(int n, Time now) const;
  // When the value read now changes next (TIME_MAX if it does not by itself).
  Time next_change(int n, Time now) const;
  void schedule(int n);
  void expire(int n, Time when);
  void reload(int n, Time when);
  void start(int n);
  void freeze(int n);
  // Runs timer n's event now if it is already due (a register access
  // inside an instruction block can come after the deadline).
  void catch_up(int n);
  // Re-derives timer n's deadline from the ticks and cycles it has counted,
  // for the tick length that MCLK, TCFG0 and TCFG1 give now.
  void rebase(int n);
  void write_tcon(uint32_t tcon, uint32_t old);
  void write_tcfg1(uint32_t tcfg1);
  void write_config();
  void report_external(int n);
  void gate_changed();
  void event_due(int n, Time when);
  // The outputs: timer n's level before the inverter, the event of its
  // count coming down to TCMPn, and the pins' levels after inverters and
  // dead zone.
  bool compare_level(int n) const;
  void schedule_match(int n);
  void update_outputs();
  void dead_zone_rise();

  Time paused_at_ = TIME_MAX;  // when the block's clock was switched off
  std::array<Timer, COUNT> t_{};
  std::array<std::unique_ptr<Event>, COUNT> event_;  // each timer's next expiry or reload
  std::array<std::unique_ptr<Event>, OUTPUTS> match_;  // each count reaching TCMPn
  // The dead zone: timer 0's inverted level as last seen, and the output
  // (0: TOUT0, 1: its complement on TOUT1) whose delayed rise is pending.
  bool dz_source_ = false;
  int dz_rising_ = -1;
  std::array<bool, 2> dz_out_{};
  std::unique_ptr<Event> dz_event_;
};

}  // namespace zorl
