// The web board's messages, kept apart from the server and the simulation
// so that both ends can be tested on their own.
//
// From the page, as JSON text (one object, "type" saying what it is):
//   {"type":"control","control":"key4","down":true}   press or release
//   {"type":"serial","text":"..."}                    bytes for serial port 0
//                                                      (UTF-8, ISO-8859-1 only)
//   {"type":"pause"} {"type":"resume"} {"type":"reset"}
//   {"type":"speed","value":"realtime"|"max"|N}        N times real time (0.01..100)
//   {"type":"step","ms":N}                            while paused: N ms (1..1000) pass
//   {"type":"input","source":"silence"|"tone"|"mic"}  the codec's input
//   {"type":"hello"}                                  send me the whole board
//   {"type":"save-state"} {"type":"restore-state"}    keep the whole board's state on the
//                                                     server (one slot), go back to it
//   {"type":"panels","registers":B,"analyser":A,"span_ms":N}
//                                                     the panels this page has open: a
//                                                     register block's (B: its name, ""
//                                                     for the first, null: closed) and
//                                                     the logic analyser's (A), over the
//                                                     last N ms (1..2000)
// and in binary, the microphone's samples:
//   u8 3, u8[3] 0, u32 rate, then 16-bit mono samples (all little-endian).
// An uploaded WAV file comes as the body of POST /audio-in.
//
// Another image or media set comes as the body of a POST too (the page
// never names a file of the server's; what it sends is written to a
// private folder of the board's and checked there as the command line's):
//   /load/elf            the ELF image's bytes
//   /load/media          a media set: "ZORLSET1", u32 count, then per file
//                        u16 name length, the name, u32 size, the bytes
//                        (little-endian); one file is the "manifest", and
//                        every file it names is one of the set
//   /load/no-media       (no body) the board without media
//   /load/command-line   (no body) the image and media it was started with
//   /load/state          a snapshot file (docs/snapshots.md): the board goes
//                        back to it, or runs on untouched when it is refused
// with the file's or set's name in X-Zorl-Name (percent-encoded), shown on
// the page only.
//
// To the page, JSON text for what the board shows (serial text, LEDs, the
// 7-segment display, warnings, the fatal-error stop, status), and binary:
//   screen: u8 1, u8 showing, u16 width, u16 height, u16 0, u64 virtual
//           time in ns, then the levels two to a byte (the left pixel in the
//           high nibble), row by row
//   sound:  u8 2, u8 flags, u8[2] 0, u32 rate, u64 virtual time in ns of
//           the first frame, then left, right, left, ... 16-bit samples;
//           flags bit 0: the stream stops after these frames (a pause,
//           flat out, the board stopped or reset), so that the page's
//           player running dry then is no underrun
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/inputs.h"
#include "harness/wav.h"

