// The media set's shapes, shared by the default-set generator (mediagen) and
// the converter (zorl-media): where each region lies and how big the firmware
// takes it to be, the picture and clip formats the firmware reads, and the two
// index files of a set (the simulator's manifest and the real board's GDB
// restore script).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"

namespace zorl::media {

// Input a tool refuses (a file it cannot read, a bad argument): the message is
// the one-line reason shown to the user.
struct MediaError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --- pictures ---------------------------------------------------------------

// A picture is 320x240 palette indices 0 (black) .. 15 (white), row by row
// from the top. The firmware copies the pixel bytes after the 118-byte header
// and shows index i as LCD level 15 - i (level 0 is white).
constexpr int PIC_W = 320;
constexpr int PIC_H = 240;
constexpr int BMP_HEADER = 14 + 40 + 16 * 4;            // 118
constexpr int BMP_ROW = PIC_W / 2;                      // 160 bytes, no padding needed
constexpr int BMP_SIZE = BMP_HEADER + BMP_ROW * PIC_H;  // 38518

// The 4-bit BMP of a picture: 118-byte header, ascending grey palette (entry i
// is grey 17 i, so a viewer shows the file as the LCD does), bottom row first,
// the left pixel in the high nibble. Indices above 15 are taken as 15.
std::vector<uint8_t> encode_bmp(const std::vector<uint8_t>& indices);
// The indices of a BMP that encode_bmp wrote (or any 4-bit 320x240 bottom-up
// BMP); nullopt when the data is not one.
std::optional<std::vector<uint8_t>> decode_bmp(const std::vector<uint8_t>& bmp);
// The grey a viewer sees for an index, the same as the simulated panel shows.
constexpr uint8_t index_grey(uint8_t index) { return uint8_t(17 * (index > 15 ? 15 : index)); }
// A PNG of the picture as the LCD shows it (8-bit greys, index_grey of each pixel).
void write_preview_png(const std::filesystem::path& path, const std::vector<uint8_t>& indices);

// --- clips --------------------------------------------------------------------

constexpr int CLIP_RATE = 15625;                  // frames per second
constexpr int CLIP_BYTES_PER_SECOND = 4 * CLIP_RATE;

// Raw clip bytes from interleaved left/right samples: 16-bit little-endian,
// exactly `bytes` long (a size that is not a whole number of frames ends on a
// lone left sample); missing samples are silence.
std::vector<uint8_t> encode_clip(const std::vector<int16_t>& interleaved, int64_t bytes);
// Frames needed to fill `bytes` bytes of clip (a half frame counts as one).
constexpr int64_t clip_frames(int64_t bytes) { return (bytes + 3) / 4; }

// --- the set ------------------------------------------------------------------

enum class Kind { Picture, Clip };

struct Slot {
  uint32_t address;
  const char* file;  // name in the set's directory
  Kind kind;
  int64_t bytes;     // what the firmware reads from there
  const char* role;  // "track 0", "welcome", ...
  const char* name;  // what --slot takes: "track0", "greeting", ...
};

// In ascending address order, as the loaders list them.
inline constexpr std::array<Slot, 14> SLOTS = {{
    {0x0c210000, "senor.bmp", Kind::Picture, BMP_SIZE, "track 1 picture", "picture1"},
    {0x0c230000, "bye.bmp", Kind::Picture, BMP_SIZE, "farewell picture", "farewell-picture"},
    {0x0c240000, "piratas.bmp", Kind::Picture, BMP_SIZE, "track 2 picture", "picture2"},
    {0x0c250000, "yeha.bmp", Kind::Picture, BMP_SIZE, "welcome picture", "welcome"},
    {0x0c260000, "guerra.bmp", Kind::Picture, BMP_SIZE, "track 3 picture", "picture3"},
    {0x0c270000, "padrino.bmp", Kind::Picture, BMP_SIZE, "track 4 picture", "picture4"},
    {0x0c280000, "superman.bmp", Kind::Picture, BMP_SIZE, "track 0 picture", "picture0"},
    {0x0c290000, "hola.raw", Kind::Clip, 205714, "greeting", "greeting"},
    {0x0c300000, "bye.raw", Kind::Clip, 45000, "farewell sound", "farewell"},
    {0x0c370000, "senor.raw", Kind::Clip, 620878, "track 1", "track1"},
    {0x0c410000, "piratas.raw", Kind::Clip, 876878, "track 2", "track2"},
    {0x0c4f0000, "guerra.raw", Kind::Clip, 531278, "track 3", "track3"},
    {0x0c580000, "padrino.raw", Kind::Clip, 928078, "track 4", "track4"},
    {0x0c670000, "superman.raw", Kind::Clip, 495616, "track 0", "track0"},
}};

// What else lies in SDRAM that a region must stay clear of.
constexpr uint32_t RECORD_ADDRESS = 0x0c700000, RECORD_BYTES = 358478;
constexpr uint32_t HANDLER_SLOTS = 0x0c7fff00;

// The slot a name stands for: its `name`, its file with or without the
// extension ("senor.raw", "senor"), limited to one kind when given.
const Slot* find_slot(std::string_view name, std::optional<Kind> kind = std::nullopt);
const Slot* slot_at(uint32_t address);

// A region to be placed: where, how long, what to call it in messages.
struct Placed {
  uint32_t address;
  int64_t bytes;
  std::string name;
};
// Nothing when the regions lie apart from each other, from the recording
// buffer and below the handler slots; else the reason, naming the regions.
std::optional<std::string> layout_problem(std::vector<Placed> regions);

std::string hex_address(uint32_t a);

// Writes a file whole, through a new file beside it that is renamed over it
// at the end, so that a failed write (a full disk) leaves the old file as it
// was and nothing else behind. Only a regular file is replaced, or a new one
// made: a device, a pipe, a socket or a directory of that name is refused
// (check_output). Throws MediaError with the reason.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& data);
void write_file(const std::filesystem::path& path, std::string_view text);
// Throws MediaError "cannot write PATH: it is a pipe, not a file" when PATH
// names anything but a regular file; a name that does not exist yet is fine.
void check_output(const std::filesystem::path& path);

// --- inputs -------------------------------------------------------------------

// Every input is read with the simulator's bounded reader (sim/core/files.h):
// only a regular file is taken (a device, a pipe, a socket or a directory is
// refused by name, so that /dev/zero or a FIFO gives a one-line reason, not a
// machine out of memory or a wait for ever), and none larger than its kind
// can sensibly be. Sounds are decoded from the file as they are needed; the
// rest is read whole.
constexpr uint64_t MAX_PICTURE_INPUT = 256u << 20;     // a 64-megapixel PNG, with room to spare
constexpr uint64_t MAX_SOUND_INPUT = uint64_t(2) << 30;  // over three hours of CD-quality WAV
constexpr uint64_t MAX_MANIFEST_INPUT = zorl::MAX_TEXT_INPUT;  // the simulator's limits of a manifest
constexpr uint64_t MAX_REGION_INPUT = zorl::MAX_MEDIA_INPUT;   // and of a region: the board's SDRAM

// The size of `path` when it is a regular file of at most `limit` bytes;
// else MediaError with the reason: "no such file", "is a directory", "is a
// device, not a file", "is a pipe, where a file of known size is needed",
// "is larger than 256 MiB", ...
uint64_t check_input(const std::filesystem::path& path, uint64_t limit);
// The whole of `path`, checked as check_input does; throws MediaError.
std::string read_input(const std::filesystem::path& path, uint64_t limit);

// The two index files of a set in `dir` (one line per region):
// `manifest` ("ADDRESS FILE", relative names, for the simulator) and
// `load-media.gdb` (one `restore` of each file by its absolute path, for
// a real board; tools/board/zorl-load makes the same from any manifest).
// `what` names the set in the script's first comment line.
void write_set_index(const std::filesystem::path& dir, std::string_view what);

}  // namespace zorl::media
