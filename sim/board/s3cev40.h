// The S3CEV40 board: the S3C44B0X and the devices around it, and the
// netlist that connects them (s3cev40.cpp). Every behaviour lives in a chip
// block's or a device's model; this is what is soldered to what. The CPU,
// the loader and the fatal-error stop are the system's (sim/system/).
#pragma once
#include "../chip/s3c44b0x.h"
#include "buttons.h"
#include "keypad.h"
#include "leds.h"
#include "segs.h"
#include "serial_host.h"
#include "uda1341ts.h"

namespace zorl {

constexpr uint64_t BOARD_CLKIN = 8000000;  // crystal
constexpr unsigned PANEL_WIDTH = 320, PANEL_HEIGHT = 240;

// The board's hardware: the chip, the devices around it, and the netlist
// between them. It needs no CPU, so models can be tried on it alone.
class S3cev40 {
 public:
  S3cev40(Context& ctx, Bus& bus);
  S3cev40(const S3cev40&) = delete;
  S3cev40& operator=(const S3cev40&) = delete;

  // Every model's state, in one order (state.h).
  void state(StateArchive& a);

  S3c44b0x chip;
  SevenSegment segs;
  Keypad keypad;
  PushButtons buttons;
  Leds leds;
  Uda1341 codec;
  // The terminals on the two serial connectors.
  SerialHost serial0, serial1;
};

}  // namespace zorl
