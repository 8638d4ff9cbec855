// The computer on the other end of one of the board's serial ports: a
// terminal with line settings of its own (115200 baud, 8N1 unless told
// otherwise). It reads the chip's frames by those settings, as a real
// terminal would: what it shows is the "serial" event (port, byte), and a
// character it read with a framing or parity error is also a
// "serial-error" event; the first frame sent in a format it does not
// expect is reported. What is typed on it goes to the chip in its own
// format, one frame after another.
// Flow control: the terminal always asserts its RTS (`rts`: it takes
// whatever comes). With hardware flow control on (set_flow_control) it
// starts a character only while its CTS (`cts`, the chip's nRTS through
// the cable) is asserted; off, as by default, it ignores CTS.
#pragma once
#include <deque>
#include <string>

#include "../chip/serial_line.h"
#include "../core/context.h"
#include "../core/line.h"
#include "../core/state.h"

namespace zorl {

class SerialHost : public SerialLink {
 public:
  SerialHost(Context& ctx, int port);

  Line rts{"terminal RTS"}, cts{"terminal CTS"};

  const SerialFormat& format() const { return format_; }
  void set_flow_control(bool on);
  bool flow_control() const { return flow_; }
  void set_format(const SerialFormat& f) { format_ = f; }
  // The chip's receiver on this port.
  void connect(SerialLink* chip) { chip_ = chip; }
  void state(StateArchive& a) {
    a(rts, cts, format_, typed_, sending_, sent_, mismatch_reported_, flow_);
  }

  // Typed on the host: sent from now on (after what is still being sent).
  void send(const std::string& bytes);
  // A frame from the chip.
  void frame(const SerialFrame& f) override;

 private:
  void send_next();

  Context& ctx_;
  int port_;
  SerialFormat format_;
  SerialLink* chip_ = nullptr;
  std::deque<uint8_t> typed_;
  SerialFrame sending_;
  Event sent_;
  bool mismatch_reported_ = false;
  bool flow_ = false;
};

}  // namespace zorl
