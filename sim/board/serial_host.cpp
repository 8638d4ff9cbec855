#include "serial_host.h"

namespace zorl {

SerialHost::SerialHost(Context& ctx, int port)
    : ctx_(ctx), port_(port), format_(*SerialFormat::parse("115200-8N1")),
      sent_(ctx, "serial" + std::to_string(port) + "-host", [this](Time) {
        if (chip_) chip_->frame(sending_);
        send_next();
      }) {
  rts.assign(true);
  cts.on_change([this](bool up) {
    if (up && !sent_.pending()) send_next();
  });
}

void SerialHost::set_flow_control(bool on) {
  flow_ = on;
  if (!sent_.pending()) send_next();
}

void SerialHost::send(const std::string& bytes) {
  for (char c : bytes) typed_.push_back(uint8_t(c));
  if (!sent_.pending()) send_next();
}

void SerialHost::send_next() {
  if (typed_.empty() || (flow_ && !cts.level())) return;
  sending_ = {ctx_.now(), format_, typed_.front()};
  typed_.pop_front();
  sent_.schedule_in(format_.bits() * format_.bit);
}

void SerialHost::frame(const SerialFrame& f) {
  if (!mismatch_reported_ && formats_differ(f.format, format_)) {
    mismatch_reported_ = true;
    ctx_.warn("serial-format", "serial port " + std::to_string(port_) + ": the chip sends " +
                                   f.format.frame_name() + " at " + std::to_string(f.format.baud()) +
                                   " baud, the terminal is set to " + format_.frame_name() + " at " +
                                   std::to_string(format_.baud()) + ": it shows garbled characters");
  }
  for (const SerialChar& c : receive(f, format_)) {
    ctx_.emit("serial", {{"port", port_}, {"byte", unsigned(c.value)}});
    if (c.line_break)
      ctx_.emit("serial-error", {{"port", port_}, {"framing", true}, {"parity", c.parity_error},
                                 {"break", true}});
    else if (c.framing_error || c.parity_error)
      ctx_.emit("serial-error", {{"port", port_}, {"framing", c.framing_error}, {"parity", c.parity_error}});
  }
}

}  // namespace zorl
