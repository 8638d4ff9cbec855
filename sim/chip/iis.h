// IIS audio interface, 0x01d18000..0x01d18013.
//   IISCON 00  IISMOD 04  IISPSR 08  IISFCON 0c  IISFIF 10 (16-bit FIFO port, LE lane)
// Two FIFOs of 8 half-words. IISCON.TX_READY reads 1 while the transmit FIFO
// holds anything (0 = empty) and IISCON.RX_READY 1 while the receive FIFO
// has room (0 = full); IISCON.LR_INDEX is the channel of the slot on the
// line (1 = right, also at reset). IISFCON.TX_COUNT / RX_COUNT count the
// entries. Every IISFIF access moves one entry: a write stores its low
// half-word, a read takes the oldest received one. A 32-bit write whose
// upper half-word is more than the low one's sign or zero extension (two
// packed samples: a word-wide DMA unit, a word store) loses that half, which
// is reported.
//
// Timing. In master mode the chip makes LRCK from MCLK: prescaler A (IISPSR.A,
// code -> divisor 2,4,..16,1,-,3,-,5,-,7,-) gives MCLK / div, and
// IISMOD.FS384 divides that by 256 or 384 into fs. Each half of an LRCK
// period is one channel slot, 2 x fs slots a second (31 250 at 64 MHz with
// IISPSR 0x77). At the start of every slot the transmitter takes the next
// entry from its FIFO, and at its end the receiver has one more sample to
// store. Prescaler B (IISPSR.B) gives the codec's master clock CODECLK.
// Slots run while the IIS clock is on (CLKCON bit 14), IISCON.START and
// IISCON.PRESCALER are set and the chip is master; each direction moves
// while IISMOD.TX / RX enable it, its FIFO is enabled in IISFCON and its
// channel is not idle (IISCON.TX_IDLE / RX_IDLE). A stopped interface keeps
// its FIFOs; disabling a FIFO empties it. LRCK starts with the left channel
// every time the interface starts.
//
// Channel order. Entries leave the transmit FIFO alternately as left and
// right samples, the first one after the FIFO is enabled as a left sample:
// alignment is by order only. An entry waits for a slot of its own channel,
// so a sample written in the middle of a frame goes out in the next frame
// rather than in the other channel. The receive FIFO likewise stores left
// and right samples alternately: when it drops a sample for want of room,
// it drops the other channel's next one too. (The manual's wording on this
// is not at hand; this is what keeps order-based alignment true on an
// interface that runs all the time.) IISMOD.LEFT_HIGH sets which LRCK level
// is the left channel.
//
// The serial side is evaluated lazily: nothing is scheduled while the
// processor feeds the FIFOs itself; every register access and sync() first
// brings the slots up to the present, and reads that may change at the next
// slot say so to the fast-forward (in the value they return). Only DMA needs
// events: with IISCON.TX_DMA and IISFCON.TX_DMA the interface requests
// BDMA0 while the transmit FIFO has room, with the RX_DMA fields while the
// receive FIFO holds anything.
//
// Lines: `dma_request` to the BDMA; inputs `clock` (its gate in CLKCON) and
// one per pin signal (`lrck_pin`, `sdo_pin`, `sdi_pin`, `sclk_pin`,
// `codeclk_pin`), high while a pin carries it. The interface runs on its
// own clock whatever the pins are; the device at the far end (IisLink)
// only hears it through pins in their IIS function, and is told the
// format of what it hears (frame rate, its master clock CODECLK, the data
// justification) whenever that changes.
//
// What the interface does with its FIFOs goes, as it happens, to an
// optional IisObserver (the harness keeps streams, underruns and overruns
// from it); the interface itself only reports misuse.
#pragma once
#include "../core/line.h"
#include "../core/register_device.h"
#include "../core/state.h"

namespace zorl {

// What the far end of the serial lines is clocked with.
struct IisFormat {
  uint64_t frame_rate = 0;   // LRCK periods a second (fs), 0 when there is none
  uint64_t codeclk_hz = 0;   // the master clock on its pin, 0 when the pin does not carry it
  bool msb_justified = false;  // IISMOD.MSB_JUSTIFIED: 0 IIS-compatible, 1 MSB-justified
  void state(StateArchive& a) { a(frame_rate, codeclk_hz, msb_justified); }
  friend bool operator==(const IisFormat&, const IisFormat&) = default;
};

// The device at the other end of the serial lines. Slots arrive in time
// order, but lazily: a slot of time t can be delivered later than t.
class IisLink {
 public:
  virtual ~IisLink() = default;
  // The clocks and format from the next slot on.
  virtual void format(const IisFormat& f) = 0;
  // One channel slot starting at `t`: `lrck` is the line's level, `tx` the
  // sample the chip sends (`tx_valid` false: it had none, the line carries
  // zeros). Returns what the far end sends the chip during the slot.
  virtual int16_t slot(Time t, bool lrck, int16_t tx, bool tx_valid) = 0;
  // `n` slots from `t`, `period` apart, first one at LRCK level `lrck`, in
  // which the chip sends nothing and ignores what it receives.
  virtual void idle_slots(Time t, Time period, uint64_t n, bool lrck) = 0;
};

// The FIFOs' traffic, for whoever keeps account of it.
class IisObserver {
 public:
  virtual ~IisObserver() = default;
  // An entry left the transmit FIFO at the start of the slot at `t`.
  virtual void sample_sent(Time t, uint64_t frame_rate) = 0;
  // The transmitter ran for `n` slots with nothing to send.
  virtual void slots_empty(uint64_t n) = 0;
  // A sample went into the receive FIFO, or `n` were lost for want of room.
  virtual void sample_stored() = 0;
  virtual void samples_dropped(uint64_t n) = 0;
  // The processor (or the DMA) took an entry from the receive FIFO.
  virtual void entry_read(Time t, uint64_t frame_rate) = 0;
  // An entry was written to the transmit FIFO, or lost because it was full.
  virtual void entry_written(Time t) = 0;
  virtual void entry_lost(uint16_t value) = 0;
  // The interface was reset: no stream goes on across it.
  virtual void interface_reset() = 0;
};

// One of the interface's FIFOs: eight half-words in a ring.
class IisFifo {
 public:
  static constexpr size_t DEPTH = 8;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int16_t front() const { return e_[head_]; }
  void push_back(int16_t v) { e_[(head_ + size_++) % DEPTH] = v; }
  void pop_front() {
    head_ = (head_ + 1) % DEPTH;
    --size_;
  }
  void clear() { head_ = size_ = 0; }

