// Reading the simulator's input files (images, manifests, media, scenarios,
// WAV files, clips) with the same checks everywhere: a directory, a device
// or anything else that is not a file is refused by name, and no input is
// read past what it can sensibly be, so `/dev/zero` or a runaway generator
// behind a pipe ends in a one-line reason instead of eating the memory.
#pragma once
#include <cstdint>
#include <string>

namespace zorl {

// Sensible sizes of the inputs: a scenario or a manifest is text a person
// writes; an image, a clip or a picture has to fit the board's 8 MB of
// SDRAM (an ELF image also carries symbols and debug information); a WAV
// file fed to the codec's input is a few minutes of sound.
constexpr uint64_t MAX_TEXT_INPUT = 16u << 20;
constexpr uint64_t MAX_ELF_INPUT = 256u << 20;
constexpr uint64_t MAX_MEDIA_INPUT = 8u << 20;
constexpr uint64_t MAX_WAV_INPUT = 128u << 20;
constexpr uint64_t MAX_SNAPSHOT_FILE = 64u << 20;  // a whole board with every SDRAM page

// The whole content of `path`, a regular file or a pipe of at most `limit`
// bytes. Throws InputError "WHAT PATH: <reason>" ("is a directory", "is a
// device, not a file", "is larger than 16 MiB", "cannot open: ...").
std::string read_input_file(const std::string& path, uint64_t limit, const std::string& what);
// The same, straight into the `n` bytes at `dst` (no copy in between, for
// the media that go into SDRAM); returns the file's size, which may be
// more than `n` (then only the first `n` bytes were stored).
uint64_t read_input_file(const std::string& path, uint64_t limit, const std::string& what,
                         void* dst, size_t n);

// Why `path` cannot be read as a regular file of at most `limit` bytes
// ("" when it can); `size` gets its size. For inputs whose size matters
// before they are read (media regions).
std::string regular_file_problem(const std::string& path, uint64_t limit, uint64_t* size);

// Why a file cannot be written at `path` ("" when it can): its folder is
// missing, is not a folder or takes no new files, or what has that name is
// not a regular file (a directory, a device, a pipe). For outputs checked
// before the work that makes them.
std::string output_file_problem(const std::string& path);

// "16 MiB", "8 MiB", "300 KiB": a limit in words.
std::string size_words(uint64_t bytes);

// The directory part of `path` ("." when it has none): where the files an
// input names are looked for.
std::string directory_of(const std::string& path);

// A token of input shown in a message: at most `max` bytes of it, then "...".
std::string shown(const std::string& token, size_t max = 40);

}  // namespace zorl
