// Whole media sets: the slots a person fills with their own files, the rest
// with the default content, written with the simulator's manifest, the real
// board's restore script and a preview PNG beside each picture; and what a
// set on disk holds.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media_files.h"
#include "picture.h"
#include "sound.h"

namespace zorl::media {

struct SetEntry {
  const Slot* slot = nullptr;
  std::string path;
  double from = 0;       // clips: seconds into the song
  Fit fit = Fit::Crop;   // pictures
};

// Progress and notes, one line each.
using Say = std::function<void(const std::string&)>;

// Checks every input first (each bad one reported through `say`, then a
// MediaError), converts them, fills the other slots with the defaults,
// checks the layout and only then writes the set into `dir`.
void make_set(const std::vector<SetEntry>& entries, const std::filesystem::path& dir, const Say& say);

// Writes one region's data and, for a picture, its preview PNG beside it.
void write_region(const std::filesystem::path& path, const std::vector<uint8_t>& data, Kind kind);
// The files write_region writes for a region.
std::vector<std::filesystem::path> region_outputs(const std::filesystem::path& path, Kind kind);
// Refuses (MediaError, check_output) outputs that name anything but regular
// files, before any work is done.
void check_outputs(const std::vector<std::filesystem::path>& outputs);
// Refuses (MediaError "INPUT: the preview OUT would overwrite this input")
// when writing `outputs` would replace one of the `inputs`.
void check_not_inputs(const std::vector<std::filesystem::path>& outputs, const std::vector<std::string>& inputs);

struct SetReport {
  std::string table;                  // one line per region
  std::vector<std::string> problems;  // missing files, wrong sizes, overlaps
};
// What the set of a manifest (or of the directory holding one) holds: per
// region its address, size, duration and level. Throws MediaError when the
// manifest cannot be read.
SetReport describe_set(const std::filesystem::path& dir_or_manifest);

}  // namespace zorl::media