 private:
  int16_t e_[DEPTH] = {};

 public:
  void state(StateArchive& a) {
    a(e_, head_, size_);
    if (head_ >= DEPTH || size_ > DEPTH)
      throw StateError("an IIS FIFO in the state is out of range");
  }

 private:
  size_t head_ = 0, size_ = 0;
};

class Iis : public RegisterDevice {
 public:
  static constexpr uint32_t BASE = 0x01d18000;
  static constexpr size_t FIFO_DEPTH = IisFifo::DEPTH;

  explicit Iis(Context& ctx);

  Line dma_request;
  Line lrck_pin, sdo_pin, sdi_pin, sclk_pin, codeclk_pin;

  void connect(IisLink* link);
  void set_observer(IisObserver* o) { observer_ = o; }
  // Whether the interface wants the DMA now (what `dma_request` follows).
  bool wants_dma() const;

  // Brings the serial side up to the present.
  void sync() { catch_up(ctx_.now()); }
  bool running() const { return running_; }
  // Frames per second (fs) of the current set-up, 0 when it gives none.
  uint64_t frame_rate() const;
  Time slot_period() const { return period_; }
  // The codec master clock on its pin, 0 when the pin does not carry it.
  uint64_t codeclk_hz() const;
  // IISMOD.MSB_JUSTIFIED: 0 IIS-compatible, 1 MSB-justified.
  bool msb_justified() const;
  IisFormat current_format() const { return {frame_rate(), codeclk_hz(), msb_justified()}; }
  // Entries in the FIFOs, as of now.
  size_t tx_count() {
    sync();
    return tx_.size();
  }
  size_t rx_count() {
    sync();
    return rx_.size();
  }

  void reset() override;
  void reset_lines() override;

  void state(StateArchive& a) override;

 private:
  enum Block : unsigned {
    B_CLOCK = 1, B_STOPPED = 2, B_PRESCALER = 4, B_SLAVE = 8, B_DIVISOR = 16, B_DIRECTION = 32,
    B_FIFO = 64, B_IDLE = 128,
  };
  static int divisor(uint32_t code);
  // IISCON and IISFCON as read: the stored bits with the FIFOs' flags and counts.
  uint32_t con() const;
  uint32_t fcon() const;
  // A read of IISCON or IISFCON, whose flags and counts can change at the next slot.
  BusValue status_read(unsigned reg);
  BusValue fifo_read();
  void fifo_write(uint32_t v);
  void check_word(uint32_t word);
  void fcon_written(uint32_t v, uint32_t old);
  void after_write();
  void catch_up(Time t);
  void process_slot(Time t);
  void bulk_idle(uint64_t n);
  bool tx_moves() const;
  bool rx_moves() const;
  unsigned blocked(bool tx) const;
  void report_blocked(bool tx);
  void check_pins();
  void check_mode();
  void reevaluate();
  void after_change();
  void schedule_slot_event();
  void tx_taken(Time t);
  void rx_push(int16_t v, bool right);
  void tell_format();
  void resync();

  IisLink* link_ = nullptr;
  IisObserver* observer_ = nullptr;
  IisFormat told_;

  IisFifo tx_, rx_;  // pushed only while they have room
  bool tx_next_right_ = false;  // channel of the next entry to leave
  bool rx_next_right_ = false;  // channel of the next sample to store

  // Slot clock, as of the last catch-up.
  bool running_ = false;
  bool clock_on_ = false;
  Time period_ = 0;        // one slot
  Time next_slot_ = 0;     // start of the next slot not yet processed
  uint64_t slot_ = 0;      // index of that slot since the interface started
  bool rx_pending_ = false;
  int16_t rx_value_ = 0;
  bool rx_value_right_ = false;
  bool link_lines_ = false, link_tx_ = false, link_rx_ = false;  // pins, at the last catch-up
  Event slot_event_;

  unsigned reported_[2] = {0, 0};  // blocking reasons reported, per direction
  bool pins_reported_ = false;
  bool pins_changed_ = true;  // since check_pins last looked
  // Set while catch_up runs slots: what a slot tells (the codec, an
  // observer) may peek at the registers, which then read as they stand
  // rather than running the slots again from inside one.
  bool catching_up_ = false;
  uint32_t mode_reported_ = 0xffffffff;
};

}  // namespace zorl
