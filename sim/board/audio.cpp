#include "audio.h"

#include "s3cev40.h"

namespace zorl {

std::unique_ptr<Audio> make_audio(Board& board) {
  Machine& m = board.machine();
  Iis& iis = m.add<Iis>(board.clock, board.ports);
  Bdma& bdma = m.add<Bdma>(board.intc, board.clock);
  auto codec = std::make_unique<Uda1341>(m, board.ports, iis);
  iis.connect(codec.get());
  // BDMA0's request source 01 is the IIS.
  bdma.set_request_line(0, 1, [&iis] { return iis.dma_request(); });
  iis.on_dma_request([&bdma] { bdma.request_changed(0); });
  // BDMA1's source 01 is the PWM timer that TCFG1 sends to the DMA: one
  // unit each time it reaches zero.
  bdma.set_pulse_source(1, 1);
  if (board.io) board.io->timers.on_dma_request([&bdma](int) { bdma.request_pulse(1, 1); });
  return std::make_unique<Audio>(Audio{iis, bdma, std::move(codec)});
}

}  // namespace zorl
