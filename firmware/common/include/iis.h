#ifndef IIS_H
#define IIS_H

// IIS audio interface of the S3C44B0X, talking to the UDA1341TS codec.
//
// Clips are raw 16-bit signed stereo samples (int16, little-endian,
// 2-byte aligned), left sample first in every frame, no header. Lengths are
// in bytes; one frame is 4 bytes. With the 64 MHz processor clock the
// interface runs at 15 625 frames per second (62 500 bytes per second):
// prescalers divide by 16 to a 4 MHz codec clock (CODECLK = 256 fs) and the
// serial bit clock is 32 fs.
//
// Two ways of moving samples, chosen once by iis_init:
//  - IIS_POLLING: the processor feeds and drains the FIFOs itself; play and
//    record calls block until the whole clip has passed through the FIFO.
//    The interface runs in both directions from iis_init on.
//  - IIS_DMA: bridge DMA channel 0 moves the clip; play and record calls
//    start the transfer and return, and isr_bdma0 stops the interface when a
//    one-shot transfer reaches its end, once the clip's last sample has been
//    sent. Each start empties the FIFOs first, so nothing of an earlier,
//    paused transfer sounds in the new clip.
//
// Lengths that are not a multiple of 4. Nothing beyond `length` bytes of the
// buffer is ever read or written, and a trailing odd byte (part of a sample)
// is never touched. A lone sample after the last whole frame is handled so
// that the left/right order of the next clip is never disturbed:
//  - polling playback sends it as the left sample of one last frame whose
//    right sample is silence (0);
//  - polling recording receives one last frame, stores its left sample in
//    that last slot and discards the right one, so all of `length` is
//    written;
//  - in DMA mode the channel can only move what the buffer holds, so it is
//    programmed with whole frames only (length rounded down to a multiple of
//    4) and the lone sample is neither played nor recorded. Clips shorter
//    than one frame start no transfer at all: the call returns at once and
//    iis_statuswav stays 0.
//
// DMA transfers are limited by the channel's 20-bit byte count. A longer
// length is cut to the largest whole number of frames that fits
// (1 048 572 bytes) rather than spilling into the channel's control bits.

#include "common_types.h"

// Transfer modes for iis_init.
constexpr uint8 IIS_DMA = 1;      // samples are moved by bridge DMA channel 0
constexpr uint8 IIS_POLLING = 2;  // samples are moved by the processor

// Configure the IIS pins, the clock chain and the interface for `mode`
// (IIS_DMA or IIS_POLLING). Any other value only sets pins, clocks and the
// serial format, leaves the FIFO and control registers as they were, and
// makes play and record calls return at once.
// Must precede every other call of this module; call it after the codec
// has been set up (uda1341ts_init). In DMA mode it installs isr_bdma0 and
// unmasks the DMA interrupt for good.
void iis_init(uint8 mode);

// Send one frame: ch0 to the left channel, then ch1 to the right. Waits
// (without limit) for the transmit FIFO to empty before each sample.
// Polling mode.
void iis_putSample(int16 ch0, int16 ch1);

// Receive one frame: left sample into *ch0, right into *ch1. Waits
// (without limit) for the receive FIFO to fill before each sample.
// Polling mode.
void iis_getSample(int16 *ch0, int16 *ch1);

// Play `length` bytes from `buffer`. Polling mode: returns once the last
// sample is in the FIFO (it is still draining then); `loop` is ignored.
// DMA mode: waits until no transfer is running, starts this one and
// returns; a non-zero `loop` repeats the clip until iis_pausewav.
void iis_playwav(int16 *buffer, uint32 length, uint8 loop);

// Record `length` bytes into `buffer`. Polling mode: blocks until done.
// DMA mode: waits until no transfer is running, starts the recording and
// returns. Recording never loops.
void iis_recwav(int16 *buffer, uint32 length);

// Stop the interface and mark it idle. In DMA mode the channel stays
// programmed, so iis_continuewav resumes the same transfer.
void iis_pausewav(void);

// Resume what iis_pausewav stopped. DMA mode: a transfer paused before its
// end runs on and is marked running again; with nothing paused (no transfer
// started, or the last one completed, or one running) it does nothing, so a
// stray call can never leave the driver marked busy. Polling mode: restarts
// the interface; iis_statuswav stays 0.
void iis_continuewav(void);

// 1 while a DMA transfer is running, 0 when idle or paused. Polling-mode
// play and record calls never change it.
uint8 iis_statuswav(void);

// Completion handler for bridge DMA channel 0, installed by iis_init in DMA
// mode: at the end of a one-shot transfer lets a playback's last samples
// leave the transmit FIFO (at most 320 us), then stops the interface, marks
// it idle and acknowledges the interrupt. Reached only through its handler slot;
// never call it directly.
__attribute__((interrupt("IRQ"))) void isr_bdma0(void);

#endif
