// Sound for the player: any file libsndfile decodes (WAV, FLAC, Ogg Vorbis,
// Opus, MP3, AIFF, ...) at any rate, depth and channel count, made into a clip
// of exactly a slot's size at 15 625 frames/s: mixed to stereo, resampled
// with a band-limited filter, cut with fades where it starts mid-song or the
// slot ends before the song, brought to one loudness for every clip and kept
// below full scale between the samples too.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "media_files.h"

namespace zorl::media {

// Interleaved left/right samples, full scale +-1.
struct Stereo {
  double rate = 0;
  std::vector<float> lr;
  size_t frames() const { return lr.size() / 2; }
};

// What a sound file holds, read from its header.
struct SoundInfo {
  std::string format;  // "FLAC", "MP3", "OGG (Vorbis)" ...
  int rate = 0;
  int channels = 0;
  int64_t frames = -1;  // -1 when the file does not say
};

// Opens a sound file and checks it can be decoded; throws MediaError with the
// reason (empty, unreadable, corrupt, not a sound format) when not.
SoundInfo probe_sound(const std::string& path);

struct Decoded {
  Stereo sound;
  SoundInfo info;
  bool more = false;  // the file goes on after what was read
};
// Decodes `seconds` of sound (the whole file when negative) from `from`
// seconds on, mixed down to stereo (mono goes to both channels).
Decoded decode_sound(const std::string& path, double from, double seconds);

// Band-limited resampling (a very-high-quality sinc filter), the same length
// in time.
Stereo resample(const Stereo& in, double rate);

// Integrated loudness in LUFS: K-weighted, 400 ms blocks gated at -70 LUFS
// and 10 LU below their mean; -infinity for silence.
double loudness_lufs(const Stereo& s);
// The highest level between the samples as well as at them (4x oversampled),
// linear full scale.
double true_peak(const Stereo& s);
inline double to_db(double linear) { return 20.0 * std::log10(linear); }

// Every clip is brought to this loudness, with its true peak at most
// CEILING_DBTP. The default set's tunes play at -11 to -14 LUFS, so one's own
// tracks sit among them without much limiting of dynamic music.
constexpr double TARGET_LUFS = -14.0;
constexpr double CEILING_DBTP = -1.0;
// No quiet file is raised by more than this: beyond it one hears its noise.
constexpr double MAX_GAIN_DB = 30.0;

struct ClipOptions {
  int64_t bytes = 0;   // the slot's size
  double from = 0;     // seconds into the file
  double target_lufs = TARGET_LUFS;
  double ceiling_dbtp = CEILING_DBTP;
};

struct ClipReport {
  SoundInfo info;
  double sound_seconds = 0;  // how much of the clip is the song (the rest is silence)
  double clip_seconds = 0;
  bool padded = false;       // the song ended before the slot
  bool cut = false;          // the slot ended before the song (faded out)
  bool faded_in = false;     // started mid-song
  bool silent = false;       // nothing to normalise
  bool gain_capped = false;
  double gain_db = 0;
  double lufs = 0, peak_dbtp = 0;  // of the clip as written
};

// The finishing steps on sound already at 15 625 frames/s: fades (in when
// `mid_song`, out when `cut`), loudness, the true-peak limit, and 16-bit
// samples with dither, `clip_frames(o.bytes)` frames long.
std::vector<int16_t> finish_clip(Stereo sound, bool mid_song, bool cut, const ClipOptions& o,
                                 ClipReport* report);

// A whole conversion: decode, resample, finish; exactly o.bytes bytes.
std::vector<uint8_t> make_clip(const std::string& path, const ClipOptions& o, ClipReport* report);

// Reads "42", "42.5", "0:42" or "1:02:03.5" as seconds; throws MediaError.
double parse_time(const std::string& text);
std::string format_time(double seconds);  // "1:02.5"

}  // namespace zorl::media