namespace zorl::web {

// Largest messages taken from a page; a bigger one closes its connection.
constexpr size_t MAX_TEXT_MESSAGE = 16 * 1024;
constexpr size_t MAX_BINARY_MESSAGE = 256 * 1024;
constexpr size_t MAX_SERIAL_TEXT = 4096;  // bytes in one serial message
constexpr size_t MAX_UPLOAD = 16 * 1024 * 1024;
// An image carries symbols and debug information beside its code; a media
// set has to fit the board's 8 MB of SDRAM.
constexpr size_t MAX_ELF_UPLOAD = 32 * 1024 * 1024;
constexpr size_t MAX_MEDIA_UPLOAD = 16 * 1024 * 1024;
constexpr size_t MAX_SET_FILES = 256;

enum class CommandKind {
  Control, Serial, Pause, Resume, Reset, Speed, Step, Input, Mic, Upload, Hello, Load, Panels,
  SaveState, RestoreState
};

// The panels a page has open (nothing is sent for a closed one).
struct PanelChoice {
  bool registers = false;
  std::string block;  // "": the first
  bool analyser = false;
  Time span = 100 * MS;
  bool any() const { return registers || analyser; }
};

// What a page loads in place of the board's image or media.
struct LoadRequest {
  enum What { Elf, Media, NoMedia, CommandLine, State } what = Elf;
  std::string name;  // as the page shows it (load_name)
  std::string elf;   // Elf: the image's bytes; State: the snapshot file's
  std::vector<std::pair<std::string, std::string>> files;  // Media: name and bytes of each
};
// The path after /load/ ("elf", "media", ...), or nullopt.
std::optional<LoadRequest::What> load_kind(std::string_view path);
// The largest body a load of that kind takes.
size_t load_limit(LoadRequest::What w);

struct Command {
  CommandKind kind = CommandKind::Hello;
  Control control{Control::Key, 0};
  bool down = false;
  std::string bytes;       // Serial: ISO-8859-1
  double speed = 1;        // Speed: times real time; 0 flat out
  Time step = 0;           // Step
  std::string source;      // Input: silence, tone, mic
  uint32_t rate = 0;       // Mic
  std::vector<int16_t> samples;
  Wav wav;                 // Upload
  uint64_t page = 0;       // Hello, Panels: the page (the server's number for it)
  PanelChoice panels;      // Panels
  std::shared_ptr<LoadRequest> load;  // Load
  // Load: called once, from the board's thread, with whether the board now
  // runs what was loaded and a line that says what it runs or why not.
  std::function<void(bool ok, const std::string& message)> loaded;
};

// A command, or why the message was refused (one line).
struct Decoded {
  std::optional<Command> command;
  std::string error;
};

Decoded decode_text(std::string_view text);
Decoded decode_binary(const uint8_t* data, size_t size);
Decoded decode_upload(const std::vector<uint8_t>& body);
// A load's body (see above); `name`: its X-Zorl-Name, as sent.
Decoded decode_load(LoadRequest::What what, std::string_view name, std::string body);
// A name to show for what a page sent: percent-decoding undone, the part
// after the last slash, printable ASCII only, at most 80 bytes.
std::string load_name(std::string_view raw);

std::string encode_screen(const std::vector<uint8_t>& levels, unsigned width, unsigned height,
                          bool showing, Time t);
// `last`: the stream stops after these frames (flags bit 0).
std::string encode_sound(const std::vector<StereoFrame>& frames, uint32_t rate, Time t, bool last = false);
std::string encode_error(const std::string& why);

// --listen ADDR:PORT: an IPv4 address, "localhost" or a bracketed IPv6
// address, and a port (0: any free one).
struct ListenAddress {
  std::string host;  // as it is bound: 127.0.0.1, [::1]
  unsigned port = 0;
  bool loopback = false;
};
std::optional<ListenAddress> parse_listen(std::string_view text, std::string* error);

// Whom the server answers. With a loopback address only requests naming
// the server by a loopback name (against DNS rebinding); a WebSocket
// upgrade or an upload only from a page of the server's own origin.
bool host_allowed(std::string_view host_header, const ListenAddress& listen, unsigned port);
bool origin_allowed(std::string_view origin_header, std::string_view host_header);

// --- HTTP requests, as the server takes them -----------------------------------------
//
// Only what the page and the downloads need: a request line in origin form
// ("GET /path HTTP/1.1"), header lines ending in CRLF, a body given by
// Content-Length. Anything else is refused rather than guessed at.

struct HttpRequest {
  std::string method, target, path, version;  // path: the target up to '?'
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  // The value of a header (nullptr: absent); `name` in lower case.
  const std::string* header(std::string_view name) const;
  uint64_t content_length = 0;
};

struct HeadResult {
  enum Status { Incomplete, Ok, Refused } status = Incomplete;
  size_t used = 0;      // bytes of the head, with its empty line
  int code = 0;         // when refused: 400, 431, 501, 505
  std::string why;      // when refused: one line
  HttpRequest request;  // when Ok
};

// The head of a request at the start of `data`, once it is all there. A
// head longer than `max_head` is refused (431), as are two Host headers,
// an HTTP/1.1 request without one, two Content-Length headers and a
// Transfer-Encoding (the page sends neither).
HeadResult parse_request_head(std::string_view data, size_t max_head);

// "token" among the comma-separated tokens of a header value (case-insensitive).
bool header_has_token(std::string_view value, std::string_view token);

// --- WebSocket frames (RFC 6455), the server's side ------------------------------------

enum WsOpcode { WS_CONTINUATION = 0, WS_TEXT = 1, WS_BINARY = 2, WS_CLOSE = 8, WS_PING = 9, WS_PONG = 10 };

// Sec-WebSocket-Accept for a page's Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key);
// True when `key` is the base64 form of 16 bytes, as the handshake requires.
bool websocket_key_valid(std::string_view key);
// A whole frame from the server (servers never mask).
std::string ws_frame(int opcode, std::string_view payload);
// A close frame's payload: the status code and a reason.
std::string ws_close_payload(uint16_t code, std::string_view reason);

struct ClientFrame {
  int opcode = 0;
  std::string payload;  // unmasked
};

struct FrameResult {
  enum Status { Incomplete, Ok, Refused } status = Incomplete;
  size_t used = 0;     // bytes of the frame
  uint16_t code = 0;   // when refused: the close code (1002, 1003, 1009)
  std::string why;     // when refused
  ClientFrame frame;   // when Ok
};

// The frame at the start of `data`, from a page. Refused, as soon as its
// header says so: reserved bits or opcodes, an unmasked frame, a control
// frame that is fragmented or longer than 125 bytes (1002), a fragment of
// a message (1003: the page sends every message whole), and a message over
// `max_text` or `max_binary` bytes (1009).
FrameResult take_client_frame(std::string_view data, size_t max_text, size_t max_binary);

}  // namespace zorl::web
