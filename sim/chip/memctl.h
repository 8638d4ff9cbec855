// Memory controller, 0x01c80000..0x01c80033.
//   BWSCON 00  BANKCON0..7 04..20  REFRESH 24  BANKSIZE 28  MRSRB6 2c  MRSRB7 30
// The registers are stored; the banks' widths and timing set what each
// access costs the core (Context::bus_timing, see update_timing); the first
// change of each register is still reported as for any stored block. What the board's SDRAM on bank 6
// certainly depends on is checked, and breaking it loses the SDRAM, which
// holds the running program: BANKCON6 must keep the SDRAM memory type (MT,
// bits 16:15 = 11), REFRESH must keep auto-refresh on (REFEN, bit 23, with
// TREFMD, bit 22, clear: in self-refresh the SDRAM does not answer), and
// the pins the SDRAM hangs on must keep their bus functions; BANKSIZE must
// keep bank 6 as large as the board's 8 MB. The first write of each of the
// SDRAM's other registers (BWSCON's bank 6 width, BANKCON6's addressing and
// timing, REFRESH's timing, MRSRB6) is taken as its setting; a later change
// of one of those fields is reported by field. The board tells the
// controller the width of the devices on its banks (bank_device); a BWSCON
// width that does not match is reported.
//
// Lines: inputs `address_pins` (ADDR16..ADDR22) and `sdram_pins` (SCKE,
// SCLK, nSCAS, nSRAS), high while each pin carries its bus signal; output
// `sdram_lost`, raised once the SDRAM can no longer be reached, with the
// reason in fault().
#pragma once
#include <array>
#include <string>
#include <vector>

#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

class MemoryController : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01c80000, SIZE = 0x34;
  // How long an SDRAM keeps its contents without refresh (a typical
  // retention time, not a figure of this board's part).
  static constexpr Time RETENTION = 64 * MS;

  explicit MemoryController(Context& ctx);

  std::array<Line, 7> address_pins;
  std::array<Line, 4> sdram_pins;
  Line sdram_lost{"SDRAM lost"};
  const std::string& fault() const { return fault_; }
  // The board has a `bits`-wide device (`what`: "the keypad") on `bank`.
  void bank_device(int bank, unsigned bits, std::string what);

  void reset() override;
  // What the board's boot ROM sets before a program is loaded, now and
  // after every reset.
  void set_up_for_board();

  void state(StateArchive& a) override;

 private:
  void update_timing();
  void bankcon6_written(uint32_t value);
  void refresh_written(uint32_t value);
  void lose(const std::string& why);
  void check_widths(uint32_t bwscon);
  void sdram_setting_written(unsigned reg, uint32_t fields, uint32_t v, uint32_t old);
  void banksize_written(uint32_t v);

  struct BankDevice {
    int bank;
    unsigned bits;
    std::string what;
  };
  std::vector<BankDevice> devices_;
  std::array<bool, 13> set_up_{};  // by register: written once already
  std::string fault_;
  Event decay_;
  bool board_setup_ = false;
};

}  // namespace zorl
